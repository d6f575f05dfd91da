// TIdFTP against real FTP servers on loopback: pyftpdlib with the updater's
// account and vsftpd with an anonymous login, both started by
// tests/support/ftp-servers.sh. Each test puts the files it fetches into the
// server's public_html/sistema folder under names of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "ftp/IdException.h"
#include "ftp/IdFTP.h"
#include "platform/Files.h"
#include "tests/ftp/FtpTestSupport.h"
#include "tests/support/Messages.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestState.h"

namespace {

using testing_support::Join;
using testing_support::ErrorCodeOf;
using testing_support::MessageOf;

using namespace ftp;
using ftp_testing::PatternBytes;
using ftp_testing::TRecordingIOHandler;
using ftp_testing::TStatusLog;
using ftp_testing::TWorkLog;
using testing_support::TTempFolder;
using Lines = std::vector<std::string>;

// One server of the fixture: `service` is the key for both its port and its folder on disk, and
// `loginLines` is the exact command sequence the client is expected to send while connecting.
struct Server {
  const char* service;
  const char* user;
  const char* password;
  Lines loginLines;  // what the client sends to log in
};

// The vsftpd entry expects no PASS line: the tests require that anonymous login completes after
// USER alone.
const Server kServers[] = {
    {"pyftpd", "kolde418", "qe4816vr", {"USER kolde418", "PASS qe4816vr", "FEAT", "TYPE I", "SYST"}},
    {"vsftpd", "anonymous", "", {"USER anonymous", "FEAT", "TYPE I", "SYST"}},
};

// Google Test prints a parameter with this in failure messages, so a failing case names its server
// instead of dumping the struct's bytes.
void PrintTo(const Server& server, std::ostream* out) { *out << server.service; }

// Each test gets its own client, recorder and temporary local folder, so nothing carries over from
// one test or server to the next.
class RealServer : public testing::TestWithParam<Server> {
 protected:
  void SetUp() override {
    port_ = testing_support::ServicePort(GetParam().service);
    // A port of 0 means the server fixture never ran; the assertion stops the test before anything
    // tries to connect.
    ASSERT_NE(port_, 0) << "no " << GetParam().service << " port: the ftp_servers fixture did not run";
    // The handler is installed before any connection, so every command line the client writes
    // passes through it; the raw pointer is kept only to read `Lines` afterwards.
    recorder_ = new TRecordingIOHandler(&ftp_);
    ftp_.SetIOHandler(recorder_);
    ftp_.SetHost("127.0.0.1");
    ftp_.SetPort(port_);
    ftp_.Username = GetParam().user;
    ftp_.Password = GetParam().password;
    ftp_.Passive = true;
    ftp_.SetReadTimeout(0);
  }

  // A file in the server's sistema folder, named after the test and the server.
  std::string Publish(const std::string& tag, const std::string& bytes) {
    // Writes straight into the server's folder on disk, so the server serves the file at once. For
    // example, tag "fetch" on pyftpd gives "fetch-pyftpd.bin".
    const std::string name = Name(tag);
    testing_support::WriteWholeFile(platform::JoinPath(SistemaFolder(), name), bytes);
    return name;
  }
  std::string Name(const std::string& tag) const { return tag + "-" + GetParam().service + ".bin"; }
  // On disk this is <service dir>/root/public_html/sistema, which the server shows as
  // /public_html/sistema, the path ConnectToSistema changes into.
  std::string SistemaFolder() const {
    return platform::JoinPath(
        platform::JoinPath(platform::JoinPath(testing_support::ServiceDir(GetParam().service), "root"), "public_html"),
        "sistema");
  }
  void ConnectToSistema() {
    ftp_.Connect();
    ftp_.ChangeDirectory("/public_html/sistema");
  }
  // Returns a copy of every line sent so far, the login lines included, which is why the expected
  // sequences start with `loginLines`.
  Lines Sent() const { return recorder_->Lines; }

