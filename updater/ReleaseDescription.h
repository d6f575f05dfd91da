// The release description, versao.txt: the one text the vendor signs for a
// whole publication, so that a signature binds the program and the script of
// one release together and to its number. Plain ASCII lines, each ending in LF
// or CR LF:
//
//   release 42
//   published 2026-12-13T18:00:00Z
//   expires 2027-01-12T18:00:00Z            (optional)
//   file Torvaquelim.exe 41234567 <SHA-256 as 64 hex digits>
//
// `release` and `published` are required, each keyword but `file` at most
// once, each file named once; a size is at most 2^53. Anything else (an
// unknown or malformed line) refuses the whole description.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

// The name of the description on the server; its signature is versao.txt.sig.
inline constexpr const char* kReleaseDescriptionFile = "versao.txt";
// The longest description the job reads.
inline constexpr std::size_t kMaxReleaseDescriptionBytes = 64 * 1024;
// The largest size and release number a description may state.
inline constexpr std::uint64_t kMaxReleaseNumber = std::uint64_t{1} << 53;

using TSha256Digest = std::array<std::uint8_t, 32>;

struct TReleaseFile {
  std::string name;
  std::int64_t size = 0;
  TSha256Digest sha256{};
};

struct TReleaseDescription {
  std::uint64_t release = 0;
  // Seconds since 1970-01-01T00:00:00Z.
  std::int64_t published = 0;
  std::optional<std::int64_t> expires;
  std::vector<TReleaseFile> files;

  // The line of `name`, or nullptr when the description has none.
  const TReleaseFile* File(std::string_view name) const;
};

// Parses `bytes`; false with `why` (for the run log, Windows-1252) when the
// description is refused, `description` then unspecified.
bool ParseReleaseDescription(std::string_view bytes, TReleaseDescription& description, std::string& why);

// "YYYY-MM-DDTHH:MM:SSZ" to seconds since the epoch and back; false for any
// other form or an impossible date.
bool ParseUtcTime(std::string_view text, std::int64_t& seconds);
std::string UtcTimeText(std::int64_t seconds);

}  // namespace updater
