// The shared checked byte view: values in both byte orders, reads at and past the end (with
// offsets and lengths near the top of size_t, where a naive off + len test wraps), and the
// sub-views.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/qx_bytes.h"

namespace {

const std::vector<uint8_t> kBytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

TEST(ByteView, ValuesInBothOrders) {
  const qx::CByteView v(kBytes.data(), kBytes.size());
  EXPECT_EQ(v.GetU8(8), 0x09);
  EXPECT_EQ(v.GetU16LE(0), 0x0201);
  EXPECT_EQ(v.GetU16BE(0), 0x0102);
  EXPECT_EQ(v.GetU32LE(1), 0x05040302u);
  EXPECT_EQ(v.GetU32BE(1), 0x02030405u);
  EXPECT_EQ(v.GetU64LE(1), 0x0908070605040302ull);
  EXPECT_EQ(v.GetU64BE(0), 0x0102030405060708ull);
  EXPECT_EQ(v.GetLE(0, 3), 0x030201u);
  EXPECT_EQ(v.GetBE(0, 3), 0x010203u);
  uint32_t out = 0;
  EXPECT_TRUE(v.GetU32BE(5, &out));
  EXPECT_EQ(out, 0x06070809u);
}

TEST(ByteView, ReadsOutsideTheViewGiveZeroOrFalse) {
  const qx::CByteView v(kBytes.data(), kBytes.size());
  const size_t huge = SIZE_MAX - 1;
  struct Case {
    size_t off, len;
    bool has;
  } cases[] = {
      {0, 9, true},     {9, 0, true},     {8, 1, true},
      {8, 2, false},    {9, 1, false},    {10, 0, false},
      {huge, 4, false}, {4, huge, false}, {SIZE_MAX, SIZE_MAX, false},
  };
  for (const auto& c : cases) EXPECT_EQ(v.Has(c.off, c.len), c.has) << c.off << "+" << c.len;
  EXPECT_EQ(v.GetU16LE(8), 0);
  EXPECT_EQ(v.GetU64BE(2), 0u);
  EXPECT_EQ(v.GetU32LE(huge), 0u);
  EXPECT_EQ(v.GetLE(0, 9), 0u);  // more than eight bytes is no value
  uint16_t kept = 0xBEEF;
  EXPECT_FALSE(v.GetU16BE(8, &kept));
  EXPECT_FALSE(v.GetU16LE(huge, &kept));
  EXPECT_EQ(kept, 0xBEEF);
  EXPECT_EQ(v.Ptr(huge, 4), nullptr);
  const qx::CByteView none(nullptr, 100);  // no data: an empty view whatever the size says
  EXPECT_EQ(none.Size(), 0u);
  EXPECT_EQ(none.GetU8(0), 0);
}

TEST(ByteView, SubViewsAndComparisons) {
  const qx::CByteView v(kBytes.data(), kBytes.size());
  EXPECT_EQ(v.Sub(2, 3).GetU8(0), 0x03);
  EXPECT_EQ(v.Sub(2, 3).Size(), 3u);
  EXPECT_EQ(v.Sub(7, 3).Size(), 0u);  // does not fit: empty
  EXPECT_EQ(v.From(7).Size(), 2u);
  EXPECT_EQ(v.From(7, 100).Size(), 2u);  // at most what is there
  EXPECT_EQ(v.From(2, 3).Size(), 3u);
  EXPECT_EQ(v.From(10).Size(), 0u);
  const uint8_t want[] = {0x04, 0x05};
  EXPECT_TRUE(v.Equals(3, want, 2));
  EXPECT_FALSE(v.Equals(8, want, 2));
  const std::vector<uint8_t> zeros = {1, 0, 0, 0};
  const qx::CByteView z(zeros.data(), zeros.size());
  EXPECT_TRUE(z.IsZero(1, 3));
  EXPECT_FALSE(z.IsZero(0, 2));
  EXPECT_FALSE(z.IsZero(2, 3));
}

}  // namespace
