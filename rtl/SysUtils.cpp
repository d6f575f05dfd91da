// String helpers and the input/output exception of the run-time library.
#include "rtl/SysUtils.h"

#include <limits>

namespace rtl {

EInOutError::EInOutError(int errorCode)
    : Exception(errorCode == 5 ? std::string("File access denied") : Format("I/O error %d", errorCode)),
      errorCode_(errorCode) {}

std::string TrimLeft(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size() && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s) {
  std::size_t e = s.size();
  while (e > 0 && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(0, e));
}

std::string Trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

std::string UpperCase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string LowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

std::string IntToStr(std::int64_t value) { return Format("%d", value); }

namespace {

// Parses the run time's integer syntax into a magnitude bounded by `limit`.
bool ParseInteger(std::string_view s, std::uint64_t limitPositive, std::uint64_t limitNegative,
                  bool& negative, std::uint64_t& magnitude) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  negative = false;
  // The sign comes before any hexadecimal prefix, so "-$1F" gives -31 while "$-1F" fails.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  unsigned base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Nothing left after the sign or prefix fails: "", "-", "$" and "0x" all return false.
  if (i >= s.size()) return false;
  // The negative limit is one larger, so "-2147483648" fits an int32 but "2147483648" does not.
  const std::uint64_t limit = negative ? limitNegative : limitPositive;
  magnitude = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    // magnitude * base + d <= limit is tested as magnitude <= (limit - d) / base to avoid
    // overflow. With limit 2147483647 and magnitude 214748364, d = 7 passes while d = 8 gives
    // 214748363 and fails.
    if (magnitude > (limit - d) / base) return false;
    magnitude = magnitude * base + d;
  }
  return true;
}

}  // namespace

bool TryStrToInt(std::string_view s, std::int32_t& value) {
  bool negative;
  std::uint64_t magnitude;
  if (!ParseInteger(s, 2147483647u, 2147483648u, negative, magnitude)) return false;
  // The negation is done in unsigned arithmetic, so a magnitude of 2147483648 converts to
  // -2147483648.
  value = negative ? static_cast<std::int32_t>(0 - magnitude) : static_cast<std::int32_t>(magnitude);
  return true;
}

bool TryStrToInt64(std::string_view s, std::int64_t& value) {
  bool negative;
  std::uint64_t magnitude;
  const std::uint64_t max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // max + 1 still fits uint64 and lets INT64_MIN parse.
  if (!ParseInteger(s, max, max + 1, negative, magnitude)) return false;
  value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

std::int32_t StrToIntDef(std::string_view s, std::int32_t fallback) {
  std::int32_t v;
  // Any parse failure, including overflow, gives the fallback.
  return TryStrToInt(s, v) ? v : fallback;
}

std::int32_t StrToInt(std::string_view s) {
  std::int32_t v;
  // The message quotes the whole input as given, blanks included.
  if (!TryStrToInt(s, v)) throw EConvertError("'%s' is not a valid integer value", s);
  return v;
}

std::int64_t StrToInt64(std::string_view s) {
  std::int64_t v;
  if (!TryStrToInt64(s, v)) throw EConvertError("'%s' is not a valid integer value", s);
  return v;
}

}  // namespace rtl
