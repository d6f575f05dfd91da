// TIdFTP against scripted servers: the replies, closes and breaks that real
// servers do not produce on demand. Each test checks the exact lines the
// client sent, besides what the client made of the server's answers. Most
// play the server from memory (TScriptedFtpBytes, on one thread, no port);
// those about sockets, timing and closes use a server on a loopback port.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ftp/IdException.h"
#include "ftp/IdFTP.h"
#include "ftp/IdIOHandlerMemory.h"
#include "tests/ftp/FtpTestSupport.h"
#include "tests/support/Messages.h"
#include "tests/support/TempFolder.h"

namespace {

using testing_support::Join;
using testing_support::ErrorCodeOf;
using testing_support::FailureOf;
using testing_support::MessageOf;

using namespace ftp;
using ftp_testing::PatternBytes;
using ftp_testing::TScriptedFtpBytes;
using ftp_testing::TScriptedFtpServer;
using ftp_testing::TStatusLog;
using ftp_testing::TWorkLog;
using testing_support::TTempFolder;
using Lines = std::vector<std::string>;

// The replies to a plain login (USER, PASS, FEAT, TYPE I, SYST), with the
// features given.
Lines LoginScript(const Lines& features = {" SIZE", " REST STREAM"}) {
  Lines script{"220 ready", "<", "331 Password required", "<", "230 Logged in", "<", "211-Features:"};
  script.insert(script.end(), features.begin(), features.end());
  // The SYST reply is always the script's last element, so a test can overwrite script.back() to
  // vary it, as the line-length test does.
  script.insert(script.end(), {"211 End", "<", "200 Type set to I", "<", "215 UNIX Type: L8"});
  return script;
}

// This is the order in which LoginScript expects the client's commands, and most tests Join their
// further commands onto it. Anything that adds or drops a login command changes every expectation
// built from it.
const Lines kLoginLines{"USER kolde418", "PASS qe4816vr", "FEAT", "TYPE I", "SYST"};

// A client set up as the updater sets up its own, for a scripted server on a
// loopback port or for one played from memory.
struct Client {
  TIdFTP ftp;
  // Every test client is configured the same way: loopback host, the given port, a fixed username
  // and password, and passive mode.
  explicit Client(int port) {
    ftp.SetHost("127.0.0.1");
    ftp.SetPort(port);
    ftp.Username = "kolde418";
    ftp.Password = "qe4816vr";
    // Passive mode is needed because TransferData refuses active mode with EIdFTPNotSupported, as
    // FeaturesThisClientDoesNotCarrySaySo shows.
    ftp.Passive = true;
    ftp.SetReadTimeout(0);
  }
  // No socket is opened here, so the default port is only a placeholder. After Attach, the
  // client's IOHandler is a TIdIOHandlerMemory, which is what the single-byte test casts to.
  explicit Client(TScriptedFtpBytes& peer) : Client(TIdFTP::kDefaultPort) { peer.Attach(ftp); }
};

// ---- greeting and login ---------------------------------------------------------------

TEST(FtpLogin, MultiLineGreetingBlankLinesAndTheBanners) {
  // Blank lines before the greeting and before "230-" are dropped, while a blank line inside the
  // 230 reply is kept as "230-" in the banner. The blank feature line survives as an empty entry
  // in Features.
  TScriptedFtpBytes server({"", "220-Welcome to the", "220-test server", "220 ready", "<", "331 Password required",
                             "<", "", "  ", "230-Logged in", "", "230 Enjoy", "<", "211-Features:", "", " PRET",
                             " SIZE", "211 End", "<", "200 Type set to I", "<", "215 UNIX Type: L8"});
  Client client(server);
  std::string before, after;
  int afterLogin = 0;
  client.ftp.OnBannerBeforeLogin = [&](rtl::TObject*, const std::string& text) { before = text; };
  client.ftp.OnBannerAfterLogin = [&](rtl::TObject*, const std::string& text) { after = text; };
  client.ftp.OnAfterClientLogin = [&](rtl::TObject*) { ++afterLogin; };
  TStatusLog status;
  status.Attach(client.ftp);
  // AutoLogin is on by default, so Connect reads the greeting and then runs the whole login
  // sequence.
  client.ftp.Connect();
  EXPECT_TRUE(client.ftp.IsConnected());
  // The banner text keeps each line's code and its CR LF, whereas Greeting().Text() holds only the
  // text after the codes.
  EXPECT_EQ(before, "220-Welcome to the\r\n220-test server\r\n220 ready\r\n");
  EXPECT_EQ(client.ftp.Greeting().Text().Lines(), (Lines{"Welcome to the", "test server", "ready"}));
  EXPECT_EQ(after, "230-Logged in\r\n230-\r\n230 Enjoy\r\n");
  EXPECT_EQ(client.ftp.LoginReply().NumericCode(), 230);
  EXPECT_EQ(afterLogin, 1);
  // Leading blanks are stripped from feature lines, but the empty entry stays in the list.
  EXPECT_EQ(client.ftp.Features().Lines(), (Lines{"", "PRET", "SIZE"}));
  // IsFeature matches "pret" against "PRET", so the lookup ignores case.
  EXPECT_TRUE(client.ftp.IsFeature("pret"));
  EXPECT_FALSE(client.ftp.IsFeature("CLNT"));
  EXPECT_EQ(client.ftp.SystemName(), "UNIX Type: L8");
  EXPECT_EQ(status.Events.back(), "ftpReady: Connection established");
  client.ftp.Disconnect();
  EXPECT_FALSE(client.ftp.IsConnected());
  // Disconnect sends QUIT, which the script never answers.
  EXPECT_EQ(server.ClientLines(), Join(kLoginLines, {"QUIT"}));
}

TEST(FtpLogin, RepliesSplitIntoSingleBytesAndTheEndOfThePeersBytesAsItsClose) {
  // Nothing follows the "200 I" that answers TYPE I. The later SIZE therefore finds the peer's
  // bytes exhausted, which the client treats as the server closing the connection.
  TScriptedFtpBytes server(Join(LoginScript({" PRET"}), {"<", "250 Directory", "<", "200 A", "<", "200 PRET ok", "<",
                                                         "227 Entering Passive Mode (127,0,0,1,{p1},{p2})", "!accept",
                                                         "<", "150 Listing", "!data-text a\\r\\nb", "!data-close",
                                                         "226 Done", "<", "200 I"}));
  Client client(server);
  auto* handler = dynamic_cast<TIdIOHandlerMemory*>(client.ftp.IOHandler());
  ASSERT_NE(handler, nullptr);
  // Every read returns a single byte, so each reply line must be assembled from many reads before
  // it can be parsed.
  handler->PieceSizes = [](std::size_t) { return 1; };
  client.ftp.Connect();
  EXPECT_TRUE(client.ftp.IsFeature("PRET"));
  client.ftp.ChangeDirectory("/");
  rtl::TStringList names;
  client.ftp.ListDirectory(&names, "");
  EXPECT_EQ(names.Lines(), (Lines{"a", "b"}));
  EXPECT_EQ(MessageOf<EIdConnClosedGracefully>([&] { client.ftp.QueryFileSize("x"); }),
            "Connection Closed Gracefully.");
  // The PRET feature makes the client send "PRET NLST" before PASV. The listing runs in ASCII, and
  // the type is switched back to binary afterwards.
  EXPECT_EQ(server.ClientLines(), Join(kLoginLines, {"CWD /", "TYPE A", "PRET NLST", "PASV", "NLST", "TYPE I",
                                                     "SIZE x"}));
}

// A 230 answer to USER skips PASS altogether. Refused FEAT and SYST do not fail the login: they
// leave the feature list empty and the system name "Unknown".
TEST(FtpLogin, UserAnswered230AndRefusedFeatAndSyst) {
  TScriptedFtpBytes server({"220 ready", "<", "230 No password needed", "<", "500 FEAT not understood", "<",
                             "200 Type set to I", "<", "500 SYST not understood", "<", "221 Bye"});
  Client client(server);
  client.ftp.Connect();
  EXPECT_TRUE(client.ftp.Features().Empty());
  EXPECT_EQ(client.ftp.SystemName(), "Unknown");
  client.ftp.Disconnect();
  EXPECT_EQ(server.ClientLines(), (Lines{"USER kolde418", "FEAT", "TYPE I", "SYST", "QUIT"}));
}

// Each case fails Connect with EIdReplyRFCError, whose text is the code, a colon and the reply
// lines. The client still sends QUIT and ends up disconnected.
TEST(FtpLogin, FailuresDisconnectWithQuitAndKeepTheirReply) {
  const struct {
    const char* name;
    Lines script;
    Lines sent;
    int code;
    std::string message;
  } cases[] = {
      {"greeting refused", {"421-Too many users", "421 Try later"}, {"QUIT"}, 421, "Too many users\r\nTry later\r\n"},
      {"password refused",
       {"220 ready", "<", "331 Password required", "<", "530 Login incorrect."},
       {"USER kolde418", "PASS qe4816vr", "QUIT"},
       530,
       "Login incorrect.\r\n"},
      {"account wanted, none known",
       {"220 ready", "<", "331 Password required", "<", "332 Need account for login."},
       {"USER kolde418", "PASS qe4816vr", "QUIT"},
       332,
       "Need account for login.\r\n"},
      {"type refused",
       Join(Lines{"220 ready", "<", "331 Password required", "<", "230 Logged in", "<", "211 No features"},
            {"<", "504 Type not implemented"}),
       {"USER kolde418", "PASS qe4816vr", "FEAT", "TYPE I", "QUIT"},
       504,
       "Type not implemented\r\n"},
  };
  // The 332 case has no OnNeedAccount handler, so no ACCT goes out and the 332 reply itself
  // becomes the failure.
  for (const auto& c : cases) {
    TScriptedFtpBytes server(c.script);
    Client client(server);
    EXPECT_EQ(FailureOf<EIdReplyRFCError>([&] { client.ftp.Connect(); }), std::to_string(c.code) + ": " + c.message)
        << c.name;
    // Not being connected after a failed login differs from never having connected: commands here
    // raise EIdConnClosedGracefully, while CommandsWithoutAConnection gets EIdNotConnected.
    EXPECT_FALSE(client.ftp.IsConnected()) << c.name;
    // A command after a failed login finds the connection closed.
    EXPECT_EQ(MessageOf<EIdConnClosedGracefully>([&] { client.ftp.ChangeDirectory("/"); }),
              "Connection Closed Gracefully.")
        << c.name;
    EXPECT_EQ(server.ClientLines(), c.sent) << c.name;
  }
}

// With AutoLogin off, Connect stops after the greeting. No login command is sent, and no ftpReady
// status is reported.
TEST(FtpLogin, WithoutAutoLoginOnlyTheGreetingIsRead) {
  TScriptedFtpBytes server({"220 ready"});
  Client client(server);
  client.ftp.AutoLogin = false;
  TStatusLog status;
  status.Attach(client.ftp);
  client.ftp.Connect();
  EXPECT_EQ(client.ftp.Greeting().NumericCode(), 220);
  client.ftp.Disconnect();
  EXPECT_EQ(server.ClientLines(), (Lines{"QUIT"}));
  // Each status event is checked, so any event mentioning ftpReady fails the test.
  for (const std::string& event : status.Events) EXPECT_EQ(event.find("ftpReady"), std::string::npos) << event;
}

// The greeting's code must be exactly three digits in the valid range: "099" is too low, "abc" is
// not a number, and "1000" has four digits. The message quotes the code as it appears in the line.
TEST(FtpLogin, AnInvalidReplyCodeEndsTheConnect) {
  const struct {
    Lines greeting;
    const char* message;
  } cases[] = {{{"099 too low"}, "Reply Code is not valid: 099"},
               {{"abc-not a code", "220 but this ends it"}, "Reply Code is not valid: abc"},
               {{"1000 four digits", "220 end"}, "Reply Code is not valid: 1000"}};
  for (const auto& c : cases) {
    TScriptedFtpBytes server(c.greeting);
    Client client(server);
    // The error comes from the first greeting line, so a well-formed 220 line after it does not
    // rescue the connect.
    EXPECT_EQ(MessageOf<EIdException>([&] { client.ftp.Connect(); }), c.message);
    EXPECT_FALSE(client.ftp.IsConnected());
    // Only QUIT is sent, so the failure stops the login before USER.
    EXPECT_EQ(server.ClientLines(), (Lines{"QUIT"}));
  }
}

// A 332 reply to PASS calls OnNeedAccount and sends ACCT with its answer. CLNT in FEAT makes the
// client identify itself, LANG fills Languages, and "SITE PSWD;ZONE" makes it send SITE ZONE once
// SYST is answered.
TEST(FtpLogin, AccountClientIdentificationLanguagesAndTimeZone) {
  TScriptedFtpBytes server({"220 ready", "<", "331 Password required", "<", "332 Account please", "<",
                             "230 Logged in", "<", "211-Extensions:", " CLNT", " LANG EN*; pt-BR ;fr",
                             " SITE PSWD;ZONE", "211 End", "<", "200 Noted", "<", "200 Type set to I", "<",
                             "215 UNIX Type: L8", "<", "210 UTC-180"});
  Client client(server);
  client.ftp.OnNeedAccount = [](rtl::TObject*, std::string& account) { account = "conta7"; };
  // The CLNT line takes the client name trimmed and cut to its first word, the version cut to its
  // first word, and the platform description whole.
  client.ftp.ClientInfo.SetClientName("  Atualizador do sistema ");
  client.ftp.ClientInfo.SetClientVersion("2.1 beta");
  client.ftp.ClientInfo.PlatformDescription = "Windows 10";
  client.ftp.Connect();
  EXPECT_EQ(client.ftp.Languages().Lines(), (Lines{"EN*", "pt-BR", "fr"}));
  EXPECT_TRUE(client.ftp.GMTOffsetAvailable());
  // "210 UTC-180" is 180 minutes, which is 3/24 of a day, stored here as a positive offset.
  EXPECT_DOUBLE_EQ(client.ftp.GMTOffset(), 3.0 / 24.0);
  client.ftp.Disconnect();
  // The order ACCT, FEAT, CLNT, TYPE I, SYST, SITE ZONE matches the reply order in the script;
  // "200 Noted" is the answer to CLNT.
  EXPECT_EQ(server.ClientLines(),
            (Lines{"USER kolde418", "PASS qe4816vr", "ACCT conta7", "FEAT", "CLNT Atualizador 2.1 Windows 10",
                   "TYPE I", "SYST", "SITE ZONE", "QUIT"}));
}

TEST(FtpLogin, FeaturesThisClientDoesNotCarrySaySo) {
  {
    TIdFTP ftp;
    ftp.SetHost("127.0.0.1");
    // The proxy check runs before any socket exists, so no IOHandler is created.
    ftp.ProxySettings.ProxyType = TIdFtpProxyType::fpcmUserSite;
    EXPECT_EQ(MessageOf<EIdFTPNotSupported>([&] { ftp.Connect(); }), "FTP proxies are not supported.");
    EXPECT_EQ(ftp.IOHandler(), nullptr);
    ftp.ProxySettings.ProxyType = TIdFtpProxyType::fpcmNone;
    // A refused TLS setting is not kept: UseTLS stays at utNoTLSSupport.
    EXPECT_EQ(MessageOf<EIdTLSNotSupported>([&] { ftp.SetUseTLS(TIdUseTLS::utUseImplicitTLS); }),
              "TLS is not supported.");
    EXPECT_EQ(ftp.UseTLS(), TIdUseTLS::utNoTLSSupport);
    ftp.SetUseTLS(TIdUseTLS::utUseExplicitTLS);
    // Explicit TLS is accepted by the setter, but adding CCC fails at Connect, again before any
    // IOHandler is created.
    ftp.UseCCC = true;
    EXPECT_EQ(MessageOf<EIdFTPNotSupported>([&] { ftp.Connect(); }), "CCC is not supported.");
    EXPECT_EQ(ftp.IOHandler(), nullptr);
    // TransferData checks for active mode before anything else, so this fails even without a
    // connection.
    ftp.Passive = false;
    rtl::TMemoryStream stream;
    EXPECT_EQ(MessageOf<EIdFTPNotSupported>([&] { ftp.TransferData("RETR x", stream, false); }),
              "Active-mode transfers are not supported.");
  }
  // A 331 reply that asks for an OTP challenge ends the connect before PASS, leaving only USER and
  // QUIT on the wire.
  TScriptedFtpServer otp({"220 ready", "<", "331 otp-md5 99 seed42 ext required"});
  Client client(otp.Port());
  EXPECT_EQ(MessageOf<EIdFTPNotSupported>([&] { client.ftp.Connect(); }), "One-time passwords are not supported.");
  EXPECT_EQ(otp.ClientLines(), (Lines{"USER kolde418", "QUIT"}));

  // Only socket handlers and the in-memory one carry the FTP client: another
  // kind has no data connections to give.
  class TOtherHandler : public TIdIOHandler {
   public:
    // This handler is the smallest concrete one that can be written, and it exists only to be
    // refused.
    int FillInputBuffer(bool, int, bool) override { return 0; }
    void CheckPeerClosed(bool, bool) override {}
    void SendDirect(std::string_view) override {}
  } other;
  TIdFTP ftp;
  // SetIOHandler rejects any handler that is neither a socket handler nor the in-memory one, and
  // leaves the client without a handler.
  EXPECT_EQ(MessageOf<EIdFTPWrongIOHandler>([&] { ftp.SetIOHandler(&other); }), "IOHandler is of wrong type.");
  EXPECT_EQ(ftp.IOHandler(), nullptr);

  TScriptedFtpServer refusedTls({"220 ready"});
  Client careful(refusedTls.Port());
  // Setting goOn to false makes Connect raise EIdTLSClientTLSNotAvailable before the client sends
  // any line, not even QUIT.
  careful.ftp.OnTLSNotAvailable = [](rtl::TObject*, bool& goOn) { goOn = false; };
  EXPECT_EQ(MessageOf<EIdTLSClientTLSNotAvailable>([&] { careful.ftp.Connect(); }),
            "Start SSL negotiation command failed.");
  EXPECT_TRUE(refusedTls.ClientLines().empty());
}

TEST(FtpLogin, ReplyLinesOf16384BytesPassAndLongerOnesFail) {
  // 16384 bytes before the LF, counting the CR.
  const std::string longest = "215 " + std::string(16379, 'u');
  Lines script = LoginScript();
  // "215 " plus 16379 characters is 16383 bytes, and the CR makes 16384 before the LF, which is
  // the largest line accepted.
  script.back() = longest;
  TScriptedFtpBytes server(script);
  Client client(server);
  client.ftp.Connect();
  EXPECT_EQ(client.ftp.SystemName(), std::string(16379, 'u'));
  client.ftp.Disconnect();

  // One more character makes 16385 bytes before the LF. This fails with
  // EIdReadLnMaxLineLengthExceeded, and QUIT is still recorded as sent.
  script.back() = longest + "u";
  TScriptedFtpBytes tooLong(script);
  Client other(tooLong);
  EXPECT_EQ(MessageOf<EIdReadLnMaxLineLengthExceeded>([&] { other.ftp.Connect(); }), "Max line length exceeded.");
  EXPECT_FALSE(other.ftp.IsConnected());
  EXPECT_EQ(tooLong.ClientLines(), Join(kLoginLines, {"QUIT"}));
}

// "!close" makes the loopback server close the control connection right after it answers CWD.
TEST(FtpLogin, TheServerClosingRightAfterItsLastReply) {
  TScriptedFtpServer server(Join(LoginScript(), {"<", "250 Directory changed", "!close"}));
  Client client(server.Port());
  client.ftp.Connect();
  client.ftp.ChangeDirectory("/public_html/sistema");
  // IsReadable waits up to kPeerTimeoutMs, so by the next check the close has been seen and no
  // unread bytes remain.
  ASSERT_TRUE(client.ftp.IOHandler()->IsReadable(ftp_testing::kPeerTimeoutMs));  // the close has arrived
  // The close has been seen and nothing is left to read, so IsConnected reports false.
  EXPECT_FALSE(client.ftp.IsConnected());
  client.ftp.Disconnect();  // already closed: nothing to send
  EXPECT_EQ(MessageOf<EIdConnClosedGracefully>([&] { client.ftp.QueryFileSize("x"); }),
            "Connection Closed Gracefully.");
  EXPECT_EQ(server.ClientLines(), Join(kLoginLines, {"CWD /public_html/sistema"}));
}

TEST(FtpLogin, UnreadRepliesOfAClosedConnectionDoNotBlockTheNextConnect) {
  // The 421 arrives together with the close, which leaves a reply in the input buffer.
  TScriptedFtpServer first(Join(LoginScript(), {"<", "250 Directory changed", "421 Closing, idle too long", "!close"}));
  Client client(first.Port());
  client.ftp.Connect();
  client.ftp.ChangeDirectory("/");
  ASSERT_TRUE(client.ftp.IOHandler()->IsReadable(ftp_testing::kPeerTimeoutMs));
  EXPECT_TRUE(client.ftp.IsConnected());  // the 421 waits unread
  // QUIT cannot go out on a connection the server closed.
  EXPECT_EQ(MessageOf<EIdConnClosedGracefully>([&] { client.ftp.Disconnect(); }), "Connection Closed Gracefully.");
  // Even though QUIT failed, the client counts as disconnected, and the second Disconnect does
  // nothing.
  EXPECT_FALSE(client.ftp.IsConnected());
  client.ftp.Disconnect();

  TScriptedFtpServer second(LoginScript());
  // The new connect must start from an empty buffer, otherwise the stale 421 would be read as the
  // second server's greeting.
  client.ftp.SetPort(second.Port());
  client.ftp.Connect();
  client.ftp.Disconnect();
  EXPECT_EQ(second.ClientLines(), Join(kLoginLines, {"QUIT"}));
}

// ---- transfers -------------------------------------------------------------------------------

TEST(FtpTransfer, OneFetchWithPretAndAPasvReplyWithoutParentheses) {
  const std::string file = PatternBytes(100000);
  // The first PASV reply has no parentheses and the second one ends with a period; the client must
  // parse both forms.
  TScriptedFtpBytes server(Join(LoginScript({" PRET", " SIZE"}),
                                 {"<", "250 CWD ok", "<", "200 Type set to A", "<", "200 PRET ok", "<",
                                  "227 Entering Passive Mode 127,0,0,1,{p1},{p2}", "!accept", "<",
                                  "150 Here comes the listing", "!data-text Torvaquelim.exe\\r\\n", "!data-close",
                                  "226 Transfer complete", "<", "200 Type set to I", "<", "213 100000", "<",
                                  "200 PRET ok", "<", "227 Entering Passive Mode (127,0,0,1,{p1},{p2}).", "!accept",
                                  "<", "150 Opening BINARY mode data connection", "!data 100000", "!data-close",
                                  "226 Transfer complete"}));
  Client client(server);
  TTempFolder dir;
  TWorkLog work;
  work.Attach(client.ftp);
  TStatusLog status;
  rtl::TStringList names;
  client.ftp.Connect();
  // Status is attached after Connect, so no login events are expected below.
  status.Attach(client.ftp);
  client.ftp.ChangeDirectory("/public_html/sistema");
  client.ftp.ListDirectory(&names, "Torvaquelim.exe");
  EXPECT_EQ(client.ftp.QueryFileSize("Torvaquelim.exe"), 100000);
  client.ftp.DownloadToFile("Torvaquelim.exe", dir.File("Torvaquelim.exe"), true);
  client.ftp.Disconnect();

  EXPECT_EQ(names.Lines(), (Lines{"Torvaquelim.exe"}));
  EXPECT_EQ(client.ftp.ListingLines().Lines(), names.Lines());
  EXPECT_EQ(client.ftp.TransferType(), TIdFTPTransferType::ftBinary);
  EXPECT_EQ(dir.Read("Torvaquelim.exe"), file);
  // The listing is a 15-character name plus CR LF, which is 17 bytes. The 100000-byte download
  // reports 32768, 65536 and 98304, then the 100000 total.
  EXPECT_EQ(work.Events, (Lines{"begin read 0", "work read 17", "end read", "begin read 0", "work read 32768",
                                "work read 65536", "work read 98304", "work read 100000", "end read"}));
  // Data connections are the senders, never the client itself.
  for (rtl::TObject* sender : work.Senders) EXPECT_NE(sender, &client.ftp);
  // Each transfer reports its start and its completion. Disconnect then adds two events.
  EXPECT_EQ(status.Events, (Lines{"ftpTransfer: Starting FTP transfer", "ftpReady: Transfer complete",
                                  "ftpTransfer: Starting FTP transfer", "ftpReady: Transfer complete",
                                  "hsDisconnecting: Disconnecting.", "hsDisconnected: Disconnected."}));
  EXPECT_EQ(server.ClientLines(),
            Join(kLoginLines, {"CWD /public_html/sistema", "TYPE A", "PRET NLST Torvaquelim.exe", "PASV",
                               "NLST Torvaquelim.exe", "TYPE I", "SIZE Torvaquelim.exe",
                               "PRET RETR Torvaquelim.exe", "PASV", "RETR Torvaquelim.exe", "QUIT"}));
}

TEST(FtpTransfer, TheDataConnectionGoesToTheControlPeerWhateverPasvNames) {
  // The third address is not numeric, yet the download still works, so the address fields are
  // never used for the data connection.
  for (const char* address : {"127,0,0,2", "10,255,255,1", "a,b,c,d"}) {
    TScriptedFtpServer server(Join(LoginScript(), {"<", std::string("227 Entering Passive Mode (") + address +
                                                            ",{p1},{p2})",
                                                   "!accept", "<", "150 ok", "!data 5000", "!data-close", "226 ok"}));
    Client client(server.Port());
    std::string host;
    int created = 0, destroyed = 0;
    // TransferTimeout becomes the data connection's read timeout, as checked inside
    // OnDataChannelCreate.
    client.ftp.TransferTimeout = 7000;
    client.ftp.OnDataChannelCreate = [&](rtl::TObject* sender, TIdTCPConnection* channel) {
      EXPECT_EQ(sender, &client.ftp);
      auto* data = static_cast<TIdTCPClient*>(channel);
      host = data->Host();
      EXPECT_EQ(data->ReadTimeout(), 7000);
      EXPECT_EQ(data->IOHandler()->RecvBufferSize, client.ftp.IOHandler()->RecvBufferSize);
      EXPECT_FALSE(data->ManagedIOHandler());
      // No type change while a transfer runs: nothing sent, nothing kept.
      client.ftp.SetTransferType(TIdFTPTransferType::ftASCII);
      EXPECT_EQ(client.ftp.TransferType(), TIdFTPTransferType::ftBinary);
      ++created;
    };
    client.ftp.OnDataChannelDestroy = [&](rtl::TObject*, TIdTCPConnection* channel) {
      // When OnDataChannelDestroy fires, DataChannel() still returns the channel being destroyed.
      // Once the download returns it is null.
      EXPECT_EQ(channel, client.ftp.DataChannel());
      ++destroyed;
    };
    client.ftp.Connect();
    rtl::TMemoryStream stream;
    client.ftp.DownloadToStream("file", stream);
    EXPECT_EQ(stream.Data(), PatternBytes(5000)) << address;
    EXPECT_EQ(host, "127.0.0.1") << address;
    EXPECT_EQ(created, 1);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(client.ftp.DataChannel(), nullptr);
    client.ftp.Disconnect();
    EXPECT_EQ(server.DataConnections(), 1) << address;
  }
}

TEST(FtpTransfer, MalformedPasvRepliesFailAsConversionErrors) {
  const struct {
    const char* reply;
    const char* message;
  } cases[] = {{"227 Entering Passive Mode (127,0,0,1,x,1)", "'x' is not a valid integer value"},
               {"227 Entering Passive Mode (127,0,0,1)", "'' is not a valid integer value"},
               {"227 =127,0,0,1,20", "'' is not a valid integer value"}};
  // The parse fails before RETR, so the control connection stays in step and Disconnect can still
  // send QUIT.
  for (const auto& c : cases) {
    TScriptedFtpBytes server(Join(LoginScript(), {"<", c.reply}));
    Client client(server);
    client.ftp.Connect();
    rtl::TMemoryStream stream;
    EXPECT_EQ(MessageOf<rtl::EConvertError>([&] { client.ftp.DownloadToStream("f", stream); }), c.message)
        << c.reply;
    client.ftp.Disconnect();
    EXPECT_EQ(server.ClientLines(), Join(kLoginLines, {"PASV", "QUIT"})) << c.reply;
  }
  // A refused PASV raises the server's reply instead of a conversion error.
  TScriptedFtpBytes refused(Join(LoginScript(), {"<", "425 Cannot open passive connection"}));
  Client client(refused);
  client.ftp.Connect();
  rtl::TMemoryStream stream;
  EXPECT_EQ(MessageOf<EIdReplyRFCError>([&] { client.ftp.DownloadToStream("f", stream); }),
            "Cannot open passive connection\r\n");
}

TEST(FtpTransfer, SizeRepliesOtherThanANumberGiveMinusOne) {
  // SIZE answers are read in order: a refusal, plain text, a number with blanks, and a value
  // beyond 32 bits.
  TScriptedFtpBytes server(Join(LoginScript(), {"<", "550 No such file", "<", "213 not a number", "<",
                                                 "213 2 147 483 648", "<", "213 5000000000"}));
  Client client(server);
  client.ftp.Connect();
  EXPECT_EQ(client.ftp.QueryFileSize("a"), -1);
  EXPECT_EQ(client.ftp.QueryFileSize("b"), -1);
  EXPECT_EQ(client.ftp.QueryFileSize("c"), -1);
  // 5000000000 is larger than any 32-bit integer, so the size must be parsed as 64-bit.
  EXPECT_EQ(client.ftp.QueryFileSize("d"), 5000000000);
  client.ftp.Disconnect();
}

// MDTM: the time as the 213 reply gives it, or nothing for a refusal or an
// answer that is no such time.
TEST(FtpTransfer, DateRepliesOtherThanATimeGiveNothing) {
  // A date is accepted as exactly 14 digits, optionally followed by a dot and one or more digits,
  // with surrounding blanks trimmed. Anything else, including a refusal, gives an empty string.
  const struct {
    const char* reply;
    const char* date;
  } cases[] = {
      {"213 20240305060708", "20240305060708"},
      {"213 20240305060708.123", "20240305060708.123"},
      {"213  20240305060708 ", "20240305060708"},
      {"550 Not a plain file", ""},
      {"500 Unknown command", ""},
      {"213 2024030506070", ""},
      {"213 202403050607089", ""},
      {"213 20240305060708.", ""},
      {"213 20240305060708.1x", ""},
      {"213 2024-03-05 06:07", ""},
      {"213", ""},
  };
  // One reply is appended per case, so the loop below must query in the same order.
  Lines script = LoginScript();
  for (const auto& c : cases) script.insert(script.end(), {"<", c.reply});
  TScriptedFtpBytes server(script);
  Client client(server);
  client.ftp.Connect();
  for (const auto& c : cases) EXPECT_EQ(client.ftp.QueryFileDate("a"), c.date) << c.reply;
  client.ftp.Disconnect();
  Lines sent = kLoginLines;
  for (std::size_t i = 0; i < std::size(cases); ++i) sent.push_back("MDTM a");
  sent.push_back("QUIT");
  EXPECT_EQ(server.ClientLines(), sent);
}

TEST(FtpTransfer, ARefusedListingStillSwitchesTheTypeBack) {
  TScriptedFtpBytes server(Join(LoginScript(), {"<", "200 Type set to A", "<",
                                                 "227 Entering Passive Mode (127,0,0,1,{p1},{p2})", "!accept", "<",
                                                 "550 No files found", "<", "200 Type set to I"}));
  Client client(server);
  client.ftp.Connect();
  TStatusLog status;
  status.Attach(client.ftp);
  int destroyed = 0;
  // OnDataChannelDestroy is counted to check that the channel accepted for the refused listing is
  // still released.
  client.ftp.OnDataChannelDestroy = [&](rtl::TObject*, TIdTCPConnection*) { ++destroyed; };
  rtl::TStringList names;
  // "stale" survives the failure, so the list is not cleared when the listing fails.
  names.Add("stale");
  EXPECT_EQ(ErrorCodeOf<EIdReplyRFCError>([&] { client.ftp.ListDirectory(&names, ""); }), 550);
  EXPECT_EQ(names.Lines(), (Lines{"stale"}));
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(status.Events, (Lines{"ftpTransfer: Starting FTP transfer", "ftpAborted: Transfer aborted"}));
  EXPECT_EQ(client.ftp.TransferType(), TIdFTPTransferType::ftBinary);
  client.ftp.Disconnect();
  EXPECT_EQ(server.ClientLines(), Join(kLoginLines, {"TYPE A", "PASV", "NLST", "TYPE I", "QUIT"}));
}

TEST(FtpTransfer, ARefusedTypeSwitchLeavesTheTypeAsTheServerHasIt) {
  // The 504 stops the listing before PASV. The next command, SIZE, then needs no type switch
  // because the stored type is still binary.
  TScriptedFtpBytes server(Join(LoginScript(), {"<", "504 Type A not allowed", "<", "213 7"}));
  Client client(server);
  client.ftp.Connect();
  rtl::TStringList names;
  EXPECT_EQ(MessageOf<EIdReplyRFCError>([&] { client.ftp.ListDirectory(&names, "x"); }), "Type A not allowed\r\n");
  EXPECT_EQ(client.ftp.TransferType(), TIdFTPTransferType::ftBinary);
  EXPECT_EQ(client.ftp.QueryFileSize("x"), 7);
  client.ftp.Disconnect();
  EXPECT_EQ(server.ClientLines(), Join(kLoginLines, {"TYPE A", "SIZE x", "QUIT"}));
}

TEST(FtpTransfer, ListingsSplitAtEveryLineBreakAndStopAtNul) {
  // The listing mixes CR LF, LF and CR breaks, includes an empty line and contains a NUL. 125
  // serves as the preliminary reply and 250 as the final one.
  TScriptedFtpBytes server(Join(LoginScript(), {"<", "200 A", "<", "227 Entering Passive Mode (127,0,0,1,{p1},{p2})",
                                                 "!accept", "<", "125 Data connection already open",
                                                 "!data-text a\\r\\nb\\nc\\rd\\r\\n\\r\\ne\\0after a NUL\\r\\n", "!data-close",
                                                 "250 Listed", "<", "200 I"}));
  Client client(server);
  client.ftp.Connect();
  int retrieved = 0;
  client.ftp.OnRetrievedDir = [&](rtl::TObject*) { ++retrieved; };
  rtl::TStringList names;
  // A path of blanks sends the command with no argument, and the third argument asks for LIST
  // instead of NLST.
  client.ftp.ListDirectory(&names, "  ", true);
  // The empty line stays, and nothing after the NUL appears in the list.
  EXPECT_EQ(names.Lines(), (Lines{"a", "b", "c", "d", "", "e"}));
  EXPECT_EQ(retrieved, 1);
  client.ftp.Disconnect();
  EXPECT_EQ(server.ClientLines(), Join(kLoginLines, {"TYPE A", "PASV", "LIST", "TYPE I", "QUIT"}));
}

TEST(FtpTransfer, ADataConnectionCutMidTransferThen426) {
  TScriptedFtpBytes server(Join(LoginScript(), {"<", "227 Entering Passive Mode (127,0,0,1,{p1},{p2})", "!accept",
                                                 "<", "150 Sending", "!data 50000", "!data-close",
                                                 "426 Connection closed; transfer aborted."}));
  Client client(server);
  TWorkLog work;
  work.Attach(client.ftp);
  TTempFolder dir;
  // The existing file is longer than what arrives. Reading back exactly 50000 bytes shows it was
  // truncated before the write.
  dir.Write("at.txt", "an older, longer file that must not survive");
  client.ftp.Connect();
  EXPECT_EQ(FailureOf<EIdReplyRFCError>([&] { client.ftp.DownloadToFile("at.txt", dir.File("at.txt"), true); }),
            "426: Connection closed; transfer aborted.\r\n");
  EXPECT_EQ(dir.Read("at.txt"), PatternBytes(50000));
  // The partial transfer still reports its progress and its end.
  EXPECT_EQ(work.Events, (Lines{"begin read 0", "work read 32768", "work read 50000", "end read"}));
  EXPECT_TRUE(client.ftp.IsConnected());
  client.ftp.Disconnect();
}

TEST(FtpTransfer, ASocketErrorOnTheDataConnectionGivesWayToARefusedFinalReply) {
  for (const char* finalReply : {"426 Broken", "226 Sent anyway"}) {
    // The scope installs the faulty socket stack for this iteration only.
    ftp_testing::TFaultyStackScope faulty;
    TScriptedFtpServer server(Join(LoginScript(), {"<", "227 Entering Passive Mode (127,0,0,1,{p1},{p2})",
                                                   "!accept", "<", "150 Sending", "!data 100000", "!data-close",
                                                   finalReply}));
    Client client(server.Port());
    // Every OnWork arms a 10054 failure for the next receive, so the download breaks after its
    // first chunk of at least 32768 bytes.
    client.ftp.OnWork = [](rtl::TObject*, TWorkMode, std::int32_t) {
      ftp_testing::TFaultyStack::Current().FailNextRecv(10054);
    };
    int ended = 0;
    client.ftp.OnWorkEnd = [&](rtl::TObject*, TWorkMode) { ++ended; };
    client.ftp.Connect();
    rtl::TMemoryStream stream;
    try {
      client.ftp.DownloadToStream("f", stream);
      ADD_FAILURE() << finalReply << ": downloaded";
    } catch (const EIdReplyRFCError& e) {
      // A refused final reply takes precedence over the socket error. After 226, the socket error
      // itself is raised.
      EXPECT_EQ(std::string(finalReply), "426 Broken");
      EXPECT_EQ(e.ErrorCode(), 426);
    } catch (const EIdSocketError& e) {
      EXPECT_EQ(std::string(finalReply), "226 Sent anyway");
      EXPECT_EQ(e.Message(), "Socket Error # 10054\r\nConnection reset by peer.");
    }
    EXPECT_EQ(ended, 1) << finalReply;
    EXPECT_GE(stream.Size(), 32768) << finalReply;
    client.ftp.Disconnect();
    // No ABOR is sent: the broken data connection simply ends the transfer.
    EXPECT_EQ(server.ClientLines(), Join(kLoginLines, {"PASV", "RETR f", "QUIT"})) << finalReply;
  }
}

// A stream that cannot grow past `room` bytes, as a file on a full disk.
class TFullDiskStream : public rtl::TMemoryStream {
 public:
  explicit TFullDiskStream(std::int64_t room) : room_(room) {}
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    // A write that would take Position past room_ throws error 112 before anything is written.
    // With 40000 bytes of room, the first 32768-byte chunk fits, but a second one would reach
    // 65536.
    if (count > room_ - Position()) throw rtl::EInOutError(112);
    return rtl::TMemoryStream::Write(buffer, count);
  }

