// The console program as a user runs it: a process in a program folder of its
// own, talking to a real MariaDB on port 3306 and a real FTP server on port 21.
// The test moves itself into a network namespace of its own first, so those
// fixed ports are free whatever else runs on the machine. Each case checks the
// lines of the console contract, the files left in the folder and the rows.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/PrivateNetwork.h"
#include "tests/support/Process.h"
#include "tests/support/Statements.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Insert;
using testing_support::OutputLines;
using testing_support::ReadWholeFile;
using testing_support::RunProcess;
using testing_support::TTempFolder;
using testing_support::WriteWholeFile;
using Lines = std::vector<std::string>;

const std::string kSupport = ATUALIZADOR_SOURCE_DIR "/tests/support";
const std::string kFallbackFolder = ATUALIZADOR_FALLBACK_DIR;

// The closing boxes as the console prints them, in UTF-8: literals, so that
// the conversion is checked too.
const std::string kUpdated = "msgbox\t64\tAtenção\tBanco atualizado com sucesso!!!";
const std::string kNotUpdated = "msgbox\t16\tAtenção\tBanco não atualizado";
const std::string kDownloadFailed = "msgbox\t48\tAtenção\tNão foi possível atualizar, por favor, tente mais tarde";
const std::string kConnectFailed =
    "msgbox\t48\tAtenção!\tErro ao conectar ao banco de dados! Entre em contato com o administrador do sistema!";

// The servers of the private network, for the whole program.
struct Servers {
  std::unique_ptr<TTempFolder> work;
  std::string socket;
  std::string ftpRoot;
  std::string behaviourFile;
  std::string failure;
};
Servers* servers = nullptr;

// Runs SQL as the administrator; the output's lines (tab-separated columns).
Lines Sql(const std::string& sql) {
  auto r = RunProcess("/usr/bin/mariadb", {"--no-defaults", "-S", servers->socket, "-uatualizador_admin", "-N",
                                           "-B", "-e", sql},
                      "", 30000);
  EXPECT_EQ(r.exitCode, 0) << sql << "\n" << r.errors;
  return OutputLines(r.output);
}

class JobEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    servers = new Servers;
    if (!testing_support::EnterPrivateNetwork(servers->failure)) return;
    servers->work = std::make_unique<TTempFolder>();
    auto r = RunProcess("/bin/bash", {kSupport + "/job-servers.sh", "start", servers->work->Path()}, "", 120000);
    if (r.exitCode != 0) {
      servers->failure = "job-servers.sh failed: " + r.errors + r.output;
      return;
    }
    servers->socket = ReadWholeFile(servers->work->Path() + "/state/mariadb/socket");
    while (!servers->socket.empty() && servers->socket.back() == '\n') servers->socket.pop_back();
    servers->ftpRoot = servers->work->Path() + "/ftp";
    servers->behaviourFile = servers->work->Path() + "/behaviour";
  }

  void TearDown() override {
    if (servers->work) RunProcess("/bin/bash", {kSupport + "/job-servers.sh", "stop", servers->work->Path()}, "", 60000);
    delete servers;
    servers = nullptr;
  }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new JobEnvironment);

std::string ServerFile(const std::string& name) { return servers->ftpRoot + "/public_html/sistema/" + name; }

