// The contract between the program and every format plug-in.
//
// A format plug-in is a shared library "fmt_<name>.so" in the "type" folder beside the
// program. The program loads it with dlopen and binds its exports by name: plain extern "C"
// functions and int32_t data under the names below. A plug-in imports nothing of the
// program; it links only the SDK (this folder) and its own decoder library.
//
// Everything that crosses the boundary is a plain record of fixed-width fields whose byte
// offsets are asserted here, or a pointer to bytes. No C++ library type, no exception and
// no Qt type crosses it: a plug-in export catches everything inside (PluginSkeleton.h), and
// the program guards every call that may fail (engine/registry/PluginCalls.h) as well.
//
// Ownership: the program owns every buffer, record and read window it passes; a plug-in
// keeps no pointer to any of them after it returns. The only thing a plug-in hands out is
// a PluginBitmap, which belongs to the caller from then on (see PluginBitmap below).
//
// The program checks QxrPluginAbiVersion by value when it loads a plug-in; a library whose
// value differs, or which lacks it, is unloaded and ignored.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugins/sdk/DiskMappingPointer.h"

// ---- ABI version ----

// Revision of this header's records and export signatures. Raise it whenever RawFileInfo,
// SignatureRecord, PluginBitmap or the argument list of an export changes.
constexpr int32_t kPluginInterfaceRevision = 1;
// The value a plug-in exports as QxrPluginAbiVersion: the interface revision in the high
// half, the read window's layout version in the low half, so a change of either refuses
// plug-ins built against the old one.
constexpr int32_t kPluginAbiVersion =
    (kPluginInterfaceRevision << 16) | static_cast<int32_t>(kDiskMappingPointerAbiVersion & 0xFFFF);
static_assert(kDiskMappingPointerAbiVersion <= 0xFFFF);

// ---- Export names ----

// Data exports: int32_t, fixed at build time, never written at run time.
constexpr const char* kExportAbiVersion = "QxrPluginAbiVersion";
constexpr const char* kExportIsFileSigSimple = "IsFileSigSimple";
constexpr const char* kExportCanGetFileLenImmediately = "CanGetFileLenImmediately";
constexpr const char* kExportHasThumbnail = "HasThumbnail";
constexpr const char* kExportHasThumbnailBitmap = "HasThumbnailBitmap";
// Functions, in the order the program uses them.
constexpr const char* kExportGetSupportFormat = "GetSupportFormat";
constexpr const char* kExportGetFileSizeAtOnce = "GetFileSizeAtOnce";
constexpr const char* kExportGetFileSign = "GetFileSign";
constexpr const char* kExportGetRawFileInfo = "GetRawFileInfo";
constexpr const char* kExportGetThumbnailBitmap = "GetThumbnailBitmap";
constexpr const char* kExportGetThumbnailText = "GetThumbnailText";
constexpr const char* kExportGetPreviewBitmap = "GetPreviewBitmap";
constexpr const char* kExportGetPreviewText = "GetPreviewText";

// ---- Format tag ----

// "FILE_TYPE_" and the plug-in's name in capitals, ASCII, at most 20 characters, so that it
// fits a 21-byte buffer with its terminating zero. Compared exactly, case-sensitively.
constexpr size_t kFormatTagBufferBytes = 21;
constexpr size_t kMaxFormatTagChars = kFormatTagBufferBytes - 1;

// ---- SignatureRecord ----

// Filled by GetFileSign when IsFileSigSimple is nonzero. The signature stands at the
// candidate's first byte. A Length of 256 or more (signed comparison) leaves the plug-in
// without a signature: it is bound but never matches.
struct SignatureRecord {
  uint8_t Bytes[256];  //   0  the signature, first byte first
  int32_t Length;      // 256  number of signature bytes, 1 to 255
};
static_assert(offsetof(SignatureRecord, Bytes) == 0);
static_assert(offsetof(SignatureRecord, Length) == 256);
static_assert(sizeof(SignatureRecord) == 260);
constexpr int32_t kMaxSignatureLength = 255;

// The check function a plug-in hands out through GetFileSign when IsFileSigSimple is 0:
// data points at the candidate's first byte inside the program's scan window; nonzero
// means the bytes begin a file of this plug-in. With IsFileSigSimple 0, GetFileSign is
// given the address of one pointer-sized slot (set to null by the program) and stores the
// function's address there.
using FileSignCheckProc = int32_t (*)(const uint8_t* data);

// A check function and GetFileSizeAtOnce receive a pointer only. They read at most this many
// bytes from it, and the program guarantees that many readable bytes behind every candidate
// it hands over (the scan buffer carries a tail margin of at least this size, filled with
// the following device bytes or zeros at the device's end).
constexpr size_t kCandidateReadableBytes = 4096;

// ---- RawFileInfo ----

// Filled by GetRawFileInfo. Before each call the program zeroes all 312 bytes, sets
// HeaderByte to 0x38 and, when finds are not to be named after their titles, sets Title[0]
// to 0xDD (PrepareRawFileInfo). The program reads a field only under its flag.
struct RawFileInfo {
  uint8_t HeaderByte;      //   0  0x38, set by the program; plug-ins neither read nor write it
  uint8_t Flags;           //   1  which fields the plug-in filled (kRawInfo* below)
  uint8_t Reserved2[6];    //   2  zero
  uint64_t Size;           //   8  length of the file in bytes from the candidate's first byte
  char Extension[21];      //  16  NUL-terminated extension without dot, lower case
  uint8_t Reserved37[3];   //  37  zero
  int32_t Valid;           //  40  nonzero: the candidate is a file of this format
  char Title[261];         //  44  NUL-terminated name proposal (8-bit); 0xDD first: none wanted
  uint8_t Reserved305[7];  // 305  zero
};
static_assert(offsetof(RawFileInfo, HeaderByte) == 0);
static_assert(offsetof(RawFileInfo, Flags) == 1);
static_assert(offsetof(RawFileInfo, Reserved2) == 2);
static_assert(offsetof(RawFileInfo, Size) == 8);
static_assert(offsetof(RawFileInfo, Extension) == 16);
static_assert(offsetof(RawFileInfo, Reserved37) == 37);
static_assert(offsetof(RawFileInfo, Valid) == 40);
static_assert(offsetof(RawFileInfo, Title) == 44);
static_assert(offsetof(RawFileInfo, Reserved305) == 305);
static_assert(sizeof(RawFileInfo) == 312);

