// The FTP client's transport: the input queue, work bookkeeping, the socket
// stack, replies, and the I/O handler and TCP client over loopback sockets
// with a peer each test drives by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

#include "ftp/IdBuffer.h"
#include "ftp/IdComponent.h"
#include "ftp/IdException.h"
#include "ftp/IdIOHandlerStack.h"
#include "ftp/IdReplyFTP.h"
#include "ftp/IdStack.h"
#include "ftp/IdTCPClient.h"
#include "platform/Sockets.h"
#include "tests/ftp/FtpTestSupport.h"
#include "tests/support/Messages.h"

namespace {

using testing_support::MessageOf;

using namespace ftp;
using ftp_testing::kPeerTimeoutMs;
using ftp_testing::PatternBytes;
using ftp_testing::TListener;
using ftp_testing::TPeer;
using ftp_testing::TStatusLog;
using ftp_testing::TWorkLog;

// ---- input queue -------------------------------------------------------------------

TEST(IdBuffer, GrowsWithSlackAndCompactsPastIt) {
  TIdBuffer queue;
  std::vector<int> removed;
  // Only this queue has a handler, so the removals recorded are its own; the Remove and Extract
  // calls on big further down are never counted.
  queue.OnBytesRemoved = [&](int n) { removed.push_back(n); };

  queue.Write(std::string(100, 'a'));
  EXPECT_EQ(queue.Capacity(), 100);  // an empty queue takes just what it gets
  queue.Write(std::string(50, 'b'));
  // The second write no longer fits the 100 bytes held, so the store grows to what it must now
  // hold, 150, plus kSlack on top.
  EXPECT_EQ(queue.Capacity(), 100 + 50 + TIdBuffer::kSlack);
  queue.Remove(10);
  EXPECT_EQ(queue.Head(), 10);
  queue.Write("c");  // an append moves the held bytes to the front
  EXPECT_EQ(queue.Head(), 0);
  // The 141 bytes still fit after moving to the front, so the capacity stays as it was.
  EXPECT_EQ(queue.Capacity(), 100 + 50 + TIdBuffer::kSlack);
  EXPECT_EQ(queue.View(), std::string(90, 'a') + std::string(50, 'b') + "c");

  TIdBuffer big;
  const std::string bytes = PatternBytes(5000);
  big.Write(bytes);
  big.Remove(TIdBuffer::kSlack);  // exactly the slack in front: left as it is
  EXPECT_EQ(big.Head(), TIdBuffer::kSlack);
  EXPECT_EQ(big.Capacity(), 5000);
  big.Remove(1000);  // past it: moved to the front and shrunk to held + slack
  EXPECT_EQ(big.Head(), 0);
  // 3048 is the kSlack bytes removed first plus these 1000, so these numbers hold only while
  // kSlack is 2048. The 5000 - 3048 = 1952 bytes left are moved down, and the store shrinks to
  // those 1952 plus kSlack.
  EXPECT_EQ(big.Capacity(), 5000 - 3048 + TIdBuffer::kSlack);
  EXPECT_EQ(big.View(), bytes.substr(3048));
  // Extracting exactly the held count hands all of it back and empties the queue.
  EXPECT_EQ(big.Extract(1952), bytes.substr(3048));
  EXPECT_TRUE(big.Empty());

  EXPECT_EQ(removed, (std::vector<int>{10}));
}

TEST(IdBuffer, SearchesFromAStartAndRaisesItsThreeFailures) {
  TIdBuffer queue;
  queue.Write("abcabc");
  EXPECT_EQ(queue.IndexOf("bc"), 1);
  // A start index skips earlier matches. From 2, the "bc" at 1 is passed over and the one at 4 is
  // found; no match at all gives -1.
  EXPECT_EQ(queue.IndexOf("bc", 2), 4);
  EXPECT_EQ(queue.IndexOf("x"), -1);

  EXPECT_EQ(MessageOf<EIdException>([&] { queue.IndexOf(""); }), "Buffer terminator must be specified.");
  // A start equal to the held size, 6 here, already counts as out of range, as does any negative
  // start.
  EXPECT_EQ(MessageOf<EIdException>([&] { queue.IndexOf("a", 6); }), "Buffer start position is invalid.");
  EXPECT_EQ(MessageOf<EIdException>([&] { queue.IndexOf("a", -1); }), "Buffer start position is invalid.");
  // The message shows the count asked for and the count held, 7 of 6.
  EXPECT_EQ(MessageOf<EIdNotEnoughDataInBuffer>([&] { queue.Extract(7); }), "Not enough data in buffer. (7/6)");
  // Room for the largest int beyond the 6 bytes held cannot be reserved, so the call raises.
  EXPECT_EQ(MessageOf<EIdTooMuchDataInBuffer>([&] { queue.PrepareAppend(std::numeric_limits<int>::max()); }),
            "Too much data in buffer.");
  EXPECT_EQ(queue.View(), "abcabc");  // failures change nothing
}

// ---- work bookkeeping ----------------------------------------------------------------

TEST(IdComponent, NestedWorkFiresOneBeginAndOneEndWithRunningTotals) {
  TIdComponent component;
  TWorkLog log;
  log.Attach(component);
  component.ReportWork(TWorkMode::wmRead, 5);  // no work started: dropped
  component.StartWork(TWorkMode::wmRead, 300);
  component.ReportWork(TWorkMode::wmRead, 100);
  // A nested start only raises the level. No second begin event fires, and the 999 does not
  // replace the maximum of 300.
  component.StartWork(TWorkMode::wmRead, 999);
  // Reports keep adding to one running total, so after 100 this 50 is logged as 150.
  component.ReportWork(TWorkMode::wmRead, 50);
  // The inner finish only lowers the level; the end event waits for the outer one.
  component.FinishWork(TWorkMode::wmRead);
  component.ReportWork(TWorkMode::wmWrite, 7);  // the other direction is separate
  // The level drops back to zero here, which fires the single end event.
  component.FinishWork(TWorkMode::wmRead);
  EXPECT_EQ(log.Events, (std::vector<std::string>{"begin read 300", "work read 100", "work read 150", "end read"}));
  EXPECT_EQ(component.WorkCountMax(TWorkMode::wmRead), 300);
  EXPECT_EQ(component.WorkLevel(TWorkMode::wmRead), 0);
}

TEST(IdComponent, CountsBeyondThirtyTwoBitsFailOnlyWhileTheEventIsAssigned) {
  // 2^31, one past what a 32-bit signed count can hold.
  const std::int64_t tooBig = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  TIdComponent silent;
  // With no work event assigned, the 64-bit counts are kept as they are.
  silent.StartWork(TWorkMode::wmRead, tooBig);
  silent.ReportWork(TWorkMode::wmRead, tooBig);
  EXPECT_EQ(silent.WorkCount(TWorkMode::wmRead), tooBig);

  TIdComponent watched;
  TWorkLog log;
  log.Attach(watched);
  // Once the log's handlers are assigned, the same start raises a range error instead.
  EXPECT_EQ(MessageOf<rtl::ERangeError>([&] { watched.StartWork(TWorkMode::wmRead, tooBig); }),
            "Range check error");
  TIdComponent counted;
  // One log can watch several components; here it is attached to a second one.
  log.Attach(counted);
  counted.StartWork(TWorkMode::wmRead, 0);
  // The total climbs to one below 2^31 without trouble; the single byte that brings it to 2^31 is
  // what raises.
  counted.ReportWork(TWorkMode::wmRead, tooBig - 1);
  EXPECT_EQ(MessageOf<rtl::ERangeError>([&] { counted.ReportWork(TWorkMode::wmRead, 1); }), "Range check error");
}

TEST(IdComponent, WorkGoesToTheTargetUntilTheTargetIsDestroyed) {
  TIdComponent handler;
  TWorkLog log;
  {
    TIdComponent connection;
    log.Attach(connection);
    // With a work target set, the handler's events are raised through the target. The log
    // therefore sees the connection as the sender of begin, work and end.
    handler.SetWorkTarget(&connection);
    handler.StartWork(TWorkMode::wmRead, 10);
    handler.ReportWork(TWorkMode::wmRead, 4);
    handler.FinishWork(TWorkMode::wmRead);
    EXPECT_EQ(log.Senders, (std::vector<rtl::TObject*>(3, &connection)));
    EXPECT_EQ(handler.WorkLevel(TWorkMode::wmRead), 0);
    EXPECT_EQ(handler.WorkCount(TWorkMode::wmRead), 0);
  }
  // Destroying the connection at the end of the block cleared the handler's target pointer.
  EXPECT_EQ(handler.WorkTarget(), nullptr);
  handler.StartWork(TWorkMode::wmRead, 1);  // its own records again
  EXPECT_EQ(handler.WorkLevel(TWorkMode::wmRead), 1);
}

TEST(IdComponent, StatusTextsAreFilledWithTheArgumentOnly) {
  TIdComponent component;
  TStatusLog log;
  log.Attach(component);
  // Each status has its own fixed text, and the argument is placed in it as given.
  component.ReportStatus(TIdStatus::hsResolving, "ftp.example");
  component.ReportStatus(TIdStatus::hsConnecting, "10.0.0.1");
  // Connected has no place for an argument, so the one given is dropped.
  component.ReportStatus(TIdStatus::hsConnected, "ignored");
  component.ReportStatus(TIdStatus::hsDisconnecting);
  component.ReportStatus(TIdStatus::hsDisconnected);
  // A status with no fixed text shows the argument itself, and its percent signs are not treated
  // as format codes.
  component.ReportStatus(TIdStatus::ftpReady, "100% %s done");
  EXPECT_EQ(log.Events, (std::vector<std::string>{"hsResolving: Resolving hostname ftp.example.",
                                                  "hsConnecting: Connecting to 10.0.0.1.", "hsConnected: Connected.",
                                                  "hsDisconnecting: Disconnecting.", "hsDisconnected: Disconnected.",
                                                  "ftpReady: 100% %s done"}));
}

// ---- the socket stack ----------------------------------------------------------------

TEST(IdStack, EveryComponentAndBufferHoldsTheStackUnderOneLock) {
  // The count must start at zero for the numbers below to mean anything. A component left alive by
  // an earlier test would stop this one here.
  ASSERT_EQ(TIdStack::UsageCount(), 0);
  {
    TIdComponent component;
    TIdBuffer buffer;
    // Each component and each buffer takes one use of the single stack.
    EXPECT_EQ(TIdStack::UsageCount(), 2);
    // Only one stack may exist, so making another while it is in use raises.
    EXPECT_EQ(MessageOf<EIdException>([] { TIdStack::Make(); }), "Stack already created.");
    std::vector<std::thread> threads;
    // Eight threads each build and drop 200 pairs at once. Any update to the count lost to a race
    // would show up as a count other than 2 below.
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([] {
        for (int i = 0; i < 200; ++i) {
          TIdComponent a;
          TIdBuffer b;
        }
      });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(TIdStack::UsageCount(), 2);
  }
  // Dropping the last holders brings the count back to zero.
  EXPECT_EQ(TIdStack::UsageCount(), 0);

  const TIdStackClass previous = TIdStack::StackClass();
  // Without a stack class no stack can be made, so constructing a component raises.
  TIdStack::SetStackClass(nullptr);
  EXPECT_EQ(MessageOf<EIdException>([] { TIdComponent component; }), "Stack Class is undefined.");
  TIdStack::SetStackClass(previous);
  // The failed construction took no use of the stack.
  EXPECT_EQ(TIdStack::UsageCount(), 0);
}

TEST(IdStack, SocketErrorsReadTheSameOnEveryPlatform) {
  const struct {
    int number;
    const char* text;
  } cases[] = {{10004, "Interrupted system call."}, {10038, "Socket operation on non-socket."},
               {10048, "Address already in use."},  {10054, "Connection reset by peer."},
               {10060, "Connection timed out."},    {10061, "Connection refused."},
               {10066, "Directory not empty"},      {11001, "Host not found."},
               {10000, ""},                         {11002, ""}};
  // Numbers outside the table give an empty text; 10000 and 11002 are such numbers here.
  for (const auto& c : cases) EXPECT_EQ(TIdStack::WSTranslateSocketErrorMsg(c.number), c.text) << c.number;
  // The raised message puts the number and its text on two lines joined by CR LF.
  EXPECT_EQ(MessageOf<EIdSocketError>([] { TIdStack::RaiseSocketError(10061); }),
            "Socket Error # 10061\r\nConnection refused.");
  // Some numbers raise a more specific subclass; 10038 raises EIdNotASocket.
  EXPECT_THROW(TIdStack::RaiseSocketError(10038), EIdNotASocket);
}

TEST(IdStack, DottedQuadsAreFourTrimmedDecimalParts) {
  const struct {
    const char* text;
    bool ip;
  } cases[] = {{"127.0.0.1", true}, {" 10 . 0 .0. 1 ", true}, {"255.255.255.255", true}, {"256.0.0.1", false},
               {"1.2.3", false},    {"1.2.3.4.5", false},     {"1..2.3", false},         {"1.2.3.x", false},
               {"0x1.2.3.4", false}, {"", false},              {"localhost", false},      {"1.2.3.0004", false}};
  // Spaces around each part are trimmed. There must be exactly four plain decimal parts, each no
  // more than 255, so an empty part, hex, a name, or "0004" fails even though its value is only 4.
  for (const auto& c : cases) EXPECT_EQ(TIdStack::IsIP(c.text), c.ip) << c.text;
}

// ---- replies --------------------------------------------------------------------------

TEST(IdReplyFTP, ParsesAndFormatsMultiLineReplies) {
  // Each case gives raw lines, the code and text parsed from them, the format detected and the
  // lines that formatting gives back.
  const struct {
    std::vector<std::string> lines;
    std::string code;
    std::vector<std::string> text;
    TIdReplyRFCFormat format;
    std::vector<std::string> formatted;
  } cases[] = {
      {{"211-Features:", " EPSV", "  SIZE", "211 End"},
       "211",
       {"Features:", "EPSV", "SIZE", "End"},
       TIdReplyRFCFormat::rfIndentMidLines,
       {"211-Features:", " EPSV", " SIZE", "211 End"}},
      {{"220-Welcome", "220-to 100%", "220 ready"},
       "220",
       {"Welcome", "to 100%", "ready"},
       TIdReplyRFCFormat::rfNormal,
       {"220-Welcome", "220-to 100%", "220 ready"}},
      {{"230-Logged in", "no code here", "", "230 done"},
       "230",
       {"Logged in", "no code here", "", "done"},
       TIdReplyRFCFormat::rfNormal,
       {"230-Logged in", "230-no code here", "230-", "230 done"}},
      {{"226"}, "226", {""}, TIdReplyRFCFormat::rfNormal, {"226 "}},
  };
  for (const auto& c : cases) {
    TIdReplyFTP reply;
    rtl::TStringList lines;
    for (const auto& line : c.lines) lines.Add(line);
    // In the first case the middle lines carry no code and are indented. That picks
    // rfIndentMidLines and strips their spaces, and formatting then indents each with exactly one
    // space. In the third case, lines without a code are kept as text and get the code and '-'
    // when formatted again, even the empty one.
    reply.SetFormattedReply(lines);
    EXPECT_EQ(reply.Code(), c.code);
    EXPECT_EQ(reply.Text().Lines(), c.text);
    EXPECT_EQ(reply.ReplyFormat, c.format);
    // A bare "226" gives one empty text line and formats as the code and a space.
    EXPECT_EQ(reply.FormattedReply().Lines(), c.formatted);

    TIdReplyFTP copy;
    // Assign copies enough of the reply that the copy formats to the same text.
    copy.Assign(reply);
    EXPECT_EQ(copy.FormattedReplyText(), reply.FormattedReplyText());
  }
}

TEST(IdReplyFTP, RefusesInvalidCodes) {
  // Each first line starts with something other than a valid code: letters, too few or too many
  // digits, or a letter among digits.
  for (const char* first : {"abc hello", "99 too low", "1000 too high", "22a-x"}) {
    TIdReplyFTP reply;
    rtl::TStringList lines;
    lines.Add(first);
    // The expected message quotes the first four characters trimmed, with a trailing '-' dropped.
    // So "22a-x" gives "22a", "1000 too high" gives "1000" and "abc hello" gives "abc".
    const std::string code = rtl::Trim(std::string(first).substr(0, 4));
    EXPECT_EQ(MessageOf<EIdException>([&] { reply.SetFormattedReply(lines); }),
              "Reply Code is not valid: " + (code.size() == 4 && code[3] == '-' ? code.substr(0, 3) : code));
  }
  TIdReplyFTP noCode;
  noCode.Text().Add("plain");
  noCode.Text().Add("text");
  // With no code set, each text line is written bare and ends with CR LF.
  EXPECT_EQ(noCode.FormattedReplyText(), "plain\r\ntext\r\n");
  noCode.SetCode("500");
  noCode.Text().Clear();
  // With a code and no text, the reply is the code alone.
  EXPECT_EQ(noCode.FormattedReplyText(), "500\r\n");
}

// ---- the I/O handler over a loopback peer ------------------------------------------------

// A client connected to a peer the test drives.
struct ConnectedPair {
  // Declared first, so the listener exists before the constructor connects to its port. It is also
  // destroyed after the client and the peer.
  TListener listener;
  TIdTCPClient client;
  std::unique_ptr<TPeer> peer;

