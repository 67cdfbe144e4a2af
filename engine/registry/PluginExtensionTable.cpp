// The extension table of the format plug-ins.
#include "engine/registry/PluginExtensionTable.h"

#include <array>

namespace {

// Translates file extensions into the tags of the format plug-ins by means of one fixed table.
// FindTagOfExtension searches the rows from the top, and GetPluginExtensionTable hands out the
// same rows for listing. The table is constant and lives as long as the program, so pointers into
// it stay valid and threads can read it without a lock. Extensions are compared exactly, so
// callers lower the letters and remove the leading dot first, as CFormatPluginRegistry does.
constexpr std::wstring_view kOffice = L"FILE_TYPE_OFFICE";
// A tag must equal the one its module reports, letter for letter, because the registry compares
// them case-sensitively. A misspelt tag would make its extensions look unsupported.
constexpr std::wstring_view kCab = L"FILE_TYPE_CAB";
constexpr std::wstring_view kSevenZip = L"FILE_TYPE_7Z";
constexpr std::wstring_view kRar = L"FILE_TYPE_RAR";
// Newer office formats such as docx, xlsx and odt are ZIP packages, so their rows lead here, while
// doc and xls lead to the office tag.
constexpr std::wstring_view kZip = L"FILE_TYPE_ZIP";
// The double extensions match only as whole text. A caller that passes just the part after the
// last dot of "a.tar.gz" finds the "gz" row and gets the same tag.
constexpr std::wstring_view kGzip = L"FILE_TYPE_GZIP";
// Also takes tif and tiff, so those go to the camera plug-in and not to one of the picture
// plug-ins.
constexpr std::wstring_view kCamera = L"FILE_TYPE_CAMERA";
constexpr std::wstring_view kText = L"FILE_TYPE_TEXT";
constexpr std::wstring_view kPdf = L"FILE_TYPE_PDF";
constexpr std::wstring_view kPe = L"FILE_TYPE_PE";
constexpr std::wstring_view kJpg = L"FILE_TYPE_JPG";
constexpr std::wstring_view kPng = L"FILE_TYPE_PNG";
constexpr std::wstring_view kGif = L"FILE_TYPE_GIF";
constexpr std::wstring_view kBmp = L"FILE_TYPE_BMP";
constexpr std::wstring_view kPsd = L"FILE_TYPE_PSD";
constexpr std::wstring_view kIcon = L"FILE_TYPE_ICON";
// Serves cdr and webp together; WebP files are RIFF containers.
constexpr std::wstring_view kRiff = L"FILE_TYPE_RIFF";
constexpr std::wstring_view kMp3 = L"FILE_TYPE_MP3";
constexpr std::wstring_view kIso = L"FILE_TYPE_ISO";

// clang-format off
constexpr std::array<PluginExtensionRow, 172> kExtensionTable = {{
    {L"doc", kOffice}, {L"asd", kOffice}, {L"xls", kOffice}, {L"xlt", kOffice}, {L"wps", kOffice},
    {L"et", kOffice},
    {L"cab", kCab},
    {L"7z", kSevenZip},
    {L"rar", kRar},
    {L"zip", kZip}, {L"xlsx", kZip}, {L"xltx", kZip}, {L"xlam", kZip}, {L"docx", kZip}, {L"pptx", kZip},
    {L"xpi", kZip}, {L"xps", kZip}, {L"notebook", kZip}, {L"mmap", kZip}, {L"pages", kZip}, {L"jar", kZip},
    {L"ora", kZip}, {L"xmind", kZip}, {L"cdr2", kZip}, {L"odg", kZip}, {L"odp", kZip}, {L"otg", kZip},
    {L"otp", kZip}, {L"odf", kZip}, {L"ott", kZip}, {L"odt", kZip}, {L"sketch", kZip}, {L"xd", kZip},
    {L"numbers", kZip}, {L"key", kZip}, {L"sxc", kZip},
    {L"tgz", kGzip}, {L"tar.gz", kGzip}, {L"gz", kGzip}, {L"pvp", kGzip}, {L"xoj", kGzip}, {L"kmy", kGzip},
    {L"rdata", kGzip}, {L"xml.gz", kGzip}, {L"schematic", kGzip}, {L"html.gz", kGzip},
    {L"cr2", kCamera}, {L"dcr", kCamera}, {L"crw", kCamera}, {L"raf", kCamera}, {L"mos", kCamera},
    {L"kdc", kCamera}, {L"nef", kCamera}, {L"orf", kCamera}, {L"pef", kCamera}, {L"sr2", kCamera},
    {L"wdp", kCamera}, {L"dng", kCamera}, {L"raw", kCamera}, {L"tiff", kCamera}, {L"tif", kCamera},
    {L"cpp", kText}, {L"h", kText}, {L"m", kText}, {L"c", kText}, {L"d", kText}, {L"cxx", kText},
    {L"hxx", kText}, {L"cs", kText}, {L"csv", kText}, {L"java", kText}, {L"xml", kText}, {L"php", kText},
    {L"aspx", kText}, {L"txt", kText}, {L"css", kText}, {L"js", kText}, {L"jsm", kText}, {L"json", kText},
    {L"jsp", kText}, {L"rtf", kText}, {L"hpp", kText}, {L"cc", kText}, {L"py", kText}, {L"as", kText},
    {L"mx", kText}, {L"ada", kText}, {L"ads", kText}, {L"adb", kText}, {L"asm", kText}, {L"asp", kText},
    {L"au3", kText}, {L"bash", kText}, {L"sh", kText}, {L"bsh", kText}, {L"csh", kText}, {L"bat", kText},
    {L"cmd", kText}, {L"nt", kText}, {L"ml", kText}, {L"mli", kText}, {L"sml", kText}, {L"thy", kText},
    {L"cmake", kText}, {L"cbl", kText}, {L"cbd", kText}, {L"cdb", kText}, {L"cdc", kText}, {L"cob", kText},
    {L"litcoffee", kText}, {L"diff", kText}, {L"f", kText}, {L"for", kText}, {L"f90", kText},
    {L"f95", kText}, {L"f2k", kText}, {L"hs", kText}, {L"lhs", kText}, {L"las", kText}, {L"html", kText},
    {L"htm", kText}, {L"shtml", kText}, {L"shtm", kText}, {L"xhtml", kText}, {L"xht", kText},
    {L"hta", kText}, {L"ini", kText}, {L"inf", kText}, {L"reg", kText}, {L"url", kText}, {L"wer", kText},
    {L"iss", kText}, {L"kix", kText}, {L"nsi", kText}, {L"nsh", kText}, {L"lsp", kText}, {L"lua", kText},
    {L"md", kText}, {L"log", kText}, {L"vb", kText}, {L"prg", kText}, {L"config", kText}, {L"lisp", kText},
    {L"ai", kPdf}, {L"eps", kPdf}, {L"indd", kPdf}, {L"pdf", kPdf},
    {L"exe", kPe},
    {L"jpg", kJpg}, {L"jps", kJpg}, {L"jpeg", kJpg},
    {L"png", kPng}, {L"wmf", kPng}, {L"emf", kPng}, {L"mng", kPng}, {L"jng", kPng},
    {L"gif", kGif},
    {L"bmp", kBmp}, {L"svg", kBmp},
    {L"psd", kPsd}, {L"pic", kPsd}, {L"pnm", kPsd}, {L"ppm", kPsd}, {L"pgm", kPsd}, {L"hdr", kPsd},
    {L"tga", kPsd},
    {L"ico", kIcon},
    {L"cdr", kRiff}, {L"webp", kRiff},
    {L"mp3", kMp3}, {L"ape", kMp3},
    {L"iso", kIso},
}};
// clang-format on

}  // namespace

const PluginExtensionRow* GetPluginExtensionTable(size_t* count) {
  // A caller that needs only the rows may pass null. The count is the array's declared size, so a
  // new row means raising that number too: too small a number does not compile, and too large a
  // one leaves empty rows at the end.
  if (count) *count = kExtensionTable.size();
  return kExtensionTable.data();
}

const std::wstring_view* FindTagOfExtension(std::wstring_view extension) {
  // A plain search in table order: if an extension stood in two rows, the upper one would win. A
  // miss costs one comparison for each row.
  for (const auto& row : kExtensionTable) {
    // Length and letters must both agree, so "gz" does not match "tgz" and "JPG" does not match
    // "jpg". The address returned points into the table itself, so the caller must not free it.
    if (row.Extension == extension) return &row.Tag;
  }
  // Null means the extension is unknown, and GetModuleByExtension passes that on as no module.
  return nullptr;
}
