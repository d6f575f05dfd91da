// The last release installed on this machine, kept between runs in a small
// text file beside the run log, "atualizador.versao" in the program folder:
// one line "release N". It is written whole to a new name and renamed over
// the old, so that a crash leaves the old number or the new, never half.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace updater {

inline constexpr const char* kInstalledReleaseName = "atualizador.versao";

// The release the file at `path` records; nullopt when it is missing or unreadable.
std::optional<std::uint64_t> ReadInstalledRelease(const std::string& path);
// Records `release` at `path`; false with the system's reason in `why` when it could not.
bool WriteInstalledRelease(const std::string& path, std::uint64_t release, std::string& why);

}  // namespace updater