  explicit ConnectedPair(int readTimeout = kPeerTimeoutMs) {
    client.SetHost("127.0.0.1");
    client.SetPort(listener.Port());
    client.SetReadTimeout(readTimeout);
    client.Connect();
    peer = listener.Accept();
    // A failed accept throws, so a test fails instead of using a null peer.
    if (peer == nullptr) throw std::runtime_error("no connection");
  }
  // Dereferences the client's handler; the constructor has already connected, so it is set.
  TIdIOHandler& Handler() { return *client.IOHandler(); }
};

TEST(IOHandler, LinesEndAtLineFeedWithAnOptionalCarriageReturn) {
  ConnectedPair pair;
  // Traced: CR LF and a lone LF both end a line. The CR in "in\rner" is not before an LF, so it
  // stays. "\r\n" and "\n" give two empty lines. Of "\r\r\n" only the CR next to the LF is
  // dropped, leaving "\r". The rest ends at the custom terminator END.
  ASSERT_TRUE(pair.peer->Send("crlf\r\nlf\nin\rner\n\r\n\n\r\r\nthe endEND"));
  TIdIOHandler& io = pair.Handler();
  EXPECT_EQ(io.ReadLine(), "crlf");
  EXPECT_EQ(io.ReadLine(), "lf");
  EXPECT_EQ(io.ReadLine(), "in\rner");
  EXPECT_EQ(io.ReadLine(), "");
  EXPECT_EQ(io.ReadLine(), "");
  EXPECT_EQ(io.ReadLine(), "\r");
  EXPECT_EQ(io.ReadLine("END"), "the end");
}

TEST(IOHandler, ATimedOutLineKeepsWhatArrivedAndTheSearchResumes) {
  // A 150 ms read timeout, so the half line below times out quickly.
  ConnectedPair pair(150);
  TIdIOHandler& io = pair.Handler();
  ASSERT_TRUE(pair.peer->Send("first half \r"));
  // No LF arrives in time, so the result is empty and the flag is set, but the bytes stay queued.
  EXPECT_EQ(io.ReadLine(), "");
  EXPECT_TRUE(io.ReadLnTimedOut());
  ASSERT_TRUE(pair.peer->Send("\nsecond\n"));
  // The CR left from the first send and this LF together end the line. The earlier bytes are not
  // lost, and the CR is still stripped.
  EXPECT_EQ(io.ReadLine(), "first half ");
  // A successful read clears the flag again.
  EXPECT_FALSE(io.ReadLnTimedOut());
  EXPECT_EQ(io.ReadLine(), "second");
}

TEST(IOHandler, AReadTimeoutOfZeroWaitsWithoutLimit) {
  // A timeout of 0 means no limit, so the read below waits for the peer's send 300 ms later.
  ConnectedPair pair(0);
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pair.peer->Send("late\r\n");
  });
  EXPECT_EQ(pair.Handler().ReadLine(), "late");
  EXPECT_FALSE(pair.Handler().ReadLnTimedOut());
  late.join();
}