// 100000 bytes of every value, as a program file would hold.
std::string ProgramBytes() {
  std::string bytes(100000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return bytes;
}

// The program folder of a shop whose user name has an accent, as in
// C:\Usuários\Loja: every path the program shows or records passes through it.
class TProgramFolder {
 public:
  TProgramFolder() : path_(root_.File("Usu\xC3\xA1rios Loja")) { fs::create_directory(path_); }
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const { WriteWholeFile(File(name), bytes); }
  std::string Read(const std::string& name) const { return ReadWholeFile(File(name)); }

 private:
  TTempFolder root_;
  std::string path_;
};

class ConsoleJob : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(servers->failure.empty()) << servers->failure;
    Sql("DROP DATABASE IF EXISTS raduzu; CREATE DATABASE raduzu;"
        "CREATE TABLE raduzu.t (id INT PRIMARY KEY, v VARCHAR(100));"
        "ALTER USER 'root'@'localhost' IDENTIFIED BY '4619027kt' ACCOUNT UNLOCK;"
        "ALTER USER 'root'@'127.0.0.1' IDENTIFIED BY '4619027kt' ACCOUNT UNLOCK");
    fs::remove_all(servers->ftpRoot + "/public_html/sistema");
    fs::create_directories(servers->ftpRoot + "/public_html/sistema");
    fs::remove(servers->behaviourFile);
    fs::remove_all(kFallbackFolder);
    program_ = folder_.File("atualizador");
    fs::copy_file(ATUALIZADOR_CONSOLE_PROGRAM, program_);
    folder_.Write("sys.txt", "localhost\r\n");
  }

  void TearDown() override { fs::remove_all(kFallbackFolder); }

  void Serve(const std::string& name, const std::string& bytes) { WriteWholeFile(ServerFile(name), bytes); }
  void Behave(const std::string& rules) { WriteWholeFile(servers->behaviourFile, rules); }
  // The update on the server, the new program and the script, over the old program.
  void ServeTheUpdate() {
    Serve("Torvaquelim.exe", newProgram_);
    Serve("at.txt", script_);
    folder_.Write("Torvaquelim.exe", "the old program");
  }

  // Runs the program with `input`; its output lines.
  Lines Run(const std::string& input) {
    auto r = RunProcess(program_, {}, input, 60000);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    return OutputLines(r.output);
  }

  // The script's captions come by time: the first and the last of a step are
  // kept, those between dropped.
  static Lines WithoutTimedProgress(const Lines& lines) {
    auto progress = [&](std::size_t i) { return lines[i].starts_with("caption\tATUALIZANDO BANCO"); };
    Lines kept;
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (!(i > 0 && i + 1 < lines.size() && progress(i - 1) && progress(i) && progress(i + 1)))
        kept.push_back(lines[i]);
    return kept;
  }

  static Lines Boxes(const Lines& lines) {
    Lines boxes;
    for (const auto& l : lines)
      if (l.rfind("msgbox\t", 0) == 0) boxes.push_back(l);
    return boxes;
  }

  // The files of the program folder, the program, the settings, the run log
  // and the state the program keeps between runs left out.
  Lines Files() {
    Lines names;
    for (const auto& entry : fs::directory_iterator(folder_.Path())) {
      std::string name = entry.path().filename().string();
      if (name != "atualizador" && name != "sys.txt" && name != "banco.txt" && name != "atualizador.log" &&
          name != "atualizador.tls" && name != "atualizador.versao")
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string Backup() {
    for (const auto& name : Files())
      if (std::regex_match(name, std::regex("Torvaquelim_[0-3][0-9][01][0-9]20[0-9][0-9]_[0-2][0-9][0-5][0-9][0-5][0-9]\\.exe")))
        return name;
    return "";
  }

  static Lines Rows() { return Sql("SELECT id, v FROM raduzu.t ORDER BY id"); }

  // What a job that went well leaves: the old program kept under its backup
  // name, the served program and script in place, the script's rows.
  void ExpectUpdated() {
    const std::string backup = Backup();
    ASSERT_FALSE(backup.empty());
    EXPECT_EQ(Files(), (Lines{"Torvaquelim.exe", backup, "at.txt"}));
    EXPECT_EQ(folder_.Read(backup), "the old program");
    EXPECT_EQ(folder_.Read("Torvaquelim.exe"), newProgram_);
    EXPECT_EQ(folder_.Read("at.txt"), script_);
    EXPECT_EQ(Rows(), (Lines{"1\tA", "2\tB"}));
  }

  TProgramFolder folder_;
  std::string program_;
  const std::string newProgram_ = ProgramBytes();
  const std::string script_ = Insert(1, "A") + "\r\n" + Insert(2, "B") + "\r\n";
};

TEST_F(ConsoleJob, WholeJob) {
  ServeTheUpdate();
  const Lines lines = Run("click\nclose\n");
  const Lines expected = {
      "ready",
      "caption\tBAIXANDO  0 KB de 0KB",
      "caption\tATUALIZADOR DO SISTEMA",
      "list-clear",
      "list\tTorvaquelim.exe",
      "gauge\t32%",
      "caption\tBAIXANDO  32 KB de 97KB",
      "gauge\t65%",
      "caption\tBAIXANDO  64 KB de 97KB",
      "gauge\t98%",
      "caption\tBAIXANDO  96 KB de 97KB",
      "gauge\t100%",
      "caption\tBAIXANDO  97 KB de 97KB",
      "caption\tATUALIZADOR DO SISTEMA",
      "label\tLista dos arquivos ",
      "list-clear",
      "gauge\t0%",
      "caption\tBAIXANDO  0 KB de 97KB",
      "caption\tATUALIZADOR DO SISTEMA",
      "list-clear",
      "list\tat.txt",
      "gauge\t100%",
      "gauge\t1%",
      "gauge\t100%",
      "caption\tBAIXANDO  0 KB de 0KB",
      "caption\tATUALIZADOR DO SISTEMA",
      "list-clear",
      "caption\tATUALIZANDO BANCO  0 de 2 linhas",
      "caption\tATUALIZANDO BANCO  2 de 2 linhas",
      "caption\tATUALIZADOR DO SISTEMA",
      kUpdated,
      "ready",
  };
  EXPECT_EQ(WithoutTimedProgress(lines), expected);
  ExpectUpdated();
}

// A script that takes a while shows how far it has got: the caption counts the
// lines answered, by time, up to all of them, then gives the title back.
TEST_F(ConsoleJob, ScriptProgressInTheCaption) {
  constexpr int kLines = 60;
  std::string script;
  for (int i = 0; i < kLines; ++i) script += "DO SLEEP(0.01)\r\n";
  Serve("Torvaquelim.exe", newProgram_);
  Serve("at.txt", script);
  const Lines lines = Run("click\n");

  const std::string prefix = "caption\tATUALIZANDO BANCO  ";
  const std::string suffix = " de " + std::to_string(kLines) + " linhas";
  std::vector<int> answered;
  std::size_t last = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with(prefix)) continue;
    ASSERT_TRUE(lines[i].ends_with(suffix)) << lines[i];
    answered.push_back(std::stoi(lines[i].substr(prefix.size())));
    last = i;
  }
  // 60 statements of 10 ms: some 600 ms, a caption at most every 100 ms.
  ASSERT_GE(answered.size(), 3u) << testing::PrintToString(lines);
  // By time, not by line.
  EXPECT_LT(answered.size(), static_cast<std::size_t>(kLines / 2)) << testing::PrintToString(lines);
  EXPECT_EQ(answered.front(), 0);
  EXPECT_EQ(answered.back(), kLines);
  EXPECT_TRUE(std::is_sorted(answered.begin(), answered.end()) &&
              std::adjacent_find(answered.begin(), answered.end()) == answered.end())
      << testing::PrintToString(answered);
  ASSERT_LT(last + 2, lines.size());
  EXPECT_EQ(lines[last + 1], "caption\tATUALIZADOR DO SISTEMA");
  EXPECT_EQ(lines[last + 2], kUpdated);
}

