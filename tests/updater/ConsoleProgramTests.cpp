// The console program as a process: its line contract on standard output.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"

namespace {

using testing_support::OutputLines;
using testing_support::RunProcess;
using testing_support::TTempFolder;

// The program reads its settings from its own folder: each case runs a copy of
// it in a fresh folder.
std::string InstallProgram(const TTempFolder& folder) {
  const std::string copy = folder.File("atualizador");
  std::filesystem::copy_file(ATUALIZADOR_CONSOLE_PROGRAM, copy);
  return copy;
}

TEST(ConsoleProgram, StartClickCloseInAnEmptyFolder) {
  TTempFolder folder;
  const std::string program = InstallProgram(folder);
  auto result = RunProcess(program, {}, "click\nclose\n", 30000);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(OutputLines(result.output), (std::vector<std::string>{"ready", "ready"}));
  EXPECT_EQ(result.errors, "");
}

TEST(ConsoleProgram, EndOfInputClosesTheWindow) {
  TTempFolder folder;
  const std::string program = InstallProgram(folder);
  folder.Write("Torvaquelim.exe", "program");
  auto result = RunProcess(program, {}, "click\n", 30000);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(OutputLines(result.output), (std::vector<std::string>{"ready", "ready"}));
  // The click kept the program under its time-stamped backup name.
  int backups = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("Torvaquelim_", 0) == 0 && name.size() == std::string("Torvaquelim_ddmmyyyy_hhmmss.exe").size())
      ++backups;
  }
  EXPECT_EQ(backups, 1);
  EXPECT_FALSE(std::filesystem::exists(folder.File("Torvaquelim.exe")));
}

}  // namespace
