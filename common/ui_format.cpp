// Template formatting without printf (see ui_format.h).
#include "common/ui_format.h"

#include <charconv>
#include <cmath>
#include <cwctype>
#include <vector>

namespace {

// What one conversion asks for between its percent sign and its letter. hasPrecision is kept apart
// from precision because "%.f" asks for precision 0, while "%f" gets the default of 6.
struct FieldFormat {
  bool leftAlign = false;
  bool zeroPad = false;
  bool plusSign = false;
  bool spaceSign = false;
  bool alternate = false;
  size_t width = 0;
  bool hasPrecision = false;
  size_t precision = 0;
};

// Pads body to the field's width. Zero padding goes between the sign (or a 0x prefix) and
// the digits, and only for numbers.
std::wstring Pad(std::wstring body, const FieldFormat& field, bool numeric, size_t prefixLen = 0) {
  // A width only ever widens: a longer body is returned uncut, which also keeps the subtraction
  // below from wrapping.
  if (body.size() >= field.width) return body;
  const size_t fill = field.width - body.size();
  // Tested before zero padding, so '-' wins over '0'; zeros put after the digits would change the
  // number.
  if (field.leftAlign) return body + std::wstring(fill, L' ');
  if (field.zeroPad && numeric) {
    size_t keep = prefixLen;
    // With "%06d", "-42" needs 3 fill characters and keeps 1 in front: "-00042". With "%#08x",
    // "0xff" keeps its 2 prefix characters: "0x0000ff".
    if (keep == 0 && !body.empty() && (body[0] == L'-' || body[0] == L'+' || body[0] == L' ')) keep = 1;
    return body.substr(0, keep) + std::wstring(fill, L'0') + body.substr(keep);
  }
  return std::wstring(fill, L' ') + body;
}

std::wstring Digits(uint64_t magnitude, unsigned base, bool upper) {
  const wchar_t* set = upper ? L"0123456789ABCDEF" : L"0123456789abcdef";
  std::wstring digits;
  // Digits come out lowest first, hence the insertion at the front. The test sits at the end so
  // that 0 still gives "0".
  do {
    digits.insert(digits.begin(), set[magnitude % base]);
    magnitude /= base;
  } while (magnitude != 0);
  return digits;
}

// %d %i %u %x %X of an integer argument.
std::wstring FormatInteger(const UiArg& arg, wchar_t conv, const FieldFormat& field) {
  bool negative = false;
  uint64_t magnitude = 0;
  const bool isSignedConv = conv == L'd' || conv == L'i';
  if (isSignedConv && arg.GetKind() == UiArg::Kind::Signed && arg.Number() < 0) {
    negative = true;
    // Negated as an unsigned value, since negating INT64_MIN as a signed one would overflow.
    magnitude = uint64_t{0} - static_cast<uint64_t>(arg.Number());
  } else if (isSignedConv && arg.GetKind() == UiArg::Kind::Signed) {
    magnitude = static_cast<uint64_t>(arg.Number());
  } else {
    // Reached by %u, %x and %X, and by %d of an unsigned argument, which therefore never shows a
    // minus sign.
    magnitude = arg.UnsignedNumber();
  }
  const bool hex = conv == L'x' || conv == L'X';
  std::wstring digits = Digits(magnitude, hex ? 16 : 10, conv == L'X');
  // For integers the precision is a minimum digit count. It is applied before the sign or prefix
  // is added, so these don't count towards it: "%.5d" of -42 gives "-00042".
  if (field.hasPrecision && digits.size() < field.precision) {
    digits.insert(0, field.precision - digits.size(), L'0');
  }
  size_t prefixLen = 0;
  if (hex) {
    if (field.alternate && magnitude != 0) {
      digits.insert(0, conv == L'X' ? L"0X" : L"0x");
      prefixLen = 2;
    }
  } else if (negative) {
    digits.insert(digits.begin(), L'-');
  } else if (isSignedConv && field.plusSign) {
    digits.insert(digits.begin(), L'+');
  } else if (isSignedConv && field.spaceSign) {
    digits.insert(digits.begin(), L' ');
  }
  FieldFormat padField = field;
  if (field.hasPrecision) padField.zeroPad = false;  // as printf: a precision turns zero padding off
  return Pad(digits, padField, true, prefixLen);
}

// %f %F of a number.
std::wstring FormatReal(double value, wchar_t conv, const FieldFormat& field) {
  const int precision = static_cast<int>(field.hasPrecision ? field.precision : 6);
  // The longest fixed form: a sign, 309 integer digits, the point and the capped precision.
  char buffer[16 + 309 + kMaxUiFieldWidth];
  // Independent of the locale, so the decimal point is always '.'. No terminator is written; r.ptr
  // marks the end of the text.
  std::to_chars_result r =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, precision);
  std::wstring text;
  if (r.ec == std::errc()) {
    for (const char* p = buffer; p != r.ptr; ++p) text.push_back(static_cast<wchar_t>(*p));
  }
  // Infinity and NaN come out as lower-case words. %F raises them to upper case, and Pad then
  // fills them with spaces even if '0' was given.
  const bool finite = std::isfinite(value);
  if (!finite && conv == L'F') {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
  }
  // A negative value already carries its '-', so '+' and space only apply to the others.
  if (text.empty() || text[0] != L'-') {
    if (field.plusSign) {
      text.insert(text.begin(), L'+');
    } else if (field.spaceSign) {
      text.insert(text.begin(), L' ');
    }
  }
  return Pad(text, field, finite);
}

// For texts the precision is a maximum length, cut before padding: "%5.2s" of "abc" gives three
// spaces and "ab".
std::wstring FormatText(const std::wstring& value, const FieldFormat& field) {
  std::wstring text = value;
  if (field.hasPrecision && text.size() > field.precision) text.resize(field.precision);
  return Pad(text, field, false);
}