TEST_F(ConsoleJob, NoSettingsFileAnywhereMeansNoDatabase) {
  fs::remove(folder_.File("sys.txt"));
  folder_.Write("banco.txt", "raduzu");
  Serve("Torvaquelim.exe", newProgram_);
  Serve("at.txt", script_);
  const Lines lines = Run("click\n");
  EXPECT_EQ(lines.front(), "ready");
  // Silent at start-up; the script step says the database was not updated.
  EXPECT_EQ(Boxes(lines), Lines{kNotUpdated});
  EXPECT_EQ(folder_.Read("Torvaquelim.exe"), newProgram_);
  EXPECT_EQ(Rows(), Lines{});
}

TEST_F(ConsoleJob, SettingsFileInTheFallbackFolder) {
  fs::remove(folder_.File("sys.txt"));
  fs::create_directories(kFallbackFolder);
  WriteWholeFile(kFallbackFolder + "/sys.txt", "127.0.0.1\n");
  Serve("Torvaquelim.exe", newProgram_);
  Serve("at.txt", script_);
  EXPECT_EQ(Boxes(Run("click\n")), Lines{kUpdated});
  EXPECT_EQ(Rows(), (Lines{"1\tA", "2\tB"}));
}

TEST_F(ConsoleJob, AllPasswordsRefused) {
  Sql("ALTER USER 'root'@'localhost' IDENTIFIED BY 'another';"
      "ALTER USER 'root'@'127.0.0.1' IDENTIFIED BY 'another'");
  Serve("Torvaquelim.exe", newProgram_);
  Serve("at.txt", script_);
  const Lines lines = Run("click\n");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], kConnectFailed);  // before the window is ready
  EXPECT_EQ(lines[1], "ready");
  EXPECT_EQ(Boxes(lines), (Lines{kConnectFailed, kNotUpdated}));
  EXPECT_EQ(Rows(), Lines{});
}

TEST_F(ConsoleJob, ServerThatRefusesSizeStillUpdates) {
  Behave("refuse-size\n");
  Serve("Torvaquelim.exe", newProgram_);
  Serve("at.txt", script_);
  const Lines lines = Run("click\nclick\n");
  // Both runs download both files; the second run's listing works too.
  EXPECT_EQ(Boxes(lines), (Lines{kUpdated, kUpdated}));
  EXPECT_EQ(folder_.Read("Torvaquelim.exe"), newProgram_);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "caption\tBAIXANDO  97 KB de 0KB"), lines.end());
}

// A program download that fails gives the old program back under its name:
// the FTP login refused or the executable missing end the command in the
// standard error box; a cut executable is reported and the script still runs.
struct ProgramBackCase {
  const char* name;
  const char* behaviour;  // the FTP server's rules, "" for none
  bool serveProgram;
  Lines boxes;  // empty: one box, the standard error box with any text
  Lines files;
  Lines rows;
};

const ProgramBackCase kProgramBackCases[] = {
    {"FtpLoginRefused", "refuse-login\n", true, {"msgbox\t16\tATUALIZADOR DO SISTEMA\tConnection Closed Gracefully."},
     {"Torvaquelim.exe"}, {}},
    {"ExecutableMissingOnTheServer", "", false, {}, {"Torvaquelim.exe"}, {}},
    {"ExecutableCut", "cut Torvaquelim.exe 50000\n", true, {kDownloadFailed, kUpdated}, {"Torvaquelim.exe", "at.txt"},
     {"1\tA", "2\tB"}},
};

void PrintTo(const ProgramBackCase& c, std::ostream* os) { *os << c.name; }

class ConsoleJobProgramBack : public ConsoleJob, public ::testing::WithParamInterface<ProgramBackCase> {};