TEST(IOHandler, MaxLineLengthRaisesOrSplits) {
  ConnectedPair pair;
  TIdIOHandler& io = pair.Handler();
  // With LF alone this line is exactly at the limit and is read.
  const std::string longest(16384, 'x');
  ASSERT_TRUE(pair.peer->Send(longest + "\n" + longest + "\r\n"));
  EXPECT_EQ(io.ReadLine(), longest);
  // 16384 bytes and the CR are one byte too many.
  EXPECT_EQ(MessageOf<EIdReadLnMaxLineLengthExceeded>([&] { io.ReadLine(); }), "Max line length exceeded.");

  // The failed read consumed nothing, so in split mode the same line comes back cut at the limit.
  io.MaxLineAction = TIdMaxLineAction::maSplit;
  EXPECT_EQ(io.ReadLine(), longest);
  EXPECT_TRUE(io.ReadLnSplit());
  EXPECT_EQ(io.ReadLine(), "");  // what is left of that line: its CR LF
  EXPECT_FALSE(io.ReadLnSplit());

  // Without a terminator in sight, more than the limit is already too long.
  ASSERT_TRUE(pair.peer->Send(std::string(30, 'y')));
  // The third argument sets a limit of 20 for this call. Split mode still holds from above, so the
  // first 20 of the 30 bytes come back.
  EXPECT_EQ(io.ReadLine("\n", -1, 20), std::string(20, 'y'));
  EXPECT_TRUE(io.ReadLnSplit());
}

