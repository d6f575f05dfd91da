// The client's bounds on what a server can make it wait for or hold: a read
// time-out on every reply, 1 MiB per reply, 16 MiB per name listing. Scripted
// servers, as no real server goes silent or sends that much on demand.
#include <gtest/gtest.h>

#include "ftp/IdException.h"
#include "ftp/IdFTP.h"
#include "tests/ftp/FtpTestSupport.h"
#include "tests/support/Messages.h"

namespace {

using namespace ftp;
using testing_support::Join;
using testing_support::MessageOf;
using ftp_testing::TScriptedFtpServer;
using Lines = std::vector<std::string>;


// Login with a FEAT reply of the lines given.
Lines LoginScript(const Lines& feat = {"211 no features"}) {
  return Join(Join({"220 ready", "<", "331 password", "<", "230 in", "<"}, feat),
              {"<", "200 binary", "<", "215 UNIX"});
}

struct Client {
  TIdFTP ftp;
  explicit Client(int port, int readTimeoutMs = 0) {
    ftp.SetHost("127.0.0.1");
    ftp.SetPort(port);
    ftp.Username = "kolde418";
    ftp.Password = "qe4816vr";
    ftp.Passive = true;
    ftp.SetReadTimeout(readTimeoutMs);
    ftp.TransferTimeout = readTimeoutMs;
  }
};

// A server that goes silent ends the wait with the read time-out, wherever it
// stops: before its greeting, in the middle of a reply, after a command.
TEST(FtpLimits, SilenceEndsEveryWaitForAReply) {
  struct Case {
    const char* what;
    Lines script;
  } cases[] = {
      {"no greeting", {}},
      {"half a multi-line reply", {"220-ready", "220-still"}},
      {"no answer to PASS", {"220 ready", "<", "331 password", "<"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TScriptedFtpServer server(c.script);
    Client client(server.Port(), 300);
    EXPECT_EQ(MessageOf<EIdReadTimeout>([&] { client.ftp.Connect(); }), "Read Timeout");
    EXPECT_FALSE(client.ftp.IsConnected());
  }
}

// The same for the bytes of a file: after some bytes the data connection
// falls silent, and the transfer ends with the read time-out.
TEST(FtpLimits, SilenceInTheMiddleOfAFileEndsTheTransfer) {
  TScriptedFtpServer server(Join(LoginScript(), {"<", "227 Entering Passive Mode (127,0,0,1,{p1},{p2})", "!accept",
                                                 "<", "150 sending", "!data 1000", "<"}));
  Client client(server.Port(), 300);
  client.ftp.Connect();
  rtl::TMemoryStream stream;
  EXPECT_EQ(MessageOf<EIdReadTimeout>([&] { client.ftp.DownloadToStream("f", stream); }), "Read Timeout");
  EXPECT_EQ(stream.Size(), 1000);
}

// A reply of up to 1 MiB (lines with their CR LF) is read; one byte more ends
// the connect with a clear failure.
TEST(FtpLimits, RepliesAreCappedAt1MiB) {
  // 64 lines of 16382 bytes and their CR LF make 1 MiB exactly.
  auto feat = [](std::size_t lastLineExtra) {
    Lines lines{"211-" + std::string(16378, 'f')};
    for (int i = 1; i < 63; ++i) lines.push_back(" " + std::string(16381, 'f'));
    lines.push_back("211 " + std::string(16378 + lastLineExtra, 'f'));
    return lines;
  };
  TScriptedFtpServer server(LoginScript(feat(0)));
  Client client(server.Port());
  client.ftp.Connect();
  EXPECT_EQ(client.ftp.Features().Count(), 62u);
  client.ftp.Disconnect();

  TScriptedFtpServer tooLong(LoginScript(feat(1)));
  Client other(tooLong.Port());
  EXPECT_EQ(MessageOf<EIdReplyTooLong>([&] { other.ftp.Connect(); }), "Reply too long.");
  EXPECT_FALSE(other.ftp.IsConnected());
}

// A name listing of up to 16 MiB is read; past that the transfer ends with a
// clear failure, without holding more.
TEST(FtpLimits, ListingsAreCappedAt16MiB) {
  auto script = [](std::int64_t bytes) {
    return Join(LoginScript(), {"<", "200 ascii", "<", "227 Entering Passive Mode (127,0,0,1,{p1},{p2})", "!accept",
                                "<", "150 listing", "!data " + std::to_string(bytes),
                                "!data-close", "226 listed", "<", "200 binary"});
  };
  TScriptedFtpServer server(script(kMaxListingBytes));
  Client client(server.Port());
  client.ftp.Connect();
  EXPECT_NO_THROW(client.ftp.ListDirectory(nullptr));
  client.ftp.Disconnect();

  TScriptedFtpServer tooLong(script(kMaxListingBytes + 1));
  Client other(tooLong.Port());
  other.ftp.Connect();
  EXPECT_EQ(MessageOf<EIdListingTooLong>([&] { other.ftp.ListDirectory(nullptr); }), "Listing too long.");
  EXPECT_EQ(other.ftp.TransferType(), TIdFTPTransferType::ftBinary);
}

}  // namespace
