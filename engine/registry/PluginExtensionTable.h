// Which format tag serves a file extension: the fixed table the thumbnails and previews of
// found files are looked up in. Extensions are lower case, without dot; rows are compared in
// table order, the first match wins, and every extension stands under one tag only.
#pragma once

#include <cstddef>
#include <string_view>

struct PluginExtensionRow {
  std::wstring_view Extension;
  std::wstring_view Tag;
};

// The table (172 rows).
const PluginExtensionRow* GetPluginExtensionTable(size_t* count);

// The tag of an extension as the table has it (exact comparison of the whole text); null when
// the table does not know it.
const std::wstring_view* FindTagOfExtension(std::wstring_view extension);
