// The file system interface on POSIX systems.
#include "platform/Files.h"

#include <dirent.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "rtl/SysUtils.h"

#ifdef __linux__
#include <linux/fs.h>
#include <sys/syscall.h>
#endif

namespace platform {

const char kPathDelim = '/';

namespace {

// Set per thread, like errno, and only by Fail; TFile::Open reports through its `error` argument
// instead.
thread_local int lastError = 0;

// The Windows system error code closest to a POSIX errno.
int MapErrno(int e) {
  // Any errno not listed falls to 1117, like EIO, so UnmapError gives back EIO's text rather than
  // the errno's own.
  switch (e) {
    case 0: return 0;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return kErrorAccessDenied;
    case EBUSY:
    case ETXTBSY: return kErrorSharingViolation;
    case EEXIST: return kErrorAlreadyExists;
    case EMFILE:
    case ENFILE: return 4;      // ERROR_TOO_MANY_OPEN_FILES
    case ENOSPC: return 112;    // ERROR_DISK_FULL
    case ENAMETOOLONG: return 206;  // ERROR_FILENAME_EXCED_RANGE
    case EINVAL: return 87;     // ERROR_INVALID_PARAMETER
    case EIO: return 1117;      // ERROR_IO_DEVICE
    default: return 1117;
  }
}

// Back from a Windows code to an errno, for the system's text.
int UnmapError(int code) {
  // This is no exact inverse of MapErrno: EPERM, EISDIR and EROFS all come back as EACCES, and
  // EBUSY comes back as ETXTBSY.
  switch (code) {
    case kErrorFileNotFound: return ENOENT;
    case kErrorPathNotFound: return ENOTDIR;
    case kErrorAccessDenied: return EACCES;
    case kErrorSharingViolation: return ETXTBSY;
    case kErrorFileExists:
    case kErrorAlreadyExists: return EEXIST;
    case 4: return EMFILE;
    case 112: return ENOSPC;
    case 206: return ENAMETOOLONG;
    case 87: return EINVAL;
    default: return EIO;
  }
}

// Reads errno, so it must run right after the failing call. It always returns false, so a caller
// can write `return Fail();`.
bool Fail() {
  lastError = MapErrno(errno);
  return false;
}

}  // namespace

int LastError() { return lastError; }

std::string SystemErrorMessage(int code) { return std::strerror(UnmapError(code)); }

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& path) {
  if (path.empty()) return false;
  if (DirectoryExists(path)) return true;
  // Trailing slashes are trimmed, though a lone "/" is kept, before the parent is split off. So
  // "a/b/" makes "a" and then "a/b". A slash at index 0 means the parent is the root, which needs
  // no making.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::size_t slash = trimmed.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !ForceDirectories(trimmed.substr(0, slash))) return false;
  // EEXIST is passed over and the final check decides. A directory that is already there counts as
  // success, while a plain file of that name fails.
  if (::mkdir(trimmed.c_str(), 0777) != 0 && errno != EEXIST) return Fail();
  return DirectoryExists(trimmed);
}

bool MoveFileNoReplace(const std::string& from, const std::string& to) {
#if defined(__linux__) && defined(SYS_renameat2)
  // With RENAME_NOREPLACE an existing target fails with EEXIST. ENOSYS or EINVAL, where the kernel
  // or the file system lacks the flag, fall through to the link path.
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != ENOSYS && errno != EINVAL) return Fail();
#endif
  // Without renameat2: a hard link never replaces its target; then drop the old name.
  if (::link(from.c_str(), to.c_str()) != 0) return Fail();
  if (::unlink(from.c_str()) != 0) {
    // When the old name cannot be dropped, the new link is removed again. errno is restored so
    // that Fail reports the unlink's error, not the cleanup's.
    int saved = errno;
    ::unlink(to.c_str());
    errno = saved;
    return Fail();
  }
  return true;
}

bool ReplaceFileWith(const std::string& from, const std::string& to) {
  // rename replaces an existing `to` in one step.
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  return Fail();
}

