// File streams and the text file reader: portable code over TFile.

#include "platform/Files.h"

#include <algorithm>

#include "rtl/Encoding.h"
#include "rtl/SysUtils.h"

namespace platform {

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != kPathDelim) path.push_back(kPathDelim);
  path.append(name);
  return path;
}

std::string PathText(std::string_view path) { return rtl::Utf16ToCp1252(rtl::Utf8ToUtf16(path)); }

TFileStream::TFileStream(const std::string& path, TFile::Mode mode) {
  int error = 0;
  if (!file_.Open(path, mode, error)) {
    if (mode == TFile::Mode::kCreate)
      throw rtl::EFCreateError("Cannot create file \"%s\". %s", PathText(path), SystemErrorMessage(error));
    throw rtl::EFOpenError("Cannot open file \"%s\". %s", PathText(path), SystemErrorMessage(error));
  }
}

TFileStream::~TFileStream() {
  if (!setAside_) return;
  try {
    file_.ReleaseReserve();
  } catch (...) {
    // Room that cannot be given back now goes with the file.
  }
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  auto* out = static_cast<char*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    std::size_t n = file_.Read(out + done, static_cast<std::size_t>(count - done));
    if (n == 0) break;
    done += static_cast<std::int64_t>(n);
  }
  position_ += done;
  return done;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  if (reserving_) ReserveFor(count);
  try {
    file_.Write(static_cast<const char*>(buffer), static_cast<std::size_t>(count));
  } catch (...) {
    // Part of the bytes may be written: the position kept here is no longer known.
    reserving_ = false;
    throw;
  }
  position_ += count;
  written_ += count;
  return count;
}

std::int64_t TFileStream::Seek(std::int64_t offset, rtl::TSeekOrigin origin) {
  position_ = file_.Seek(offset, origin);
  return position_;
}

void TFileStream::SetSize(std::int64_t size) {
  std::int64_t here = file_.Seek(0, rtl::TSeekOrigin::soCurrent);
  file_.Seek(size, rtl::TSeekOrigin::soBeginning);
  file_.Truncate();
  position_ = here < size ? file_.Seek(here, rtl::TSeekOrigin::soBeginning) : size;
}

void TFileStream::ReserveAhead() {
  position_ = file_.Seek(0, rtl::TSeekOrigin::soCurrent);
  written_ = 0;
  reserving_ = true;
}

void TFileStream::ReserveFor(std::int64_t count) {
  const std::int64_t end = position_ + count;
  if (end <= reservedEnd_) return;
  const std::int64_t ahead = std::min(written_ + count, kMaxReserveAhead);
  // A call that fails (a disk too full for all of it) may still set part aside.
  setAside_ = true;
  if (file_.Reserve(end + ahead)) {
    reservedEnd_ = end + ahead;
  } else {
    // A file system without the call, or a disk too full for the room
    // ahead: the writes themselves tell whether the bytes fit.
    reserving_ = false;
  }
}

TTextFileReader::TTextFileReader(const std::string& path) : lines_(*this) {
  int error = 0;
  if (!file_.Open(path, TFile::Mode::kRead, error)) throw rtl::EInOutError(error);
}

std::size_t TTextFileReader::ReadSome(char* buffer, std::size_t capacity) {
  return file_.Read(buffer, capacity);
}

// A file that cannot seek (a pipe) is read as it comes.
std::int64_t TTextFileReader::Position() {
  try {
    return file_.Seek(0, rtl::TSeekOrigin::soCurrent);
  } catch (const rtl::EInOutError&) {
    return -1;
  }
}

void TTextFileReader::SetPosition(std::int64_t position) { file_.Seek(position, rtl::TSeekOrigin::soBeginning); }

std::string ReadFirstLine(const std::string& path) {
  TTextFileReader reader(path);
  std::string line;
  reader.ReadLine(line);
  return line;
}

}  // namespace platform
