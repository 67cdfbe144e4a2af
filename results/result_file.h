// Saved scan results (".srf"): the file layout, its writer and its reader, without windows.
//
// Layout (little-endian):
//   0   8    "qxr00000"
//   8   1    scan mode as one ASCII digit, '1'..'6'
//   modes 1 to 5:
//   9   520  device path, 260 UTF-16LE units, NUL-terminated, zero-filled
//   529 8    device size in bytes
//   537 4    record count N
//   541      N records
//   mode 6 (deep scan):
//   9   4    source kind: 1 volume, 2 physical disk (0: an image file, written by qxscan only)
//   13  520  device path
//   533 8    device length in bytes
//   541 4    record count N
//   545      N records
// A record is a 4-byte stored length L and L bytes: the record's fixed form (the 2120-byte
// SavedFileItem, or the 317-byte RawFoundItem in mode 6) packed with LzssCodec, every byte
// then XORed with the key byte of the record's index i (counted from 0 in file order):
// key[i mod n], the low 8 bits of the UTF-16 units of the program folder path. The key is
// not stored; a program in another folder reads the records as damaged.
//
// The reader treats the file as outside input: the record count and every stored length
// are bounded by the file's size and the record size, a record that does not unpack to its
// size is skipped, and the device path is opened only when it is a device form that the
// drive map resolves or an existing regular image file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/FoundFileItem.h"
#include "engine/deepscan/RawFoundItem.h"
#include "platform/qx_fileio.h"

class CResultStore;

constexpr char kResultFileMagic[8] = {'q', 'x', 'r', '0', '0', '0', '0', '0'};
constexpr size_t kResultHeaderBytes = 9;
constexpr size_t kResultDevicePathUnits = 260;
constexpr size_t kResultDevicePathBytes = kResultDevicePathUnits * 2;
constexpr uint32_t kSavedFileRecordBytes = sizeof(SavedFileItem);
constexpr uint32_t kRawRecordBytes = sizeof(RawFoundItem);
// The writer packs into a buffer of ten times the record size, so no stored length is
// larger; the reader skips a record that claims more.
constexpr uint32_t kPackedRecordFactor = 10;
// Character limits of the volume device forms "\\.\C:" and "\\?\Volume{GUID}".
constexpr size_t kVolumeLetterPathLimit = 6;
constexpr size_t kVolumeGuidPathLimit = 48;

// Mode 6: what the deep scan read.
enum ResultSourceKind : uint32_t {
  kResultSourceImage = 0,
  kResultSourceVolume = 1,
  kResultSourceDisk = 2,
};

// Size of each record's unpacked form in a mode (0 for a mode outside 1 to 6).
uint32_t ResultRecordBytes(int mode);

// The key: the low 8 bits of each UTF-16 unit of the program folder path; empty for an
// empty path (no file can be written or read without a key).
std::vector<uint8_t> MakeResultFileKey(const std::wstring& programFolder);

// Device path forms. A volume: "\\.\%c:" with the root's first character when it is a
// drive letter, "\\?\Volume%s" with the root when it begins with "{" (cut to 48
// characters); empty for any other root. A disk: "\\.\PhysicalDrive%d" with every digit.
std::wstring MakeVolumeDevicePath(const std::wstring& root);
std::wstring MakeDiskDevicePath(int number);
// The number of a "\\.\PhysicalDrive%d" path (all its digits), -1 for any other text.
int ParseDiskDevicePath(const std::wstring& path);
// The drive letter of a "\\.\%c:" path (A to Z, either case), 0 for any other text.
wchar_t ParseVolumeLetterPath(const std::wstring& path);
// The "{...}" root text of a "\\?\Volume{...}" path, empty for any other text.
std::wstring ParseVolumeGuidPath(const std::wstring& path);

// How a save or a load ended.
enum class ResultFileStatus {
  Ok,
  // saving
  NoItems,            // an empty list writes nothing
  BadMode,            // no scan mode 1 to 6
  ImageSource,        // a deep scan of an image file (the window's save)
  RecycleBinResult,   // spans every fixed volume: there is no one device to name
  UnsupportedFs,      // HFS+ or UDF volume
  NoDevice,           // no volume, disk or partition to name
  DevicePathTooLong,  // the device path does not fit its field
  NoKey,              // the program folder is not known
  CannotCreate,
  WriteFailed,
  RecordFailed,  // a record could not be formed or packed
  Stopped,
  // loading
  CannotOpen,
  BadHeader,        // short header or mode digit outside '1'..'6'
  ModeNotLoadable,  // mode 4
  BadSourceKind,    // mode 6 source kind above 2
  DeviceRefused,    // the device path names nothing that may be opened
  DeviceOpenFailed,
  WrongDisk,      // the device's length is not the stored size
  WrongDataFile,  // mode 5 record whose deleted flag is neither 0 nor 1
  Unreadable,     // most records do not unpack (a file saved with another key)
  NoMemory,
};

// The message key shown for a status (null: none). Error texts of the reader, information
// texts of the writer.
const wchar_t* ResultFileMessageKey(ResultFileStatus status);

