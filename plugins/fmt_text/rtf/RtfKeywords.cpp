// The control words the reading core knows, with their parameter rule and what they do.
#include <algorithm>
#include <array>
#include <vector>

#include "plugins/fmt_text/rtf/RtfParser.h"

namespace {

using H = RtfHandler;
// The destination rows share the table's fourth field with attribute codes, character types and
// picture kinds, so the enumerators are turned into plain integers here. Each row that uses one of
// these values pairs it with H::kDestination; with another handler the same number would mean
// something else.
constexpr int32_t kFont = static_cast<int32_t>(RtfDestination::kFontTable);
constexpr int32_t kColor = static_cast<int32_t>(RtfDestination::kColorTable);
constexpr int32_t kStyles = static_cast<int32_t>(RtfDestination::kStyleSheet);
constexpr int32_t kInfo = static_cast<int32_t>(RtfDestination::kInfo);
// Shared by several rows, among them "generator", "xe", "tc" and "pntxta". The value alone does
// not tell these destinations apart; only the row's name does.
constexpr int32_t kOther = static_cast<int32_t>(RtfDestination::kOther);

// Special character types (see RtfText.cpp for what each writes).
constexpr int32_t kBullet = 0, kRquote = 2, kLquote = 3, kRdblquote = 4, kNbsp = 5, kEmdash = 6, kEndash = 7,
                  kNbHyphen = 13, kOptHyphen = 14, kLdblquote = 15, kPar = 16, kPage = 17, kSect = 18,
                  kTab = 25;

// Picture entries: kind 1 wmetafile, 2 macpict, 3 pnmetafile, 6 jpegblip, 7 pngblip; the
// sizes use negative values.
constexpr int32_t kPicWidth = -1, kPicHeight = -2, kPicBits = -3;

// Each row gives the name, the parameter rule, the handler, the handler's value and a description.
// The value has meaning only together with the handler: 2 is italic under kAttribute, a right
// quote under kSpecial, the Macintosh set under kCharset and a PICT under kPicture. Different
// names may share a handler and value, as "line" and "par" both give kPar, and "sub" and "dn" both
// give attribute 24. Names must be unique, but rows may stand in any order because lookups go
// through a sorted index. A kNone row still matters: its word is found rather than reported as
// unknown.
constexpr RtfKeyword kKeywords[] = {
    {"ansi", 0, H::kCharset, 1, "ANSI character set"},
    {"ansicpg", 0, H::kCodePage, 0, "ANSI code page"},
    {"b", 0, H::kAttribute, 1, "bold"},
    {"bullet", 0, H::kSpecial, kBullet, "bullet"},
    {"bin", 0, H::kNothing, 0, "binary data"},
    {"caps", 0, H::kAttribute, 17, "all capitals"},
    {"cb", 1, H::kAttribute, 16, "background colour"},
    {"cf", 1, H::kAttribute, 15, "foreground colour"},
    {"colortbl", 0, H::kDestination, kColor, "colour table"},
    {"cols", 0, H::kNone, 0, "columns"},
    {"column", 0, H::kNone, 0, "column break"},
    {"cs", 1, H::kStyle, 2, "character style"},
    {"cbpat", 0, H::kNone, 0, "paragraph shading background"},
    {"cellx", 0, H::kNone, 0, "cell right boundary"},
    {"cfpat", 0, H::kNone, 0, "paragraph shading foreground"},
    {"cgrid", 0, H::kNone, 0, "character grid"},
    {"charrsid", 0, H::kNone, 0, "revision session"},
    {"clbgbcross", 0, H::kNone, 0, "cell pattern"},
    {"clbgbdiag", 0, H::kNone, 0, "cell pattern"},
    {"clbgbkbdiag", 0, H::kNone, 0, "cell pattern"},
    {"clbgbkcross", 0, H::kNone, 0, "cell pattern"},
    {"clbgbkdcross", 0, H::kNone, 0, "cell pattern"},
    {"clbgbkfdiag", 0, H::kNone, 0, "cell pattern"},
    {"clbgbkhor", 0, H::kNone, 0, "cell pattern"},
    {"clbgbkvert", 0, H::kNone, 0, "cell pattern"},
    {"clbgdcross", 0, H::kNone, 0, "cell pattern"},
    {"clbgfdiag", 0, H::kNone, 0, "cell pattern"},
    {"clbghoriz", 0, H::kNone, 0, "cell pattern"},
    {"clbgvert", 0, H::kNone, 0, "cell pattern"},
    {"clbrdrb", 0, H::kNone, 0, "cell bottom border"},
    {"clbrdrl", 0, H::kNone, 0, "cell left border"},
    {"clbrdrr", 0, H::kNone, 0, "cell right border"},
    {"clbrdrt", 0, H::kNone, 0, "cell top border"},
    {"clcbpat", 0, H::kNone, 0, "cell background"},
    {"clcfpat", 0, H::kNone, 0, "cell foreground"},
    {"clmgf", 0, H::kNone, 0, "first of merged cells"},
    {"clmrg", 0, H::kNone, 0, "merged cell"},
    {"clshdng", 0, H::kNone, 0, "cell shading"},
    {"deff", 0, H::kNone, 0, "default font"},
    {"dn", 0, H::kAttribute, 24, "subscript position"},
    {"emdash", 0, H::kSpecial, kEmdash, "em dash"},
    {"endash", 0, H::kSpecial, kEndash, "en dash"},
    {"embo", 0, H::kAttribute, 21, "emboss"},
    {"expand", 0, H::kAttribute, 27, "character spacing"},
    {"expnd", 0, H::kAttribute, 27, "character spacing"},
    {"f", 1, H::kAttribute, 14, "font"},
    {"fdecor", 0, H::kFontFamily, 5, "decorative font"},
    {"fmodern", 0, H::kFontFamily, 3, "fixed-pitch font"},
    {"fnil", 0, H::kFontFamily, 0, "unknown font"},
    {"fonttbl", 0, H::kDestination, kFont, "font table"},
    {"froman", 0, H::kFontFamily, 1, "serif font"},
    {"fs", 1, H::kAttribute, 12, "font size"},
    {"fscript", 0, H::kFontFamily, 4, "script font"},
    {"fswiss", 0, H::kFontFamily, 2, "sans-serif font"},
    {"ftech", 0, H::kFontFamily, 6, "symbol font"},
    {"field", 0, H::kField, 0, "field"},
    {"footer", 0, H::kNothing, 0, "footer"},
    {"footerf", 0, H::kNothing, 0, "first-page footer"},
    {"footerl", 0, H::kNothing, 0, "left-page footer"},
    {"footerr", 0, H::kNothing, 0, "right-page footer"},
    {"generator", 0, H::kDestination, kOther, "generator"},
    {"highlight", 0, H::kAttribute, 16, "highlight"},
    {"header", 0, H::kNothing, 0, "header"},
    {"headerf", 0, H::kNothing, 0, "first-page header"},
    {"headerl", 0, H::kNothing, 0, "left-page header"},
    {"headerr", 0, H::kNothing, 0, "right-page header"},
    {"hl", 0, H::kNothing, 0, "hyperlink"},
    {"i", 0, H::kAttribute, 2, "italic"},
    {"info", 0, H::kDestination, kInfo, "document information"},
    {"insrsid", 0, H::kNone, 0, "insertion revision"},
    {"intbl", 0, H::kIntbl, 0, "paragraph in table"},
    {"impr", 0, H::kAttribute, 22, "engrave"},
    {"jpegblip", 0, H::kPicture, 6, "JPEG picture"},
    {"ldblquote", 0, H::kSpecial, kLdblquote, "left double quote"},
    {"line", 0, H::kSpecial, kPar, "line break"},
    {"lquote", 0, H::kSpecial, kLquote, "left quote"},
    {"mac", 0, H::kCharset, 2, "Macintosh character set"},
    {"macpict", 0, H::kPicture, 2, "Macintosh PICT"},
    {"nosupersub", 0, H::kSuperSubOff, 0, "end of superscript and subscript"},
    {"outl", 0, H::kAttribute, 20, "outline"},
    {"page", 0, H::kSpecial, kPage, "page break"},
    {"par", 0, H::kSpecial, kPar, "paragraph mark"},
    {"pc", 0, H::kCharset, 3, "IBM PC code page 437"},
    {"pca", 0, H::kCharset, 4, "IBM PC code page 850"},
    {"pich", 1, H::kPicture, kPicHeight, "picture height"},
    {"pict", 2, H::kPicture, 5, "picture"},
    {"picw", 1, H::kPicture, kPicWidth, "picture width"},
    {"pgdsctbl", 0, H::kDestination, kOther, "page style table"},
    {"plain", 0, H::kPlain, 0, "default character attributes"},
    {"pngblip", 0, H::kPicture, 7, "PNG picture"},
    {"pnmetafile", 0, H::kPicture, 3, "OS/2 metafile"},
    {"pntxta", 0, H::kDestination, kOther, "numbering text after"},
    {"pntxtb", 0, H::kDestination, kOther, "numbering text before"},
    {"rdblquote", 0, H::kSpecial, kRdblquote, "right double quote"},
    {"rquote", 0, H::kSpecial, kRquote, "right quote"},
    {"rtf", 0, H::kNothing, 0, "RTF version"},
    {"s", 1, H::kStyle, 0, "paragraph style"},
    {"sect", 0, H::kSpecial, kSect, "section break"},
    {"scaps", 0, H::kAttribute, 18, "small capitals"},
    {"super", 0, H::kAttribute, 23, "superscript"},
    {"sub", 0, H::kAttribute, 24, "subscript"},
    {"shad", 0, H::kAttribute, 19, "shadow"},
    {"strike", 0, H::kAttribute, 25, "strike-through"},
    {"striked", 0, H::kAttribute, 26, "double strike-through"},
    {"strikedl", 0, H::kAttribute, 26, "double strike-through"},
    {"stylesheet", 0, H::kDestination, kStyles, "style sheet"},
    {"shp", 0, H::kNothing, 0, "drawing shape"},
    {"tab", 0, H::kSpecial, kTab, "tab"},
    {"tc", 0, H::kDestination, kOther, "table of contents entry"},
    {"tcn", 0, H::kDestination, kOther, "table of contents entry"},
    {"u", 0, H::kUnicode, 0, "Unicode character"},
    {"ul", 0, H::kAttribute, 3, "underline"},
    {"up", 0, H::kAttribute, 23, "superscript position"},
    {"uld", 0, H::kAttribute, 4, "dotted underline"},
    {"uldash", 0, H::kAttribute, 9, "dashed underline"},
    {"uldashd", 0, H::kAttribute, 10, "dash-dot underline"},
    {"uldashdd", 0, H::kAttribute, 11, "dash-dot-dot underline"},
    {"uldb", 0, H::kAttribute, 8, "double underline"},
    {"ulnone", 0, H::kUnderlineOff, 0, "no underline"},
    {"ulth", 0, H::kAttribute, 6, "thick underline"},
    {"ulthd", 0, H::kAttribute, 6, "thick dotted underline"},
    {"ulthdash", 0, H::kAttribute, 6, "thick dashed underline"},
    {"ulw", 0, H::kAttribute, 5, "word underline"},
    {"ulwave", 0, H::kAttribute, 7, "wave underline"},
    {"v", 0, H::kNone, 0, "hidden text"},
    {"wbmbitspixel", 1, H::kPicture, kPicBits, "bits per pixel"},
    {"wmetafile", 0, H::kPicture, 1, "Windows metafile"},
    {"xe", 0, H::kDestination, kOther, "index entry"},
    {"*", 0, H::kNothing, 0, "ignorable destination"},
    {"-", 0, H::kSpecial, kOptHyphen, "optional hyphen"},
    {"_", 0, H::kSpecial, kNbHyphen, "non-breaking hyphen"},
    {"~", 0, H::kSpecial, kNbsp, "non-breaking space"},
};
// Adding or removing a row stops the build until this number is changed too, so a row lost in an
// edit is noticed. It checks the count only: a misspelt or repeated name still compiles.
static_assert(std::size(kKeywords) == 132);

// The entries by name, for a binary search.
const std::vector<const RtfKeyword*>& SortedKeywords() {
  // Built by the first lookup and kept for the rest of the program; the language guarantees that
  // concurrent first calls initialise it once. The table itself is not in name order ("bullet"
  // stands before "bin"), so a binary search directly over it could miss words that are present.
  static const std::vector<const RtfKeyword*> sorted = [] {
    std::vector<const RtfKeyword*> v;
    // Pointers are enough, since the table has static storage and never moves. The loop variable
    // must stay a reference: the address of a per-iteration copy would dangle.
    for (const RtfKeyword& k : kKeywords) v.push_back(&k);
    // Names compare by character code, so "*", "-" and "_" come before the letters and "~" after
    // them, and a name precedes its own extensions, as "u" does "ul". The sort is not stable, so
    // if two rows had the same name, which one a lookup returned would be unspecified.
    std::sort(v.begin(), v.end(), [](const RtfKeyword* a, const RtfKeyword* b) { return a->Name < b->Name; });
    return v;
  }();
  // Returned by reference, so later lookups neither copy nor sort again.
  return sorted;
}

}  // namespace