TEST_P(ConsoleJobProgramBack, GivesTheProgramBack) {
  const ProgramBackCase& c = GetParam();
  if (*c.behaviour != '\0') Behave(c.behaviour);
  if (c.serveProgram) Serve("Torvaquelim.exe", newProgram_);
  Serve("at.txt", script_);
  folder_.Write("Torvaquelim.exe", "the old program");
  const Lines boxes = Boxes(Run("click\n"));
  if (c.boxes.empty()) {
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("msgbox\t16\tATUALIZADOR DO SISTEMA\t", 0), 0u) << boxes[0];
  } else {
    EXPECT_EQ(boxes, c.boxes);
  }
  EXPECT_EQ(Files(), c.files);
  EXPECT_EQ(folder_.Read("Torvaquelim.exe"), "the old program");
  EXPECT_EQ(Rows(), c.rows);
}

INSTANTIATE_TEST_SUITE_P(Failures, ConsoleJobProgramBack, ::testing::ValuesIn(kProgramBackCases),
                         [](const ::testing::TestParamInfo<ProgramBackCase>& c) { return c.param.name; });

// A transfer cut once by the real server is resumed on a new connection with
// REST, and the file arrives whole.
TEST_F(ConsoleJob, CutTransferIsResumed) {
  Behave("cut-once Torvaquelim.exe 50000\n");
  ServeTheUpdate();
  const Lines lines = Run("click\n");
  EXPECT_EQ(Boxes(lines), Lines{kUpdated});
  EXPECT_TRUE(folder_.Read("Torvaquelim.exe") == newProgram_);
  // The first attempt up to the cut at 50000 bytes (48 KB), then the second
  // one goes on from there: 50000 + 32768 bytes, and the rest.
  Lines captions;
  for (auto l = std::find(lines.begin(), lines.end(), "list\tTorvaquelim.exe"); l != lines.end() && *l != "label\tLista dos arquivos "; ++l)
    if (l->rfind("caption\tBAIXANDO", 0) == 0) captions.push_back(*l);
  EXPECT_EQ(captions, (Lines{"caption\tBAIXANDO  32 KB de 97KB", "caption\tBAIXANDO  48 KB de 97KB",
                             "caption\tBAIXANDO  80 KB de 97KB", "caption\tBAIXANDO  97 KB de 97KB"}));
  EXPECT_EQ(Rows(), (Lines{"1\tA", "2\tB"}));
}

// A script whose download is cut on every attempt is not applied, and neither
// is the one an earlier update left: that one is removed, and no statement of
// either reaches the database.
struct ScriptCutCase {
  const char* name;
  const char* rowsBefore;  // an INSERT into raduzu.t before the run, "" for none
  std::string script;      // "" for the usual one
  std::size_t cutAt;
  std::string oldScript;
  Lines rows;
};

const std::string kCutStatements = Insert(3, "C") + "\r\nDELETE FROM t WHERE id = 3\r\n";

const ScriptCutCase kScriptCutCases[] = {
    // The cut falls in the middle of the DELETE.
    {"InTheMiddleOfAStatement", "INSERT INTO raduzu.t VALUES (1, 'kept'), (2, 'kept')", kCutStatements,
     Insert(3, "C").size() + 2 + std::string("DELETE FROM t").size(), Insert(4, "old script") + "\n",
     {"1\tkept", "2\tkept"}},
    {"EarlyOldScriptRemoved", "", "", 10, Insert(9, "old script") + "\r\n", {}},
};

void PrintTo(const ScriptCutCase& c, std::ostream* os) { *os << c.name; }

class ConsoleJobScriptCut : public ConsoleJob, public ::testing::WithParamInterface<ScriptCutCase> {};

TEST_P(ConsoleJobScriptCut, IsNotApplied) {
  const ScriptCutCase& c = GetParam();
  if (*c.rowsBefore != '\0') Sql(c.rowsBefore);
  Behave("cut at.txt " + std::to_string(c.cutAt) + "\n");
  Serve("Torvaquelim.exe", newProgram_);
  Serve("at.txt", c.script.empty() ? script_ : c.script);
  folder_.Write("at.txt", c.oldScript);
  const Lines lines = Run("click\n");
  EXPECT_EQ(Boxes(lines), (Lines{kDownloadFailed, kNotUpdated}));
  EXPECT_EQ(Files(), Lines{"Torvaquelim.exe"});
  EXPECT_EQ(Rows(), c.rows);
}

INSTANTIATE_TEST_SUITE_P(Cuts, ConsoleJobScriptCut, ::testing::ValuesIn(kScriptCutCases),
                         [](const ::testing::TestParamInfo<ScriptCutCase>& c) { return c.param.name; });

