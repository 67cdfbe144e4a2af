// The signature trie, the binding of plug-ins into it, and the step check of the options.
#include <gtest/gtest.h>

#include <vector>

#include "deepscan_test_support.h"
#include "engine/deepscan/DeepScanOptions.h"
#include "engine/deepscan/SignatureTrie.h"

namespace {

using deeptest::FakePlugin;

// Candidate bytes padded to the walk's reach.
std::vector<uint8_t> Candidate(std::vector<uint8_t> head) {
  // Match and MatchSignature get only a pointer and no length, so the buffer has to cover every
  // byte a walk may read. The filler 0x5A ends a walk after the head, because no signature in
  // these tests contains it.
  head.resize(kMaxTrieWalkBytes, 0x5A);
  return head;
}

// The answer is read from the node where the walk stops, with no step back to a shorter signature
// passed on the way. So 41 42 58 stops at the node of 42 and gives 0, while 41 42 43 58 gets one
// node further and loses that 0.
TEST(SignatureTrie, DeepestNodeDecides) {
  CSignatureTrie trie;
  const uint8_t ab[] = {0x41, 0x42};
  const uint8_t abcd[] = {0x41, 0x42, 0x43, 0x44};
  trie.Insert(ab, 2, 0);
  trie.Insert(abcd, 4, 1);
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t expected;
  } cases[] = {
      {{0x41, 0x42, 0x43, 0x44}, 1},
      {{0x41, 0x42, 0x58}, 0},
      {{0x41, 0x42, 0x43, 0x58}, -1},  // the walk ends at the node of 43, which holds none
      {{0x41, 0x58}, -1},
      {{0x58}, -1},
  };
  for (const Case& c : cases) {
    const auto bytes = Candidate(c.bytes);
    EXPECT_EQ(trie.Match(bytes.data()), c.expected) << int(c.bytes.back());
  }
}

TEST(SignatureTrie, FirstInsertedKeepsSharedSignatureAndLengthLimits) {
  CSignatureTrie trie;
  const uint8_t sig[] = {1, 2, 3};
  trie.Insert(sig, 3, 4);
  // The same bytes inserted again under 7 leave the stored 4 in place, so insertion order sets the
  // priority.
  trie.Insert(sig, 3, 7);
  EXPECT_EQ(trie.Match(Candidate({1, 2, 3}).data()), 4);

  // 255 bytes is the longest signature that can match; one of 256 is never found. The two fill
  // bytes differ, so neither signature shares a path with the other.
  std::vector<uint8_t> long255(255, 0xEE), long256(256, 0xDD);
  trie.Insert(long255.data(), 255, 2);
  trie.Insert(long256.data(), 256, 3);
  std::vector<uint8_t> c255 = Candidate(long255);
  EXPECT_EQ(trie.Match(c255.data()), 2);
  std::vector<uint8_t> c256 = long256;
  EXPECT_EQ(trie.Match(c256.data()), -1);

  // A length of 0 inserts the first byte as a one-byte signature.
  const uint8_t zero[] = {0x99, 0x98};
  // The candidate below has 0x00 where the array has 0x98, so a match proves that the second byte
  // took no part.
  trie.Insert(zero, 0, 5);
  EXPECT_EQ(trie.Match(Candidate({0x99, 0x00}).data()), 5);
}