bool RetryWhileHeld(const std::function<bool()>& fileCall, std::uint64_t& waitedMs, unsigned, const TWhileWaiting&) {
  // The call runs once and the wait is reported as zero; the delay and callback arguments are not
  // used.
  waitedMs = 0;
  return fileCall();
}

std::int64_t FileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

std::vector<std::string> FileNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // readdir gives names only. Each one is checked with stat through JoinPath, so ".", "..",
    // subfolders and other entries that are not regular files are left out. A link to a file
    // counts, since stat follows it.
    if (FileExists(JoinPath(folder, name))) names.push_back(name);
  }
  closedir(dir);
  return names;
}

bool RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return true;
  return Fail();
}

std::string ProgramFolder() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink adds no terminator, so the string is built from the count. A failure gives ".", and a
  // program directly under the root gives "/".
  if (n <= 0) return ".";
  std::string path(buf, static_cast<std::size_t>(n));
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// ---- TFile ----------------------------------------------------------------

TFile::~TFile() { Close(); }

bool TFile::Open(const std::string& path, Mode mode, int& error) {
  Close();
  // O_CLOEXEC keeps the descriptor out of child processes. Mode 0666, less the umask, applies only
  // when kCreate makes the file.
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::kRead: flags |= O_RDONLY; break;
    case Mode::kCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case Mode::kReadWrite: flags |= O_RDWR; break;
  }
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    error = MapErrno(errno);
    return false;
  }
  struct stat st;
  // open can succeed on a directory when reading, so a directory is refused here with the code
  // MapErrno gives EISDIR.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    error = kErrorAccessDenied;
    return false;
  }
  fd_ = fd;
  return true;
}

void TFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::size_t TFile::Read(char* buffer, std::size_t capacity) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, capacity);
    // Returns 0 at the end of the file. Interrupted reads are retried, and other failures throw
    // instead of setting LastError.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw rtl::EInOutError(MapErrno(errno));
  }
}

void TFile::Write(const char* buffer, std::size_t count) {
  // write may take only part of the buffer, so the loop advances until every byte is written or a
  // failure throws.
  while (count > 0) {
    ssize_t n = ::write(fd_, buffer, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw rtl::EInOutError(MapErrno(errno));
    }
    buffer += n;
    count -= static_cast<std::size_t>(n);
  }
}

std::int64_t TFile::Seek(std::int64_t offset, rtl::TSeekOrigin origin) {
  int whence = origin == rtl::TSeekOrigin::soBeginning ? SEEK_SET
               : origin == rtl::TSeekOrigin::soCurrent ? SEEK_CUR
                                                       : SEEK_END;
  off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (r < 0) throw rtl::EInOutError(MapErrno(errno));
  return static_cast<std::int64_t>(r);
}

void TFile::Truncate() {
  // Cuts the file at the current position, dropping everything after it.
  off_t here = ::lseek(fd_, 0, SEEK_CUR);
  if (here < 0 || ::ftruncate(fd_, here) != 0) throw rtl::EInOutError(MapErrno(errno));
}

bool TFile::Reserve(std::int64_t end) {
#ifdef __linux__
  struct stat st;
  // This only grows: an end at or below the current size returns false. FALLOC_FL_KEEP_SIZE sets
  // blocks aside without changing the size the file reports, so a 1000-byte file reserved to 5000
  // gets 4000 bytes set aside yet still reports 1000.
  if (::fstat(fd_, &st) != 0 || end <= st.st_size) return false;
  return ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, st.st_size, static_cast<off_t>(end) - st.st_size) == 0;
#else
  (void)end;
  return false;
#endif
}

void TFile::ReleaseReserve() {
  // A cut at the size the file already has frees the blocks set aside past it.
  struct stat st;
  // Throws on failure, like the other TFile calls.
  if (::fstat(fd_, &st) != 0 || ::ftruncate(fd_, st.st_size) != 0) throw rtl::EInOutError(MapErrno(errno));
}

}  // namespace platform
