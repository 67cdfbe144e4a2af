// Synthetic ATA IDENTIFY DEVICE blocks for tests: words set one by one, texts stored the
// way drives store them (two characters a word, the first in the high byte).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace rawdisk::testing {

struct IdentifyBlock {
  uint8_t bytes[512] = {};

  IdentifyBlock& Word(int n, uint16_t v) {
    bytes[2 * n] = static_cast<uint8_t>(v);
    bytes[2 * n + 1] = static_cast<uint8_t>(v >> 8);
    return *this;
  }
  IdentifyBlock& Dword(int n, uint32_t v) {
    return Word(n, static_cast<uint16_t>(v)).Word(n + 1, static_cast<uint16_t>(v >> 16));
  }
  // A text area of `words` words from word `first`, blank-padded, pairs swapped.
  IdentifyBlock& Text(int first, int words, const std::string& text) {
    std::string padded = text;
    padded.resize(static_cast<size_t>(words) * 2, ' ');
    for (int i = 0; i < words; ++i) {
      bytes[2 * (first + i)] = static_cast<uint8_t>(padded[2 * i + 1]);
      bytes[2 * (first + i) + 1] = static_cast<uint8_t>(padded[2 * i]);
    }
    return *this;
  }
  IdentifyBlock& Serial(const std::string& s) { return Text(10, 10, s); }
  IdentifyBlock& Firmware(const std::string& s) { return Text(23, 4, s); }
  IdentifyBlock& Model(const std::string& s) { return Text(27, 20, s); }
  std::vector<uint8_t> Vector() const { return std::vector<uint8_t>(bytes, bytes + 512); }
};

// A plain SATA hard disk of 1,000,204,886,016 bytes: ACS-2, SATA/300 link, SMART and LBA48.
inline IdentifyBlock TypicalSataDisk() {
  IdentifyBlock b;
  b.Word(0, 0x0040)
      .Word(1, 16383)
      .Word(3, 16)
      .Word(6, 63)
      .Serial("WD-WCAV12345678")
      .Firmware("01.01A01")
      .Model("WDC WD10EALX-009BA0")
      .Word(21, 0)
      .Dword(60, 0x0FFFFFFF)
      .Word(63, 0x0407)
      .Word(76, 0x0006)
      .Word(77, 0x0004)
      .Word(80, 0x03F0)  // ATA/ATAPI-4 .. ACS-2
      .Word(81, 0x0110)
      .Word(82, 0x746B)
      .Word(83, 0x7F01 | (1 << 10) | (1 << 3))
      .Word(88, 0x203F)
      .Dword(100, 1953525168)
      .Word(217, 7200);
  return b;
}

}  // namespace rawdisk::testing