 private:
  std::int64_t room_;
};

// The stream's own failure is what the transfer raises, whatever the server
// answers once the client closed the data connection early.
TEST(FtpTransfer, AFailingStreamOutlivesTheFinalReply) {
  for (const char* finalReply : {"426 Failure writing network stream.", "226 Sent anyway"}) {
    SCOPED_TRACE(finalReply);
    TScriptedFtpBytes server(Join(LoginScript(), {"<", "227 Entering Passive Mode (127,0,0,1,{p1},{p2})", "!accept",
                                                   "<", "150 Sending", "!data 100000", "!data-close", finalReply}));
    Client client(server);
    client.ftp.Connect();
    // The stream has room for one 32768-byte chunk, so the transfer fails on its second write.
    TFullDiskStream stream(40000);
    EXPECT_EQ(ErrorCodeOf<rtl::EInOutError>([&] { client.ftp.DownloadToStream("f", stream); }), 112);
    EXPECT_EQ(stream.Size(), 32768);
    // The final reply was read: the control connection is in step for the next command.
    EXPECT_EQ(client.ftp.LastCmdResult().NumericCode(), std::atoi(finalReply));
    client.ftp.Disconnect();
    EXPECT_EQ(server.ClientLines(), Join(kLoginLines, {"PASV", "RETR f", "QUIT"}));
  }
}

