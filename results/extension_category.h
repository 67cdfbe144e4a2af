// File categories and the five fixed extension lists that decide them.
//
// GetExtensionCategory lower-cases an extension (without the dot) and looks it up in the
// picture, audio, document, video and e-mail lists, in this order; the first list that holds
// it gives the category, no list gives FILE_CATEGORY_OTHER. An extension in two lists
// belongs to the earlier one ("webm" is a picture, "cda" audio, "fdb" a document).
//
// The lists are filled once (InitCategoryExtensions, also run while the program's static
// data is initialised) and never change afterwards, so any thread may read them.
#pragma once

#include <string>
#include <vector>

enum FileCategory : int {
  FILE_CATEGORY_PICTURE = 1,
  FILE_CATEGORY_AUDIO = 2,
  FILE_CATEGORY_DOCUMENT = 3,
  FILE_CATEGORY_VIDEO = 4,
  FILE_CATEGORY_EMAIL = 5,
  FILE_CATEGORY_OTHER = 6,
};

// Fills the five lists; running it again changes nothing.
void InitCategoryExtensions();

// The stored list of category 1 to 5 (entries lower case, in their stored order, repeated
// entries included); an empty list for any other value.
const std::vector<std::wstring>& GetCategoryExtensions(FileCategory category);

FileCategory GetExtensionCategory(const std::wstring& extension);
