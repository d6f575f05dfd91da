// The release description's parser: a pure function of the bytes.
#include "updater/ReleaseDescription.h"

#include <cstdio>

namespace updater {
namespace {

// Two hex digits per byte of a SHA-256 digest: 32 bytes, 64 digits.
constexpr std::size_t kDigestHexDigits = 64;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A whole number of decimal digits, no sign, at most kMaxReleaseNumber.
bool ParseNumber(std::string_view text, std::uint64_t& value) {
  // At most 16 digits, so value * 10 + digit stays far below 2^64. The cap that matters is
  // kMaxReleaseNumber.
  if (text.empty() || text.size() > 16) return false;
  value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value <= kMaxReleaseNumber;
}

// -1 marks a character that is not a hex digit; both letter cases are accepted.
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseDigest(std::string_view text, TSha256Digest& digest) {
  if (text.size() != kDigestHexDigits) return false;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // Digit pair i gives byte i, high digit first: "a5" gives 10 * 16 + 5 = 165.
    digest[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return true;
}

// A name the job can store in its own folder: printable ASCII, no folder, no
// drive, no name Windows keeps for itself by its dots.
bool IsFileName(std::string_view name) {
  // "." and ".." would name the folder itself or its parent.
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (char c : name) {
    // With a signed char, bytes from 128 up are negative and fail the first test; with an unsigned
    // char they fail the second.
    if (c <= ' ' || c > '~') return false;
    // The characters Windows refuses in file names.
    if (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|')
      return false;
  }
  return true;
}

// ASCII-only case folding, used to refuse two file lines that differ only in letter case.
bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The line's words, split at single spaces; an empty word (two spaces, a
// space at either end) makes the line malformed.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  for (;;) {
    const std::size_t space = line.find(' ', start);
    // "release  5" gives "release", "", "5": three words, which the keyword's word count refuses.
    // An empty line gives one empty word, an unknown keyword.
    words.push_back(line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
    if (space == std::string_view::npos) return words;
    start = space + 1;
  }
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the previous year, so a leap day falls at the end of
  // the shifted year.
  y -= m <= 2;
  // Eras of 400 years, with floor division for negative years.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the shifted year: March 1 gives (153 * 0 + 2) / 5 + 1 - 1 = 0.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Trace for 1970-01-01: y = 1969, era = 4, yoe = 369, doy = 306, doe = 134685 + 92 - 3 + 306 =
  // 135080; 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The caller checks month before day, and the || in ParseUtcTime short-circuits, so m is always
  // 1 to 12 here.
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

std::string LineFault(std::size_t number, const std::string& what) {
  return "linha " + std::to_string(number) + ": " + what;
}

}  // namespace

// An exact, case-sensitive match. The parser refuses names that differ only in case, so at most
// one line can match.
const TReleaseFile* TReleaseDescription::File(std::string_view name) const {
  for (const TReleaseFile& file : files)
    if (file.name == name) return &file;
  return nullptr;
}

bool ParseUtcTime(std::string_view text, std::int64_t& seconds) {
  // 2026-12-13T18:00:00Z
  static constexpr std::string_view kForm = "0000-00-00T00:00:00Z";
  if (text.size() != kForm.size()) return false;
  for (std::size_t i = 0; i < kForm.size(); ++i)
    if (kForm[i] == '0' ? !IsDigit(text[i]) : text[i] != kForm[i]) return false;
  const auto number = [&](std::size_t at, std::size_t digits) {
    int value = 0;
    for (std::size_t i = at; i < at + digits; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  // A second of 60 is refused, as is any year before 1970.
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59)
    return false;
  // Hours, minutes and seconds add hour * 3600 + minute * 60 + second: 01:02:03 adds 3723.
  seconds = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
            minute * 60 + second;
  return true;
}

std::string UtcTimeText(std::int64_t seconds) {
  // The inverse of DaysFromCivil.
  std::int64_t z = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
  const std::int64_t inDay = seconds - z * 86400;
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  // mp counts from March: 0 to 9 are March to December, and 10 and 11 are January and February of
  // the next civil year, hence the + 1 on the year below.
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2);
  // 80 bytes hold the text for any 64-bit year.
  char text[80];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<long long>(year), month, day,
                static_cast<long long>(inDay / 3600), static_cast<long long>(inDay / 60 % 60),
                static_cast<long long>(inDay % 60));
  return text;
}

bool ParseReleaseDescription(std::string_view bytes, TReleaseDescription& description, std::string& why) {
  // Reset first, so nothing from an earlier description survives into this one.
  description = TReleaseDescription{};
  // The size is checked before any line is read.
  if (bytes.size() > kMaxReleaseDescriptionBytes) {
    why = "maior que " + std::to_string(kMaxReleaseDescriptionBytes) + " bytes";
    return false;
  }
  bool haveRelease = false, havePublished = false;
  std::size_t number = 0;
  while (!bytes.empty()) {
    ++number;
    const std::size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    // A last line without '\n' is taken whole, and a final '\n' ends the loop without an extra
    // empty line.
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    // Dropping a trailing '\r' lets CRLF and LF files parse alike.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    const std::vector<std::string_view> words = Words(line);
    // Words always returns at least one word, so words[0] exists even for an empty line.
    const std::string_view keyword = words[0];
    const auto malformed = [&] {
      why = LineFault(number, "malformada");
      return false;
    };
    const auto twice = [&] {
      why = LineFault(number, std::string(keyword) + " repetido");
      return false;
    };
    if (keyword == "release") {
      if (haveRelease) return twice();
      if (words.size() != 2 || !ParseNumber(words[1], description.release)) return malformed();
      haveRelease = true;
    } else if (keyword == "published") {
      if (havePublished) return twice();
      if (words.size() != 2 || !ParseUtcTime(words[1], description.published)) return malformed();
      havePublished = true;
    } else if (keyword == "expires") {
      // expires is optional, so a second expires line finds it already set.
      if (description.expires) return twice();
      std::int64_t expires = 0;
      if (words.size() != 2 || !ParseUtcTime(words[1], expires)) return malformed();
      description.expires = expires;
    } else if (keyword == "file") {
      TReleaseFile file;
      std::uint64_t size = 0;
      if (words.size() != 4 || !IsFileName(words[1]) || !ParseNumber(words[2], size) ||
          !ParseDigest(words[3], file.sha256))
        return malformed();
      file.name = std::string(words[1]);
      file.size = static_cast<std::int64_t>(size);
      // The check ignores case: "A.dll" after "a.dll" is refused as repeated.
      for (const TReleaseFile& other : description.files)
        if (SameNameIgnoringCase(other.name, file.name)) {
          why = LineFault(number, "arquivo " + file.name + " repetido");
          return false;
        }
      description.files.push_back(std::move(file));
    } else {
      why = LineFault(number, "desconhecida");
      return false;
    }
  }
  if (!haveRelease || !havePublished) {
    // When both lines are missing, the reason names release.
    why = !haveRelease ? "falta a linha release" : "falta a linha published";
    return false;
  }
  // An expiry equal to the publication time is accepted.
  if (description.expires && *description.expires < description.published) {
    why = "expira antes de publicada";
    return false;
  }
  return true;
}

}  // namespace updater
