/*
 * Maps a file extension to a category by searching five fixed lists in order, and hands out the
 * lists themselves. The text arrays are copied once into vectors held by a single static object
 * inside Lists(), and both lookups read that object. A list's place in it is its category number
 * less one, so the order of the lists, the enum values and the index arithmetic have to change
 * together.
 */
#include "results/extension_category.h"

#include <array>

#include "platform/qx_strings.h"

namespace {

// The lists as stored, category 1 to 5: constant data, ready before any constructor runs.
// Unusual entries ("max1", "drw1", "wpg1", "itc2", "cmmm", "ole2", "sdww", "wks1") are
// entries of their own, and repeated entries stay.

// The picture list, 93 entries.
constexpr const wchar_t* kPictureList[] = {
    L"png",      L"jpg",  L"jpeg", L"jpe",  L"bmp", L"dib",  L"ico",  L"gif",  L"cmmm", L"tif", L"tiff",
    L"nef",      L"cr2",  L"dng",  L"mos",  L"kdc", L"pef",  L"mdi",  L"max1", L"max",  L"pcx", L"psp",
    L"pspimage", L"hdr",  L"crw",  L"raf",  L"mrw", L"psd",  L"wmf",  L"emf",  L"itc2", L"cpt", L"cdr",
    L"cmx",      L"cvg",  L"drw",  L"fh3",  L"fh9", L"fh8",  L"fh7",  L"fh5",  L"skp",  L"dwg", L"eps",
    L"ai",       L"webm", L"arw",  L"wpg1", L"wpg", L"xcf",  L"jp2",  L"xara", L"xar",  L"cin", L"dpx",
    L"drw1",     L"drw",  L"fh10", L"fh11", L"psb", L"webp", L"info", L"bct",  L"cpt",  L"abr", L"ani",
    L"dcd",      L"dgn",  L"dxf",  L"exb",  L"gjd", L"gsp",  L"icc",  L"jnb",  L"max",  L"mb",  L"oci",
    L"orf",      L"pcb",  L"pzf",  L"qcd",  L"qpt", L"qxp",  L"raw",  L"sdr",  L"sdt",  L"sr2", L"tcw",
    L"tpf",      L"vfb",  L"x3f",  L"wdp",  L"rw2",
};

// The audio list, 27 entries.
constexpr const wchar_t* kAudioList[] = {
    L"mp3",  L"wav", L"ogg", L"ogv", L"ogm", L"oga", L"ogx",  L"au",  L"cda",
    L"m4a",  L"m4r", L"m4p", L"mid", L"ra",  L"mmf", L"mpa",  L"ram", L"s48",
    L"ulaw", L"snd", L"wma", L"awb", L"amr", L"auf", L"3gpp", L"ape", L"flac",
};

// The document list, 109 entries.
constexpr const wchar_t* kDocumentList[] = {
    L"doc",  L"asd", L"rtf", L"docx",  L"ole2",  L"dot", L"xls", L"xlsx", L"txt",  L"dot",   L"ppt",
    L"xla",  L"ppa", L"pps", L"pot",   L"sdww",  L"vsd", L"msg", L"pptx", L"mdb",  L"mda",   L"mde",
    L"mdt",  L"fdb", L"psa", L"accdb", L"accde", L"mny", L"fp5", L"fp3",  L"fp7",  L"kwd",   L"rtd",
    L"wps",  L"dps", L"et",  L"wpd",   L"wp",    L"wp5", L"wp6", L"wpp",  L"wri",  L"one",   L"sxw",
    L"sxg",  L"sxc", L"stc", L"sxm",   L"sxi",   L"sxd", L"std", L"ott",  L"odt",  L"ots",   L"ods",
    L"odb",  L"odg", L"odf", L"odp",   L"wb2",   L"ps",  L"eps", L"ai",   L"pdf",  L"fm",    L"qdf",
    L"qsd",  L"qbb", L"lwp", L"123",   L"wk3",   L"wk4", L"wk5", L"wk1",  L"nsf",  L"ntf",   L"mpx",
    L"rft",  L"dds", L"bwt", L"cwk",   L"djvu",  L"pwi", L"tmd", L"tmv",  L"wks1", L"wks",   L"xps",
    L"wpd",  L"chm", L"hlp", L"mpp",   L"p65",   L"rpt", L"shw", L"vsd",  L"pub",  L"qpw",   L"xlt",
    L"xltx", L"xml", L"css", L"c",     L"cpp",   L"h",   L"hpp", L"epub", L"key",  L"pages",
};

// The video list, 40 entries.
constexpr const wchar_t* kVideoList[] = {
    L"mp4", L"avi", L"4xm",  L"wmv", L"asf", L"dvr-ms", L"wtv",  L"wpl", L"rm",  L"rmvb",
    L"rv",  L"mpg", L"mpeg", L"mov", L"3gp", L"3ga",    L"3g2",  L"m4v", L"m4b", L"mts",
    L"mkv", L"mka", L"flv",  L"f4v", L"dcr", L"cda",    L"webm", L"wrf", L"swi", L"vob",
    L"mxf", L"mts", L"dv",   L"dif", L"dat", L"mxf",    L"ts",   L"m2p", L"m2t", L"m2ts",
};

// The e-mail list, 22 entries.
constexpr const wchar_t* kEmailList[] = {
    L"eml", L"mht", L"mbox", L"mbs", L"pfc", L"org", L"pst", L"ost", L"fdb", L"pab", L"nk2",
    L"edb", L"dbx", L"emlx", L"olk", L"wab", L"vcf", L"vcs", L"ics", L"mbx", L"vem", L"oad",
};

// Takes the array by reference so that its length N is deduced and no count has to be passed
// along.
template <size_t N>
std::vector<std::wstring> MakeList(const wchar_t* const (&entries)[N]) {
  return std::vector<std::wstring>(entries, entries + N);
}

// The initialiser order is the category order, picture at index 0 to e-mail at index 4. Swapping
// two lists would relabel their extensions and change the winner for shared ones such as "eps", a
// picture and document entry.
struct CategoryLists {
  std::array<std::vector<std::wstring>, 5> lists = {MakeList(kPictureList), MakeList(kAudioList),
                                                    MakeList(kDocumentList), MakeList(kVideoList),
                                                    MakeList(kEmailList)};
};

// Built on first use, so code that runs during static initialisation sees full lists too.
const CategoryLists& Lists() {
  // A function-local static is initialised once even when several threads arrive together; after
  // that the const object is only read, so readers need no lock.
  static const CategoryLists lists;
  return lists;
}

// The lists are filled while the program's static data is initialised.
const bool g_bCategoryExtensionsReady = (InitCategoryExtensions(), true);

}  // namespace

