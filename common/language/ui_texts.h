// The 22 global UI texts: read once at start by LoadGlobalUIStrings and then read by the
// size texts, the result trees, the disk lists, the scan engine, the recovery run and the
// about dialog without a further lookup. They are written once, on the main thread, before
// any worker thread starts, and only read afterwards.
#pragma once

#include <cstddef>
#include <string>

extern std::wstring g_strByte;     // unit of sizes up to 1024 bytes
extern std::wstring g_strRecycle;  // folder name of recycle-bin results
extern std::wstring g_strUnknowPer;
extern std::wstring g_strFindFile;
extern std::wstring g_strDefDiskName;  // name of a disk or partition that has none
extern std::wstring g_strProductName;  // or the partner's product name
extern std::wstring g_strDesktop;
extern std::wstring g_strAllType;  // root of the category tree
extern std::wstring g_strPicture;  // the file categories
extern std::wstring g_strAudio;
extern std::wstring g_strDocument;
extern std::wstring g_strVedio;
extern std::wstring g_strEmail;
extern std::wstring g_strArchive;
extern std::wstring g_strOther;
extern std::wstring g_strAllDate;     // root of the date tree
extern std::wstring g_strDateFormat;  // month and day, two "%s"
extern std::wstring g_strRootDir;     // folder-tree node of files in a drive's root
extern std::wstring g_strUnknow;
extern std::wstring g_strCreatePreviewing;  // thumbnail cell while its picture is made
extern std::wstring g_strLostDir;           // folder of found entries whose parent is lost
extern std::wstring g_strFontFaceName;      // face of the UI font

struct GlobalUIText {
  const wchar_t* pszKey;
  std::wstring* pText;
};

// The 22 keys and their globals, in the order they are loaded.
constexpr size_t kGlobalUITextCount = 22;
extern const GlobalUIText kGlobalUITexts[kGlobalUITextCount];

// Stores GetUIText of each key in its global (also when the text is empty), puts the
// partner's product name (program start hands in g_OemSettings.ProductName of the online
// services) in place of the "ProductName" text when it is not empty, then makes the UI font
// (CreateUIFont). Runs once at start, after the partner settings are loaded and before any
// worker thread exists.
void LoadGlobalUIStrings(const std::wstring& partnerProductName);