// The backup cannot take the program's name back: the user is told which file
// holds the program.
TEST_F(ConsoleJob, BackupThatCannotGoBackIsReported) {
  Behave("cut Torvaquelim.exe 50000\n");
  ServeTheUpdate();
  // The program's name is taken while its download fails on every attempt
  // (which takes the two pauses between them).
  const std::string managed = folder_.File("Torvaquelim.exe");
  std::thread blocker([&] {
    for (int i = 0; i < 500 && fs::exists(managed); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fs::create_directory(managed);
  });
  const Lines lines = Run("click\n");
  blocker.join();
  const Lines boxes = Boxes(lines);
  ASSERT_EQ(boxes.size(), 3u);
  const std::string backup = Backup();
  ASSERT_FALSE(backup.empty());
  EXPECT_EQ(boxes[0], kDownloadFailed);
  EXPECT_EQ(boxes[1], "msgbox\t48\tAtenção\tNão foi possível devolver o programa ao seu "
                      "nome. O programa está no arquivo " + folder_.File(backup) +
                      ": renomeie este arquivo para Torvaquelim.exe");
  EXPECT_EQ(boxes[2], kUpdated);
  EXPECT_EQ(folder_.Read(backup), "the old program");
  // The log records the box as shown: the path converted once.
  EXPECT_NE(folder_.Read("atualizador.log").find("mensagem: " + boxes[1].substr(boxes[1].rfind('\t') + 1)),
            std::string::npos);
}

// The run log after a run with one failing script line: the start, the
// login and its connection's security, both downloads, the failed line with the server's error, the counts
// and the closing message; a second run appends.
// An update killed in the middle of the download (Task Manager, a power cut)
// leaves the program only as its backup; the next run puts it back before
// anything else, so that a failing download then still leaves the program.
TEST_F(ConsoleJob, KilledUpdateLeavesTheProgramToTheNextRun) {
  ServeTheUpdate();
  Behave("slow Torvaquelim.exe\n");
  // About 5 s of download: killed (SIGKILL) at 2 s, inside it.
  const auto killed = RunProcess(program_, {}, "click\n", 2000);
  ASSERT_TRUE(killed.timedOut);
  ASSERT_FALSE(fs::exists(folder_.File("Torvaquelim.exe")));
  const std::string backup = Backup();
  ASSERT_FALSE(backup.empty());

  Behave("refuse-login\n");
  const Lines lines = Run("click\n");
  EXPECT_EQ(folder_.Read("Torvaquelim.exe"), "the old program");
  EXPECT_FALSE(fs::exists(folder_.File(backup)));
  const std::string log = folder_.Read("atualizador.log");
  EXPECT_NE(log.find("programa devolvido: " + backup +
                     ", deixado por uma atualiza\xC3\xA7\xC3\xA3o interrompida, voltou a ser Torvaquelim.exe"),
            std::string::npos)
      << log;
  EXPECT_TRUE(Rows().empty());
}

// The program built with the vendor's key: a release published with the
// vendor's script is installed and run; a program changed after its release
// was published is refused, and the old one stays.
TEST_F(ConsoleJob, ProgramBuiltWithAKeyTakesOnlySignedFiles) {
  fs::remove(program_);
  fs::copy_file(ATUALIZADOR_SIGNED_CONSOLE_PROGRAM, program_);
  ServeTheUpdate();
  const auto publish = [this](const std::string& release) {
    const auto r = RunProcess(ATUALIZADOR_SOURCE_DIR "/scripts/publish-update.sh",
                              {ATUALIZADOR_TEST_UPDATE_KEYS "/vendor.key", release, ServerFile("Torvaquelim.exe"),
                               ServerFile("at.txt")},
                              "", 60000);
    ASSERT_EQ(r.exitCode, 0) << r.errors;
  };
  publish("1");
  Lines boxes = Boxes(Run("click\nclose\n"));
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back(), kUpdated);
  EXPECT_EQ(folder_.Read("Torvaquelim.exe"), newProgram_);

  // The next run, perhaps in the same second, must not meet this run's backup.
  for (const auto& entry : fs::directory_iterator(folder_.Path()))
    if (entry.path().filename().string().rfind("Torvaquelim_", 0) == 0) fs::remove(entry.path());
  folder_.Write("Torvaquelim.exe", "the old program");
  std::string changed = newProgram_;
  changed[10] = static_cast<char>(changed[10] ^ 1);
  publish("2");
  Serve("Torvaquelim.exe", changed);
  boxes = Boxes(Run("click\nclose\n"));
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back(),
            "msgbox\t16\tATUALIZADOR DO SISTEMA\tA atualiza\xC3\xA7\xC3\xA3o foi recusada: arquivo Torvaquelim.exe "
            "n\xC3\xA3o confere com a descri\xC3\xA7\xC3\xA3o.");
  EXPECT_EQ(folder_.Read("Torvaquelim.exe"), "the old program");
  EXPECT_EQ(folder_.Read("atualizador.versao"), "release 1\r\n");
}

