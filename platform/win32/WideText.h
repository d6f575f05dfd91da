// The Win32 layer's conversions between the program's strings and the wide
// API, explicit about the encoding of each, so nothing ever goes through the
// system's ANSI code page:
//  - a path is UTF-8 bytes in a std::string (so a folder named outside any
//    ANSI code page survives) and becomes UTF-16 at every file call;
//  - a system text (error messages) comes back as UTF-16 and becomes the
//    program's Windows-1252 text.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace platform::win32 {

// A UTF-8 path as UTF-16 for the W file functions.
std::wstring WidePath(std::string_view utf8Path);
// A UTF-16 path from the system as the program carries it: UTF-8.
std::string Utf8Path(std::wstring_view widePath);
// The system's text for an error code as Windows-1252, without its trailing
// line break and full stop; "" when the system has none. The user's language
// first; English when that language's text does not fit Windows-1252.
std::string SystemText(DWORD code);

}  // namespace platform::win32
