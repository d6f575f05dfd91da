// Conversions between the program's strings and the Win32 wide API.
#include "platform/win32/WideText.h"

#include "rtl/Encoding.h"

namespace platform::win32 {

std::wstring WidePath(std::string_view utf8Path) {
  // An empty input returns at once, so the API is never called with a length of zero and the
  // result needs no error check for that case.
  if (utf8Path.empty()) return std::wstring();
  const int size = static_cast<int>(utf8Path.size());
  // The first call, with no buffer, only reports how many UTF-16 units the input needs; the second
  // fills a string of exactly that length. The explicit length means no terminator is read or
  // written.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8Path.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8Path.data(), size, wide.data(), n);
  return wide;
}

std::string Utf8Path(std::wstring_view widePath) {
  if (widePath.empty()) return std::string();
  const int size = static_cast<int>(widePath.size());
  // Same two-pass sizing as WidePath: measure with no buffer, then convert into a string of
  // exactly n bytes.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, widePath.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, widePath.data(), size, utf8.data(), n, nullptr, nullptr);
  return utf8;
}

namespace {

// The system's text in `language`; false when it has none.
bool FormatSystemText(DWORD code, DWORD language, std::u16string& out) {
  wchar_t* text = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                             nullptr, code, language, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and n counts its characters
  // without the terminator; the buffer is released with LocalFree whether or not it was copied.
  if (n > 0 && text != nullptr) out.assign(text, text + n);
  if (text != nullptr) ::LocalFree(text);
  return n > 0;
}

bool FitsCp1252(const std::u16string& text) {
  // A character Windows-1252 lacks becomes "?" and comes back as "?", so the round trip differs
  // from the original exactly when some character does not fit.
  return rtl::Cp1252ToUtf16(rtl::Utf16ToCp1252(text)) == text;
}

}  // namespace

std::string SystemText(DWORD code) {
  std::u16string text;
  // Language 0 lets the system choose. US English is tried when that lookup fails or its text does
  // not fit. If English also fails, an unfitting text is kept with "?" in place of the missing
  // characters, and a missing text stays empty, giving "".
  if (!FormatSystemText(code, 0, text) || !FitsCp1252(text)) {
    std::u16string english;
    if (FormatSystemText(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), english)) text = english;
  }
  std::string message = rtl::Utf16ToCp1252(text);
  // The run time drops the trailing line break and full stop of system texts.
  while (!message.empty() && (static_cast<unsigned char>(message.back()) <= ' ' || message.back() == '.'))
    message.pop_back();
  return message;
}

}  // namespace platform::win32