TEST(FtpTransfer, AnAbortFromAWorkEventReadsTheAbortReplies) {
  // The "<" after the data waits for ABOR. The server then closes the data connection and sends
  // the 426 and 226 replies that Abort reads.
  TScriptedFtpBytes server(Join(LoginScript(), {"<", "227 Entering Passive Mode (127,0,0,1,{p1},{p2})", "!accept",
                                                 "<", "150 Sending", "!data 100000", "<", "!data-close",
                                                 "426 Transfer aborted", "226 ABOR command successful"}));
  Client client(server);
  // Abort is called on every OnWork, yet only one ABOR appears in the client lines below.
  client.ftp.OnWork = [&](rtl::TObject*, TWorkMode, std::int32_t) { client.ftp.Abort(); };
  client.ftp.Connect();
  TStatusLog status;
  status.Attach(client.ftp);
  rtl::TMemoryStream stream;
  client.ftp.DownloadToStream("big", stream);
  // The transfer reports completion before the abort event.
  EXPECT_EQ(status.Events, (Lines{"ftpTransfer: Starting FTP transfer", "ftpReady: Transfer complete",
                                  "ftpAborted: Transfer aborted"}));
  EXPECT_EQ(client.ftp.LastCmdResult().NumericCode(), 226);
  client.ftp.Abort();  // no transfer: nothing is sent
  client.ftp.Disconnect();
  EXPECT_EQ(server.ClientLines(), Join(kLoginLines, {"PASV", "RETR big", "ABOR", "QUIT"}));
}