TEST(IOHandler, TheLastLineBeforeThePeerClosesIsStillRead) {
  ConnectedPair pair;
  TIdIOHandler& io = pair.Handler();
  ASSERT_TRUE(pair.peer->Send("one\r\ntwo\r\n"));
  // The peer closes right after sending, so both lines are already on their way when reading
  // starts.
  pair.peer->Close();
  EXPECT_EQ(io.ReadLine(), "one");
  // The close has been seen by now or is seen by this poll; "two" keeps the handler connected.
  EXPECT_TRUE(pair.client.IsConnected());
  EXPECT_EQ(io.ReadLine(), "two");
  // Once the queue is drained after the close, the client reports itself disconnected.
  EXPECT_FALSE(pair.client.IsConnected());
  // From then on reads and writes both raise the graceful close.
  EXPECT_EQ(MessageOf<EIdConnClosedGracefully>([&] { io.ReadLine(); }), "Connection Closed Gracefully.");
  EXPECT_EQ(MessageOf<EIdConnClosedGracefully>([&] { io.WriteLine("QUIT"); }), "Connection Closed Gracefully.");
}

TEST(IOHandler, AnUnfinishedLineAtThePeersCloseEndsAsAClose) {
  // With and without a limit on the wait, for a one- and a two-byte terminator.
  for (int readTimeout : {0, kPeerTimeoutMs}) {
    for (std::string_view terminator : {"\n", "\r\n"}) {
      SCOPED_TRACE("read timeout " + std::to_string(readTimeout) + ", terminator of " +
                   std::to_string(terminator.size()) + " bytes");
      ConnectedPair pair(readTimeout);
      TIdIOHandler& io = pair.Handler();
      // This text has no terminator, so it can never form a line.
      ASSERT_TRUE(pair.peer->Send("421 going awa"));
      pair.peer->Close();
      // The close wins over the timeout: the half line raises a graceful close rather than coming
      // back as a line.
      EXPECT_EQ(MessageOf<EIdConnClosedGracefully>([&] { io.ReadLine(terminator); }), "Connection Closed Gracefully.");
      // The timed-out flag stays clear, so a caller can tell a close from a timeout.
      EXPECT_FALSE(io.ReadLnTimedOut());
    }
  }
}

