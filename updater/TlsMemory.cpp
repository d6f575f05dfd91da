// The servers that have completed TLS, in their file.
#include "updater/TlsMemory.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <vector>

#include "platform/Files.h"
#include "rtl/SysUtils.h"

namespace updater {
namespace {

// More than any real memory holds (two servers, and those the settings named
// before): a larger file is read only this far.
constexpr std::size_t kFileLimit = 64 * 1024;

// UTF-8, as the run log beside it.
constexpr const char* kHeader = "# servidores que j\xC3\xA1 usaram TLS com o atualizador; apague este arquivo para esquec\xC3\xAA-los\n";

// Host names are compared without regard to case; a port is its number.
std::string Entry(const std::string& host, int port) { return rtl::LowerCase(host) + " " + std::to_string(port); }

// The file's entries, in its order; none when it cannot be read.
std::vector<std::string> ReadEntries(const std::string& path) {
  std::vector<std::string> entries;
  platform::TFile file;
  int error = 0;
  if (!file.Open(path, platform::TFile::Mode::kRead, error)) return entries;
  std::string bytes(kFileLimit, '\0');
  try {
    std::size_t held = 0;
    while (held < bytes.size()) {
      const std::size_t got = file.Read(bytes.data() + held, bytes.size() - held);
      if (got == 0) break;
      held += got;
    }
    bytes.resize(held);
  } catch (const rtl::Exception&) {
    return entries;
  }
  std::istringstream lines(bytes);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    entries.push_back(line);
  }
  return entries;
}

}  // namespace

bool TTlsMemory::UsedTls(const std::string& host, int port) const {
  const std::vector<std::string> entries = ReadEntries(path_);
  return std::find(entries.begin(), entries.end(), Entry(host, port)) != entries.end();
}

bool TTlsMemory::Remember(const std::string& host, int port) const {
  std::vector<std::string> entries = ReadEntries(path_);
  const std::string entry = Entry(host, port);
  if (std::find(entries.begin(), entries.end(), entry) != entries.end()) return true;
  entries.push_back(entry);
  std::string text = kHeader;
  for (const std::string& e : entries) text += e + "\n";
  const std::string fresh = path_ + ".novo";
  try {
    platform::TFileStream file(fresh, platform::TFile::Mode::kCreate);
    file.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
  } catch (const rtl::Exception&) {
    platform::RemoveFile(fresh);
    return false;
  }
  if (platform::ReplaceFileWith(fresh, path_)) return true;
  platform::RemoveFile(fresh);
  return false;
}

TTlsMemory TlsMemoryOf(const std::string& folder) { return TTlsMemory(platform::JoinPath(folder, kTlsMemoryName)); }

}  // namespace updater
