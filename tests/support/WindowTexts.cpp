// Prints, as UTF-8 lines, the texts another program's windows show: each
// top-level window of the main window's class or the message box class, its
// child windows (shown or hidden) and the items of its list boxes. Run in the
// same Wine session as the program, it reads them the way the system does
// (WM_GETTEXT, LB_GETTEXT), so a test sees the characters a user would see.
//   window_texts.exe  ->  top|child|item TAB shown(0/1) TAB text
#include <windows.h>

#include <cstring>
#include <string>

namespace {

void Print(const char* kind, HWND hwnd, const std::wstring& text) {
  std::wstring line = std::wstring(kind, kind + strlen(kind)) + L"\t" + (::IsWindowVisible(hwnd) ? L"1" : L"0") +
                      L"\t" + text + L"\n";
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr,
                                      nullptr);
  std::string utf8(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), utf8.data(), n, nullptr, nullptr);
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

// WM_GETTEXT itself: GetWindowText would give another program's edit fields as empty.
std::wstring TextOf(HWND hwnd) {
  wchar_t buf[1024] = {};
  DWORD_PTR length = 0;
  ::SendMessageTimeoutW(hwnd, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 5000, &length);
  return buf;
}

std::wstring ClassOf(HWND hwnd) {
  wchar_t cls[64] = {};
  ::GetClassNameW(hwnd, cls, 64);
  return cls;
}

BOOL CALLBACK OnChild(HWND child, LPARAM) {
  Print("child", child, TextOf(child));
  if (_wcsicmp(ClassOf(child).c_str(), L"ListBox") == 0) {
    const LRESULT count = ::SendMessageW(child, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count && i < 1000; ++i) {
      wchar_t item[1024] = {};
      const LRESULT length = ::SendMessageW(child, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
      if (length >= 0 && length < 1024)
        ::SendMessageW(child, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item));
      Print("item", child, item);
    }
  }
  return TRUE;
}

BOOL CALLBACK OnTopLevel(HWND hwnd, LPARAM) {
  const std::wstring cls = ClassOf(hwnd);
  if (cls == L"TfrmPrincipal" || cls == L"#32770") {
    Print("top", hwnd, TextOf(hwnd));
    ::EnumChildWindows(hwnd, OnChild, 0);
  }
  return TRUE;
}

}  // namespace

int main() {
  ::EnumWindows(OnTopLevel, 0);
  return 0;
}