TEST(IOHandler, ReadBytesTakesExactCountsAndFailsWhenThePeerClosesFirst) {
  ConnectedPair pair;
  TIdIOHandler& io = pair.Handler();
  const std::string bytes = PatternBytes(100000);
  std::thread sender([&] {
    pair.peer->Send(bytes);
    pair.peer->Close();
  });
  // 3 + 99990 = 99993 bytes are taken, leaving 7 of the 100000.
  EXPECT_EQ(io.ReadBytes(3), bytes.substr(0, 3));
  EXPECT_EQ(io.ReadBytes(99990), bytes.substr(3, 99990));
  // Asking for 8 when only 7 remain after the close raises, and the 7 stay queued for the next
  // call.
  EXPECT_EQ(MessageOf<EIdConnClosedGracefully>([&] { io.ReadBytes(8); }), "Connection Closed Gracefully.");
  EXPECT_EQ(io.ReadBytes(7), bytes.substr(99993));
  sender.join();
}

TEST(IOHandler, ReadToStreamUntilDisconnectReportsOneWorkEventPerBlock) {
  for (std::size_t size : {std::size_t{70000}, std::size_t{0}, std::size_t{65536}}) {
    ConnectedPair pair;
    TWorkLog log;
    log.Attach(pair.client);
    const std::string bytes = PatternBytes(size);
    std::thread sender([&] {
      pair.peer->Send(bytes);
      pair.peer->Close();
    });
    rtl::TMemoryStream stream;
    // Reads until the peer disconnects, as the test name says. The size is not known at the start,
    // so begin reports 0.
    pair.Handler().ReadToStream(stream, -1, true);
    sender.join();
    EXPECT_EQ(stream.Data(), bytes);
    std::vector<std::string> expected{"begin read 0"};
    // One event per full 32768-byte block with the running total, then the final total. For 70000
    // that is 32768, 65536, 70000. For 65536 it is just 32768 and 65536, since the loop stops at
    // the total. For 0 there is only begin and end.
    for (std::size_t done = 32768; done < size; done += 32768) expected.push_back("work read " + std::to_string(done));
    if (size > 0) expected.push_back("work read " + std::to_string(size));
    expected.push_back("end read");
    EXPECT_EQ(log.Events, expected) << size;
    // Every event names the client as its sender, not the handler.
    EXPECT_EQ(log.Senders, std::vector<rtl::TObject*>(expected.size(), &pair.client));
  }
}

