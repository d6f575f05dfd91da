// The run log's own rules: the line form, the size it keeps, the file kept
// open for the run, and a log that cannot be written. What a run records is checked by the console job tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#ifdef __linux__
#include <sys/stat.h>
#endif

#include "platform/Files.h"
#include "rtl/Encoding.h"
#include "tests/support/TempFolder.h"
#include "tests/updater/UpdaterTestSupport.h"
#include "updater/RunLog.h"

namespace {

using updater::TRunLog;
using updater_testing::At;

TEST(RunLog, OneUtf8LinePerEventWithTheLocalTime) {
  testing_support::TTempFolder folder;
  TRunLog log(folder.File("atualizador.log"), [] { return At(2026, 12, 12, 14, 3, 7); });
  log.ScriptLineFailed(12, 1146, "\r\n#42S02Table 'raduzu.x' doesn't exist", "SELECT '\xE9\r' FROM x" + std::string(300, ' '));
  log.ScriptFinished(20, 1);
  EXPECT_EQ(folder.Read("atualizador.log"),
            "2026-12-12 14:03:07 linha 12: erro 1146: #42S02Table 'raduzu.x' doesn't exist | SELECT '\xC3\xA9 ' FROM x" +
                std::string(200 - 18, ' ') +
                "\n"
                "2026-12-12 14:03:07 script: 20 linha(s) executada(s), 1 com falha\n");
}

// A file another program held: the path (UTF-8) stored as typed, never
// converted twice; the wait in seconds, and a failure with the system's text.
TEST(RunLog, HeldFileNamesThePathAndTheWait) {
  testing_support::TTempFolder folder;
  TRunLog log(folder.File("atualizador.log"), [] { return At(2026, 12, 12, 14, 3, 7); });
  const std::string path = "C:\\Usu\xC3\xA1rios\\Loja\\Torvaquelim.exe";
  log.FileHeld(path, 1530, 0);
  log.FileHeld(path, 10012, platform::kErrorSharingViolation);
  EXPECT_EQ(folder.Read("atualizador.log"),
            "2026-12-12 14:03:07 arquivo " + path + " em uso por outro programa: aguardou 1,5 s\n"
            "2026-12-12 14:03:07 arquivo " + path + " em uso por outro programa: " +
                rtl::Cp1252ToUtf8(platform::SystemErrorMessage(platform::kErrorSharingViolation)) +
                " (erro 32), tentado por 10,0 s\n");
}

// Past 2 MiB the log keeps its newest 1 MiB, from the start of a line; a run
// that began within them is kept whole.
TEST(RunLog, KeepsItsNewestMiBPast2MiB) {
  testing_support::TTempFolder folder;
  std::string old;
  for (int i = 0; old.size() < 2 * 1024 * 1024 - 100; ++i) old += "old line " + std::to_string(i) + "\n";
  folder.Write("atualizador.log", old);
  TRunLog log(folder.File("atualizador.log"), [] { return At(2026, 12, 12, 14, 3, 7); });
  log.MessageShown("first");  // still below the limit
  const std::string before = folder.Read("atualizador.log");
  ASSERT_EQ(before.size(), old.size() + 36);
  log.MessageShown(std::string(100, 'x'));  // past it
  const std::string after = folder.Read("atualizador.log");
  const std::string added = "2026-12-12 14:03:07 mensagem: " + std::string(100, 'x') + "\n";
  ASSERT_GT(after.size(), added.size());
  const std::string kept = after.substr(0, after.size() - added.size());
  EXPECT_EQ(after.substr(kept.size()), added);
  // The newest bytes of the old log, from the first line start within 1 MiB.
  EXPECT_LE(kept.size(), 1024u * 1024u);
  EXPECT_GT(kept.size(), 1024u * 1024u - 40u);
  EXPECT_EQ(before.substr(before.size() - kept.size()), kept);
  EXPECT_EQ(before[before.size() - kept.size() - 1], '\n');
}

// A run longer than what the log keeps keeps its own first lines, a line that
// counts those left out, and its newest lines; older runs give way. Before
// the run grew that long, the trim kept the run whole after older lines.
TEST(RunLog, ALongRunKeepsItsHeadAndCountsWhatWasLeftOut) {
  testing_support::TTempFolder folder;
  std::string old;
  for (int i = 0; old.size() < 1536 * 1024; ++i) old += "old line " + std::to_string(i) + "\n";
  folder.Write("atualizador.log", old);
  TRunLog log(folder.File("atualizador.log"), [] { return At(2026, 12, 12, 14, 3, 7); });
  const std::string stamp = "2026-12-12 14:03:07 ";
  auto lineOf = [&](int i) { return stamp + "mensagem: run line " + std::to_string(i) + "\n"; };
  log.RunStarted("1.2.3");
  int written = 0;
  // Past the first trim (which keeps the old lines before the run) and through several more.
  for (; written < 120000; ++written) log.MessageShown("run line " + std::to_string(written));
  const std::string after = folder.Read("atualizador.log");
  EXPECT_LE(after.size(), static_cast<std::size_t>(updater::kRunLogLimit));
  EXPECT_EQ(after.find("old line"), std::string::npos);

  const std::string first = stamp + "in\xC3\xAD" "cio da atualiza\xC3\xA7\xC3\xA3o, vers\xC3\xA3o 1.2.3\n";
  ASSERT_EQ(after.rfind(first, 0), 0u);
  // The head: the run's lines from its first one on, whole, up to kRunLogHeadKept bytes.
  std::size_t at = first.size();
  int headLines = 0;
  while (after.compare(at, lineOf(headLines).size(), lineOf(headLines)) == 0) at += lineOf(headLines++).size();
  EXPECT_LE(static_cast<std::int64_t>(at), updater::kRunLogHeadKept);
  EXPECT_GT(static_cast<std::int64_t>(at + lineOf(headLines).size()), updater::kRunLogHeadKept);
  // The count of what was left out, then the newest lines up to the last one.
  const std::size_t countEnd = after.find('\n', at);
  ASSERT_NE(countEnd, std::string::npos);
  const std::string countLine = after.substr(at, countEnd + 1 - at);
  const std::string tail = after.substr(countEnd + 1);
  const std::size_t tailLines = static_cast<std::size_t>(std::count(tail.begin(), tail.end(), '\n'));
  const int firstOfTail = written - static_cast<int>(tailLines);
  std::string expectedTail;
  for (int i = firstOfTail; i < written; ++i) expectedTail += lineOf(i);
  EXPECT_TRUE(tail == expectedTail) << tail.substr(0, 200);
  EXPECT_EQ(countLine, stamp + std::to_string(firstOfTail - headLines) + " linha(s) desta execu\xC3\xA7\xC3\xA3o omitida(s)\n");
  EXPECT_GT(after.size(), static_cast<std::size_t>(updater::kRunLogKept) - 200);
}

#ifdef __linux__
// The log is cut in its own file: in a folder that takes no new file it is
// still trimmed, and the lines after the trim are all there.
TEST(RunLog, TrimsInAFolderThatTakesNoNewFile) {
  testing_support::TTempFolder folder;
  std::string old;
  for (int i = 0; old.size() < 2 * 1024 * 1024 - 100; ++i) old += "old line " + std::to_string(i) + "\n";
  folder.Write("atualizador.log", old);
  struct stat before {};
  ASSERT_EQ(stat(folder.File("atualizador.log").c_str(), &before), 0);
  if (!testing_support::SetImmutable(folder.Path(), true)) GTEST_SKIP() << "the file system keeps no immutable attribute here";
  struct Unlock {
    const std::string& path;
    ~Unlock() { testing_support::SetImmutable(path, false); }
  } unlock{folder.Path()};
  ASSERT_FALSE(platform::FileExists(folder.File("probe")));
  {
    int error = 0;
    platform::TFile probe;
    ASSERT_FALSE(probe.Open(folder.File("probe"), platform::TFile::Mode::kCreate, error)) << "the folder takes files";
  }
  TRunLog log(folder.File("atualizador.log"), [] { return At(2026, 12, 12, 14, 3, 7); });
  for (int i = 0; i < 5; ++i) log.MessageShown("after " + std::to_string(i));
  const std::string after = folder.Read("atualizador.log");
  EXPECT_LE(after.size(), 1024u * 1024u + 200u);
  std::string added;
  for (int i = 0; i < 5; ++i) added += "2026-12-12 14:03:07 mensagem: after " + std::to_string(i) + "\n";
  ASSERT_GT(after.size(), added.size());
  EXPECT_EQ(after.substr(after.size() - added.size()), added);
  EXPECT_EQ(old.substr(old.size() - (after.size() - added.size())), after.substr(0, after.size() - added.size()));
  struct stat now {};
  ASSERT_EQ(stat(folder.File("atualizador.log").c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, before.st_ino);
}
#endif

// Where a script stopped when its session was lost, with which error, and
// which lines went to the server without an answer.
TEST(RunLog, AStoppedScriptNamesTheLinesWithoutAnAnswer) {
  const struct {
    int stopLine, lastSent;
    const char* expected;
  } cases[] = {
      {3, 600, "script interrompido na linha 3: erro 2013: Lost connection; resultado desconhecido das linhas 3 a 600, "
               "as seguintes não foram executadas | INSERT INTO t VALUES (3, 'é')"},
      {3, 3, "script interrompido na linha 3: erro 2013: Lost connection; resultado desconhecido da linha 3, as "
             "seguintes não foram executadas | INSERT INTO t VALUES (3, 'é')"},
      {3, 2, "script interrompido na linha 3: erro 2013: Lost connection; nenhuma linha executada a partir desta | "
             "INSERT INTO t VALUES (3, 'é')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    testing_support::TTempFolder folder;
    TRunLog log(folder.File("atualizador.log"), [] { return At(2026, 12, 12, 14, 3, 7); });
    log.ScriptStopped(c.stopLine, 2013, "Lost connection\r\n", c.lastSent, "INSERT INTO t VALUES (3, '\xE9')");
    EXPECT_EQ(folder.Read("atualizador.log"), std::string("2026-12-12 14:03:07 ") + c.expected + "\n");
  }
}

// The log is opened once for the run and each line reaches the file as it is
// written: a crash loses nothing, and lines do not each cost an open.
TEST(RunLog, OpenedOnceAndWrittenThroughForTheRun) {
  testing_support::TTempFolder folder;
  TRunLog log(folder.File("atualizador.log"), [] { return At(2026, 12, 12, 14, 3, 7); });
  const std::string one = "2026-12-12 14:03:07 mensagem: one\n";
  const std::string two = "2026-12-12 14:03:07 mensagem: two\n";
  log.MessageShown("one");
  EXPECT_EQ(folder.Read("atualizador.log"), one);
  const bool moved = platform::MoveFileNoReplace(folder.File("atualizador.log"), folder.File("moved.log"));
  log.MessageShown("two");
  if (moved) {
    // The log still holds the file it opened: the line follows the first one there.
    EXPECT_EQ(folder.Read("moved.log"), one + two);
    EXPECT_FALSE(platform::FileExists(folder.File("atualizador.log")));
  } else {
    // The system does not move a file held open (Windows): the log holds it.
    EXPECT_EQ(folder.Read("atualizador.log"), one + two);
  }
}

// A log that cannot be written changes nothing: no failure escapes.
TEST(RunLog, AnUnwritableLogIsSkipped) {
  testing_support::TTempFolder folder;
  std::filesystem::create_directory(folder.File("atualizador.log"));
  TRunLog log(folder.File("atualizador.log"), [] { return At(2026, 12, 12, 14, 3, 7); });
  EXPECT_NO_THROW(log.RunStarted("1.0.0"));
  TRunLog nowhere(folder.File("no such folder/atualizador.log"), [] { return At(2026, 12, 12, 14, 3, 7); });
  EXPECT_NO_THROW(nowhere.RunStarted("1.0.0"));
}

}  // namespace
