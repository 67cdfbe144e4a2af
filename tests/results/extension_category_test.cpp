// File categories and the extension lists.
#include "results/extension_category.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/qx_strings.h"

namespace {

// Asked while this file's static data is initialised: the lists are ready already.
const FileCategory g_staticInitCategory = GetExtensionCategory(L"png");

// The sizes count repeated entries too, so adding or dropping a duplicate changes them. The order
// matters as well, which is why the first and last entries of some lists are pinned.
TEST(ExtensionCategoryTest, ListsHoldTheirStoredEntries) {
  EXPECT_EQ(GetCategoryExtensions(FILE_CATEGORY_PICTURE).size(), 93u);
  EXPECT_EQ(GetCategoryExtensions(FILE_CATEGORY_AUDIO).size(), 27u);
  EXPECT_EQ(GetCategoryExtensions(FILE_CATEGORY_DOCUMENT).size(), 109u);
  EXPECT_EQ(GetCategoryExtensions(FILE_CATEGORY_VIDEO).size(), 40u);
  EXPECT_EQ(GetCategoryExtensions(FILE_CATEGORY_EMAIL).size(), 22u);
  EXPECT_TRUE(GetCategoryExtensions(FILE_CATEGORY_OTHER).empty());
  // A value that has no list gives an empty one instead of failing.
  EXPECT_TRUE(GetCategoryExtensions(static_cast<FileCategory>(0)).empty());

  const auto count = [](FileCategory c, const wchar_t* e) {
    const auto& list = GetCategoryExtensions(c);
    return std::count(list.begin(), list.end(), std::wstring(e));
  };
  // Repeated entries are stored twice, unusual ones once beside their plain forms.
  EXPECT_EQ(count(FILE_CATEGORY_PICTURE, L"cpt"), 2);
  EXPECT_EQ(count(FILE_CATEGORY_PICTURE, L"max"), 2);
  EXPECT_EQ(count(FILE_CATEGORY_PICTURE, L"drw"), 2);
  EXPECT_EQ(count(FILE_CATEGORY_PICTURE, L"max1"), 1);
  EXPECT_EQ(count(FILE_CATEGORY_DOCUMENT, L"dot"), 2);
  EXPECT_EQ(count(FILE_CATEGORY_DOCUMENT, L"vsd"), 2);
  EXPECT_EQ(count(FILE_CATEGORY_DOCUMENT, L"wpd"), 2);
  EXPECT_EQ(count(FILE_CATEGORY_VIDEO, L"mts"), 2);
  EXPECT_EQ(count(FILE_CATEGORY_VIDEO, L"mxf"), 2);
  EXPECT_EQ(GetCategoryExtensions(FILE_CATEGORY_PICTURE).front(), L"png");
  EXPECT_EQ(GetCategoryExtensions(FILE_CATEGORY_DOCUMENT).back(), L"pages");
  EXPECT_EQ(GetCategoryExtensions(FILE_CATEGORY_EMAIL).back(), L"oad");
}

// The whole extension has to match: "jp", ".jpg" and "jpg " with a trailing blank all fall through
// to the other category, as does the empty text. Case is ignored for ASCII letters, so "JpEg" is
// found.
TEST(ExtensionCategoryTest, FirstListThatHoldsTheExtensionWins) {
  struct Case {
    const wchar_t* extension;
    FileCategory category;
  };
  const Case cases[] = {
      {L"jpg", FILE_CATEGORY_PICTURE},    {L"JPG", FILE_CATEGORY_PICTURE},   {L"JpEg", FILE_CATEGORY_PICTURE},
      {L"webm", FILE_CATEGORY_PICTURE},   {L"eps", FILE_CATEGORY_PICTURE},   {L"ai", FILE_CATEGORY_PICTURE},
      {L"cda", FILE_CATEGORY_AUDIO},      {L"mp3", FILE_CATEGORY_AUDIO},     {L"FLAC", FILE_CATEGORY_AUDIO},
      {L"fdb", FILE_CATEGORY_DOCUMENT},   {L"docx", FILE_CATEGORY_DOCUMENT}, {L"123", FILE_CATEGORY_DOCUMENT},
      {L"c", FILE_CATEGORY_DOCUMENT},     {L"mp4", FILE_CATEGORY_VIDEO},     {L"DVR-MS", FILE_CATEGORY_VIDEO},
      {L"m2ts", FILE_CATEGORY_VIDEO},     {L"pst", FILE_CATEGORY_EMAIL},     {L"eml", FILE_CATEGORY_EMAIL},
      {L"unknow", FILE_CATEGORY_OTHER},   {L"xyz", FILE_CATEGORY_OTHER},     {L"", FILE_CATEGORY_OTHER},
      {L"jpg ", FILE_CATEGORY_OTHER},     {L".jpg", FILE_CATEGORY_OTHER},    {L"jp", FILE_CATEGORY_OTHER},
      {L"\u0130co", FILE_CATEGORY_OTHER},  // only ASCII letters fold
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetExtensionCategory(c.extension), c.category) << qx::WideToUtf8(c.extension);
  }
  // The order in which C++ initialises static data of different source files is not fixed, so
  // lists built as ordinary globals elsewhere might still have been empty when this value was
  // computed.
  EXPECT_EQ(g_staticInitCategory, FILE_CATEGORY_PICTURE);
}

// Every stored entry belongs to its own list's category or to an earlier list's.
TEST(ExtensionCategoryTest, EveryEntryBelongsToItsListOrAnEarlierOne) {
  // The loop counts through the enumerators, so it relies on the categories from picture to email
  // being consecutive and numbered in the order in which the lists are searched.
  for (int c = FILE_CATEGORY_PICTURE; c <= FILE_CATEGORY_EMAIL; ++c) {
    for (const std::wstring& e : GetCategoryExtensions(static_cast<FileCategory>(c))) {
      // Entries are stored in lower case; reaching the end means that no letter from A to Z was
      // found.
      EXPECT_EQ(std::find_if(e.begin(), e.end(), [](wchar_t ch) { return ch >= L'A' && ch <= L'Z'; }),
                e.end());
      const FileCategory got = GetExtensionCategory(e);
      bool inEarlier = false;
      for (int earlier = FILE_CATEGORY_PICTURE; earlier < c; ++earlier) {
        const auto& list = GetCategoryExtensions(static_cast<FileCategory>(earlier));
        if (std::find(list.begin(), list.end(), e) != list.end()) inEarlier = true;
      }
      // Together the two branches pin the search order. An entry held by the first and third lists
      // must give exactly the first category when c is the first, and something below the third
      // when c is the third. A repeat within one list does not count as earlier.
      if (inEarlier) {
        EXPECT_LT(got, c) << qx::WideToUtf8(e);
      } else {
        EXPECT_EQ(got, c) << qx::WideToUtf8(e);
      }
    }
  }
}

}  // namespace
