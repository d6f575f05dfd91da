// The release description's parser on good and bad descriptions, and the UTC
// times it reads.
#include <gtest/gtest.h>

#include <string>

#include "updater/ReleaseDescription.h"

namespace {

using updater::ParseReleaseDescription;
using updater::TReleaseDescription;

// Sixty-four hex digits fill the 32-byte digest; the first half is in lower case and the second in
// upper case, so the parser must take both. Cutting the first digit leaves 63 digits, and adding
// "g" makes 64 characters that are not all hex.
const std::string kHex = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
const std::string kHead = "release 42\npublished 2026-12-13T18:00:00Z\n";

// One row of the table. Its name becomes the test's name, so it must be unique and made only of
// letters, digits and underscores.
struct DescriptionCase {
  const char* name;
  std::string bytes;
  bool accepted;
  std::string why;  // the refusal's reason, when refused
};

class Description : public ::testing::TestWithParam<DescriptionCase> {};

// The reason is checked on both outcomes: on acceptance it must stay empty, so the parser may
// leave no text in it when it succeeds.
TEST_P(Description, IsTakenOrRefused) {
  const DescriptionCase& c = GetParam();
  TReleaseDescription description;
  std::string why;
  EXPECT_EQ(ParseReleaseDescription(c.bytes, description, why), c.accepted) << why;
  EXPECT_EQ(why, c.accepted ? "" : c.why);
}

// Numbers are taken up to 2^53 = 9007199254740992 and refused from 9007199254740993. File names
// repeat regardless of letter case. In too_long, 42 + 65536 bytes are over the limit, and the
// refusal names the size rather than the unknown line of '#'s.
INSTANTIATE_TEST_SUITE_P(
    Table, Description,
    ::testing::Values(
        DescriptionCase{"minimal", kHead, true, ""},
        DescriptionCase{"crlf_and_no_final_newline",
                        "release 42\r\npublished 2026-12-13T18:00:00Z\r\nfile at.txt 0 " + kHex, true, ""},
        DescriptionCase{"expires_and_files",
                        kHead + "expires 2027-01-12T18:00:00Z\nfile Torvaquelim.exe 41234567 " + kHex +
                            "\nfile at.txt 9007199254740992 " + kHex + "\n",
                        true, ""},
        DescriptionCase{"leap_day", "release 1\npublished 2028-02-29T23:59:59Z\n", true, ""},
        DescriptionCase{"empty", "", false, "falta a linha release"},
        DescriptionCase{"no_published", "release 42\n", false, "falta a linha published"},
        DescriptionCase{"second_release", kHead + "release 43\n", false, "linha 3: release repetido"},
        DescriptionCase{"second_expires",
                        kHead + "expires 2027-01-12T18:00:00Z\nexpires 2027-01-13T18:00:00Z\n", false,
                        "linha 4: expires repetido"},
        DescriptionCase{"unknown_line", kHead + "signer vendor\n", false, "linha 3: desconhecida"},
        DescriptionCase{"blank_line", "release 42\n\npublished 2026-12-13T18:00:00Z\n", false,
                        "linha 2: desconhecida"},
        DescriptionCase{"two_spaces", "release  42\npublished 2026-12-13T18:00:00Z\n", false,
                        "linha 1: malformada"},
        DescriptionCase{"negative_release", "release -1\npublished 2026-12-13T18:00:00Z\n", false,
                        "linha 1: malformada"},
        DescriptionCase{"release_past_2_53", "release 9007199254740993\npublished 2026-12-13T18:00:00Z\n", false,
                        "linha 1: malformada"},
        DescriptionCase{"local_time", "release 42\npublished 2026-12-13T18:00:00\n", false, "linha 2: malformada"},
        DescriptionCase{"no_such_day", "release 42\npublished 2027-02-29T18:00:00Z\n", false,
                        "linha 2: malformada"},
        DescriptionCase{"size_past_2_53", kHead + "file a 9007199254740993 " + kHex + "\n", false,
                        "linha 3: malformada"},
        DescriptionCase{"short_digest", kHead + "file a 1 " + kHex.substr(1) + "\n", false, "linha 3: malformada"},
        DescriptionCase{"digest_not_hex", kHead + "file a 1 " + kHex.substr(1) + "g\n", false,
                        "linha 3: malformada"},
        DescriptionCase{"name_with_folder", kHead + "file ../Torvaquelim.exe 1 " + kHex + "\n", false,
                        "linha 3: malformada"},
        DescriptionCase{"file_named_twice", kHead + "file at.txt 1 " + kHex + "\nfile AT.TXT 1 " + kHex + "\n", false,
                        "linha 4: arquivo AT.TXT repetido"},
        DescriptionCase{"lone_cr", "release 42\rpublished 2026-12-13T18:00:00Z\n", false, "linha 1: malformada"},
        DescriptionCase{"expires_before_published", kHead + "expires 2026-12-13T17:59:59Z\n", false,
                        "expira antes de publicada"},
        DescriptionCase{"too_long", kHead + std::string(64 * 1024, '#'), false, "maior que 65536 bytes"}),
    [](const ::testing::TestParamInfo<DescriptionCase>& param) { return std::string(param.param.name); });

// The parser must store what each line says: the numbers, the expiry instant, and the digest bytes
// in the order the hex gives them.
TEST(DescriptionContents, HoldWhatItSays) {
  TReleaseDescription description;
  std::string why;
  ASSERT_TRUE(ParseReleaseDescription(kHead + "expires 2027-01-12T18:00:00Z\nfile Torvaquelim.exe 41234567 " + kHex +
                                          "\n",
                                      description, why))
      << why;
  EXPECT_EQ(description.release, 42u);
  // 2026-12-13 is day 20800 after 1970-01-01, and 18:00 adds 64800 seconds, so 20800 * 86400 +
  // 64800 = 1797184800.
  EXPECT_EQ(description.published, 1797184800);
  ASSERT_TRUE(description.expires.has_value());
  EXPECT_EQ(updater::UtcTimeText(*description.expires), "2027-01-12T18:00:00Z");
  const updater::TReleaseFile* program = description.File("Torvaquelim.exe");
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(program->size, 41234567);
  EXPECT_EQ(program->sha256[0], 0x00);
  EXPECT_EQ(program->sha256[31], 0xFF);
  // The lookup gives nullptr for a name the description does not list.
  EXPECT_EQ(description.File("at.txt"), nullptr);
}

// Each instant must come back as the same text. The cases are the epoch, 29 February 2000 (a leap
// year because it is divisible by 400), 1 March 2100 (right after a February without a 29th), and
// the last second of year 9999.
TEST(UtcTime, ReadsAndWritesTheSameInstant) {
  for (const char* text : {"1970-01-01T00:00:00Z", "2000-02-29T12:34:56Z", "2026-12-31T23:59:59Z",
                           "2100-03-01T00:00:00Z", "9999-12-31T23:59:59Z"}) {
    std::int64_t seconds = 0;
    ASSERT_TRUE(updater::ParseUtcTime(text, seconds)) << text;
    EXPECT_EQ(updater::UtcTimeText(seconds), text);
  }
  std::int64_t seconds = 0;
  // Refused: a time before the epoch, month 13, hour 24, minute 60, a space in place of 'T', and a
  // one-digit day.
  for (const char* text : {"1969-12-31T23:59:59Z", "2026-13-01T00:00:00Z", "2026-12-01T24:00:00Z",
                           "2026-12-01T00:60:00Z", "2026-12-01 00:00:00Z", "2026-12-1T00:00:00Z"})
    EXPECT_FALSE(updater::ParseUtcTime(text, seconds)) << text;
}

}  // namespace
