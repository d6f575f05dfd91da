// libFuzzer target: arbitrary bytes as a release description (versao.txt as
// downloaded). A description taken must hold what its own lines say: a
// release and sizes within 2^53, an expiry not before publication, file names
// once each, and times that read back as they were written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "updater/ReleaseDescription.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  updater::TReleaseDescription description;
  std::string why;
  if (!updater::ParseReleaseDescription(bytes, description, why)) {
    if (why.empty()) __builtin_trap();
    return 0;
  }
  if (description.release > updater::kMaxReleaseNumber) __builtin_trap();
  if (description.expires && *description.expires < description.published) __builtin_trap();
  std::int64_t again = 0;
  if (!updater::ParseUtcTime(updater::UtcTimeText(description.published), again) || again != description.published)
    __builtin_trap();
  for (const updater::TReleaseFile& file : description.files) {
    if (file.size < 0 || static_cast<std::uint64_t>(file.size) > updater::kMaxReleaseNumber) __builtin_trap();
    if (description.File(file.name) != &file) __builtin_trap();
  }
  return 0;
}