TEST_F(ConsoleJob, RunLog) {
  Serve("Torvaquelim.exe", newProgram_);
  const std::string script = Insert(1, "A") + "\r\n" + Insert(1, "duplicada \xE9") + "\r\n" + Insert(2, "B") + "\r\n";
  Serve("at.txt", script);
  Run("click\n");
  const Lines log = OutputLines(folder_.Read("atualizador.log"));
  std::vector<std::string> events;
  for (const std::string& line : log) {
    ASSERT_TRUE(std::regex_match(line, std::regex("20[0-9][0-9]-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9] .*")))
        << line;
    events.push_back(std::regex_replace(line.substr(20), std::regex("[0-9]+\\.[0-9]{3} s$"), "T s"));
  }
  const Lines expected = {
      "início da atualização, versão 1.0.0",
      "banco de dados: servidor localhost, base raduzu, conectado com senha 2",
      "conexão com o banco de dados: sem criptografia (o servidor não oferece TLS)",
      "assinaturas: programa sem chave embutida, arquivos baixados não verificados",
      // pyftpdlib offers no TLS: the program asked for it and went on in clear.
      "conexão FTP controle: sem criptografia (AUTH TLS: 500 Command \"AUTH\" not understood.)",
      "assinatura Authenticode de Torvaquelim.exe: nenhum programa instalado, o editor do novo não é comparado",
      "download: Torvaquelim.exe, 100000 bytes, 1 tentativa(s), concluído, T s",
      "conexão FTP controle: sem criptografia (AUTH TLS: 500 Command \"AUTH\" not understood.)",
      "download: at.txt, " + std::to_string(script.size()) + " bytes, 1 tentativa(s), concluído, T s",
      "linha 2: erro 1062: #23000Duplicate entry '1' for key 'PRIMARY' | INSERT INTO t VALUES (1, 'duplicada é')",
      "script: 3 linha(s) executada(s), 1 com falha",
      "mensagem: Banco atualizado com sucesso!!!",
  };
  EXPECT_EQ(events, expected);
  Run("close\n");
  EXPECT_EQ(OutputLines(folder_.Read("atualizador.log")).size(), log.size() + 3);
}

TEST_F(ConsoleJob, ScriptFiles) {
  struct Case {
    const char* what;
    std::string script;
    Lines rows;
  } cases[] = {
      {"with a final break", Insert(1, "A") + "\r\n" + Insert(2, "B") + "\r\n" + Insert(3, "C") + "\r\n",
       {"1\tA", "2\tB", "3\tC"}},
      {"without a final break", Insert(1, "A") + "\n" + Insert(2, "B") + "\n" + Insert(3, "C"),
       {"1\tA", "2\tB", "3\tC"}},
      {"CR-only separators: one statement", "INSERT INTO t VALUES (1, 'A')\r, (2, 'B')\r", {"1\tA", "2\tB"}},
      {"a trailing empty line", Insert(1, "A") + "\r\n\r\n", {"1\tA"}},
      {"failing lines are skipped", "NOT SQL AT ALL\n" + Insert(1, "A") + "\n" + Insert(1, "twice") + "\n" +
                                        Insert(2, "B") + "\n",
       {"1\tA", "2\tB"}},
  };
  Serve("Torvaquelim.exe", newProgram_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sql("DELETE FROM raduzu.t");
    Serve("at.txt", c.script);
    EXPECT_EQ(Boxes(Run("click\n")), Lines{kUpdated});
    EXPECT_EQ(Rows(), c.rows);
    for (const auto& name : Files())
      if (name.rfind("Torvaquelim_", 0) == 0) fs::remove(folder_.File(name));
  }
}

// The connection goes away in the middle of the script and the server will not
// take the program back: the lines after it never ran, and the user is told so.
TEST_F(ConsoleJob, DatabaseLostInTheMiddleOfTheScript) {
  Serve("Torvaquelim.exe", newProgram_);
  Serve("at.txt", Insert(1, "A") + "\r\n" +
                      "ALTER USER 'root'@'localhost' ACCOUNT LOCK\r\n"
                      "ALTER USER 'root'@'127.0.0.1' ACCOUNT LOCK\r\n"
                      "KILL CONNECTION_ID()\r\n" +
                      Insert(2, "B") + "\r\n" + Insert(3, "C") + "\r\n");
  const Lines lines = Run("click\n");
  EXPECT_EQ(Boxes(lines), Lines{kNotUpdated});
  EXPECT_EQ(Rows(), Lines{"1\tA"});
}

// The whole job against each real FTP server a shop's host may run. Pure-FTPd
// will not list a single file: the program finds it in the folder's listing.
class ConsoleJobOnServer : public ConsoleJob, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    ConsoleJob::SetUp();
    if (!HasFatalFailure()) UseFtpServer(GetParam());
  }
  void TearDown() override {
    UseFtpServer("pyftpdlib");
    ConsoleJob::TearDown();
  }

  static void UseFtpServer(const std::string& kind, const std::string& port = "21") {
    auto r = RunProcess("/bin/bash", {kSupport + "/job-servers.sh", "ftp", servers->work->Path(), kind, port}, "",
                        120000);
    ASSERT_EQ(r.exitCode, 0) << kind << ": " << r.errors << r.output;
  }
};

TEST_P(ConsoleJobOnServer, WholeJob) {
  ServeTheUpdate();
  const Lines lines = Run("click\nclose\n");
  Lines listed;
  for (const auto& l : lines)
    if (l.rfind("list\t", 0) == 0) listed.push_back(l);
  EXPECT_EQ(listed, (Lines{"list\tTorvaquelim.exe", "list\tat.txt"}));
  EXPECT_EQ(Boxes(lines), Lines{kUpdated});
  ExpectUpdated();
}