void InitCategoryExtensions() { (void)Lists(); }

const std::vector<std::wstring>& GetCategoryExtensions(FileCategory category) {
  // Static because the function returns a reference; a local vector would be gone before the
  // caller could read it.
  static const std::vector<std::wstring> kNone;
  // The range test also protects the index below, where category 0 less one would wrap to a huge
  // size_t. FILE_CATEGORY_OTHER has no list and ends here too.
  if (category < FILE_CATEGORY_PICTURE || category > FILE_CATEGORY_EMAIL) return kNone;
  return Lists().lists[static_cast<size_t>(category) - 1];
}

// Compares whole texts, so ".jpg" with its dot, or an empty extension, matches nothing and gives
// FILE_CATEGORY_OTHER. "EPS" is folded to "eps", found at i = 0 and returned as 0 + 1, the picture
// category, before the document list is reached.
FileCategory GetExtensionCategory(const std::wstring& extension) {
  std::wstring lower = extension;
  for (wchar_t& c : lower) c = qx::FoldAsciiCase(c);
  const auto& lists = Lists().lists;
  for (size_t i = 0; i < lists.size(); ++i) {
    for (const std::wstring& entry : lists[i]) {
      if (entry == lower) return static_cast<FileCategory>(i + 1);
    }
  }
  return FILE_CATEGORY_OTHER;
}
