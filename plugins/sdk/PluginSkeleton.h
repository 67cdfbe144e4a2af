// What every format plug-in carries: the export macro, the guard that keeps exceptions
// inside the plug-in, the common exports built from the plug-in's row of the plug-in table,
// and checked views of the bytes a plug-in is given.
//
// Failure handling. A failed allocation throws std::bad_alloc and a pure virtual call
// throws the integer 1 (PluginSkeleton.cpp); RunGuarded turns any exception into the
// export's failure value, so nothing is thrown across the boundary. The skeleton installs no
// process-wide handler: a plug-in shares the C++ run-time with the program, and a handler
// pointing into a library would outlive its unloading.
//
// Reading. A plug-in reads only bytes it was given: from a reader, the bytes from its cursor
// that GetAvailableBytes counts (never stale window bytes, never past the device's end); from
// a data pointer, the given size; from a candidate pointer, kCandidateReadableBytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/qx_bytes.h"
#include "plugins/sdk/DiskMappingPointer.h"
#include "plugins/sdk/PluginInterface.h"
#include "plugins/sdk/PluginTable.h"

// Marks a function or datum as an export of the plug-in (everything else is hidden).
#define QXR_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

// Marks an exported int32_t datum. The loader accepts a datum whose symbol is exactly four
// bytes; clang's AddressSanitizer pads instrumented globals with a red zone that the symbol's
// size includes, so these few are left out of its instrumentation.
#if defined(__clang__)
#define QXR_PLUGIN_EXPORT_DATUM QXR_PLUGIN_EXPORT __attribute__((no_sanitize("address")))
#else
#define QXR_PLUGIN_EXPORT_DATUM QXR_PLUGIN_EXPORT
#endif

// Runs body (returning int32_t) and turns any exception into 0. Use in every export that can
// allocate or fail.
template <typename Body>
int32_t RunGuarded(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return 0;
  }
}

// ---- Common exports from the plug-in's row ----

// Copies the tag into the program's 21-byte buffer, never more than 21 bytes.
void CopyFormatTag(const FormatPluginRow& row, char* tag);
// GetFileSign of a plug-in with a byte signature: fills the SignatureRecord; 1.
int32_t FillSignatureRecord(const FormatPluginRow& row, void* out);
// GetFileSign of a plug-in with a check function: stores proc in the slot; 1.
int32_t StoreCheckProc(FileSignCheckProc proc, void* out);

// Defines the four data exports and GetSupportFormat of the plug-in named name (a string
// literal such as "fmt_jpg"), all taken from its row of the plug-in table.
#define QXR_DEFINE_PLUGIN_COMMON_EXPORTS(name)                                                          \
  namespace {                                                                                           \
  constexpr const FormatPluginRow& kPluginRow = *FindFormatPluginByName(name);                          \
  }                                                                                                     \
  QXR_PLUGIN_EXPORT_DATUM const int32_t IsFileSigSimple = kPluginRow.IsFileSigSimple;                   \
  QXR_PLUGIN_EXPORT_DATUM const int32_t CanGetFileLenImmediately = kPluginRow.CanGetFileLenImmediately; \
  QXR_PLUGIN_EXPORT_DATUM const int32_t HasThumbnail = kPluginRow.HasThumbnail;                         \
  QXR_PLUGIN_EXPORT_DATUM const int32_t HasThumbnailBitmap = kPluginRow.HasThumbnailBitmap;             \
  QXR_PLUGIN_EXPORT void GetSupportFormat(char* tag) { CopyFormatTag(kPluginRow, tag); }

// ---- Checked byte views ----

// A run of bytes the plug-in may read: the shared checked view (platform/qx_bytes.h,
// header-only). Each GetU16BE(offset, &out) and friends returns false and leaves the output
// alone when the bytes are not all inside the view; From(offset, length) gives at most length
// bytes from offset on.
using CByteView = qx::CByteView;

// The bytes a reader holds from its cursor: at most limit and at most GetAvailableBytes. An
// empty view for a null reader or a cursor outside the window.
CByteView ViewReaderBytes(const CDiskMappingPointer* reader, uint64_t limit = UINT64_MAX);

// Moves the reader to a device position and gives the bytes it holds from there: at most
// limit, and after the move a whole window unless the device ends sooner. Empty when the
// position lies outside the device. For walks that follow a file beyond the window held.
CByteView ViewReaderBytesAt(CDiskMappingPointer* reader, int64_t position, uint64_t limit = UINT64_MAX);

// A walk over a file on the device from the reader's current byte (the file's first byte):
// the bytes at an offset come from the view the reader gave at its last move, and the reader
// moves (ViewReaderBytesAt) only when the bytes asked for run past that view. Construct it
// inside a CReaderPositionGuard; views it gave are invalid after the next move.
class CReaderWalk {
 public:
  explicit CReaderWalk(CDiskMappingPointer* reader);
  // The bytes from offset on: at least need of them when the device holds them (fewer only
  // at the device's end), or an empty view.
  CByteView At(uint64_t offset, size_t need);
  // Bytes from the file's first byte to the device's end.
  uint64_t Room() const { return m_nRoom; }

 private:
  CDiskMappingPointer* m_pReader;
  int64_t m_nStart;
  uint64_t m_nRoom;
  CByteView m_Held;
  uint64_t m_nHeldFrom = 0;
};

// The bytes of a file at an offset from its first byte, over a reader (each request moves it
// there; the file starts at the reader's position when constructed) or over bytes in memory:
// one parser serves both the device and an in-memory copy.
class CSourceBytes {
 public:
  explicit CSourceBytes(CDiskMappingPointer* reader);
  CSourceBytes(const uint8_t* data, uint64_t size) : m_Data(data, static_cast<size_t>(size)) {}
  // At most n bytes from offset p; empty past the end.
  CByteView At(uint64_t p, uint64_t n) const;
  // Bytes from offset p to the end of the device or the data (0 past it).
  uint64_t Left(uint64_t p) const;

 private:
  CDiskMappingPointer* m_pReader = nullptr;
  int64_t m_nStart = 0;
  CByteView m_Data;
};

// The device position of the reader's current byte.
inline int64_t ReaderPosition(const CDiskMappingPointer* reader) {
  return reader->WindowBase + reader->Cursor;
}

// Saves the reader's position and restores it when the scope ends (the reader-position rule:
// a plug-in that moves the reader leaves it where it found it).
class CReaderPositionGuard {
 public:
  explicit CReaderPositionGuard(CDiskMappingPointer* reader) : m_pReader(reader) {
    m_pReader->SavePosition();
  }
  ~CReaderPositionGuard() { m_pReader->RestorePosition(); }
  CReaderPositionGuard(const CReaderPositionGuard&) = delete;
  CReaderPositionGuard& operator=(const CReaderPositionGuard&) = delete;

 private:
  CDiskMappingPointer* m_pReader;
};

// ---- Filling RawFileInfo ----

// Sets Size, Extension (at most 20 characters) and Valid 1 with their three flags.
void SetRawFileInfoFound(RawFileInfo* info, uint64_t size, std::string_view extension);
