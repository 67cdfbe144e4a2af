// Saved scan results: layout, key, device path forms and the save request (see
// result_file.h). The writer is in result_file_writer.cpp, the reader in
// result_file_reader.cpp.
#include "results/result_file.h"

#include <algorithm>
#include <cwchar>
#include <system_error>
#include <thread>

#include "platform/qx_strings.h"

// Zero is the answer for a number that is no mode, and the loader tests for it before it sizes its
// buffers. The recycle-bin mode falls inside the first range and so gets a size here; the loader
// turns that mode away by a test of its own.
uint32_t ResultRecordBytes(int mode) {
  if (mode >= SCAN_MODE_DELETED && mode <= SCAN_MODE_LOST_PARTITION) return kSavedFileRecordBytes;
  if (mode == SCAN_MODE_DEEP) return kRawRecordBytes;
  return 0;
}

// Order and length both matter, because the loader picks a record's byte by its index modulo the
// key's size. An empty folder gives an empty key, which must be refused before that modulo. A unit
// above 0xFF keeps its low byte: U+0416 gives 0x16.
std::vector<uint8_t> MakeResultFileKey(const std::wstring& programFolder) {
  std::vector<uint8_t> key;
  for (char16_t unit : qx::WideToUtf16(programFolder)) key.push_back(static_cast<uint8_t>(unit & 0xFF));
  return key;
}

std::wstring MakeVolumeDevicePath(const std::wstring& root) {
  if (root.empty()) return std::wstring();
  // The prefix has 10 characters and a braced GUID 38, so the cut at 48 drops whatever follows the
  // closing brace, such as a trailing backslash.
  if (root[0] == L'{') return (L"\\\\?\\Volume" + root).substr(0, kVolumeGuidPathLimit);
  const wchar_t letter = root[0];
  if (!((letter >= L'A' && letter <= L'Z') || (letter >= L'a' && letter <= L'z'))) return std::wstring();
  std::wstring path = L"\\\\.\\";
  path += letter;
  path += L':';
  return path;
}

std::wstring MakeDiskDevicePath(int number) {
  if (number < 0) return std::wstring();
  return L"\\\\.\\PhysicalDrive" + std::to_wstring(number);
}

int ParseDiskDevicePath(const std::wstring& path) {
  static const std::wstring prefix = L"\\\\.\\PhysicalDrive";
  // A path no longer than the prefix has no digits and is refused here, so the loop below runs at
  // least once.
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return -1;
  const size_t digits = path.size() - prefix.size();
  // Six digits reach 999999 at most, so the sum below cannot overflow an int.
  if (digits > 6) return -1;
  int number = 0;
  for (size_t i = prefix.size(); i < path.size(); ++i) {
    if (path[i] < L'0' || path[i] > L'9') return -1;
    number = number * 10 + (path[i] - L'0');
  }
  return number;
}

wchar_t ParseVolumeLetterPath(const std::wstring& path) {
  // The length is tested first, which keeps the reads of characters 4 and 5 in range. It also
  // refuses a root form with a trailing backslash, which has 7 characters.
  if (path.size() != kVolumeLetterPathLimit || path.compare(0, 4, L"\\\\.\\") != 0 || path[5] != L':')
    return 0;
  wchar_t letter = path[4];
  if (letter >= L'a' && letter <= L'z') letter = static_cast<wchar_t>(letter - L'a' + L'A');
  return letter >= L'A' && letter <= L'Z' ? letter : 0;
}

std::wstring ParseVolumeGuidPath(const std::wstring& path) {
  static const std::wstring prefix = L"\\\\?\\Volume{";
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return std::wstring();
  // The prefix ends with the opening brace; starting one character earlier keeps it, so the result
  // is a root that MakeVolumeDevicePath accepts.
  return path.substr(prefix.size() - 1);
}

const wchar_t* ResultFileMessageKey(ResultFileStatus status) {
  switch (status) {
    case ResultFileStatus::Ok:
    case ResultFileStatus::Stopped:
    case ResultFileStatus::NoItems:
    case ResultFileStatus::BadMode:
      return nullptr;
    case ResultFileStatus::ImageSource:
      return L"NoSupportSaveVhdResult";
    case ResultFileStatus::RecycleBinResult:
      return L"NoSupportSaveRecycleResult";
    case ResultFileStatus::UnsupportedFs:
      return L"FileSystemUnknow";
    case ResultFileStatus::NoDevice:
    case ResultFileStatus::DevicePathTooLong:
    case ResultFileStatus::NoKey:
    case ResultFileStatus::CannotCreate:
    case ResultFileStatus::WriteFailed:
    case ResultFileStatus::RecordFailed:
      return L"SaveResultFailed";
    case ResultFileStatus::CannotOpen:
    case ResultFileStatus::BadHeader:
      return L"ReadResultDataError";
    case ResultFileStatus::ModeNotLoadable:
      return L"ResultModeNotLoadable";
    case ResultFileStatus::BadSourceKind:
    case ResultFileStatus::WrongDataFile:
      return L"WrongDataFile";
    case ResultFileStatus::DeviceRefused:
    case ResultFileStatus::DeviceOpenFailed:
      return L"ErrWhenOpenHistoryObject";
    case ResultFileStatus::WrongDisk:
      return L"WrongDisk";
    case ResultFileStatus::Unreadable:
      return L"ResultFileOtherKey";
    case ResultFileStatus::NoMemory:
      return L"NotEnoughMemory";
  }
  return nullptr;
}

