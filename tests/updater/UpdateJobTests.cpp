// The whole update job without a window, against the real FTP server and
// MariaDB of the fixtures: what it reports, in order, to whoever shows it.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Files.h"
#include "tests/ftp/FtpTestSupport.h"
#include "tests/support/ClosingMessages.h"
#include "tests/support/Statements.h"
#include "tests/support/TempFolder.h"
#include "tests/updater/UpdaterTestSupport.h"

namespace {

using namespace updater_testing;
using Lines = std::vector<std::string>;

class UpdateJob : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(DatabasePort(), 0) << "the mariadb fixture did not start (run through ctest)";
    ASSERT_NE(FtpPort(), 0) << "the ftp_servers fixture did not start (run through ctest)";
    CreateAccount("updater_ok", "4619027kt");
  }

  void SetUp() override {
    ResetTestDatabase();
    Serve("Torvaquelim.exe", newProgram);
    Serve("at.txt", script);
  }

  static void Serve(const std::string& name, const std::string& bytes) {
    testing_support::WriteWholeFile(platform::JoinPath(ServerFolder(), name), bytes);
  }

  const std::string newProgram = ftp_testing::PatternBytes(100000);
  const std::string script = testing_support::Insert(1, "A") + "\r\n" + testing_support::Insert(2, "B") + "\r\n";
};

// Every transfer is reported with the size the job knows when it begins (the
// listing with the size before its SIZE), the file's bytes as they arrive, the
// listing's names, and the end of each download; the boxes last.
TEST_F(UpdateJob, ReportsEachStageInOrder) {
  TJobFixture j;
  j.programFolder.Write("Torvaquelim.exe", "the old program");
  j.Start();
  j.Click();

  const std::string listing = std::to_string(std::string("Torvaquelim.exe\r\n").size());
  const Lines expected = {
      "download\tTorvaquelim.exe",
      "begin\t0", "progress\t" + listing, "end",
      "listed\tTorvaquelim.exe",
      "begin\t100000", "progress\t32768", "progress\t65536", "progress\t98304", "progress\t100000", "end",
      "download-ended",
      "download\tat.txt",
      "begin\t100000", "progress\t8", "end",
      "listed\tat.txt",
      "begin\t" + std::to_string(script.size()), "progress\t" + std::to_string(script.size()), "end",
      "download-ended",
      "script\t0\t2", "script\t2\t2", "script-ended",
      testing_support::kUpdated,
  };
  EXPECT_EQ(WithoutTimedProgress(j.reports.events), expected);
  EXPECT_EQ(j.programFolder.Read("Torvaquelim.exe"), newProgram);
  EXPECT_EQ(j.programFolder.Read("Torvaquelim_31122026_235959.exe"), "the old program");
  EXPECT_EQ(j.job->BackupPath(), platform::JoinPath(j.programFolder.Path(), "Torvaquelim_31122026_235959.exe"));
  EXPECT_EQ(j.job->FileSize(), static_cast<std::int64_t>(script.size()));
  EXPECT_EQ(TableRows(), (Lines{"1=A", "2=B"}));
}

// The rename refused ends the job with its box and nothing else: no download,
// no statement.
TEST_F(UpdateJob, ProgramThatCannotMoveEndsTheJobSilently) {
  TJobFixture j;
  j.programFolder.Write("Torvaquelim.exe", "the old program");
  j.programFolder.Write("Torvaquelim_31122026_235959.exe", "an earlier backup");
  j.Start();
  EXPECT_THROW(j.Click(), rtl::EAbort);
  EXPECT_EQ(j.reports.events,
            Lines{"msgbox\t48\tAten\xE7\xE3o\tN\xE3o \xE9 poss\xEDvel renomear o arquivo. Verifique se h\xE1 algu\xE9m "
                  "utilizando o sistema"});
  EXPECT_EQ(j.programFolder.Read("Torvaquelim.exe"), "the old program");
  EXPECT_TRUE(TableRows().empty());
}

// A run ended halfway left the program only as its backups: the newest goes
// back before anything else, and stays when this run's download fails too.
TEST_F(UpdateJob, ProgramLeftAsItsBackupIsPutBackFirst) {
  std::filesystem::remove(platform::JoinPath(ServerFolder(), "Torvaquelim.exe"));
  TJobFixture j;
  j.programFolder.Write("Torvaquelim_30122026_235959.exe", "an older backup");
  j.programFolder.Write("Torvaquelim_02012026_100000.exe", "older still, by its date");
  j.programFolder.Write("Torvaquelim_31122026_120000.exe", "the newest backup");
  j.programFolder.Write("Torvaquelim.exe.baixando", "half a download");
  j.Start();
  EXPECT_THROW(j.Click(), rtl::Exception);  // the listing is refused
  EXPECT_EQ(j.programFolder.Read("Torvaquelim.exe"), "the newest backup");
  EXPECT_EQ(j.programFolder.Read("Torvaquelim_30122026_235959.exe"), "an older backup");
  const Lines log = j.LogEvents();
  EXPECT_EQ(log.front(), "programa devolvido: Torvaquelim_31122026_120000.exe, deixado por uma atualiza\xC3\xA7\xC3\xA3o "
                         "interrompida, voltou a ser Torvaquelim.exe");
  EXPECT_TRUE(TableRows().empty());
}

// The FTP client reads an address text itself, each part in decimal, and
// connects where it reads (127.000.000.001 is 127.0.0.1, not an octal
// reading), the same address its certificate is matched against.
TEST_F(UpdateJob, FtpAddressIsConnectedAsWritten) {
  TJobFixture j;
  j.programFolder.Write("Torvaquelim.exe", "the old program");
  j.Start();
  j.reports.account.host = "127.000.000.001";
  j.Click();
  EXPECT_EQ(j.programFolder.Read("Torvaquelim.exe"), newProgram);
  EXPECT_EQ(TableRows(), (Lines{"1=A", "2=B"}));
}

#ifdef __linux__
// The new script cannot take the old one's place, nor can the old one be
// removed: the old one must not run again as if it were this update's.
TEST_F(UpdateJob, OldScriptThatCannotBeRemovedIsNotRun) {
  TJobFixture j;
  j.programFolder.Write("at.txt", testing_support::Insert(9, "old"));
  if (!testing_support::SetImmutable(j.programFolder.File("at.txt"), true))
    GTEST_SKIP() << "the file system keeps no immutable attribute here";
  struct Unlock {
    std::string path;
    ~Unlock() { testing_support::SetImmutable(path, false); }
  } unlock{j.programFolder.File("at.txt")};
  j.Start();
  j.Click();
  EXPECT_EQ(j.reports.Boxes(), (Lines{testing_support::kDownloadFailed, testing_support::kNotUpdated}));
  EXPECT_TRUE(TableRows().empty());
  const Lines log = j.LogEvents();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "script n\xC3\xA3o executado: at.txt antigo n\xC3\xA3o p\xC3\xB4" "de ser removido");
}
#endif

}  // namespace
