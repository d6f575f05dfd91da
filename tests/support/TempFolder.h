// A fresh folder for one test, removed with everything in it afterwards.
#pragma once

#include <string>

namespace testing_support {

class TTempFolder {
 public:
  TTempFolder();
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::string& Path() const { return path_; }
  // Path + separator + name.
  std::string File(const std::string& name) const;
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;

 private:
  std::string path_;
};

// The bytes of a whole file ("" when it cannot be read).
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);

#ifdef __linux__
// Sets or clears the immutable attribute of a file or folder: an immutable
// file cannot be removed, renamed or changed, and no file can be made in an
// immutable folder (not even by root), while the files already there stay
// writable. False where the file system keeps no such attribute.
bool SetImmutable(const std::string& path, bool on);
#endif

}  // namespace testing_support
