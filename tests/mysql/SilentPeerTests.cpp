// A server that goes quiet, against a scripted server on loopback: a reply may
// be as long in coming as the statement takes, but a packet that stops
// arriving loses the session after the transport's silence limit, and a packet
// out of step is read only when it is short enough to carry the server's error.
// The server holds the connection open in each case, as a hung peer does.
#include <gtest/gtest.h>

#include <string>

#include "mysql/MySqlApiDirectUni.h"
#include "mysql/MySqlErrorsUni.h"
#include "mysql/MySqlSessionUni.h"
#include "tests/mysql/ScriptVio.h"
#include "tests/mysql/ScriptedServer.h"

namespace {

using namespace mysql;
using namespace mysql_test;

// A session on the scripted server with no read time-out, as a script's
// statements run, and the given silence limit.
std::unique_ptr<TMySqlSession> Connect(unsigned port, int silenceLimitMs) {
  auto session = std::make_unique<TMySqlSession>();
  MySQLAPIDirect().SetReadWriteTimeout(session.get(), 0);
  session->OpenSession("127.0.0.1", "u", "", "", port, "", 0);
  session->Net().Transport()->SetSilenceLimitMs(silenceLimitMs);
  return session;
}

int Query(TMySqlSession* session, const std::string& text) {
  return MySQLAPIDirect().RealQuery(session, text.data(), text.size());
}

// The server's part: take the query, answer with `reply`, then hold on.
std::string AnswerAndHold(TServerSide& side, const std::string& reply) {
  std::string query;
  if (!side.ReadPacket(query)) return "the query did not come";
  if (!side.Write(reply)) return "the reply could not be written";
  return side.AwaitClose() ? "" : "the client did not close the connection";
}

}  // namespace

TEST(SilentPeer, APacketThatStopsArrivingLosesTheSession) {
  const struct {
    const char* what;
    std::string reply;
  } cases[] = {
      {"a header cut after its first byte", Packet(1, OkPayload()).substr(0, 1)},
      {"an OK packet cut after its header", Packet(1, OkPayload()).substr(0, 6)},
      {"a column definition cut short", Packet(1, "\x01") + Packet(2, Column41("v", 253)).substr(0, 20)},
      {"a long packet cut short", Packet(1, std::string(100000, 'x')).substr(0, 70000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TScriptedServer server([&](TServerSide& side) { return AnswerAndHold(side, c.reply); });
    auto session = Connect(server.Port(), 200);
    EXPECT_EQ(Query(session.get(), "SELECT v FROM t"), CR_SERVER_LOST);
    const std::string text = MySQLAPIDirect().ErrorText(session.get());
    EXPECT_EQ(text.rfind("Lost connection to MySQL server during query\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("Socket Error Code: 10060($274C)"), std::string::npos) << text;
    // The rest of the packet would pass for the next reply: the session is over.
    EXPECT_EQ(session->Net().Transport(), nullptr);
    EXPECT_EQ(Query(session.get(), "DO 1"), CR_SERVER_GONE_ERROR);
    EXPECT_EQ(server.Finish(), "");
  }
}

// A reply begins when the statement is done, however long that takes; a
// result's packets may come far apart, and a packet that arrives slowly but
// without a pause as long as the limit is read whole.
TEST(SilentPeer, SlowRepliesAreWaitedFor) {
  constexpr int kLimitMs = 1000;
  const std::string ok = Packet(1, OkPayload(7));
  TScriptedServer server([&](TServerSide& side) -> std::string {
    std::string query;
    if (!side.ReadPacket(query)) return "the first query did not come";
    if (platform::net::WaitReadable(side.Socket(), 2 * kLimitMs) != 0) return "the client did not wait";
    if (!side.Write(ok)) return "the first reply could not be written";

    if (!side.ReadPacket(query)) return "the second query did not come";
    if (!side.Write(Packet(1, "\x01") + Packet(2, Column41("v", 253)))) return "the columns could not be written";
    if (platform::net::WaitReadable(side.Socket(), 2 * kLimitMs) != 0) return "the client did not wait";
    if (!side.Write(Packet(3, EofPayload()) + Packet(4, Lcs("row")) + Packet(5, EofPayload())))
      return "the rows could not be written";

    if (!side.ReadPacket(query)) return "the third query did not come";
    if (!side.Trickle(ok, kLimitMs / 10)) return "the trickled reply could not be written";
    return side.AwaitClose() ? "" : "the client did not close the connection";
  });
  auto session = Connect(server.Port(), kLimitMs);
  TMySQLAPI& api = MySQLAPIDirect();
  EXPECT_EQ(Query(session.get(), "DO SLEEP(2)"), 0);
  EXPECT_EQ(api.AffectedRows(session.get()), 7);

  ASSERT_EQ(Query(session.get(), "SELECT v FROM t"), 0);
  TMySqlResultSet* result = api.UseResult(session.get());
  ASSERT_NE(result, nullptr);
  const TMySqlBinds* row = api.FetchRow(result);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(std::string(api.ColumnData(result, row, 0), static_cast<std::size_t>(api.ColumnLength(row, 0))), "row");
  EXPECT_EQ(api.FetchRow(result), nullptr);
  api.FreeResult(result);

  EXPECT_EQ(Query(session.get(), "DO 1"), 0);
  EXPECT_EQ(api.AffectedRows(session.get()), 7);
  session->ShutdownSession();
  EXPECT_EQ(server.Finish(), "");
}

// A packet out of step ends the session at once unless it is short enough to
// be the ERR packet of a server that closes the session: a peer that announces
// a long packet and sends a few bytes of it is not waited for.
TEST(SilentPeer, AnOutOfStepPacketIsReadOnlyWhenItCanBeAnError) {
  const std::string idle = "#HY000The client was disconnected by the server because of inactivity.";
  const struct {
    const char* what;
    std::string reply;
    int code;
    std::string text;  // part of the error text
  } cases[] = {
      {"1 MiB announced, 10 bytes sent", Int(0x100000, 3) + '\x00' + std::string(10, 'x'), ER_NET_PACKETS_OUT_OF_ORDER,
       "received[0], expected[1]"},
      {"one byte longer than an ERR packet can be",
       Int(TMySqlNet::kLongestErrorPacket + 1, 3) + '\x07' + ErrPayload(1064, "#42000cut"), ER_NET_PACKETS_OUT_OF_ORDER,
       "received[7], expected[1]"},
      {"the ERR of a server that closes the session", Packet(0, ErrPayload(4031, idle)), 4031, idle},
      {"the longest ERR packet",
       Packet(0, ErrPayload(1927, "#08S01" + std::string(TMySqlNet::kLongestErrorPacket - 9, 'k'))), 1927,
       "#08S01kkk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TScriptedServer server([&](TServerSide& side) { return AnswerAndHold(side, c.reply); });
    // A silence limit longer than any test's wait: only reading no further ends this.
    auto session = Connect(server.Port(), 10 * kWaitMs);
    EXPECT_EQ(Query(session.get(), "DO 1"), c.code);
    const std::string text = MySQLAPIDirect().ErrorText(session.get());
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
    EXPECT_EQ(session->Net().Transport(), nullptr);
    EXPECT_EQ(server.Finish(), "");
  }
}
