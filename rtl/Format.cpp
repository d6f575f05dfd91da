// Format: see Format.h for the directives understood.
#include "rtl/Format.h"

#include <cstddef>

#include "rtl/SysUtils.h"

namespace rtl {
namespace {

[[noreturn]] void BadFormat(std::string_view format) {
  throw EConvertError("Format '" + std::string(format) + "' invalid or incompatible with argument");
}

// Reads a run of decimal digits at format[i]; -1 when there is none.
int ReadNumber(std::string_view format, std::size_t& i) {
  if (i >= format.size() || format[i] < '0' || format[i] > '9') return -1;
  int n = 0;
  while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
    // The bound is checked before multiplying, so n never exceeds 1000009 and stays within int.
    if (n > 100000) BadFormat(format);
    n = n * 10 + (format[i++] - '0');
  }
  return n;
}

std::string Digits(std::uint64_t v, unsigned base, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char buf[24];
  std::size_t n = 0;
  // do-while so that 0 still yields the digit "0"; 24 bytes hold the 20 decimal digits of any
  // 64-bit value.
  do {
    buf[n++] = digits[v % base];
    v /= base;
  } while (v != 0);
  std::string out;
  out.reserve(n);
  while (n > 0) out.push_back(buf[--n]);
  return out;
}

}  // namespace

std::string FormatList(std::string_view format, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 16);
  std::size_t next = 0;
  const FormatArg* argv = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // A "%" at the very end of the format raises.
    if (++i >= format.size()) BadFormat(format);
    if (format[i] == '%') {
      out.push_back('%');
      continue;
    }
    int number = ReadNumber(format, i);
    // Digits followed by ":" are an argument index, and later directives continue from it: "%1:s
    // %s" uses arguments 1 then 2.
    if (number >= 0 && i < format.size() && format[i] == ':') {
      next = static_cast<std::size_t>(number);
      ++i;
      number = -1;
    }
    bool left = false;
    // "-" is accepted only before any width digits, so "%5-d" reaches "-" as its type and raises.
    if (number < 0 && i < format.size() && format[i] == '-') {
      left = true;
      ++i;
    }
    int width = number >= 0 ? number : ReadNumber(format, i);
    int precision = -1;
    if (i < format.size() && format[i] == '.') {
      ++i;
      precision = ReadNumber(format, i);
      // A "." with no digits means precision 0.
      if (precision < 0) precision = 0;
    }
    // This check is what keeps a directive from reading past the argument list.
    if (i >= format.size() || next >= args.size()) BadFormat(format);
    const FormatArg& arg = argv[next++];
    std::string piece;
    switch (format[i]) {
      case 'd':
      case 'u': {
        if (arg.IsString()) BadFormat(format);
        std::int64_t v = arg.Integer();
        bool negative = v < 0 && format[i] == 'd';
        // Negating in unsigned arithmetic gives the magnitude even for INT64_MIN, whose negation
        // does not fit int64.
        std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(v)
                                           : static_cast<std::uint64_t>(v);
        // "u" prints only the low 32 bits, so -1 prints as 4294967295.
        if (format[i] == 'u') magnitude = static_cast<std::uint32_t>(v);
        piece = Digits(magnitude, 10, false);
        if (precision > 0 && piece.size() < static_cast<std::size_t>(precision))
          piece.insert(0, static_cast<std::size_t>(precision) - piece.size(), '0');
        // The sign goes on after zero padding, so "%.3d" of -5 gives "-005".
        if (negative) piece.insert(piece.begin(), '-');
        break;
      }
      case 'x':
      case 'X': {
        if (arg.IsString()) BadFormat(format);
        std::int64_t v = arg.Integer();
        // Values that fit 32 bits print as the 32-bit pattern, as the run time does.
        std::uint64_t bits = (v >= INT32_MIN && v <= UINT32_MAX) ? static_cast<std::uint32_t>(v)
                                                                 : static_cast<std::uint64_t>(v);
        piece = Digits(bits, 16, true);
        if (precision > 0 && piece.size() < static_cast<std::size_t>(precision))
          piece.insert(0, static_cast<std::size_t>(precision) - piece.size(), '0');
        break;
      }
      case 's': {
        if (!arg.IsString()) BadFormat(format);
        std::string_view s = arg.String();
        if (precision >= 0 && s.size() > static_cast<std::size_t>(precision))
          s = s.substr(0, static_cast<std::size_t>(precision));
        piece.assign(s);
        break;
      }
      default:
        BadFormat(format);
    }
    // Width counts the sign: "%5d" of -42 gives "  -42", and "%-4s" of "ab" gives "ab  ". A piece
    // already as wide is never cut.
    if (width > 0 && piece.size() < static_cast<std::size_t>(width)) {
      std::size_t pad = static_cast<std::size_t>(width) - piece.size();
      if (left)
        piece.append(pad, ' ');
      else
        piece.insert(0, pad, ' ');
    }
    out += piece;
  }
  return out;
}

}  // namespace rtl