// Reads digits from *j and leaves *j after the last one; without digits the result is 0 and *j
// stays. Capping at each step stops overflow while still consuming the whole number: "99999" runs
// 9, 99, 256, 256, 256.
size_t ReadCappedNumber(const std::wstring& format, size_t* j) {
  size_t value = 0;
  while (*j < format.size() && format[*j] >= L'0' && format[*j] <= L'9') {
    value = value * 10 + static_cast<size_t>(format[*j] - L'0');
    if (value > kMaxUiFieldWidth) value = kMaxUiFieldWidth;
    ++*j;
  }
  return value;
}

// Skips the length modifiers at j; the typed argument decides the width, so they only need
// to be stepped over.
void SkipLengthModifiers(const std::wstring& format, size_t* j) {
  // Must come before the loop, which would take only the 'I' and leave '6' or '3' to be read as
  // the conversion letter. *j may equal the size here, which compare accepts.
  if (format.compare(*j, 3, L"I64") == 0 || format.compare(*j, 3, L"I32") == 0) {
    *j += 3;
    return;
  }
  while (*j < format.size()) {
    const wchar_t m = format[*j];
    if (m == L'h' || m == L'l' || m == L'L' || m == L'j' || m == L'z' || m == L't' || m == L'w' ||
        m == L'I' || m == L'q') {
      ++*j;
    } else {
      break;
    }
  }
}

enum class ConvClass { Unknown, Integer, Real, Text };

ConvClass ClassOf(wchar_t conv) {
  switch (conv) {
    case L'd':
    case L'i':
    case L'u':
    case L'x':
    case L'X':
      return ConvClass::Integer;
    case L'f':
    case L'F':
      return ConvClass::Real;
    case L's':
    case L'S':
      return ConvClass::Text;
    default:
      return ConvClass::Unknown;
  }
}

// Decides whether an argument may be printed by a conversion class; FormatUiText copies the
// conversion as it stands when it may not.
bool Fits(ConvClass cls, const UiArg& arg) {
  switch (cls) {
    case ConvClass::Integer:
      return arg.IsInteger();
    case ConvClass::Real:
      return arg.IsInteger() || arg.IsReal();  // an integer widens to a number
    case ConvClass::Text:
      return arg.IsText();
    case ConvClass::Unknown:
      break;
  }
  return false;
}

}  // namespace

// A 32-bit -1 is stored sign-extended to 64 bits; the mask brings it back to 4294967295.
uint64_t UiArg::UnsignedNumber() const {
  const uint64_t bits = static_cast<uint64_t>(m_nValue);
  if (m_nBits == 32) return bits & 0xFFFFFFFFu;
  return bits;
}

// Scans the template once, left to right. The list holds pointers into args, which outlive the
// call, and next moves on only when a known conversion takes an argument.
std::wstring FormatUiText(const std::wstring& format, std::initializer_list<UiArg> args) {
  std::vector<const UiArg*> list;
  list.reserve(args.size());
  for (const UiArg& a : args) list.push_back(&a);
  size_t next = 0;
  std::wstring out;
  const size_t n = format.size();
  size_t i = 0;
  while (i < n) {
    const wchar_t c = format[i];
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
    const size_t start = i;
    size_t j = i + 1;
    FieldFormat field;
    // Flags may come in any order and repeat. A leading '0' is taken here, so "%05d" means zero
    // padding and width 5.
    for (; j < n; ++j) {
      const wchar_t f = format[j];
      if (f == L'-') {
        field.leftAlign = true;
      } else if (f == L'0') {
        field.zeroPad = true;
      } else if (f == L'+') {
        field.plusSign = true;
      } else if (f == L' ') {
        field.spaceSign = true;
      } else if (f == L'#') {
        field.alternate = true;
      } else {
        break;
      }
    }
    field.width = ReadCappedNumber(format, &j);
    if (j < n && format[j] == L'.') {
      field.hasPrecision = true;
      ++j;
      field.precision = ReadCappedNumber(format, &j);
    }
    SkipLengthModifiers(format, &j);
    // The zero character stands for a template that ends too early; ClassOf calls it Unknown.
    const wchar_t conv = j < n ? format[j] : L'\0';
    const ConvClass cls = ClassOf(conv);
    if (cls == ConvClass::Unknown || next >= list.size()) {
      // Copied as it stands: the percent sign, then the scan goes on after it.
      out.push_back(L'%');
      // Resuming right after the percent sign lets a later conversion still work: in "%-%d" the
      // "%-" is copied and "%d" takes the argument.
      i = start + 1;
      continue;
    }
    const UiArg& arg = *list[next++];
    if (!Fits(cls, arg)) {
      // j is within the template here, because only a real letter gets a known class. The argument
      // was already taken above.
      out.append(format, start, j + 1 - start);
      i = j + 1;
      continue;
    }
    switch (cls) {
      case ConvClass::Integer:
        out += FormatInteger(arg, conv, field);
        break;
      case ConvClass::Real: {
        double value = arg.Real();
        // An integer argument leaves its floating-point field at 0, so the value must come from
        // the integer. Unsigned ones go through UnsignedNumber to keep large values positive.
        if (arg.GetKind() == UiArg::Kind::Signed) value = static_cast<double>(arg.Number());
        if (arg.GetKind() == UiArg::Kind::Unsigned) value = static_cast<double>(arg.UnsignedNumber());
        out += FormatReal(value, conv, field);
        break;
      }
      case ConvClass::Text:
        out += FormatText(arg.Text(), field);
        break;
      case ConvClass::Unknown:
        break;
    }
    i = j + 1;
  }
  return out;
}