// A line that breaks, between the program and each real FTP server: the server
// on port 2121, and on port 21 tests/support/cutting_proxy.py, which relays the
// control and data connections and cuts each of the first two data connections
// that carry more than 30000 bytes after 30000 bytes. Those are the first two
// RETRs of Torvaquelim.exe (100000 bytes); the listings and the script pass
// whole.
class ConsoleJobResumedOnServer : public ConsoleJobOnServer {
 protected:
  void SetUp() override {
    ConsoleJob::SetUp();
    if (HasFatalFailure()) return;
    UseFtpServer(GetParam(), "2121");
    if (HasFatalFailure()) return;
    auto r = RunProcess("/bin/bash",
                        {"-c", "/usr/bin/python3 \"$1\" 2121 \"$2\" 30000 2 120 21 </dev/null >/dev/null 2>&1 &",
                         "bash", kSupport + "/cutting_proxy.py", proxyState_.File("proxy")},
                        "", 10000);
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    for (int i = 0; i < 100 && proxyState_.Read("proxy").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::istringstream started(proxyState_.Read("proxy"));
    ASSERT_TRUE(started >> proxyPid_) << "the proxy did not start";
  }
  void TearDown() override {
    if (proxyPid_ > 0) kill(proxyPid_, SIGTERM);
    ConsoleJobOnServer::TearDown();
  }

  // The REST and RETR commands the proxy relayed, in order.
  Lines Transfers() {
    std::istringstream seen(proxyState_.Read("proxy.commands"));
    Lines commands;
    for (std::string line; std::getline(seen, line);)
      if (line.rfind("REST", 0) == 0 || line.rfind("RETR", 0) == 0) commands.push_back(line);
    return commands;
  }

  TTempFolder proxyState_;
  int proxyPid_ = 0;
};

TEST_P(ConsoleJobResumedOnServer, WholeJob) {
  ServeTheUpdate();
  const Lines lines = Run("click\nclose\n");
  EXPECT_EQ(Boxes(lines), Lines{kUpdated});
  ExpectUpdated();
  EXPECT_EQ(Transfers(), (Lines{"RETR Torvaquelim.exe", "REST 30000", "RETR Torvaquelim.exe", "REST 60000",
                                "RETR Torvaquelim.exe", "RETR at.txt"}));
  const std::string log = folder_.Read("atualizador.log");
  EXPECT_NE(log.find("download: Torvaquelim.exe, 100000 bytes, 3 tentativa(s), concluído"), std::string::npos) << log;
}

// The whole job against servers that require TLS (vsftpd also requiring each
// data connection to resume the control connection's session, Pure-FTPd -Y 3)
// with a certificate of a test CA the system trusts meanwhile: the program as
// built (TLS whenever offered) encrypts every connection and says so.
class ConsoleJobOnTlsServer : public ConsoleJobOnServer {
 protected:
  void SetUp() override {
    ConsoleJob::SetUp();
    if (HasFatalFailure()) return;
    Certificates("make");
    Certificates("trust");
    auto r = RunProcess("/bin/bash",
                        {"-c", "ATUALIZADOR_FTP_TLS_CERT=\"$1\" \"$2\" ftp \"$3\" \"$4\"", "bash",
                         certificates_.File("server"), kSupport + "/job-servers.sh", servers->work->Path(), GetParam()},
                        "", 120000);
    ASSERT_EQ(r.exitCode, 0) << r.errors << r.output;
  }
  void TearDown() override {
    Certificates("untrust");
    ConsoleJobOnServer::TearDown();
  }
  void Certificates(const std::string& action) {
    auto r = RunProcess("/bin/bash", {kSupport + "/test-certificates.sh", action, certificates_.Path()}, "", 60000);
    EXPECT_EQ(r.exitCode, 0) << action << ": " << r.errors;
  }

  TTempFolder certificates_;
};

TEST_P(ConsoleJobOnTlsServer, WholeJob) {
  ServeTheUpdate();
  const Lines lines = Run("click\nclose\n");
  EXPECT_EQ(Boxes(lines), Lines{kUpdated});
  ExpectUpdated();
  const std::string log = folder_.Read("atualizador.log");
  EXPECT_NE(log.find("conexão FTP controle: criptografada, TLS 1.3, certificado verificado"), std::string::npos) << log;
  EXPECT_NE(log.find("conexão FTP dados: criptografada, TLS 1.3, certificado verificado"), std::string::npos) << log;
  EXPECT_EQ(log.find("conexão FTP controle: sem criptografia"), std::string::npos) << log;
  EXPECT_EQ(log.find("conexão FTP dados: sem criptografia"), std::string::npos) << log;
}

const char* const kFtpServers[] = {"pyftpdlib", "vsftpd", "pure-ftpd", "proftpd"};
const auto kServerName = [](const ::testing::TestParamInfo<const char*>& server) {
  std::string name = server.param;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
};

INSTANTIATE_TEST_SUITE_P(RealServers, ConsoleJobOnServer,
                         ::testing::ValuesIn(kFtpServers), kServerName);
INSTANTIATE_TEST_SUITE_P(RealServers, ConsoleJobResumedOnServer,
                         ::testing::ValuesIn(kFtpServers), kServerName);
INSTANTIATE_TEST_SUITE_P(TlsServers, ConsoleJobOnTlsServer, ::testing::Values("vsftpd", "pure-ftpd"), kServerName);

}  // namespace

