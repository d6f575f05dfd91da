// Asks another program's window whether it answers, the way Windows finds a
// window "not responding": WM_NULL sent with a one-second time-out, given up
// at once for a window the system already deems hung.
//   answer_probe.exe <title start> <count> <pause ms>
// The window is the first visible top-level one whose title starts with
// <title start> (waited for at most ten seconds); it is sent <count> messages,
// <pause ms> apart. Prints "answered K of N" and the title the window had at
// the last message. Exit code 0 when the window was found (whatever it
// answered), 1 when it never was, 2 for wrong arguments.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr UINT kAnswerMs = 1000;
constexpr int kFindPolls = 100;
constexpr DWORD kFindPollMs = 100;
constexpr int kMostMessages = 100;

struct TSearch {
  std::wstring start;
  HWND found = nullptr;
};

BOOL CALLBACK Visit(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<TSearch*>(data);
  wchar_t title[256] = {};
  ::GetWindowTextW(window, title, 256);
  if (::IsWindowVisible(window) && std::wcsncmp(title, search->start.c_str(), search->start.size()) == 0) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

HWND FindByTitleStart(const std::wstring& start) {
  TSearch search{start};
  for (int poll = 0; poll < kFindPolls && search.found == nullptr; ++poll) {
    ::EnumWindows(Visit, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) ::Sleep(kFindPollMs);
  }
  return search.found;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr || argc != 4) return 2;
  const int count = std::wcstol(argv[2], nullptr, 10);
  const int pauseMs = std::wcstol(argv[3], nullptr, 10);
  if (count < 1 || count > kMostMessages || pauseMs < 0 || pauseMs > 10000) return 2;
  HWND window = FindByTitleStart(argv[1]);
  if (window == nullptr) {
    std::printf("no window\n");
    return 1;
  }
  int answered = 0;
  for (int i = 0; i < count; ++i) {
    if (i > 0) ::Sleep(static_cast<DWORD>(pauseMs));
    DWORD_PTR result = 0;
    if (::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kAnswerMs, &result) != 0) ++answered;
  }
  wchar_t title[256] = {};
  ::GetWindowTextW(window, title, 256);
  char utf8[1024] = {};
  ::WideCharToMultiByte(CP_UTF8, 0, title, -1, utf8, sizeof utf8, nullptr, nullptr);
  std::printf("answered %d of %d\ncaption %s\n", answered, count, utf8);
  std::fflush(stdout);
  return 0;
}