  int port_ = 0;
  TIdFTP ftp_;
  TRecordingIOHandler* recorder_ = nullptr;
  TTempFolder local_;
};

TEST_P(RealServer, OneFetchSendsTheUpdatersSequenceAndReportsItsWork) {
  const std::string bytes = PatternBytes(100000, 11);
  const std::string name = Publish("fetch", bytes);
  TWorkLog work;
  work.Attach(ftp_);
  rtl::TStringList names;

  ConnectToSistema();
  ftp_.ListDirectory(&names, name);
  EXPECT_EQ(ftp_.QueryFileSize(name), 100000);
  ftp_.DownloadToFile(name, local_.File(name), true, false);
  EXPECT_EQ(ftp_.LastCmdResult().NumericCode(), 226);
  ftp_.Disconnect();

  EXPECT_EQ(local_.Read(name), bytes);
  ASSERT_EQ(names.Count(), 1u);
  EXPECT_NE(names[0].find(name), std::string::npos) << names[0];
  // The listing arrives in a single read of the name plus CR LF: a 16-character name gives "work
  // read 18".
  const std::string listed = std::to_string(names[0].size() + 2);  // the name and its CR LF
  // The download reports cumulative counts in 32768-byte steps, so 100000 bytes give 32768, 65536,
  // 98304 and then 100000.
  EXPECT_EQ(work.Events, (Lines{"begin read 0", "work read " + listed, "end read", "begin read 0", "work read 32768",
                                "work read 65536", "work read 98304", "work read 100000", "end read"}));
  // Work events are checked to come from a sender other than `ftp_` itself.
  for (rtl::TObject* sender : work.Senders) EXPECT_NE(sender, &ftp_);
  // The listing is bracketed by TYPE A and TYPE I, and each transfer has its own PASV.
  EXPECT_EQ(Sent(), Join(GetParam().loginLines,
                         {"CWD /public_html/sistema", "TYPE A", "PASV", "NLST " + name, "TYPE I", "SIZE " + name,
                          "PASV", "RETR " + name, "QUIT"}));
}

TEST_P(RealServer, EmptyAndMidSizedFilesReportExactWork) {
  for (std::size_t size : {std::size_t{0}, std::size_t{70000}}) {
    const std::string bytes = PatternBytes(size, 5);
    const std::string name = Publish("size" + std::to_string(size), bytes);
    TWorkLog work;
    work.Attach(ftp_);
    ConnectToSistema();
    ftp_.DownloadToFile(name, local_.File(name), true);
    ftp_.Disconnect();
    EXPECT_TRUE(platform::FileExists(local_.File(name)));
    EXPECT_EQ(local_.Read(name), bytes);
    // An empty file gives begin and end with no work event between them; 70000 bytes end with a
    // partial step after 65536.
    const Lines expected = size == 0 ? Lines{"begin read 0", "end read"}
                                     : Lines{"begin read 0", "work read 32768", "work read 65536", "work read 70000",
                                             "end read"};
    EXPECT_EQ(work.Events, expected) << size;
  }
}

TEST_P(RealServer, ALongerLocalFileIsReplacedByAShorterOne) {
  const std::string name = Publish("shorter", PatternBytes(100, 2));
  local_.Write(name, PatternBytes(5000, 3));
  ConnectToSistema();
  ftp_.DownloadToFile(name, local_.File(name), true);
  ftp_.Disconnect();
  // The 5000-byte local file must end up exactly 100 bytes long, which shows the old file is
  // truncated rather than overwritten in place.
  EXPECT_EQ(local_.Read(name), PatternBytes(100, 2));
}

TEST_P(RealServer, AMissingFileIsRefusedAndLeavesAnEmptyLocalFile) {
  const std::string name = Name("missing");
  local_.Write(name, "old contents");
  TWorkLog work;
  work.Attach(ftp_);
  ConnectToSistema();
  // Attached only after connecting, so the recorded status events are just those of the failed
  // transfer.
  TStatusLog status;
  status.Attach(ftp_);
  EXPECT_EQ(ftp_.QueryFileSize(name), -1);
  // The refused RETR surfaces as an exception carrying the server's 550, yet the local file is
  // still created and emptied.
  EXPECT_EQ(ErrorCodeOf<EIdReplyRFCError>([&] { ftp_.DownloadToFile(name, local_.File(name), true); }), 550);
  EXPECT_TRUE(platform::FileExists(local_.File(name)));
  EXPECT_EQ(local_.Read(name), "");
  EXPECT_TRUE(work.Events.empty());
  EXPECT_EQ(status.Events, (Lines{"ftpTransfer: Starting FTP transfer", "ftpAborted: Transfer aborted"}));
  // The control connection carries on.
  ftp_.ChangeDirectory("/public_html");
  ftp_.Disconnect();
}

TEST_P(RealServer, AListingWithNoNames) {
  const std::string folder = std::string("vazia-") + GetParam().service;
  platform::ForceDirectories(platform::JoinPath(SistemaFolder(), folder));
  TWorkLog work;
  work.Attach(ftp_);
  rtl::TStringList names;
  // A name placed in the list beforehand checks that listing clears the list rather than appending
  // to it.
  names.Add("left over");
  ConnectToSistema();
  ftp_.ChangeDirectory(folder);
  // An empty name sends a bare NLST, as the expected lines show.
  ftp_.ListDirectory(&names, "");
  ftp_.Disconnect();
  EXPECT_TRUE(names.Empty());
  EXPECT_EQ(work.Events, (Lines{"begin read 0", "end read"}));
  EXPECT_EQ(Sent(), Join(GetParam().loginLines, {"CWD /public_html/sistema", "CWD " + folder, "TYPE A", "PASV",
                                                 "NLST", "TYPE I", "QUIT"}));
}

TEST_P(RealServer, ResumingAppendsAndTheOtherCombinationsAreRefused) {
  const std::string bytes = PatternBytes(70000, 9);
  const std::string name = Publish("resume", bytes);
  local_.Write(name, bytes.substr(0, 30000));
  ConnectToSistema();
  // With a local file present, both the default arguments and (true, true) are refused before any
  // PASV or RETR is sent, and the local file stays untouched.
  EXPECT_EQ(MessageOf<EIdFTPFileAlreadyExists>([&] { ftp_.DownloadToFile(name, local_.File(name)); }),
            "Destination file already exists.");
  EXPECT_EQ(MessageOf<EIdFTPFileAlreadyExists>([&] { ftp_.DownloadToFile(name, local_.File(name), true, true); }),
            "Destination file already exists.");
  EXPECT_EQ(local_.Read(name), bytes.substr(0, 30000));
  // REST 30000 equals the local file's size, so only the remaining 40000 bytes are fetched and
  // appended.
  ftp_.DownloadToFile(name, local_.File(name), false, true);
  EXPECT_EQ(local_.Read(name), bytes);
  ftp_.DownloadToFile(name, local_.File("fresh"), false, true);  // nothing to resume: made anew
  EXPECT_EQ(local_.Read("fresh"), bytes);
  ftp_.Disconnect();
  EXPECT_EQ(Sent(), Join(GetParam().loginLines, {"CWD /public_html/sistema", "REST 1", "REST 0", "PASV", "REST 30000",
                                                 "RETR " + name, "PASV", "REST 0", "RETR " + name, "QUIT"}));
}

// Both servers name MDTM and give a file's modification time in UTC, to the
// second; a missing file gives nothing.
TEST_P(RealServer, FileDateIsTheModificationTime) {
  const std::string name = Publish("dated", PatternBytes(1000, 6));
  using namespace std::chrono;
  // Year, month, day, hour, minute and second in that order make up the expected MDTM string, read
  // as UTC.
  const sys_seconds stamp = sys_days(year(2024) / March / 5) + hours(6) + minutes(7) + seconds(8);
  std::filesystem::last_write_time(platform::JoinPath(SistemaFolder(), name),
                                   std::filesystem::file_time_type::clock::from_sys(stamp));
  ConnectToSistema();
  EXPECT_TRUE(ftp_.IsFeature("MDTM"));
  EXPECT_EQ(ftp_.QueryFileDate(name), "20240305060708");
  // A missing file gives an empty string rather than an exception.
  EXPECT_EQ(ftp_.QueryFileDate(Name("missing-date")), "");
  ftp_.Disconnect();
  EXPECT_EQ(Sent(), Join(GetParam().loginLines, {"CWD /public_html/sistema", "MDTM " + name,
                                                 "MDTM " + Name("missing-date"), "QUIT"}));
}

TEST_P(RealServer, DownloadToStreamStartsAtTheStreamsBeginning) {
  const std::string bytes = PatternBytes(40000, 4);
  const std::string name = Publish("stream", bytes);
  rtl::TMemoryStream stream;
  // The stream starts 50000 bytes long, longer than the 40000-byte file; the equality check shows
  // the download rewrites it from position 0 and leaves it at the file's size.
  stream.WriteBuffer(std::string(50000, 'z').data(), 50000);
  ConnectToSistema();
  ftp_.DownloadToStream(name, stream);
  ftp_.Disconnect();
  EXPECT_EQ(stream.Data(), bytes);
}

TEST_P(RealServer, RefusedFoldersAndLogins) {
  ftp_.Connect();
  EXPECT_EQ(ErrorCodeOf<EIdReplyRFCError>([&] { ftp_.ChangeDirectory("/no/such/folder"); }), 550);
  ftp_.Disconnect();

  // These credentials are changed on the same client, so the recorder's lines hold both sessions
  // one after the other.
  ftp_.Username = "intruso";
  ftp_.Password = "wrong";
  EXPECT_EQ(ErrorCodeOf<EIdReplyRFCError>([&] { ftp_.Connect(); }), 530);
  EXPECT_FALSE(ftp_.IsConnected());
  // Once the login is refused the client is disconnected, and a later command fails locally
  // without being sent.
  EXPECT_EQ(MessageOf<EIdConnClosedGracefully>([&] { ftp_.ChangeDirectory("/public_html/sistema"); }),
            "Connection Closed Gracefully.");
  const Lines sent = Sent();
  // Guarantees that `sent.size() - 2` below is a valid index.
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[sent.size() - 2], "QUIT");  // after the refused login; the CWD never went out
}

// The name generator appends each server's service name to the test names in place of an index.
INSTANTIATE_TEST_SUITE_P(FtpServers, RealServer, testing::ValuesIn(kServers),
                         [](const testing::TestParamInfo<Server>& server) { return std::string(server.param.service); });

}  // namespace