TEST(IOHandler, StreamsWithASizePrefixGoBothWays) {
  ConnectedPair pair;
  TIdIOHandler& io = pair.Handler();
  const std::string bytes = PatternBytes(70000, 7);
  std::string received;
  bool receivedAll = false;
  // The peer reads on its own thread, so the large write is drained while it runs.
  std::thread reader([&] { receivedAll = pair.peer->ReadExactly(4 + bytes.size(), received); });
  rtl::TMemoryStream out;
  out.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  out.SetPosition(0);
  TWorkLog log;
  log.Attach(pair.client);
  // With these arguments all 70000 bytes from position 0 go out after a 4-byte size.
  io.WriteStream(out, -1, true);
  reader.join();
  ASSERT_TRUE(receivedAll);
  EXPECT_EQ(received.substr(0, 4), std::string("\x00\x01\x11\x70", 4));  // 70000, network order
  EXPECT_EQ(received.substr(4), bytes);
  ASSERT_GE(log.Events.size(), 3u);
  EXPECT_EQ(log.Events.front(), "begin write 70000");
  // Work may be reported in several steps; only the last step's total is fixed at 70000.
  EXPECT_EQ(log.Events[log.Events.size() - 2], "work write 70000");
  EXPECT_EQ(log.Events.back(), "end write");

  // A prefix of 0x100 = 256: ReadToStream with its defaults reads that size first and takes
  // exactly 256 bytes, leaving "rest" queued.
  ASSERT_TRUE(pair.peer->Send(std::string("\x00\x00\x01\x00", 4) + bytes.substr(0, 256) + "rest"));
  rtl::TMemoryStream in;
  io.ReadToStream(in);
  EXPECT_EQ(in.Data(), bytes.substr(0, 256));
  EXPECT_EQ(io.ReadBytes(4), "rest");

  // LargeStream widens the size prefix to 8 bytes.
  io.LargeStream = true;
  rtl::TMemoryStream small;
  small.WriteBuffer(bytes.data(), 300);
  small.SetPosition(0);
  io.WriteStream(small, -1, true);
  ASSERT_TRUE(pair.peer->ReadExactly(8 + 300, received));
  // 300 is 0x012C, in the last two of the eight prefix bytes.
  EXPECT_EQ(received, std::string("\0\0\0\0\0\0\x01\x2C", 8) + bytes.substr(0, 300));
  // Echoing the same bytes back checks that reading now also expects the 8-byte prefix.
  ASSERT_TRUE(pair.peer->Send(received));
  rtl::TMemoryStream back;
  io.ReadToStream(back);
  EXPECT_EQ(back.Data(), bytes.substr(0, 300));

  rtl::TMemoryStream shortStream;
  shortStream.WriteBuffer("12345", 5);
  shortStream.SetPosition(0);
  log.Events.clear();
  // Asking for 10 bytes from a stream that holds 5 raises.
  EXPECT_EQ(MessageOf<EIdNoDataToRead>([&] { io.WriteStream(shortStream, 10); }), "No data to read.");
  // The end write event still fires when the write fails.
  EXPECT_EQ(log.Events.back(), "end write");
}

TEST(IOHandler, AResetConnectionRaisesItsSocketError) {
  ConnectedPair pair;
  // Unread data at the peer's close makes its system reset the connection.
  pair.Handler().WriteLine("never read");
  // The line must reach the peer before it closes, or no reset follows.
  ASSERT_TRUE(pair.peer->DataWaiting());
  pair.peer->Close();
  try {
    pair.Handler().ReadLine();
    FAIL() << "no failure";
  } catch (const EIdSocketError& e) {
    // The number and text match the table checked above.
    EXPECT_EQ(e.LastError(), 10054);
    EXPECT_EQ(e.Message(), "Socket Error # 10054\r\nConnection reset by peer.");
  } catch (const EIdConnClosedGracefully&) {
    GTEST_SKIP() << "this system closed the connection in order";
  }
}

