// Calling into format plug-ins. A plug-in is third-party code as far as the program is
// concerned: every call that the plug-in interface lets fail is guarded, so that a C++
// exception thrown in a plug-in fails only that call (counted as "not recognised", "not
// mine" or "no thumbnail") and the work goes on; every text buffer handed over is one byte
// longer than the length the plug-in is told and ends in a zero the program restores after
// the call, so an unterminated plug-in text is never read past its end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/registry/PluginModule.h"
#include "plugins/sdk/PluginBitmap.h"
#include "plugins/sdk/PluginInterface.h"

// ---- Recognition (the deep scan) ----

// A check function's verdict; 0 when it throws.
int32_t CallFileSignCheck(FileSignCheckProc check, const uint8_t* data) noexcept;
// GetRawFileInfo's result; 0 when it throws.
int32_t CallGetRawFileInfo(GetRawFileInfoProc getRawFileInfo, CDiskMappingPointer* reader,
                           RawFileInfo* info) noexcept;

// ---- Thumbnails and previews ----

struct PluginBitmapDeleter {
  void operator()(PluginBitmap* bitmap) const { DeletePluginBitmap(bitmap); }
};
using PluginBitmapPtr = std::unique_ptr<PluginBitmap, PluginBitmapDeleter>;

// The text buffers of the three requests: bytes of the buffer and the length the plug-in is
// told (always less than the buffer, so its last byte stays a terminator).
struct PluginTextBufferSize {
  int32_t BufferBytes;
  int32_t Length;
};
constexpr PluginTextBufferSize kDeepScanThumbnailText{302, 300};
constexpr PluginTextBufferSize kFileThumbnailText{302, 301};
constexpr PluginTextBufferSize kPreviewText{1922, 1921};

// The box of a list thumbnail.
constexpr int32_t kThumbnailBoxWidth = 140;
constexpr int32_t kThumbnailBoxHeight = 100;

// What a request gave: a bitmap, a text (UTF-8 or the ANSI code page, as the plug-in
// wrote it), or nothing.
struct PluginPicture {
  PluginBitmapPtr Bitmap;
  std::string Text;
  bool IsEmpty() const { return !Bitmap && Text.empty(); }
};

// A bitmap result counts only when the call returned nonzero and handed out a well-formed
// bitmap (ours, positive sides, Width x 4 bytes per row); a record that fails this is
// released when it is ours and ignored otherwise.
bool IsWellFormedPluginBitmap(const PluginBitmap* bitmap);

// Thumbnail of a deep-scan item: GetThumbnailBitmap, then GetThumbnailText when no bitmap
// came. reader stands at the item's start; extension is the item's extension (8-bit).
PluginPicture RequestReaderThumbnail(const CPluginModule& module, CDiskMappingPointer* reader, uint64_t size,
                                     const std::string& extension, int32_t boxWidth = kThumbnailBoxWidth,
                                     int32_t boxHeight = kThumbnailBoxHeight);
// Thumbnail of a file-system item read into memory: GetPreviewBitmap, then GetPreviewText
// when no bitmap came. extension in UTF-8.
PluginPicture RequestDataThumbnail(const CPluginModule& module, const uint8_t* data, uint64_t size,
                                   const std::string& extension, int32_t boxWidth = kThumbnailBoxWidth,
                                   int32_t boxHeight = kThumbnailBoxHeight);
// Preview pane: GetPreviewBitmap at the natural size when HasThumbnailBitmap is set,
// GetPreviewText when HasThumbnail is set (a plug-in with both flags gives both).
PluginPicture RequestPreview(const CPluginModule& module, const uint8_t* data, uint64_t size,
                             const std::string& extension);
