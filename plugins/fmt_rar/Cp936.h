// Names stored in an archive's or a disc image's 8-bit code page, turned into UTF-8 for the
// text thumbnails. fmt_rar, fmt_cab and fmt_iso carry this conversion.
#pragma once

#include <string>
#include <string_view>

namespace archive_names {

// The bytes decoded as code page 936 (GBK, whose first 128 codes are ASCII) and encoded as
// UTF-8. A byte sequence that is not valid there becomes U+FFFD; the result never holds a
// zero byte.
std::string ConvertCp936ToUtf8(std::string_view bytes);

// True when the bytes are well-formed UTF-8 without zero bytes.
bool IsCleanUtf8(std::string_view bytes);

}  // namespace archive_names
