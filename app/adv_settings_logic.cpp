// The advanced scan settings' checks and sums (see adv_settings_logic.h).
#include "app/adv_settings_logic.h"

#include <algorithm>
#include <limits>

#include "platform/qx_strings.h"

namespace qxapp {

namespace {

// Turns typed megabytes and slider per cents into byte positions and back, keeping no state
// between calls. Typed text goes through ParseMegabytes and then a check of the pair; results are
// written only when both values pass, and a refusal comes back as a code that
// GetAdvInputMessageKey maps to a message key. Sums are kept from wrapping by 128-bit products or
// by comparing before adding.
constexpr unsigned kMegabyteShift = 20;
constexpr uint64_t kMegabyte = uint64_t{1} << kMegabyteShift;

}  // namespace

const wchar_t* GetAdvInputMessageKey(AdvInputError error) {
  switch (error) {
    case AdvInputError::kEmptyBegin:
      return L"ErrorInputInBeginPos";
    case AdvInputError::kEmptySize:
      return L"ErrorInputInScanSize";
    case AdvInputError::kInvalidSize:
      return L"ErrorInputInvalidSize";
    case AdvInputError::kOverSize:
      return L"ErrorInputOverSize";
    case AdvInputError::kOnlyOne:
      return L"AddOnlyOne";
    case AdvInputError::kMinNotBelowMax:
      return L"ErrorMinBiger";
    case AdvInputError::kNone:
      break;
  }
  return nullptr;
}

bool ParseMegabytes(const std::wstring& text, uint64_t* bytes) {
  const std::wstring digits = qx::TrimBlanks(text);
  if (digits.empty()) return false;
  uint64_t megabytes = 0;
  for (wchar_t c : digits) {
    if (c < L'0' || c > L'9') return false;  // a sign, a point, letters
    const auto d = static_cast<uint64_t>(c - L'0');
    // Tested before multiplying: megabytes * 10 + d fits in 64 bits exactly when megabytes is at
    // most (max - d) / 10.
    if (megabytes > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
    megabytes = megabytes * 10 + d;
  }
  // The shift needs the top 20 bits clear, so 17,592,186,044,415 is the largest number accepted.
  if (megabytes > (std::numeric_limits<uint64_t>::max() >> kMegabyteShift)) return false;
  if (bytes) *bytes = megabytes << kMegabyteShift;
  return true;
}

std::wstring FormatMegabytes(uint64_t bytes) { return std::to_wstring(bytes / kMegabyte); }

// The order of the tests decides which refusal is reported: empty fields, bad numbers, the
// device's end, and a range already in force last.
AdvInputError CheckScanRange(const std::wstring& beginText, const std::wstring& sizeText, uint64_t diskSize,
                             bool hasRange, uint64_t* begin, uint64_t* length) {
  if (qx::TrimBlanks(beginText).empty()) return AdvInputError::kEmptyBegin;
  if (qx::TrimBlanks(sizeText).empty()) return AdvInputError::kEmptySize;
  uint64_t b = 0;
  uint64_t l = 0;
  if (!ParseMegabytes(beginText, &b) || !ParseMegabytes(sizeText, &l)) return AdvInputError::kInvalidSize;
  // b + l > diskSize, without the sum wrapping around.
  if (b > diskSize || l > diskSize - b) return AdvInputError::kOverSize;
  if (hasRange) return AdvInputError::kOnlyOne;
  if (begin) *begin = b;
  if (length) *length = l;
  return AdvInputError::kNone;
}

AdvInputError CheckSizeFilter(const std::wstring& minText, const std::wstring& maxText, uint64_t* minBytes,
                              uint64_t* maxBytes) {
  uint64_t mn = 0;
  uint64_t mx = 0;
  if (!qx::TrimBlanks(minText).empty() && !ParseMegabytes(minText, &mn)) return AdvInputError::kInvalidSize;
  if (!qx::TrimBlanks(maxText).empty() && !ParseMegabytes(maxText, &mx)) return AdvInputError::kInvalidSize;
  // Two empty fields give 0 and 0 and are refused here, as is an empty maximum with any valid
  // minimum.
  if (mn >= mx) return AdvInputError::kMinNotBelowMax;
  if (minBytes) *minBytes = mn;
  if (maxBytes) *maxBytes = mx;
  return AdvInputError::kNone;
}

int PercentOfDevice(uint64_t position, uint64_t diskSize) {
  if (diskSize == 0) return 0;
  // The product outgrows 64 bits once position passes about 1.8 * 10^17. Division rounds down, so
  // byte 999 of 1000 is at 99 per cent.
  const unsigned __int128 percent = static_cast<unsigned __int128>(position) * 100 / diskSize;
  return static_cast<int>(std::min<unsigned __int128>(percent, 100));
}

uint64_t BytesAtPercent(int percent, uint64_t diskSize) {
  const auto p = static_cast<unsigned>(std::clamp(percent, 0, 100));
  return static_cast<uint64_t>(static_cast<unsigned __int128>(diskSize) * p / 100);
}

// A begin of 250 and a size of 500 on a device of 1000 bytes give thumbs at 25 and 75.
SliderThumbs GetInitialThumbs(const AdvScanOptions& options, uint64_t diskSize) {
  if (options.BeginPos == 0 && options.ScanSize == 0) return SliderThumbs{};
  SliderThumbs thumbs;
  thumbs.Start = PercentOfDevice(options.BeginPos, diskSize);
  // The end without wrapping past 64 bits.
  const uint64_t end = options.ScanSize > std::numeric_limits<uint64_t>::max() - options.BeginPos
                           ? std::numeric_limits<uint64_t>::max()
                           : options.BeginPos + options.ScanSize;
  thumbs.End = std::max(thumbs.Start, PercentOfDevice(end, diskSize));
  return thumbs;
}

void ApplySliderRange(int startPercent, int endPercent, uint64_t diskSize, AdvScanOptions* options) {
  if (!options) return;
  const int start = std::clamp(startPercent, 0, 100);
  // The end is clamped from the start upwards, so crossed thumbs give a length of 0 and the
  // subtraction below cannot wrap.
  const int end = std::clamp(endPercent, start, 100);
  options->BeginPos = BytesAtPercent(start, diskSize);
  // Both positions are rounded before subtracting, so 100 per cent lands exactly on the device's
  // end: 33 to 100 of 1050 bytes gives begin 346 and size 704.
  options->ScanSize = BytesAtPercent(end, diskSize) - options->BeginPos;
}

bool HasShownRange(const AdvScanOptions& options) {
  // With both values under a megabyte the row would read 0 MB twice.
  return options.RangeEnabled == 1 && (options.BeginPos >= kMegabyte || options.ScanSize >= kMegabyte);
}

}  // namespace qxapp