unsigned ResultCodingThreads() {
  constexpr unsigned kMaxCodingThreads = 8;
  // hardware_concurrency may return 0 when the count is not known; the lower bound turns that into
  // one thread.
  return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxCodingThreads);
}

size_t RunInSlices(size_t n, unsigned slices, const std::function<void(unsigned, size_t, size_t)>& work) {
  if (n == 0 || slices == 0) return 0;
  // Rounded up so that the slices cover all items: 10 items in 4 slices give runs of 3, 3, 3 and
  // 1. With 5 items in 4 slices the run length is 2, and the loop below stops before slice 3,
  // which would start at 6.
  const size_t per = (n + slices - 1) / slices;
  std::vector<std::thread> workers;
  for (unsigned t = 1; t < slices && t * per < n; ++t) {
    // The numbers are captured by value because t changes while the threads run; work can be held
    // by reference because every thread is joined before the return.
    auto run = [&work, t, per, n] { work(t, t * per, std::min(n, (t + 1) * per)); };
    try {
      workers.emplace_back(run);
    } catch (const std::system_error&) {
      run();  // no thread to be had: run here
    }
  }
  work(0, 0, std::min(n, per));
  // Callers read what the slices wrote as soon as this returns, so no thread may still be running.
  for (std::thread& w : workers) w.join();
  return per;
}

// Key and FormRecord are left as the caller set them. On a failure the other fields may be partly
// filled, so only an Ok request is complete.
ResultFileStatus BuildResultSaveRequest(const ResultSaveState& state, ResultSaveRequest* out) {
  out->Mode = state.ScanMode;
  out->SourceKind = kResultSourceVolume;
  out->DevicePath.clear();
  out->DeviceSize = 0;
  switch (state.ScanMode) {
    case SCAN_MODE_DELETED:
    case SCAN_MODE_FORMATTED:
    case SCAN_MODE_REMOVABLE:
      if (state.VolumeRoot == nullptr) return ResultFileStatus::NoDevice;
      if (state.VolumeFileSystem == L"HFS Plus" || state.VolumeFileSystem == L"UDF") {
        return ResultFileStatus::UnsupportedFs;
      }
      out->DevicePath = MakeVolumeDevicePath(*state.VolumeRoot);
      out->DeviceSize = state.VolumeLength;
      break;
    case SCAN_MODE_RECYCLE_BIN:
      return ResultFileStatus::RecycleBinResult;
    case SCAN_MODE_LOST_PARTITION:
      // A size of UINT64_MAX counts as no disk to name, since the size is stored in the file and
      // compared when the device is opened again.
      if (!state.HasPartitionDisk || state.PartitionDiskBytes == UINT64_MAX || !state.HasCurrentPartition) {
        return ResultFileStatus::NoDevice;
      }
      out->DevicePath = MakeDiskDevicePath(state.PartitionDiskNumber);
      out->DeviceSize = state.PartitionDiskBytes;
      break;
    case SCAN_MODE_DEEP:
      out->DeviceSize = state.DeepDeviceLength;
      if (state.DeepSourceKind == kResultSourceVolume) {
        if (state.DeepVolumeRoot == nullptr) return ResultFileStatus::NoDevice;
        out->SourceKind = kResultSourceVolume;
        out->DevicePath = MakeVolumeDevicePath(*state.DeepVolumeRoot);
      } else if (state.DeepSourceKind == kResultSourceDisk) {
        if (!state.DeepDiskKnown) return ResultFileStatus::NoDevice;
        out->SourceKind = kResultSourceDisk;
        out->DevicePath = MakeDiskDevicePath(state.DeepDiskNumber);
      } else {
        // Any kind other than volume or disk lands here and is stored as an image.
        if (!state.AllowImageSource) return ResultFileStatus::ImageSource;
        out->SourceKind = kResultSourceImage;
        out->DevicePath = state.DeepImagePath;
      }
      break;
    default:
      return ResultFileStatus::BadMode;
  }
  // One test catches every path that could not be formed: a root that is neither a letter nor a
  // brace, a negative disk number or an empty image path.
  if (out->DevicePath.empty()) return ResultFileStatus::NoDevice;
  // The field must also hold the NUL, so 259 units fit and 260 do not. Units are counted, not wide
  // characters, as one character may take two units.
  if (qx::Utf16Length(out->DevicePath) >= kResultDevicePathUnits) return ResultFileStatus::DevicePathTooLong;
  return ResultFileStatus::Ok;
}
