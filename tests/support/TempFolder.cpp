/*
 * Gives each test a new folder under the system temp directory and removes it, contents and all,
 * on destruction. File joins a name onto the folder, and Write and Read go through the whole-file
 * helpers, which use binary streams so bytes pass unchanged. On Linux, SetImmutable switches the
 * file system's immutable flag through ioctl.
 */
#include "tests/support/TempFolder.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/Files.h"

#ifdef __linux__
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace testing_support {

namespace fs = std::filesystem;

TTempFolder::TTempFolder() {
  // Shared by every instance in the process, so two folders made at the same clock stamp still get
  // different names.
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = fs::temp_directory_path() /
                         ("atualizador-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    std::error_code ec;
    // create_directory returns false for a name already taken, so the next attempt tries the next
    // counter value; after 100 misses the constructor throws.
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate.string();
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TTempFolder::~TTempFolder() {
  std::error_code ec;
  // The error_code form keeps a failing removal, such as of an immutable entry, from throwing out
  // of the destructor.
  fs::remove_all(path_, ec);
}

std::string TTempFolder::File(const std::string& name) const { return platform::JoinPath(path_, name); }

void TTempFolder::Write(const std::string& name, const std::string& bytes) const { WriteWholeFile(File(name), bytes); }

std::string TTempFolder::Read(const std::string& name) const { return ReadWholeFile(File(name)); }

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

#ifdef __linux__
bool SetImmutable(const std::string& path, bool on) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  // The current flags are read first so that only the immutable bit changes.
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return done;
}
#endif

}  // namespace testing_support
