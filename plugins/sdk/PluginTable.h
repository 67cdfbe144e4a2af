// The format plug-ins as data: name, tag, data exports, signature and which thumbnail
// and preview functions each exports. Every plug-in takes its tag, data exports and
// signature from its row here, and the program's tests check the built plug-ins against it.
// The same names, in the same order, are listed for the build in plugins/plugin_list.cmake.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// What a plug-in does with one of the four optional thumbnail and preview functions.
enum class PluginExportKind : uint8_t {
  kNotExported,  // the function is not exported
  kReturnsZero,  // exported, always returns 0
  kDraws,        // exported, gives a result for valid input
};

struct PluginSignature {
  uint8_t Bytes[16];
  int32_t Length;  // 0: the plug-in gives a check function instead
};

struct FormatPluginRow {
  std::string_view Name;  // deliverable and file stem: "fmt_jpg" -> type/fmt_jpg.so
  std::string_view Tag;   // "FILE_TYPE_JPG"
  int32_t IsFileSigSimple;
  int32_t CanGetFileLenImmediately;
  int32_t HasThumbnail;
  int32_t HasThumbnailBitmap;
  PluginSignature Signature;
  // Bytes between a file's start and the place where its signature stands (the ISO
  // primary volume descriptor lies 0x8000 bytes into the image); the scan moves such a
  // candidate's start back by this much.
  uint32_t SignatureOffset;
  PluginExportKind ThumbnailText;
  PluginExportKind ThumbnailBitmap;
  PluginExportKind PreviewText;
  PluginExportKind PreviewBitmap;
};

namespace plugin_table_detail {
constexpr PluginExportKind N = PluginExportKind::kNotExported;
constexpr PluginExportKind Z = PluginExportKind::kReturnsZero;
constexpr PluginExportKind D = PluginExportKind::kDraws;
constexpr PluginSignature kCheck{{}, 0};
}  // namespace plugin_table_detail

inline constexpr size_t kFormatPluginCount = 23;

// clang-format off
inline constexpr std::array<FormatPluginRow, kFormatPluginCount> kFormatPlugins = [] {
  using namespace plugin_table_detail;
  return std::array<FormatPluginRow, kFormatPluginCount>{{
    {"fmt_riff",    "FILE_TYPE_RIFF",    1, 0, 0, 1, {{'R', 'I', 'F', 'F'}, 4}, 0, N, D, N, D},
    {"fmt_text",    "FILE_TYPE_TEXT",    0, 0, 1, 0, kCheck, 0, D, Z, D, N},
    {"fmt_office",  "FILE_TYPE_OFFICE",  1, 0, 1, 0, {{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}, 8}, 0, D, Z, D, Z},
    {"fmt_zip",     "FILE_TYPE_ZIP",     1, 0, 1, 1, {{0x50, 0x4B, 0x03, 0x04}, 4}, 0, D, D, D, D},
    {"fmt_7z",      "FILE_TYPE_7Z",      1, 1, 1, 0, {{0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}, 6}, 0, D, Z, D, N},
    {"fmt_mov",     "FILE_TYPE_MOV",     0, 0, 0, 1, kCheck, 0, N, D, N, D},
    {"fmt_asf",     "FILE_TYPE_ASF",     1, 0, 0, 1,
        {{0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}, 16},
        0, N, Z, N, N},
    {"fmt_rar",     "FILE_TYPE_RAR",     1, 0, 1, 0, {{0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00}, 7}, 0, D, Z, D, N},
    {"fmt_cad",     "FILE_TYPE_CAD",     1, 0, 0, 1, {{'A', 'C', '1', '0'}, 4}, 0, Z, D, N, D},
    {"fmt_cab",     "FILE_TYPE_CAB",     1, 0, 1, 0, {{'M', 'S', 'C', 'F'}, 4}, 0, D, Z, D, N},
    {"fmt_exe",     "FILE_TYPE_PE",      1, 0, 0, 1, {{'M', 'Z'}, 2}, 0, N, D, N, D},
    {"fmt_mp3",     "FILE_TYPE_MP3",     1, 0, 0, 1, {{0x49, 0x44, 0x33}, 3}, 0, Z, D, N, D},
    {"fmt_iso",     "FILE_TYPE_ISO",     1, 0, 1, 0, {{0x01, 0x43, 0x44, 0x30, 0x30, 0x31}, 6}, 0x8000, D, Z, D, N},
    {"fmt_gzip",    "FILE_TYPE_GZIP",    1, 0, 1, 0, {{0x1F, 0x8B, 0x08}, 3}, 0, D, Z, D, N},
    {"fmt_jpg",     "FILE_TYPE_JPG",     1, 0, 0, 1, {{0xFF, 0xD8, 0xFF}, 3}, 0, Z, D, N, D},
    {"fmt_psd",     "FILE_TYPE_PSD",     1, 0, 0, 1, {{'8', 'B', 'P', 'S'}, 4}, 0, Z, D, N, D},
    {"fmt_gif",     "FILE_TYPE_GIF",     0, 0, 0, 1, kCheck, 0, Z, D, N, D},
    {"fmt_ico",     "FILE_TYPE_ICON",    1, 0, 0, 1, {{0x00, 0x00, 0x01, 0x00}, 4}, 0, Z, D, N, D},
    {"fmt_amr",     "FILE_TYPE_AMR",     1, 0, 0, 0, {{0x23, 0x21, 0x41, 0x4D, 0x52, 0x0A}, 6}, 0, N, N, N, N},
    {"fmt_outlook", "FILE_TYPE_OUTLOOK", 0, 0, 0, 0, kCheck, 0, Z, Z, N, N},
    {"fmt_swf",     "FILE_TYPE_SWF6",    0, 0, 0, 0, kCheck, 0, Z, Z, N, N},
    {"fmt_ogg",     "FILE_TYPE_OGG",     1, 0, 0, 0, {{'O', 'g', 'g', 'S', 0x00}, 5}, 0, N, N, N, N},
    {"fmt_sqlite",  "FILE_TYPE_SQLite",  1, 0, 0, 0,
        {{'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', 0x00}, 16}, 0, N, N, N, N},
  }};
}();
// clang-format on

// The row of a plug-in by its name ("fmt_jpg"), or null.
constexpr const FormatPluginRow* FindFormatPluginByName(std::string_view name) {
  for (const auto& row : kFormatPlugins) {
    if (row.Name == name) return &row;
  }
  return nullptr;
}

// The row of a plug-in by its tag ("FILE_TYPE_JPG"), or null.
constexpr const FormatPluginRow* FindFormatPluginByTag(std::string_view tag) {
  for (const auto& row : kFormatPlugins) {
    if (row.Tag == tag) return &row;
  }
  return nullptr;
}

// Every tag fits the 21-byte tag buffer with its zero; every signature length is a valid
// SignatureRecord length; a check-function plug-in has no signature bytes.
constexpr bool IsFormatPluginTableSound() {
  for (const auto& row : kFormatPlugins) {
    if (row.Tag.empty() || row.Tag.size() > 20) return false;
    if (row.IsFileSigSimple != 0 && (row.Signature.Length < 1 || row.Signature.Length > 16)) return false;
    if (row.IsFileSigSimple == 0 && row.Signature.Length != 0) return false;
    if (row.Name.substr(0, 4) != "fmt_") return false;
  }
  return true;
}
static_assert(IsFormatPluginTableSound());