TEST(IOHandler, MisuseFailsWithItsOwnMessage) {
  ConnectedPair pair(100);
  TIdIOHandler& io = pair.Handler();
  // ReadBytes raises when nothing arrives within 100 ms, unlike ReadLine, which returns empty and
  // sets a flag.
  EXPECT_EQ(MessageOf<EIdReadTimeout>([&] { io.ReadBytes(1); }), "Read Timeout");
  TIdIOHandlerStack other;
  // The client refuses to swap its handler while connected.
  EXPECT_EQ(MessageOf<EIdException>([&] { pair.client.SetIOHandler(&other); }), "Cannot change a connected IOHandler.");
  // A handler that was never opened refuses reads and writes alike.
  EXPECT_EQ(MessageOf<EIdException>([&] { other.ReadLine(); }), "Not Connected");
  EXPECT_EQ(MessageOf<EIdException>([&] { other.ReadBytes(1); }), "Not Connected");
  EXPECT_EQ(MessageOf<EIdException>([&] { other.WriteLine("x"); }), "Not Connected");
  TIdSocketHandle* binding = pair.client.Socket()->Binding();
  // The bound socket's IP version is fixed once connected.
  EXPECT_EQ(MessageOf<EIdCannotSetIPVersionWhenConnected>([&] { binding->SetIPVersion(TIdIPVersion::Id_IPv6); }),
            "Cannot change IPVersion when connected");

  other.DefaultPort = 21;
  // "host:port" splits at the colon.
  other.SetDestination("ftp.example:2121");
  EXPECT_EQ(other.Host(), "ftp.example");
  EXPECT_EQ(other.Port(), 2121);
  // Brackets keep an IPv6 address whole. The port text " ftp" is not a number, and the port reads
  // 21, the DefaultPort set above.
  other.SetDestination("[::1]: ftp");
  EXPECT_EQ(other.Host(), "[::1]");
  EXPECT_EQ(other.Port(), 21);
  // Destination rebuilds host and port joined by one colon.
  EXPECT_EQ(other.Destination(), "[::1]:21");

  TIdTCPClient v6;
  v6.SetHost("::1");
  v6.SetPort(pair.listener.Port());
  v6.IPVersion = TIdIPVersion::Id_IPv6;
  // This test expects the IPv6 connect to fail with "IPv6 unavailable".
  EXPECT_EQ(MessageOf<EIdIPv6Unavailable>([&] { v6.Connect(); }), "IPv6 unavailable");
}

// ---- connecting -----------------------------------------------------------------------------

TEST(TCPClient, ConnectAndDisconnectReportTheirStatusAndEvents) {
  TListener listener;
  TIdTCPClient client;
  TStatusLog status;
  status.Attach(client);
  int connected = 0, disconnected = 0;
  client.OnConnected = [&](rtl::TObject*) { ++connected; };
  client.OnDisconnected = [&](rtl::TObject*) { ++disconnected; };
  client.Disconnect();  // never connected: nothing
  EXPECT_EQ(disconnected, 0);

  // A mixed-case host name; the status below shows it connected to 127.0.0.1.
  client.SetHost("LocalHost");
  client.SetPort(listener.Port());
  client.Connect();
  auto peer = listener.Accept();
  ASSERT_NE(peer, nullptr);
  EXPECT_TRUE(client.IsConnected());
  // A second Connect while connected raises.
  EXPECT_EQ(MessageOf<EIdAlreadyConnected>([&] { client.Connect(); }), "Already connected.");
  ASSERT_NE(client.Socket(), nullptr);
  EXPECT_EQ(client.Socket()->Binding()->PeerIP, "127.0.0.1");
  EXPECT_EQ(client.Socket()->Binding()->PeerPort, listener.Port());
  client.Disconnect();
  EXPECT_FALSE(client.IsConnected());
  EXPECT_EQ(connected, 1);
  EXPECT_EQ(disconnected, 1);
  // No resolving status appears for this name, only connecting, connected and the two disconnect
  // steps, each once.
  EXPECT_EQ(status.Events, (std::vector<std::string>{"hsConnecting: Connecting to 127.0.0.1.", "hsConnected: Connected.",
                                                     "hsDisconnecting: Disconnecting.", "hsDisconnected: Disconnected."}));
  // After Disconnect the handler is still present but closed, and writing through it raises a
  // graceful close.
  EXPECT_EQ(MessageOf<EIdConnClosedGracefully>([&] { client.IOHandler()->WriteLine("x"); }),
            "Connection Closed Gracefully.");

  // The handler is opened again, with a fresh input queue.
  client.Connect();
  auto second = listener.Accept();
  ASSERT_NE(second, nullptr);
  second->Send("again\r\n");
  // The line arrives clean on the new connection.
  EXPECT_EQ(client.IOHandler()->ReadLine(), "again");
}

