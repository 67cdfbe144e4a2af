// Template formatting without printf (see UiFormat.h).
#include "engine/core/UiFormat.h"

#include <cwctype>
#include <vector>

namespace {

// Widths and precisions from a template are capped so that a hostile text cannot ask for
// gigabytes of padding.
constexpr size_t kMaxFieldWidth = 256;

// hasPrecision is kept apart from precision because a precision of 0 has a meaning of its own:
// "%.0s" cuts a text to nothing, while "%s" leaves it whole.
struct FieldFormat {
  bool leftAlign = false;
  bool zeroPad = false;
  bool plusSign = false;
  bool spaceSign = false;
  size_t width = 0;
  bool hasPrecision = false;
  size_t precision = 0;
};

// Never shortens: a body as wide as the field or wider comes back unchanged. Left alignment wins
// over zero padding, and a text is filled with spaces even when the zero flag is set.
std::wstring Pad(std::wstring body, const FieldFormat& field, bool numeric) {
  if (body.size() >= field.width) return body;
  size_t fill = field.width - body.size();
  if (field.leftAlign) return body + std::wstring(fill, L' ');
  if (field.zeroPad && numeric) {
    // Zeros go between the sign and the digits: -5 under "%04d" becomes "-005", not "00-5".
    size_t signLen = (!body.empty() && (body[0] == L'-' || body[0] == L'+' || body[0] == L' ')) ? 1 : 0;
    return body.substr(0, signLen) + std::wstring(fill, L'0') + body.substr(signLen);
  }
  return std::wstring(fill, L' ') + body;
}

// A text argument under a number conversion is inserted as text, padded to the width; its
// precision is ignored.
std::wstring FormatNumber(const UiArg& arg, wchar_t conv, const FieldFormat& field) {
  if (arg.IsText()) return Pad(arg.Text(), field, false);
  int64_t v = arg.Number();
  std::wstring digits;
  bool negative = false;
  uint64_t magnitude;
  if (conv == L'u') {
    // The full 64 bits are reinterpreted, so -1 under "%u" gives 18446744073709551615.
    magnitude = static_cast<uint64_t>(v);
  } else if (v < 0) {
    negative = true;
    // Negated as unsigned, because the lowest int64_t has no positive counterpart and negating it
    // as signed would overflow.
    magnitude = static_cast<uint64_t>(0) - static_cast<uint64_t>(v);
  } else {
    magnitude = static_cast<uint64_t>(v);
  }
  // The body runs at least once, so that 0 gives "0".
  do {
    digits.insert(digits.begin(), static_cast<wchar_t>(L'0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  // Done before the sign is added, so precision counts digits only: -7 under "%.3d" gives "-007".
  if (field.hasPrecision && digits.size() < field.precision) {
    digits.insert(0, field.precision - digits.size(), L'0');
  }
  if (negative) {
    digits.insert(digits.begin(), L'-');
  } else if (field.plusSign && conv != L'u') {
    digits.insert(digits.begin(), L'+');
  } else if (field.spaceSign && conv != L'u') {
    digits.insert(digits.begin(), L' ');
  }
  FieldFormat padField = field;
  // A precision switches zero padding off: 7 under "%06.3d" is "007" after three spaces.
  if (field.hasPrecision) padField.zeroPad = false;
  return Pad(digits, padField, true);
}

std::wstring FormatText(const UiArg& arg, const FieldFormat& field) {
  std::wstring text;
  if (arg.IsText()) {
    text = arg.Text();
  } else {
    text = FormatNumber(arg, L'd', FieldFormat());
  }
  if (field.hasPrecision && text.size() > field.precision) text.resize(field.precision);
  return Pad(text, field, false);
}

}  // namespace

// Takes arguments strictly in order; surplus ones are ignored. The list holds pointers into args,
// which outlives the call.
std::wstring FormatUiText(const std::wstring& format, std::initializer_list<UiArg> args) {
  std::vector<const UiArg*> list;
  for (const UiArg& a : args) list.push_back(&a);
  size_t next = 0;
  std::wstring out;
  const size_t n = format.size();
  size_t i = 0;
  while (i < n) {
    wchar_t c = format[i];
    if (c != L'%') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 < n && format[i + 1] == L'%') {
      out.push_back(L'%');
      i += 2;
      continue;
    }
    size_t start = i;
    size_t j = i + 1;
    FieldFormat field;
    for (; j < n; ++j) {
      wchar_t f = format[j];
      if (f == L'-') {
        field.leftAlign = true;
      } else if (f == L'0') {
        field.zeroPad = true;
      } else if (f == L'+') {
        field.plusSign = true;
      } else if (f == L' ') {
        field.spaceSign = true;
      } else if (f == L'#') {
        // no alternate forms for the conversions handled here
      } else {
        break;
      }
    }
    while (j < n && format[j] >= L'0' && format[j] <= L'9') {
      field.width = field.width * 10 + static_cast<size_t>(format[j] - L'0');
      // Capped after each digit, so a long run of digits cannot overflow the value.
      if (field.width > kMaxFieldWidth) field.width = kMaxFieldWidth;
      ++j;
    }
    if (j < n && format[j] == L'.') {
      // A dot without digits after it means precision 0.
      field.hasPrecision = true;
      ++j;
      while (j < n && format[j] >= L'0' && format[j] <= L'9') {
        field.precision = field.precision * 10 + static_cast<size_t>(format[j] - L'0');
        if (field.precision > kMaxFieldWidth) field.precision = kMaxFieldWidth;
        ++j;
      }
    }
    // Length modifiers: h, hh, l, ll, I64, I32, w (a wide text).
    if (format.compare(j, 3, L"I64") == 0 || format.compare(j, 3, L"I32") == 0) {
      j += 3;
    } else {
      while (j < n && (format[j] == L'h' || format[j] == L'l' || format[j] == L'w')) ++j;
    }
    wchar_t conv = j < n ? format[j] : L'\0';
    bool known = conv == L'd' || conv == L'i' || conv == L'u' || conv == L's' || conv == L'S';
    if (!known || next >= list.size()) {
      // Copied as it stands: the percent sign, then the scan goes on after it.
      out.push_back(L'%');
      // Rescanning right after the percent sign copies the rest of the specifier as plain text. No
      // argument is used up: "%x %d" with 7 gives "%x 7", and "%d of %d" with only 3 gives "3 of
      // %d".
      i = start + 1;
      continue;
    }
    const UiArg& arg = *list[next++];
    if (conv == L's' || conv == L'S') {
      out += FormatText(arg, field);
    } else {
      out += FormatNumber(arg, conv, field);
    }
    i = j + 1;
  }
  return out;
}