namespace {

// Runs the program, and the shell command `meanwhile` after its start-up (the
// first "ready") and before the click: the hours between the two, in short.
Lines RunWithPause(const std::string& program, const std::string& meanwhile) {
  const std::string script =
      "coproc P { \"$1\"; }\n"
      "pid=$P_PID\n"
      "exec 3<&\"${P[0]}\" 4>&\"${P[1]}\"\n"
      "IFS= read -r line <&3 && printf '%s\\n' \"$line\"\n"
      "eval \"$2\" >&2 || exit 90\n"
      "printf 'click\\nclose\\n' >&4\n"
      "exec 4>&-\n"
      "cat <&3\n"
      "wait \"$pid\"\n";
  auto r = RunProcess("/bin/bash", {"-c", script, "bash", program, meanwhile}, "", 120000);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.errors;
  return OutputLines(r.output);
}

// Shell text: the administrator's client, and the program's sessions (root's).
std::string AdminClient() { return "mariadb --no-defaults -S '" + servers->socket + "' -uatualizador_admin -N -B"; }
std::string KillProgramSessions() {
  return AdminClient() +
         " -e \"SELECT CONCAT('KILL ', ID, ';') FROM information_schema.PROCESSLIST WHERE USER = 'root'\" | " +
         AdminClient();
}
// Lets the program's idle session run into the server's idle limit (one second
// for the sessions opened meanwhile), waits until the server has dropped it,
// then gives the limit back.
std::string ExpireProgramSessions() {
  return "for _ in $(seq 150); do [ \"$(" + AdminClient() +
         " -e \"SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = 'root'\")\" = 0 ] && break; "
         "sleep 0.2; done; " +
         AdminClient() + " -e 'SET GLOBAL wait_timeout = 28800'";
}

}  // namespace

// The session start-up opened is gone by the time of the click: the script
// runs on a new login, or, when no known password is accepted any more, the
// run ends with "Banco não atualizado" (and no start-up message).
class ConsoleSessionLoss : public ConsoleJob {
 protected:
  // Runs the whole job with `meanwhile` between start-up and the click.
  void Check(const std::string& meanwhile, const Lines& boxes, const Lines& rows) {
    Serve("Torvaquelim.exe", newProgram_);
    Serve("at.txt", script_);
    const Lines lines = RunWithPause(program_, meanwhile);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "ready");
    EXPECT_EQ(Boxes(lines), boxes);
    EXPECT_EQ(Rows(), rows);
  }
  void TearDown() override {
    Sql("SET GLOBAL wait_timeout = 28800");
    ConsoleJob::TearDown();
  }
};

TEST_F(ConsoleSessionLoss, KilledSessionIsRenewed) {
  Check(KillProgramSessions(), {kUpdated}, {"1\tA", "2\tB"});
}

TEST_F(ConsoleSessionLoss, SessionPastTheIdleLimitIsRenewed) {
  Sql("SET GLOBAL wait_timeout = 1");
  Check(ExpireProgramSessions(), {kUpdated}, {"1\tA", "2\tB"});
}

TEST_F(ConsoleSessionLoss, NoKnownPasswordLeftMeansNotUpdated) {
  Check(AdminClient() +
            " -e \"ALTER USER 'root'@'localhost' IDENTIFIED BY 'not known';"
            " ALTER USER 'root'@'127.0.0.1' IDENTIFIED BY 'not known'\" && " + KillProgramSessions(),
        {kNotUpdated}, {});
}

// A server that takes caching_sha2_password only: the scripted front of
// tests/support/sha2_server.py on 127.0.0.2:3306 does full authentication with
// the program, then logs in to the real MariaDB with the password the program
// sealed and relays the session. The stored password is refused there, the
// second one of the sequence is taken.
TEST_F(ConsoleJob, LoginThroughCachingSha2Password) {
  const std::string state = servers->work->Path() + "/front";
  auto r = RunProcess("/bin/bash",
                      {kSupport + "/sha2-server.sh", "start", state, "--listen", "127.0.0.2", "--port", "3306",
                       "--relay", "127.0.0.1:3306"},
                      "", 60000);
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  folder_.Write("sys.txt", "127.0.0.2\r\n");
  Serve("Torvaquelim.exe", newProgram_);
  Serve("at.txt", script_);
  const Lines boxes = Boxes(Run("click\n"));
  RunProcess("/bin/bash", {kSupport + "/sha2-server.sh", "stop", state}, "", 60000);
  EXPECT_EQ(boxes, Lines{kUpdated});
  EXPECT_EQ(Rows(), (Lines{"1\tA", "2\tB"}));
  Lines logins;
  for (const auto& line : OutputLines(ReadWholeFile(state + "/sha2/server.log")))
    if (line.rfind("relay ", 0) == 0) logins.push_back(line);
  ASSERT_GE(logins.size(), 2u);
  EXPECT_EQ(logins[0], "relay root refused");  // the stored password
  EXPECT_EQ(logins[1], "relay root ok");       // "4619027kt"
}