// Returns the row whose whole name equals the given one, or null when there is none, which callers
// must check. Case counts: "par" is found, "Par" is not. The name is passed bare, without the
// backslash or a numeric parameter, as no row includes either. The row belongs to the static
// table, so the pointer stays valid and must not be freed.
const RtfKeyword* FindRtfKeyword(std::string_view name) {
  const auto& sorted = SortedKeywords();
  // Finds the first row whose name is not less than the wanted one, in at most 8 comparisons for
  // 132 rows. The comparison must order names exactly as the sort does, or the search can go
  // astray. Its parameters differ in type because lower_bound passes the element first and the
  // sought value second.
  auto it = std::lower_bound(sorted.begin(), sorted.end(), name,
                             [](const RtfKeyword* k, std::string_view n) { return k->Name < n; });
  // The search yields a position, not a match, so both tests are needed, the end test first
  // because the end cannot be dereferenced. Looking up "bi" stops at "bin", which is unequal and
  // gives null; "~a" sorts after the last name, "~", and reaches the end. An empty name stops at
  // "*" and also gives null.
  return it != sorted.end() && (*it)->Name == name ? *it : nullptr;
}

// Taken from the array itself, so it does not trigger the building of the sorted index.
size_t RtfKeywordCount() { return std::size(kKeywords); }
