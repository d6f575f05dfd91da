// Windows-1252 conversions.
#include "rtl/Encoding.h"

namespace rtl {
namespace {

// 0x80..0x9F of Windows-1252; the five unassigned bytes map to themselves, as
// Windows' own conversion does.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t ToUnicode(unsigned char c) {
  // Only 0x80..0x9F go through the table; every other byte is already the code point of the same
  // value.
  return (c >= 0x80 && c <= 0x9F) ? kHighControls[c - 0x80] : static_cast<char16_t>(c);
}

// The number of continuation bytes a UTF-8 lead byte announces; -1 for a byte
// no sequence starts with.
int ContinuationBytes(unsigned char lead) {
  if (lead < 0x80) return 0;
  // Lead-byte patterns 110xxxxx, 1110xxxx and 11110xxx announce 1, 2 and 3 continuation bytes; a
  // continuation byte itself (10xxxxxx) or 0xF8 and up gives -1.
  if ((lead & 0xE0) == 0xC0) return 1;
  if ((lead & 0xF0) == 0xE0) return 2;
  if ((lead & 0xF8) == 0xF0) return 3;
  return -1;
}

}  // namespace

std::u16string Cp1252ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char c : text) out.push_back(ToUnicode(static_cast<unsigned char>(c)));
  return out;
}

std::string Cp1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    char16_t u = ToUnicode(static_cast<unsigned char>(c));
    // Every value ToUnicode returns is below 0x10000, so at most three UTF-8 bytes are needed; for
    // example 0xE9 becomes C3 A9.
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (u >> 12)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  return out;
}

std::string Utf16ToCp1252(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t u : text) {
    // Code points 0x80..0x9F are not copied straight through; they reach a byte only by matching a
    // table entry below.
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
      out.push_back(static_cast<char>(u));
      continue;
    }
    char mapped = '?';
    for (int i = 0; i < 32; ++i)
      if (kHighControls[i] == u) mapped = static_cast<char>(0x80 + i);
    out.push_back(mapped);
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int extra = ContinuationBytes(lead);
    // The mask keeps the lead's payload bits: 0x1F for two-byte, 0x0F for three-byte and 0x07 for
    // four-byte sequences, and 0x7F for ASCII.
    char32_t code = lead & (0x7F >> (extra > 0 ? extra + 1 : 0));
    // All announced continuation bytes must lie inside the text, or the sequence is malformed.
    bool ok = extra >= 0 && i + static_cast<std::size_t>(extra) < text.size();
    for (int k = 1; ok && k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      ok = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are malformed too.
    static constexpr char32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
    // kLeast is indexed only when ok, so extra is 0 to 3 here. C0 80 decodes to 0, below 0x80, and
    // is rejected as overlong.
    if (ok && (code < kLeast[extra] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)) ok = false;
    if (!ok) {
      out.push_back(u'\uFFFD');
      // Only the lead byte is consumed on error, so the following bytes are re-examined as new
      // sequences; each bad byte yields its own U+FFFD.
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      // For U+1F600: 0x1F600 - 0x10000 = 0xF600, whose high 10 bits give D83D and low 10 bits give
      // DE00.
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

}  // namespace rtl