TEST(TCPClient, ConnectFailuresLeaveNoHandlerBehind) {
  int closedPort = 0;
  {
    TListener gone;
    // The listener is destroyed at once, so nothing listens on its port afterwards.
    closedPort = gone.Port();
  }
  TIdTCPClient client;
  TStatusLog status;
  status.Attach(client);
  // With no host set, Connect raises with an empty message.
  EXPECT_EQ(MessageOf<EIdHostRequired>([&] { client.Connect(); }), "");
  client.SetHost("127.0.0.1");
  client.SetPort(0);
  EXPECT_EQ(MessageOf<EIdPortRequired>([&] { client.Connect(); }), "");
  // Ports above 65535 are refused with a range error.
  EXPECT_THROW(client.SetPort(65536), rtl::ERangeError);

  client.SetPort(closedPort);
  try {
    client.Connect();
    FAIL() << "connected to a closed port";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), 10061);
    EXPECT_EQ(e.Message(), "Socket Error # 10061\r\nConnection refused.");
  }
  EXPECT_EQ(client.IOHandler(), nullptr);
  EXPECT_FALSE(client.IsConnected());

  client.SetHost("no-such-host.invalid");
  try {
    client.Connect();
    FAIL() << "resolved an invalid name";
  } catch (const EIdSocketError& e) {
    // The unresolvable name maps to 11001, "Host not found.", from the table above.
    EXPECT_EQ(e.LastError(), 11001);
    EXPECT_EQ(e.Message(), "Socket Error # 11001\r\nHost not found.");
  }
  EXPECT_EQ(client.IOHandler(), nullptr);
  // The last status is the resolving one, so the failure came before any connecting status was
  // reported.
  EXPECT_EQ(status.Events.back(), "hsResolving: Resolving hostname no-such-host.invalid.");
}

TEST(TCPClient, BindsToAFixedPortOrTheFirstFreePortOfARange) {
  TListener server;
  TListener holder;  // a port nobody else can bind
  TIdTCPClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(server.Port());
  // The local end is bound to the loopback address before connecting.
  client.BoundIP = "127.0.0.1";

  // Binding to a port the holder already owns fails.
  client.BoundPort = static_cast<std::uint16_t>(holder.Port());
  EXPECT_EQ(MessageOf<EIdCouldNotBindSocket>([&] { client.Connect(); }),
            "Could not bind socket. Address and port are already in use.");
  client.BoundPort = 0;
  client.BoundPortMin = 20;
  client.BoundPortMax = 10;
  // A minimum above the maximum is rejected, and both ends appear in the message.
  EXPECT_EQ(MessageOf<EIdInvalidPortRange>([&] { client.Connect(); }), "Invalid Port Range (20 - 10)");
  // A range of one port that is taken fails, with the range in the message.
  client.BoundPortMin = client.BoundPortMax = holder.Port();
  EXPECT_EQ(MessageOf<EIdCanNotBindPortInRange>([&] { client.Connect(); }),
            "Can not bind in port range (" + std::to_string(holder.Port()) + " - " + std::to_string(holder.Port()) + ")");

  int freePort = 0;
  {
    TListener released;
    // The port is free once the listener is gone, though another program could take it in the
    // meantime.
    freePort = released.Port();
  }
  // freePort - 1 may well be free too, so getting freePort shows the order in which ports are
  // tried.
  client.BoundPortMin = freePort - 1;
  client.BoundPortMax = freePort;
  client.Connect();
  EXPECT_EQ(client.Socket()->Binding()->Port, freePort);  // tried from the top down
  EXPECT_EQ(client.Socket()->Binding()->IP, "127.0.0.1");
}

TEST(TCPClient, ABoundedConnectGivesUpWithConnectTimedOut) {
  TListener server("127.0.0.1", 0);
  // Fill the listener's queue until connects stop being answered.
  std::vector<platform::net::SocketHandle> queued;
  bool full = false;
  // At most eight raw connects of 200 ms each; the first one that fails shows the queue is full.
  for (int i = 0; i < 8 && !full; ++i) {
    platform::net::SocketHandle s = platform::net::OpenStream(platform::net::Family::kIPv4);
    platform::net::Endpoint ep = platform::net::Endpoint::IPv4(0x7F000001, static_cast<std::uint16_t>(server.Port()));
    // A false result is taken as the listener's queue being full.
    full = !platform::net::Connect(s, ep, 200);
    // Even the socket that failed is kept, so it is closed at the end.
    queued.push_back(s);
  }
  if (!full) {
    for (auto s : queued) platform::net::Close(s);
    GTEST_SKIP() << "this system answers every connect";
  }
  TIdTCPClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(server.Port());
  // A 300 ms connect limit; with the queue full, the connect cannot finish within it.
  client.SetConnectTimeout(300);
  EXPECT_EQ(MessageOf<EIdConnectTimeout>([&] { client.Connect(); }), "Connect timed out.");
  // A timed-out connect also leaves no handler behind.
  EXPECT_EQ(client.IOHandler(), nullptr);
  for (auto s : queued) platform::net::Close(s);
}

}  // namespace
