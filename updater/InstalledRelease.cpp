// The state file of the last release installed.
#include "updater/InstalledRelease.h"

#include "platform/Files.h"
#include "rtl/SysUtils.h"
#include "updater/ReleaseDescription.h"

namespace updater {
namespace {

constexpr const char* kPrefix = "release ";
// "release " and 16 digits, a line end: anything longer is not this file's.
constexpr std::size_t kMaxStateBytes = 32;

}  // namespace

std::optional<std::uint64_t> ReadInstalledRelease(const std::string& path) {
  platform::TFile file;
  int error = 0;
  // A missing file, or one that cannot be opened, reads as no release, as does any read failure
  // below.
  if (!platform::FileExists(path) || !file.Open(path, platform::TFile::Mode::kRead, error)) return std::nullopt;
  char buffer[kMaxStateBytes + 1];
  std::size_t held = 0;
  try {
    // Reads until the file ends or the buffer holds one byte past kMaxStateBytes, enough to tell
    // an over-long file from a full one.
    for (std::size_t n; held < sizeof buffer && (n = file.Read(buffer + held, sizeof buffer - held)) > 0;) held += n;
  } catch (const rtl::Exception&) {
    return std::nullopt;
  }
  std::string text(buffer, held);
  // A 33rd byte means the file is longer than any state file. rfind at position 0 is a prefix
  // test.
  if (text.size() > kMaxStateBytes || text.rfind(kPrefix, 0) != 0) return std::nullopt;
  text.erase(0, std::string(kPrefix).size());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // At most 16 digits, so stoull cannot overflow. A sign or a space after the prefix is refused.
  if (text.empty() || text.size() > 16 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const std::uint64_t release = std::stoull(text);
  if (release > kMaxReleaseNumber) return std::nullopt;
  return release;
}

bool WriteInstalledRelease(const std::string& path, std::uint64_t release, std::string& why) {
  const std::string fresh = path + ".nova";
  const std::string text = kPrefix + std::to_string(release) + "\r\n";
  try {
    // The stream lives only inside the try block, so it is destroyed before the replace below. A
    // failed write removes the partial new file.
    platform::TFileStream file(fresh, platform::TFile::Mode::kCreate);
    file.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
  } catch (const rtl::Exception& e) {
    why = e.Message();
    platform::RemoveFile(fresh);
    return false;
  }
  if (platform::ReplaceFileWith(fresh, path)) return true;
  why = platform::SystemErrorMessage(platform::LastError());
  platform::RemoveFile(fresh);
  return false;
}

}  // namespace updater