TEST(DeepScanBinding, MissingExportsSkipTheTagAndUnusableSignaturesNeverMatch) {
  auto simple = [](const char* tag, std::vector<uint8_t> sig) {
    FakePlugin p;
    p.Tag = tag;
    p.Signature = std::move(sig);
    return p;
  };
  FakePlugin noRawInfo = simple("FILE_TYPE_A", {'A'});
  noRawInfo.HasRawFileInfo = false;
  FakePlugin lenWithoutFn = simple("FILE_TYPE_B", {'B'});
  lenWithoutFn.CanGetFileLenImmediately = 1;
  lenWithoutFn.HasSizeAtOnce = false;
  FakePlugin len256 = simple("FILE_TYPE_C", {'C'});
  // Only the reported length changes; at 256 it is one past the longest length the trie matches.
  len256.SignatureLength = 256;
  FakePlugin signFails = simple("FILE_TYPE_D", {'D'});
  signFails.SignReturn = 0;
  FakePlugin checker = simple("FILE_TYPE_E", {});
  // With IsFileSigSimple at 0 the plug-in is asked through Check instead of being matched by
  // signature bytes.
  checker.IsFileSigSimple = 0;
  checker.Check = [](const uint8_t* p) { return p[0] == 'E' ? 1 : 0; };
  FakePlugin good = simple("FILE_TYPE_F", {'F', 'F'});
  auto lookup = deeptest::UseFakePlugins({noRawInfo, lenWithoutFn, len256, signFails, checker, good});

  // The null arguments suffice because the test only binds and matches and never calls Run.
  CDeepScanEngine engine(nullptr, nullptr, DeepScanConfig{});
  engine.BindPlugins({L"FILE_TYPE_A", L"FILE_TYPE_B", L"FILE_TYPE_C", L"FILE_TYPE_D", L"FILE_TYPE_E",
                      L"FILE_TYPE_F", L"FILE_TYPE_UNKNOWN"},
                     lookup);
  // A and B are left out; C and D are bound without a signature; E by its check function.
  ASSERT_EQ(engine.GetPluginCount(), 4);
  // Indexes count the bound plug-ins, not the requested tags: with A and B left out, C is 0, D 1,
  // E 2 and F 3. MatchSignature returns these same numbers.
  EXPECT_EQ(engine.GetPluginTag(0), L"FILE_TYPE_C");
  EXPECT_EQ(engine.GetPluginTag(3), L"FILE_TYPE_F");
  EXPECT_EQ(engine.MatchSignature(Candidate({'C'}).data()), -1);
  EXPECT_EQ(engine.MatchSignature(Candidate({'D'}).data()), -1);
  EXPECT_EQ(engine.MatchSignature(Candidate({'E'}).data()), 2);
  EXPECT_EQ(engine.MatchSignature(Candidate({'F', 'F'}).data()), 3);
  EXPECT_EQ(engine.MatchSignature(Candidate({'A'}).data()), -1);
}

TEST(DeepScanBinding, ACheckFunctionThatThrowsRefusesAndTheNextIsTried) {
  FakePlugin thrower;
  thrower.Tag = "FILE_TYPE_T";
  thrower.IsFileSigSimple = 0;
  thrower.Check = [](const uint8_t*) -> int32_t { throw 1; };
  // The copy keeps IsFileSigSimple at 0, so both plug-ins are decided by their check functions.
  FakePlugin taker = thrower;
  taker.Tag = "FILE_TYPE_U";
  taker.Check = [](const uint8_t* p) { return p[0] == 'U' ? 1 : 0; };
  auto lookup = deeptest::UseFakePlugins({thrower, taker});
  CDeepScanEngine engine(nullptr, nullptr, DeepScanConfig{});
  engine.BindPlugins({L"FILE_TYPE_T", L"FILE_TYPE_U"}, lookup);
  // The plug-in at index 0 throws first; its exception must stay inside MatchSignature for index 1
  // to be reached.
  EXPECT_EQ(engine.MatchSignature(Candidate({'U'}).data()), 1);
  EXPECT_EQ(engine.MatchSignature(Candidate({'V'}).data()), -1);
}

TEST(DeepScanOptions, StepMustBeAPositiveMultipleOf512) {
  struct Case {
    int32_t step;
    bool ok;
  } cases[] = {{512, true},   {4096, true},  {1536, true}, {0, false},
               {-512, false}, {1000, false}, {256, false}};
  for (const Case& c : cases) {
    AdvScanOptions options;
    // The step is checked only with the range enabled.
    options.RangeEnabled = 1;
    options.StepSize = c.step;
    // An empty string means accepted; otherwise the text must name the refused step. 1536 is 3 *
    // 512, so a multiple need not be a power of two.
    const std::wstring refusal = CheckAdvScanOptions(options);
    EXPECT_EQ(refusal.empty(), c.ok) << c.step;
    if (!c.ok) {
      EXPECT_NE(refusal.find(std::to_wstring(c.step)), std::wstring::npos);
    }
  }
  AdvScanOptions off;
  off.StepSize = 0;  // not used while the range is off
  EXPECT_TRUE(CheckAdvScanOptions(off).empty());
}

}  // namespace
