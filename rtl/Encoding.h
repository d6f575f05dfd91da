// Windows-1252, the code page of every text in the program, converted where a
// text meets a screen: UTF-8 for the console, UTF-16 for the Win32 wide API.
#pragma once

#include <string>
#include <string_view>

namespace rtl {

std::string Cp1252ToUtf8(std::string_view text);
std::u16string Cp1252ToUtf16(std::string_view text);
// UTF-16LE bytes back to Windows-1252; characters it lacks become "?".
std::string Utf16ToCp1252(std::u16string_view text);
// UTF-8 to UTF-16 (paths are UTF-8); a malformed sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace rtl
