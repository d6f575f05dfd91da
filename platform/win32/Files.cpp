// The file system interface on Windows. Every path is UTF-8 in the program
// and goes to the wide (W) functions as UTF-16, so a folder whose name lies
// outside the system's ANSI code page works; file contents stay bytes.
#include "platform/Files.h"

#include <windows.h>

#include <algorithm>

#include "platform/Clock.h"
#include "platform/win32/WideText.h"
#include "rtl/SysUtils.h"

namespace platform {

const char kPathDelim = '\\';

using win32::WidePath;

namespace {

// The Windows error code of the last failed call here, kept per thread so one thread's failure
// cannot overwrite another's before it reads LastError.
thread_local int lastError = 0;

// Stores GetLastError and returns false, so a failing call can end with `return Fail();`. It must
// run straight after the failing call, before anything else changes the thread's error.
bool Fail() {
  lastError = static_cast<int>(::GetLastError());
  return false;
}

HANDLE Handle(void* h) { return static_cast<HANDLE>(h); }

// The failures another program's brief hold on a file causes.
bool HeldByAnother(int error) {
  return error == kErrorSharingViolation || error == kErrorAccessDenied || error == kErrorLockViolation;
}

// RetryWhileHeld's first pause; each later pause doubles, up to the longest: 50, 100, 200, 400,
// 800, then 1000 ms.
constexpr unsigned kFirstHeldPauseMs = 50;
constexpr unsigned kLongestHeldPauseMs = 1000;
// Far more rounds than the pauses allow within any sane limit: the loop's bound.
constexpr int kMostHeldRounds = 200;

}  // namespace

int LastError() { return lastError; }

std::string SystemErrorMessage(int code) { return win32::SystemText(static_cast<DWORD>(code)); }

bool FileExists(const std::string& path) {
  DWORD attributes = ::GetFileAttributesW(WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::string& path) {
  DWORD attributes = ::GetFileAttributesW(WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Trailing slashes are trimmed only past three characters, so "C:\" stays whole; missing parents
// are then created first by recursion. E.g. "C:\a\b\" becomes "C:\a\b", whose parent "C:\a"
// recurses to "C:", made "C:\", which exists.
bool ForceDirectories(const std::string& path) {
  if (path.empty()) return false;
  std::string trimmed = path;
  while (trimmed.size() > 3 && (trimmed.back() == '\\' || trimmed.back() == '/')) trimmed.pop_back();
  if (DirectoryExists(trimmed)) return true;
  std::size_t slash = trimmed.find_last_of("\\/");
  if (slash != std::string::npos && slash > 0) {
    std::string parent = trimmed.substr(0, slash);
    // A bare "C:" names the drive's current folder; the backslash makes it the root.
    if (parent.size() == 2 && parent[1] == ':') parent.push_back('\\');
    if (!ForceDirectories(parent)) return false;
  }
  // ERROR_ALREADY_EXISTS is let through because another process may make the folder between the
  // check and this call; the last DirectoryExists decides, and it returns false when a file holds
  // the name.
  if (!::CreateDirectoryW(WidePath(trimmed).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) return Fail();
  return DirectoryExists(trimmed);
}

// MoveFileW fails when `to` exists, so an existing file is never overwritten.
bool MoveFileNoReplace(const std::string& from, const std::string& to) {
  if (::MoveFileW(WidePath(from).c_str(), WidePath(to).c_str())) return true;
  return Fail();
}

// MOVEFILE_REPLACE_EXISTING overwrites `to`; without MOVEFILE_COPY_ALLOWED a move to another
// volume fails.
bool ReplaceFileWith(const std::string& from, const std::string& to) {
  if (::MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_REPLACE_EXISTING))
    return true;
  return Fail();
}

// Calls `fileCall` once; only a failure another program's hold causes is retried, with doubling
// pauses, until it succeeds, fails for another reason, `limitMs` has passed since the first
// failure or kMostHeldRounds rounds are spent. `fileCall` must leave its error in lastError
// through Fail, since that is what is tested. `waitedMs` is 0 when the first call decides.
bool RetryWhileHeld(const std::function<bool()>& fileCall, std::uint64_t& waitedMs, unsigned limitMs,
                    const TWhileWaiting& whileWaiting) {
  waitedMs = 0;
  if (fileCall()) return true;
  if (!HeldByAnother(lastError)) return false;
  const std::uint64_t started = TickCount();
  unsigned pause = kFirstHeldPauseMs;
  bool done = false;
  for (int round = 0; round < kMostHeldRounds && !done; ++round) {
    const std::uint64_t waited = TickCount() - started;
    if (waited >= limitMs) break;
    // The pause is cut to the time left. E.g. with a limit of 300 ms the pauses are 50, 100, then
    // 150 instead of 200, after which the loop stops.
    SleepMs(static_cast<unsigned>(std::min<std::uint64_t>(pause, limitMs - waited)), whileWaiting);
    pause = std::min(pause * 2, kLongestHeldPauseMs);
    done = fileCall();
    if (!done && !HeldByAnother(lastError)) break;
  }
  waitedMs = TickCount() - started;
  return done;
}

// -1 for a missing path or a folder; otherwise the two 32-bit halves of the size are joined.
std::int64_t FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return -1;
  return static_cast<std::int64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

// Only plain files directly in `folder`, with subfolders (. and .. included) skipped; a missing or
// unreadable folder gives an empty list.
std::vector<std::string> FileNames(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW(WidePath(JoinPath(folder, "*")).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.push_back(win32::Utf8Path(found.cFileName));
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return names;
}

bool RemoveFile(const std::string& path) {
  if (::DeleteFileW(WidePath(path).c_str())) return true;
  return Fail();
}

std::string ProgramFolder() {
  // The full name may be longer than MAX_PATH: grow until it fits.
  std::wstring buf(MAX_PATH, L'\0');
  DWORD n = 0;
  // At most eight rounds, ending at 128 times MAX_PATH characters; a name that still does not fit,
  // or a failed call returning 0, leaves an empty path.
  for (int round = 0; round < 8; ++round) {
    n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    // A result equal to the buffer size means the name was cut, so only a smaller one is whole.
    if (n < buf.size()) break;
    buf.resize(buf.size() * 2);
  }
  buf.resize(n < buf.size() ? n : 0);
  std::string path = win32::Utf8Path(buf);
  std::size_t slash = path.find_last_of('\\');
  if (slash == std::string::npos) return path;
  // A program in a drive's root folder keeps the backslash: "C:\".
  if (slash == 2 && path[1] == ':') return path.substr(0, 3);
  return path.substr(0, slash);
}

// ---- TFile ----------------------------------------------------------------

TFile::~TFile() { Close(); }

// Any open handle is closed first. Only other readers may share the file while it is open here.
// kCreate makes or empties the file; kReadWrite and kRead need it to exist. On failure `error`
// gets the system code and the object stays closed.
bool TFile::Open(const std::string& path, Mode mode, int& error) {
  Close();
  DWORD access = GENERIC_READ, share = FILE_SHARE_READ, disposition = OPEN_EXISTING;
  switch (mode) {
    case Mode::kRead: break;
    case Mode::kCreate:
      access |= GENERIC_WRITE;
      disposition = CREATE_ALWAYS;
      break;
    case Mode::kReadWrite: access |= GENERIC_WRITE; break;
  }
  HANDLE h = ::CreateFileW(WidePath(path).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = static_cast<int>(::GetLastError());
    return false;
  }
  handle_ = h;
  return true;
}

// Clearing the handle lets the destructor and a later Open call Close again without closing a
// handle twice.
void TFile::Close() {
  if (handle_ != nullptr) ::CloseHandle(Handle(handle_));
  handle_ = nullptr;
}

// At most 1 GiB per call, so the count fits a DWORD. End of file and a closed pipe return 0; any
// other failure throws EInOutError.
std::size_t TFile::Read(char* buffer, std::size_t capacity) {
  DWORD n = 0;
  DWORD ask = capacity > 0x40000000u ? 0x40000000u : static_cast<DWORD>(capacity);
  if (!::ReadFile(Handle(handle_), buffer, ask, &n, nullptr)) {
    DWORD e = ::GetLastError();
    if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) return 0;
    throw rtl::EInOutError(static_cast<int>(e));
  }
  return n;
}

// Loops until every byte is written, in pieces of at most 1 GiB; a failure throws, with earlier
// pieces already written.
void TFile::Write(const char* buffer, std::size_t count) {
  while (count > 0) {
    DWORD n = 0;
    DWORD ask = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
    if (!::WriteFile(Handle(handle_), buffer, ask, &n, nullptr))
      throw rtl::EInOutError(static_cast<int>(::GetLastError()));
    buffer += n;
    count -= n;
  }
}

// Returns the new position, counted from the file's start.
std::int64_t TFile::Seek(std::int64_t offset, rtl::TSeekOrigin origin) {
  LARGE_INTEGER distance, result;
  distance.QuadPart = offset;
  DWORD method = origin == rtl::TSeekOrigin::soBeginning ? FILE_BEGIN
                 : origin == rtl::TSeekOrigin::soCurrent ? FILE_CURRENT
                                                         : FILE_END;
  if (!::SetFilePointerEx(Handle(handle_), distance, &result, method))
    throw rtl::EInOutError(static_cast<int>(::GetLastError()));
  return result.QuadPart;
}

void TFile::Truncate() {
  if (!::SetEndOfFile(Handle(handle_))) throw rtl::EInOutError(static_cast<int>(::GetLastError()));
}

// Sets disk space aside up to `end` without changing the file's size; false when `end` is not past
// the current size or the system refuses.
bool TFile::Reserve(std::int64_t end) {
  // An allocation below the file's size would cut the file.
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(Handle(handle_), &size) || end <= size.QuadPart) return false;
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = end;
  return ::SetFileInformationByHandle(Handle(handle_), FileAllocationInfo, &allocation, sizeof allocation) != 0;
}

void TFile::ReleaseReserve() {
  // An allocation of the file's own size frees the clusters set aside past its end.
  LARGE_INTEGER size;
  FILE_ALLOCATION_INFO allocation{};
  if (!::GetFileSizeEx(Handle(handle_), &size)) throw rtl::EInOutError(static_cast<int>(::GetLastError()));
  allocation.AllocationSize = size;
  if (!::SetFileInformationByHandle(Handle(handle_), FileAllocationInfo, &allocation, sizeof allocation))
    throw rtl::EInOutError(static_cast<int>(::GetLastError()));
}

}  // namespace platform