TEST(FtpTransfer, TheRestartProbeRunsOncePerClientObject) {
  // The restart probe sends REST 1 and then REST 0. The first is refused and the second gets an
  // answer the probe ignores.
  TScriptedFtpBytes server(Join(LoginScript(), {"<", "502 REST not implemented", "<", "200 whatever"}));
  Client client(server);
  client.ftp.Connect();
  // The second call sends nothing, so the probe's result is kept for the client object.
  EXPECT_FALSE(client.ftp.RestartSupported());
  EXPECT_FALSE(client.ftp.RestartSupported());
  TTempFolder dir;
  dir.Write("part", "12345");
  // Resuming from a server that cannot restart: refused before any traffic.
  EXPECT_EQ(MessageOf<EIdFTPFileAlreadyExists>([&] { client.ftp.DownloadToFile("f", dir.File("part"), false, true); }),
            "Destination file already exists.");
  // The resume is refused before any traffic, so the partial file is left as it was.
  EXPECT_EQ(dir.Read("part"), "12345");
  client.ftp.Disconnect();
  EXPECT_EQ(server.ClientLines(), Join(kLoginLines, {"REST 1", "REST 0", "QUIT"}));
}

TEST(FtpTransfer, CommandsWithoutAConnection) {
  TIdFTP ftp;
  EXPECT_EQ(MessageOf<EIdNotConnected>([&] { ftp.ChangeDirectory("/"); }), "Not connected.");
  EXPECT_EQ(MessageOf<EIdNotConnected>([&] { ftp.QueryFileSize("x"); }), "Not connected.");
  ftp.Disconnect();  // nothing to do
  int closedPort = 0;
  {
    // The listener is destroyed at the end of the block, leaving a port that nobody listens on.
    ftp_testing::TListener gone;
    closedPort = gone.Port();
  }
  ftp.SetHost("127.0.0.1");
  ftp.SetPort(closedPort);
  // A failed socket connect leaves the client in the never-connected state, so the next command
  // gets EIdNotConnected rather than a closed-connection error.
  EXPECT_THROW(ftp.Connect(), EIdSocketError);
  EXPECT_EQ(MessageOf<EIdNotConnected>([&] { ftp.ChangeDirectory("/"); }), "Not connected.");
}

}  // namespace
