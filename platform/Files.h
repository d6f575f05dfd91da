// The file system as the updater and its clients need it, one interface over
// POSIX and Win32.
//
// Error numbers are the Windows system error codes on both platforms (a POSIX
// errno is mapped: EACCES -> 5, ENOENT -> 2, ...), so messages built from them
// read the same everywhere.
//
// Paths are not text: a path string holds UTF-8 bytes (on Windows converted to
// UTF-16 for every file call, on POSIX the file system's own bytes), so a
// folder named in any script survives whatever the system's code page. Only
// where a path goes into a message does it become Windows-1252 text (PathText).
// File contents are bytes, never converted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Waiting.h"
#include "rtl/Classes.h"
#include "rtl/TextLines.h"

namespace platform {

// The separator placed between a folder and a name: '\' on Windows, '/' elsewhere.
extern const char kPathDelim;

// Windows system error codes the code base names.
enum : int {
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorAccessDenied = 5,
  kErrorSharingViolation = 32,
  kErrorLockViolation = 33,
  kErrorFileExists = 80,
  kErrorAlreadyExists = 183,
};

// True only for an existing file (not a folder).
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Creates the folder and any missing parents; true when it exists afterwards.
bool ForceDirectories(const std::string& path);
// Renames a file; fails (false, with LastError) when `to` exists, never replacing it.
bool MoveFileNoReplace(const std::string& from, const std::string& to);
// Renames a file over `to`, replacing a file of that name in one step.
bool ReplaceFileWith(const std::string& from, const std::string& to);
// Deletes a file; false (with LastError) when it could not be deleted.
bool RemoveFile(const std::string& path);
// Virus scanners, the search indexer and backup agents open a file for a
// moment as it appears or changes, often without sharing its deletion; a
// rename, replace or removal then fails with a sharing violation, access
// denied or a lock violation that goes away soon after. RetryWhileHeld runs
// `fileCall` (one of the calls above) and, on Windows, repeats it after such a
// failure with growing pauses, from 50 ms, until it succeeds or `limitMs` have
// passed; any other failure ends it at once. The pauses call `whileWaiting`
// (when set) between slices. `waitedMs` tells how long it
// waited (0 when the first call settled it); LastError is the last call's.
// Elsewhere other programs do not hold files that way: one call, no wait.
inline constexpr unsigned kHeldFileLimitMs = 10000;
bool RetryWhileHeld(const std::function<bool()>& fileCall, std::uint64_t& waitedMs,
                    unsigned limitMs = kHeldFileLimitMs, const TWhileWaiting& whileWaiting = {});
// The names (UTF-8) of the files, not folders, in `folder`; none when it cannot be read.
std::vector<std::string> FileNames(const std::string& folder);
// The size of a file in bytes; -1 when there is no such file.
std::int64_t FileSize(const std::string& path);
// The error code of the last failing call of this interface on this thread.
int LastError();
// The system's text for an error code, without a trailing full stop or line break.
std::string SystemErrorMessage(int code);

// The folder of the running executable (UTF-8), without a trailing separator (a drive
// root, or "/", keeps it).
std::string ProgramFolder();
// `folder` + separator + `name`, without doubling a separator the folder ends in.
std::string JoinPath(std::string_view folder, std::string_view name);
// A path as Windows-1252 text for a message; a character that code page
// lacks becomes "?".
std::string PathText(std::string_view path);

// An open file. Opening reports failures by error code; reads and writes raise
// EInOutError with the system's error code.
class TFile {
 public:
  enum class Mode {
    kRead,         // existing file, read only; others may read it too
    kCreate,       // new or truncated file, read and write
    kReadWrite,    // existing file, read and write; others may read but not write
  };

  TFile() = default;
  ~TFile();
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  // False with the error code in `error` when the file cannot be opened.
  bool Open(const std::string& path, Mode mode, int& error);
  void Close();

  std::size_t Read(char* buffer, std::size_t capacity);
  void Write(const char* buffer, std::size_t count);
  std::int64_t Seek(std::int64_t offset, rtl::TSeekOrigin origin);
  void Truncate();  // cuts the file at the current position
  // Sets room aside on disk for the bytes up to offset `end` without changing
  // the file's size; false when the file system cannot, or when `end` does
  // not lie past the file's end (a disk too full may still take part of it).
  bool Reserve(std::int64_t end);
  // Gives back whatever room lies set aside past the file's end.
  void ReleaseReserve();

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// A stream over a file: the run time's file stream. Construction raises
// EFCreateError "Cannot create file "%s". %s" or EFOpenError
// "Cannot open file "%s". %s" with the path and the system's reason.
class TFileStream : public rtl::TStream {
 public:
  // The most room set aside ahead of the writes at a time.
  static constexpr std::int64_t kMaxReserveAhead = 64 * 1024 * 1024;

  TFileStream(const std::string& path, TFile::Mode mode);
  ~TFileStream() override;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, rtl::TSeekOrigin origin) override;
  void SetSize(std::int64_t size) override;

  // For a file written front to back in many pieces, as a download is: a
  // write that goes past the room set aside first sets aside as much again
  // as the stream has written (at most kMaxReserveAhead), so the file system
  // takes the file's blocks in a few large runs instead of piece by piece,
  // which costs the writer far more. The file's size stays what was written;
  // the room left past its end is given back when the stream is destroyed.
  // The amount follows the bytes already written, never a size announced by
  // a peer; where the file system cannot set room aside, writes go on as usual.
  void ReserveAhead();

 private:
  void ReserveFor(std::int64_t count);

  TFile file_;
  bool reserving_ = false;
  std::int64_t position_ = 0;    // the file position, kept for ReserveFor
  std::int64_t written_ = 0;     // bytes written since ReserveAhead
  std::int64_t reservedEnd_ = 0;  // room set aside up to here
  bool setAside_ = false;         // room was asked for: some may lie past the end
};

// Reads a text file line by line by the text line rules (rtl/TextLines.h).
// Opening or reading failures raise EInOutError: "File access denied" when
// access is refused, "I/O error %d" with the system's code otherwise.
class TTextFileReader : private rtl::TByteSource {
 public:
  explicit TTextFileReader(const std::string& path);
  bool ReadLine(std::string& line) { return lines_.ReadLine(line); }

 private:
  std::size_t ReadSome(char* buffer, std::size_t capacity) override;
  std::int64_t Position() override;
  void SetPosition(std::int64_t position) override;

  TFile file_;
  rtl::TTextLineReader lines_;
};

// The first line of a text file ("" for an empty file), read as TTextFileReader does.
std::string ReadFirstLine(const std::string& path);

}  // namespace platform
