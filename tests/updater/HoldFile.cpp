// Holds a file as a virus scanner, the search indexer or a backup agent does
// for a moment: open for reading, sharing reading and writing but not
// deletion, so that renaming, replacing or removing it fails while it is held.
//   hold_file.exe <file> <milliseconds> <held marker> [<start marker>]
// The last part of <file> may hold a '*' (the first match is taken). The file
// is waited for until it appears; once it is held, <held marker> is created;
// the file is then held until <start marker> exists (when given) and
// <milliseconds> more. Every wait ends after two minutes. Exit code 0 when the
// file was held, 1 when it never could be, 2 for wrong arguments.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

namespace {

constexpr DWORD kPollMs = 10;
constexpr int kMostPolls = 12000;  // two minutes

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The file the name stands for, its '*' resolved; "" while nothing matches.
std::wstring Match(const std::wstring& name) {
  if (name.find(L'*') == std::wstring::npos) return Exists(name) ? name : L"";
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW(name.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return L"";
  ::FindClose(search);
  const std::size_t slash = name.find_last_of(L"\\/");
  return name.substr(0, slash == std::wstring::npos ? 0 : slash + 1) + found.cFileName;
}

HANDLE Hold(const std::wstring& path) {
  return ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 4 || argc > 5) return 2;
  const std::wstring name = argv[1];
  const DWORD holdMs = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));

  HANDLE held = INVALID_HANDLE_VALUE;
  for (int poll = 0; poll < kMostPolls && held == INVALID_HANDLE_VALUE; ++poll) {
    const std::wstring path = Match(name);
    if (!path.empty()) held = Hold(path);
    if (held == INVALID_HANDLE_VALUE) ::Sleep(kPollMs);
  }
  if (held == INVALID_HANDLE_VALUE) return 1;

  HANDLE marker = ::CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker != INVALID_HANDLE_VALUE) ::CloseHandle(marker);
  if (argc == 5)
    for (int poll = 0; poll < kMostPolls && !Exists(argv[4]); ++poll) ::Sleep(kPollMs);
  ::Sleep(holdMs);
  ::CloseHandle(held);
  return 0;
}
