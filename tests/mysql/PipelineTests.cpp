// Queries written ahead of the replies, against a scripted server on loopback
// that does what MariaDB does but in an order a test can insist on: it reads
// every query before it answers the first; it writes a long result without
// reading while the client has a window of queries to write; it closes the
// connection with queries in flight; it stops to wait for a LOCAL INFILE
// answer while most replies are still owed.
#include <gtest/gtest.h>

#include <string>

#include "mysql/MySqlErrorsUni.h"
#include "mysql/MySqlSessionUni.h"
#include "platform/Sockets.h"
#include "tests/mysql/ScriptVio.h"
#include "tests/mysql/ScriptedServer.h"
#include "tests/support/Messages.h"

namespace {

using namespace mysql;
using namespace mysql_test;
namespace net = platform::net;

std::unique_ptr<TMySqlSession> Connect(unsigned port) {
  auto session = std::make_unique<TMySqlSession>();
  session->SetReadWriteTimeout(30);
  session->OpenSession("127.0.0.1", "u", "", "", port, "", 0);
  return session;
}

std::string Query(int i, std::size_t size = 0) {
  std::string text = "DO " + std::to_string(i);
  if (text.size() < size) text += " /*" + std::string(size - text.size() - 5, 'q') + "*/";
  return text;
}

TEST(WriteAhead, EveryQueryArrivesBeforeTheFirstReplyIsSent) {
  constexpr int kQueries = 100;
  TScriptedServer server([](TServerSide& side) -> std::string {
    for (int i = 0; i < kQueries; ++i) {
      std::string payload;
      if (!side.ReadPacket(payload)) return "query " + std::to_string(i) + " did not come before any reply";
      if (payload != '\x03' + Query(i)) return "query " + std::to_string(i) + " arrived as " + payload;
    }
    std::string replies;
    for (int i = 0; i < kQueries; ++i) replies += Packet(1, OkPayload(static_cast<std::uint64_t>(i % 200)));
    return side.Write(replies) ? "" : "the replies could not be written";
  });
  auto session = Connect(server.Port());
  for (int i = 0; i < kQueries; ++i) {
    const std::string text = Query(i);
    session->QueueQuery(text.data(), text.size());
  }
  EXPECT_EQ(session->QueuedQueries(), static_cast<std::size_t>(kQueries));
  for (int i = 0; i < kQueries; ++i) {
    session->ReadQueuedReply();
    EXPECT_EQ(session->AffectedRows(), i % 200);
  }
  EXPECT_EQ(server.Finish(), "");
  // With nothing queued, one command at a time works as before.
  EXPECT_EQ(session->QueuedQueries(), 0u);
}

// The server writes 16 MiB of rows for the first query and reads nothing until
// it is done, while the client still has a window of 1 MiB to write: both
// sides' buffers are small, so a client that waited to finish writing before
// reading would never get there.
TEST(WriteAhead, ALongResultWhileQueriesWaitToBeWrittenDoesNotStall) {
  constexpr int kQueries = 200;
  constexpr std::size_t kQuerySize = 5000;
  constexpr int kRows = 280;
  const std::string value(60000, 'r');
  TScriptedServer server([&](TServerSide& side) -> std::string {
    net::SetReceiveBufferSize(side.Socket(), 65536);
    std::string payload;
    if (!side.ReadPacket(payload)) return "the first query did not come";
    std::string result = Packet(1, "\x01") + Packet(2, Column41("v", 253, 60000)) + Packet(3, EofPayload());
    std::uint8_t seq = 4;
    for (int r = 0; r < kRows; ++r) result += Packet(seq++, Lcs(value));
    result += Packet(seq, EofPayload());
    if (!side.Write(result)) return "the result could not be written";
    for (int i = 1; i < kQueries; ++i) {
      if (!side.ReadPacket(payload)) return "query " + std::to_string(i) + " did not come";
      if (payload != '\x03' + Query(i, kQuerySize)) return "query " + std::to_string(i) + " arrived changed";
      if (!side.Write(Packet(1, OkPayload(1)))) return "a reply could not be written";
    }
    return "";
  });
  auto session = Connect(server.Port());
  net::SetSendBufferSize(session->Net().Transport()->GetSocketHandle(), 65536);
  for (int i = 0; i < kQueries; ++i) {
    const std::string text = Query(i, kQuerySize);
    session->QueueQuery(text.data(), text.size());
  }
  session->ReadQueuedReply();
  TMySqlResultSet* reader = session->UseResult();
  ASSERT_NE(reader, nullptr);
  int rows = 0;
  while (TMySqlBinds* row = session->FetchRow(*reader)) {
    EXPECT_EQ(row->At(0).length, value.size());
    ++rows;
  }
  session->FreeResult(reader);
  EXPECT_EQ(rows, kRows);
  for (int i = 1; i < kQueries; ++i) {
    session->ReadQueuedReply();
    EXPECT_EQ(session->AffectedRows(), 1);
  }
  EXPECT_EQ(server.Finish(), "");
}

TEST(WriteAhead, ClosedConnectionFailsTheReplyThatNeverCame) {
  TScriptedServer server([](TServerSide& side) -> std::string {
    std::string payload;
    for (int i = 0; i < 10; ++i)
      if (!side.ReadPacket(payload)) return "query " + std::to_string(i) + " did not come";
    for (int i = 0; i < 3; ++i)
      if (!side.Write(Packet(1, OkPayload()))) return "a reply could not be written";
    return "";  // the connection closes here
  });
  auto session = Connect(server.Port());
  for (int i = 0; i < 10; ++i) {
    const std::string text = Query(i);
    session->QueueQuery(text.data(), text.size());
  }
  for (int i = 0; i < 3; ++i) session->ReadQueuedReply();
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(testing_support::ErrorCodeOf<EMySqlException>([&] { session->ReadQueuedReply(); }), CR_SERVER_LOST);
  EXPECT_EQ(session->QueuedQueries(), 6u);
  // A command of its own is refused while replies are awaited.
  EXPECT_THROW(session->SendCommandPacket(COM_PING, "", 0, true), EMySqlException);
  session->DropQueuedQueries();
  EXPECT_EQ(session->QueuedQueries(), 0u);
}

// The client waits for several replies at once only while they are certain to
// come: a server that asks for a LOCAL INFILE file stops until it is answered,
// with most replies still owed, and is answered all the same.
TEST(WriteAhead, ALocalInfileRequestAmongOwedRepliesIsAnswered) {
  constexpr int kQueries = 40;
  TScriptedServer server([](TServerSide& side) -> std::string {
    std::string payload;
    for (int i = 0; i < kQueries; ++i)
      if (!side.ReadPacket(payload)) return "query " + std::to_string(i) + " did not come";
    if (!side.Write(Packet(1, "\xFB" "f"))) return "the file request could not be written";
    if (!side.ReadPacket(payload)) return "the file request was not answered";
    if (!payload.empty()) return "the file request was answered with data";
    std::string replies = Packet(3, OkPayload());
    for (int i = 1; i < kQueries; ++i) replies += Packet(1, OkPayload(2));
    return side.Write(replies) ? "" : "the replies could not be written";
  });
  auto session = Connect(server.Port());
  for (int i = 0; i < kQueries; ++i) {
    const std::string text = Query(i);
    session->QueueQuery(text.data(), text.size());
  }
  EXPECT_EQ(testing_support::ErrorCodeOf<EMySqlException>([&] { session->ReadQueuedReply(); }),
            CR_LOAD_DATA_LOCAL_INFILE_REJECTED);
  for (int i = 1; i < kQueries; ++i) {
    session->ReadQueuedReply();
    EXPECT_EQ(session->AffectedRows(), 2);
  }
  EXPECT_EQ(server.Finish(), "");
}

}  // namespace