constexpr uint8_t kRawFileInfoHeaderByte = 0x38;
constexpr uint8_t kNoTitleWantedMarker = 0xDD;
constexpr uint8_t kRawInfoHasSize = 0x01;
constexpr uint8_t kRawInfoHasExtension = 0x02;
constexpr uint8_t kRawInfoHasValid = 0x04;
constexpr uint8_t kRawInfoHasTitle = 0x08;

// ---- PluginBitmap ----

// A picture drawn by a plug-in: Width x Height pixels, top row first, 4 bytes per pixel in
// the order blue, green, red, alpha, with the colours premultiplied by alpha (pictures that
// are drawn on white are opaque). Stride is the byte distance between rows (Width x 4).
//
// Allocation: the record and its pixels are one block from the process's C allocator
// (malloc), made by CreatePluginBitmap and released by DeletePluginBitmap, both in the SDK
// (PluginBitmap.h). Every module of the process shares that one allocator, so a bitmap can be
// released by any module, also after the plug-in that made it was unloaded; no function of
// the plug-in is needed to release it.
struct PluginBitmap {
  uint32_t RecordSize;  //  0  sizeof(PluginBitmap): tells a foreign or damaged record apart
  int32_t Width;        //  4  pixels per row, at least 1
  int32_t Height;       //  8  rows, at least 1
  int32_t Stride;       // 12  bytes per row (Width x 4)
  uint8_t* Pixels;      // 16  Height x Stride bytes, inside the same block as the record
  uint64_t PixelBytes;  // 24  Height x Stride
};
static_assert(offsetof(PluginBitmap, RecordSize) == 0);
static_assert(offsetof(PluginBitmap, Width) == 4);
static_assert(offsetof(PluginBitmap, Height) == 8);
static_assert(offsetof(PluginBitmap, Stride) == 12);
static_assert(offsetof(PluginBitmap, Pixels) == 16);
static_assert(offsetof(PluginBitmap, PixelBytes) == 24);
static_assert(sizeof(PluginBitmap) == 32);

// ---- Function exports ----

extern "C" {
// Copies the plug-in's tag into tag, at most 21 bytes. The program zeroes the buffer first.
// Never fails; not guarded.
using GetSupportFormatProc = void (*)(char* tag);
// The file's length from the candidate's bytes alone (at most kCandidateReadableBytes read);
// 0 = cannot tell. Bound only when CanGetFileLenImmediately is nonzero. Not guarded.
using GetFileSizeAtOnceProc = uint64_t (*)(const uint8_t* candidate);
// Fills a SignatureRecord (IsFileSigSimple nonzero) or stores a FileSignCheckProc in the
// slot out points to (IsFileSigSimple 0). Nonzero = the signature is given. Not guarded.
using GetFileSignProc = int32_t (*)(void* out);
// The reader stands at the candidate's first byte. Validates the candidate, fills info and
// its Flags; 0 refuses. A nonzero result counts only with kRawInfoHasValid and Valid != 0.
using GetRawFileInfoProc = int32_t (*)(CDiskMappingPointer* reader, RawFileInfo* info);
// Draws the file of size bytes that starts at the reader's current byte. On entry *cx and
// *cy give the box to fit into (0 x 0: the natural size); on success *bitmap receives a new
// bitmap owned by the caller, *cx and *cy its size, and the result is nonzero. A null cx,
// cy or bitmap gives 0.
using GetThumbnailBitmapProc = int32_t (*)(CDiskMappingPointer* reader, uint64_t size, PluginBitmap** bitmap,
                                           int32_t* cx, int32_t* cy);
// buf arrives holding the item's extension, NUL-terminated; on success it holds the
// thumbnail text (UTF-8 as a rule, else the program's ANSI code page), NUL-terminated, at
// most len bytes with the terminator. The program's buffer is always one byte longer than
// len and ends in a zero byte that the plug-in may not touch.
using GetThumbnailTextProc = int32_t (*)(CDiskMappingPointer* reader, uint64_t size, char* buf, int32_t len);
// As GetThumbnailBitmap and GetThumbnailText, over a copy of the whole file in memory.
using GetPreviewBitmapProc = int32_t (*)(const uint8_t* data, uint64_t size, PluginBitmap** bitmap,
                                         int32_t* cx, int32_t* cy);
using GetPreviewTextProc = int32_t (*)(const uint8_t* data, uint64_t size, char* buf, int32_t len);
}

// ---- Helpers for the program's side of RawFileInfo ----

// Zeroes the record, sets HeaderByte and, when no title is wanted, the 0xDD marker.
void PrepareRawFileInfo(RawFileInfo* info, bool titleWanted);
// A GetRawFileInfo result counts only when it is nonzero, kRawInfoHasValid is set and Valid
// is nonzero.
bool IsRawFileInfoAccepted(int32_t result, const RawFileInfo& info);
// Text of a fixed field up to its first zero byte, never past capacity bytes (a plug-in may
// have filled the field without a terminator).
size_t BoundedTextLength(const char* field, size_t capacity);