// ---- Writing ----

struct ResultSaveRequest {
  int Mode = 0;
  uint32_t SourceKind = kResultSourceVolume;  // mode 6 only
  std::wstring DevicePath;
  uint64_t DeviceSize = 0;
  std::vector<uint8_t> Key;
  // Forms the saved record of an item (default: FoundFileItem::ToSavedRecord); false fails
  // the save.
  std::function<bool(const FoundFileItem& item, SavedFileItem* out)> FormRecord;
};

// Progress: records done so far and the record count.
using ResultProgressFn = std::function<void(uint32_t done, uint32_t total)>;

// Writes the result of request.Mode from store (found files for modes 1 to 5, deep-scan
// finds for mode 6) to posixPath. Reads stop (may be null) between records. Anything but
// Ok leaves no file behind (a file it created is removed; nothing is created for a request
// that cannot be written).
ResultFileStatus WriteScanResultFile(const std::string& posixPath, const ResultSaveRequest& request,
                                     const CResultStore& store, const std::atomic<int>* stop,
                                     const ResultProgressFn& progress);

// What the main window knows when it saves: turned into a request by BuildResultSaveRequest.
struct ResultSaveState {
  int ScanMode = 0;
  // modes 1 to 3: the selected volume (null for none, as after a recycle-bin scan)
  const std::wstring* VolumeRoot = nullptr;
  std::wstring VolumeFileSystem;
  uint64_t VolumeLength = 0;
  // mode 5: the partition worker's disk
  int PartitionDiskNumber = -1;
  bool HasPartitionDisk = false;
  uint64_t PartitionDiskBytes = 0;
  bool HasCurrentPartition = false;
  // mode 6: the scan controller's source
  int DeepSourceKind = kResultSourceVolume;
  const std::wstring* DeepVolumeRoot = nullptr;
  int DeepDiskNumber = -1;
  bool DeepDiskKnown = false;  // the disk is in the physical-disk list
  uint64_t DeepDeviceLength = 0;
  std::wstring DeepImagePath;     // kind 0: the image file (absolute POSIX path)
  bool AllowImageSource = false;  // qxscan saves image-file results with the image's path
};

ResultFileStatus BuildResultSaveRequest(const ResultSaveState& state, ResultSaveRequest* out);

// ---- Reading ----

struct ScanResultHeader {
  int Mode = 0;
  uint32_t SourceKind = 0;  // mode 6
  std::wstring DevicePath;
  uint64_t DeviceSize = 0;
  uint32_t RecordCount = 0;
  uint64_t RecordsOffset = 0;  // where the first record's stored length lies
  uint64_t FileSize = 0;
};

// Reads and checks the header of a result file. Ok, CannotOpen, BadHeader (a short file or
// a mode digit outside '1'..'6'), ModeNotLoadable (mode 4), BadSourceKind (mode 6 kind
// above 2) or DeviceRefused (a device path without its NUL).
ResultFileStatus ReadScanResultHeader(const std::string& posixPath, ScanResultHeader* out);

// Opens the device a header names, read-only: a "\\.\%c:", "\\?\Volume{...}" or
// "\\.\PhysicalDrive%d" form that the drive map resolves, or an absolute path of an
// existing regular image file; nothing else (folders, FIFOs, /proc, relative paths). With
// compareSize the device's length must equal the stored size. *posixPath (may be null)
// receives what was opened.
ResultFileStatus OpenResultDevice(const ScanResultHeader& header, bool compareSize, qx::FileHandle* out,
                                  std::string* posixPath);

struct ResultLoadCounts {
  uint32_t Read = 0;  // records met
  uint32_t Kept = 0;  // records that unpacked to their size and were appended
};

// Appends the records of the file to store (found files, or deep-scan finds in mode 6),
// in file order, keeping saved type texts. Ok; Stopped (stop set; what was appended stays,
// the caller clears it); WrongDataFile (mode 5 deleted flag; the found files are cleared);
// WrongDataFile also when records are counted and not one is there; Unreadable (most
// records read did not unpack, as with a file saved with another key;
// what was appended is cleared); CannotOpen; NoKey.
ResultFileStatus LoadScanResultRecords(const std::string& posixPath, const ScanResultHeader& header,
                                       const std::vector<uint8_t>& key, CResultStore* store,
                                       const std::atomic<int>* stop, const ResultProgressFn& progress,
                                       ResultLoadCounts* counts);

// Shared by the writer and the reader, which pack and unpack records in batches on several
// threads. How many threads do it: the cores, 1 to 8.
unsigned ResultCodingThreads();
// Runs work(slice, from, to) for each of at most `slices` equal runs of [0, n): the first on
// this thread, the others each on a thread of its own (on this thread as well when no thread
// can be had), and returns once all are done. The length of a run is returned: item j is
// at j % per of run j / per (0 when n is 0).
size_t RunInSlices(size_t n, unsigned slices, const std::function<void(unsigned, size_t, size_t)>& work);
