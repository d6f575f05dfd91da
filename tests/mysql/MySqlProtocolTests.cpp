// The MySQL client against scripted servers: SHA-1, the error table, the packet
// layer, the handshake, replies and rows, and the misbehaviour no real server
// shows (out-of-order packets, truncated greetings, malformed rows, a rogue
// LOCAL INFILE request). No socket is opened here.
#include <gtest/gtest.h>

#include <zlib.h>

#include "mysql/MySqlApiDirectUni.h"
#include "mysql/MySqlErrorsUni.h"
#include "mysql/MySqlNetUni.h"
#include "mysql/MySqlSessionUni.h"
#include "mysql/Sha1Managed.h"
#include "tests/mysql/ScriptVio.h"
#include "tests/support/Hex.h"
#include "tests/support/Messages.h"
#include "tests/support/TempFolder.h"

using namespace mysql;
using namespace mysql_test;
using testing_support::ErrorCodeOf;
using testing_support::FailureOf;
using testing_support::Hex;
using testing_support::MessageOf;

namespace {

// A packet layer over a script.
struct NetFixture {
  // Owns the transport once SetTransport has taken it; the fixture keeps no owning handle.
  TMySqlNet net;
  // A raw view of the transport for reading what was sent and received; it is only meaningful
  // while net still holds the transport, which is why tests that close it pass pointers such as
  // sendsAtClose in beforehand.
  TScriptVio* vio;
  explicit NetFixture(std::string serverBytes = {}) {
    auto owned = std::make_unique<TScriptVio>(std::move(serverBytes));
    vio = owned.get();
    net.SetTransport(std::move(owned));
  }
};

// `bytes` deflated by zlib, as a compressing peer sends a packet body.
std::string Deflated(const std::string& bytes) {
  // compressBound gives the worst case; compress then writes the real size into `size`, and the
  // string is cut to it.
  std::string packed(compressBound(bytes.size()), '\0');
  uLongf size = packed.size();
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                     bytes.size()),
            Z_OK);
  packed.resize(size);
  return packed;
}

}  // namespace

// ------------------------------------------------------------------ SHA-1

TEST(Sha1, Fips180Vectors) {
  EXPECT_EQ(Hex(TSHA1Managed::ComputeHash("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Hex(TSHA1Managed::ComputeHash("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  // A million bytes cross many 64-byte blocks and the length-field carries into the upper words.
  EXPECT_EQ(Hex(TSHA1Managed::ComputeHash(std::string(1000000, 'a'))), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  // An empty input is still padded to one full block.
  EXPECT_EQ(Hex(TSHA1Managed::ComputeHash("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Sha1, PiecesGiveTheSameDigestAsOneBuffer) {
  const std::string text(1000, 'q');
  // SHA-1 works in 64-byte blocks and the final padding needs 9 bytes, so pieces of 55, 56, 63, 64
  // and 65 put the split just before, on and past those edges.
  for (std::size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 999u}) {
    TSHA1Managed sha;
    // The last piece is cut short by std::min when 1000 is not a multiple of the piece size.
    for (std::size_t at = 0; at < text.size(); at += piece) sha.Update(text.data() + at, std::min(piece, text.size() - at));
    // SHA1 of 1000 'q', worked out apart from the client with Python's hashlib.
    EXPECT_EQ(Hex(sha.Final()), "afee19b54f05fd60718367c028c89eeb056dd31f") << piece;
  }
}

// ------------------------------------------------------------------ errors

TEST(Errors, TableAndDetailRules) {
  int entries = 0;
  // Counts the codes from 1990 to 2059 that have text; codes without an entry give an empty
  // string.
  for (int code = 1990; code < 2060; ++code) entries += ClientErrorText(code).empty() ? 0 : 1;
  EXPECT_EQ(entries, 49);
  EXPECT_EQ(ClientErrorText(2059), "Authentication plugin '%s' cannot be loaded");
  EXPECT_EQ(ClientErrorText(2000), "Unknown MySQL error");
  EXPECT_EQ(ClientErrorText(2047), "Invalid connection handle");

  EXPECT_EQ(EMySqlException(2013).Message(), "Lost connection to MySQL server during query");
  EXPECT_EQ(EMySqlException(2013, "why").Message(), "Lost connection to MySQL server during query\r\nwhy");
  // Without a detail the host and the system error number are filled into the table's text.
  EXPECT_EQ(EMySqlException(2003, "", "db", 10061).Message(), "Can't connect to MySQL server on 'db' (10061)");
  // A transport's own text replaces the whole message instead of being appended.
  EXPECT_EQ(EMySqlException(2003, "the transport's text", "db", 10061).Message(), "the transport's text");
  EXPECT_EQ(EMySqlException(2007, "", 9, 10).Message(), "Protocol mismatch. Server Version = 9 Client Version = 10");
  // A server code has no client text, so the message is just CRLF followed by the server's text,
  // SQLSTATE marker included.
  EXPECT_EQ(EMySqlException(1064, "#42000bad").Message(), "\r\n#42000bad");
  EXPECT_EQ(EMySqlException(1064, "#42000bad").ErrorCode(), 1064);
}

// ------------------------------------------------------------------ packet layer

TEST(Net, LengthCodedValuesRoundTrip) {
  // One byte below 251; 0xFC plus 2 bytes up to 0xFFFF; 0xFD plus 3 bytes up to 0xFFFFFF; 0xFE
  // plus 8 bytes beyond. 251 already needs 3 bytes because 0xFB alone stands for NULL.
  const struct {
    std::uint64_t value;
    std::string wire;
  } cases[] = {
      {0, std::string(1, '\0')},
      {250, "\xFA"},
      {251, std::string("\xFC\xFB\x00", 3)},
      {0xFFFF, "\xFC\xFF\xFF"},
      {0x10000, std::string("\xFD\x00\x00\x01", 4)},
      {0xFFFFFF, "\xFD\xFF\xFF\xFF"},
      {0x1000000, std::string("\xFE\x00\x00\x00\x01\x00\x00\x00\x00", 9)},
  };
  for (const auto& c : cases) {
    NetFixture f;
    f.net.NewCommand();
    f.net.WriteLengthCoded(c.value);
    f.net.FlushPacket();
    // substr(4) drops the 3-byte length and sequence number of the packet header.
    ASSERT_EQ(f.vio->output.substr(4), c.wire) << c.value;

    NetFixture r(Packet(0, c.wire));
    r.net.ReadPacket();
    // The result is signed so that NULL can be told apart from every length.
    EXPECT_EQ(r.net.ReadLengthCoded(), static_cast<std::int64_t>(c.value));
  }
  NetFixture null(Packet(0, "\xFB"));
  null.net.ReadPacket();
  EXPECT_EQ(null.net.ReadLengthCoded(), -1);
}

TEST(Net, MalformedFieldsRaiseInsteadOfReadingOn) {
  const struct {
    std::string payload;
    // Which exception a truncated length raises depends on its prefix, as the cases show.
    bool argument;  // ArgumentException rather than 2027 "Malformed packet"
  } lengths[] = {
      {"\xFC\x01", false},
      {"\xFD\x01\x02", false},
      {"\xFE\x01\x02\x03", true},  // an 8-byte length with fewer than 8 bytes
      {"\xFF", true},
  };
  for (const auto& c : lengths) {
    // A leading byte keeps 0xFF from making it an ERR packet.
    NetFixture f(Packet(0, "\x01" + c.payload));
    f.net.ReadPacket();
    f.net.ReadByte();
    // 0xFC and 0xFD with too few bytes give CR_MALFORMED_PACKET; 0xFE with 3 of 8 bytes, and a
    // lone 0xFF, raise ArgumentException.
    if (c.argument)
      EXPECT_THROW(f.net.ReadLengthCoded(), rtl::ArgumentException) << c.payload.size();
    else
      EXPECT_EQ(ErrorCodeOf<EMySqlException>([&] { f.net.ReadLengthCoded(); }), CR_MALFORMED_PACKET) << c.payload.size();
  }
  NetFixture f(Packet(0, "\x01\x02\x03"));
  f.net.ReadPacket();
  // Neither failed read consumes bytes: ReadInt24 afterwards still starts at the first byte.
  EXPECT_THROW(f.net.ReadInt64(), rtl::ArgumentException);
  EXPECT_EQ(ErrorCodeOf<EMySqlException>([&] { f.net.ReadInt32(); }), CR_MALFORMED_PACKET);
  // Little-endian: bytes 01 02 03 read as 0x030201.
  EXPECT_EQ(f.net.ReadInt24(), 0x030201u);
  // All three bytes are used up now, so even one more byte is past the end.
  EXPECT_EQ(ErrorCodeOf<EMySqlException>([&] { f.net.ReadByte(); }), CR_MALFORMED_PACKET);
  char dest[4];
  EXPECT_EQ(ErrorCodeOf<EMySqlException>([&] { f.net.ReadRaw(dest, 0, 1); }), CR_MALFORMED_PACKET);
  // At the end of the packet a NUL-terminated string reads as empty instead of failing.
  EXPECT_EQ(f.net.ReadNulString(), "");
  // An ERR packet too short to hold its code.
  NetFixture err(Packet(0, "\xFF\x01"));
  EXPECT_EQ(ErrorCodeOf<EMySqlException>([&] { err.net.ReadPacket(); }), CR_MALFORMED_PACKET);
}

TEST(Net, ErrPacketRaisesTheServersCodeAndText) {
  NetFixture f(Packet(0, ErrPayload(1064, "#42000You have an error")));
  EXPECT_EQ(MessageOf<EMySqlException>([&] { f.net.ReadPacket(); }), "\r\n#42000You have an error");
  NetFixture zero(Packet(0, ErrPayload(0, "odd")));
  // A server code of 0 would look like success, so the client reports CR_UNKNOWN_ERROR in its
  // place.
  EXPECT_EQ(ErrorCodeOf<EMySqlException>([&] { zero.net.ReadPacket(); }), CR_UNKNOWN_ERROR);
}

TEST(Net, OutOfOrderPacketNamesBothNumbers) {
  // Numbers 0 and 1 are accepted; the third packet carries 3 where 2 is expected.
  NetFixture f(Packet(0, "a") + Packet(1, "b") + Packet(3, "c"));
  f.net.ReadPacket();
  f.net.ReadPacket();
  EXPECT_EQ(FailureOf<EMySqlException>([&] { f.net.ReadPacket(); }),
            "1156: \r\nReceiveHeader: Net packets out of order: received[3], expected[2]");
}

TEST(Net, SequenceNumberWrapsAfter255) {
  NetFixture f;
  f.net.NewCommand();
  // 257 packets need the 8-bit sequence number to pass 255 once.
  for (int i = 0; i < 257; ++i) {
    f.net.WriteByte(static_cast<std::uint8_t>(i));
    f.net.FlushPacket();
  }
  auto packets = SplitPackets(f.vio->output);
  ASSERT_EQ(packets.size(), 257u);
  EXPECT_EQ(packets[255].first, 255);
  // The 257th packet wraps from 255 back to 0 rather than failing.
  EXPECT_EQ(packets[256].first, 0);
}

TEST(Net, LongPayloadsSplitAtFullPacketsWithoutCopying) {
  const std::size_t kFull = TMySqlNet::kMaxPacketSize;
  // With 0 extra bytes the payload is exactly one full packet, and an empty second packet must
  // follow to mark its end; with 10, the second packet carries them.
  for (std::size_t extra : {std::size_t{0}, std::size_t{10}}) {
    std::string data(kFull + extra, 'x');
    // Marking the first and the last byte of the first packet shows that none were moved across
    // the split.
    data[0] = 'A';
    data[kFull - 1] = 'Z';
    NetFixture f;
    f.net.NewCommand();
    f.net.WritePayload(data.data(), 0, data.size());
    f.net.FlushPacket();
    auto packets = SplitPackets(f.vio->output);
    ASSERT_EQ(packets.size(), 2u) << extra;
    EXPECT_EQ(packets[0].first, 0);
    EXPECT_EQ(packets[0].second.size(), kFull);
    EXPECT_EQ(packets[1].first, 1);
    EXPECT_EQ(packets[1].second.size(), extra);
    EXPECT_EQ(packets[0].second + packets[1].second, data);
    // Past the first 8 KiB the bytes went out straight from the caller's buffer.
    bool straight = false;
    for (const auto& send : f.vio->sends)
      straight |= send.data > data.data() && send.data < data.data() + data.size() && send.count > 1000000;
    EXPECT_TRUE(straight) << extra;
  }
  // A command byte already in the buffer counts towards the first packet.
  std::string statement(kFull - 1, 's');
  NetFixture f;
  f.net.NewCommand();
  f.net.WriteByte(COM_QUERY);
  f.net.WritePayload(statement.data(), 0, statement.size());
  f.net.FlushPacket();
  auto packets = SplitPackets(f.vio->output);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].second.size(), kFull);
  EXPECT_EQ(packets[1].second, "");
}

TEST(Net, SplitIncomingPacketsAreJoined) {
  // A full-size packet tells the reader that the next packet continues the same payload.
  std::string first(TMySqlNet::kMaxPacketSize, 'a');
  NetFixture f(Packet(0, first) + Packet(1, "tail") + Packet(2, "next"));
  f.net.ReadPacket();
  // kFull bytes of 'a' plus "tail" are joined into one payload; "next" is read as a packet of its
  // own.
  EXPECT_EQ(f.net.Size(), TMySqlNet::kMaxPacketSize + 4);
  EXPECT_EQ(std::string(f.net.Buffer() + TMySqlNet::kMaxPacketSize, 4), "tail");
  f.net.ReadPacket();
  EXPECT_EQ(std::string(f.net.Buffer(), f.net.Size()), "next");
}

TEST(Net, ShortPacketsCostOneReceive) {
  // Both packets fit in one read, so the second is served from what was already received.
  NetFixture f(Packet(0, "hello") + Packet(1, "world"));
  f.net.ReadPacket();
  f.net.ReadPacket();
  EXPECT_EQ(f.vio->receiveCalls, 1);
  EXPECT_EQ(std::string(f.net.Buffer(), f.net.Size()), "world");
}

TEST(Net, PeerClosingMidPacketIsLostConnectionWithoutDetail) {
  // Six bytes: the 4-byte header and 2 of the 5 payload bytes the header announces.
  NetFixture f(Packet(0, "hello").substr(0, 6));
  EXPECT_EQ(MessageOf<EMySqlException>([&] { f.net.ReadPacket(); }), "Lost connection to MySQL server during query");
}

// A packet that went in part cannot be finished later: the session is lost.
TEST(Net, StalledSendsGiveUpAfterThreeAttempts) {
  NetFixture f;
  // Every send is refused, so the command byte can never go out.
  f.vio->refuseSends = true;
  std::size_t attempts = 0;
  f.vio->sendsAtClose = &attempts;
  f.net.NewCommand();
  f.net.WriteByte(1);
  EXPECT_EQ(ErrorCodeOf<EMySqlException>([&] { f.net.FlushPacket(); }), CR_SERVER_LOST);
  EXPECT_EQ(attempts, 3u);
  // After giving up, the net drops the transport so that no later command writes into a half-sent
  // packet.
  EXPECT_EQ(f.net.Transport(), nullptr);
}

TEST(Net, PacketRingKeepsTheLastPackets) {
  // A ring of zero slots could hold no packet, so it is refused up front.
  EXPECT_THROW(TMySqlNet().SetPacketSlots(0), rtl::ArgumentException);
  NetFixture f(Packet(0, "p0") + Packet(1, "p1") + Packet(2, "p2") + Packet(3, "p3"));
  // Three slots: packets land in slots 0, 1 and 2 in turn.
  f.net.SetPacketSlots(3);
  for (int i = 0; i < 3; ++i) f.net.ReadPacket();
  EXPECT_EQ(f.net.ReceivedCount(), 3);
  EXPECT_EQ(std::string(f.net.Slot(0).Data(), 2), "p0");
  EXPECT_EQ(std::string(f.net.Slot(2).Data(), 2), "p2");
  // The fourth packet wraps to slot 0 and overwrites "p0", and the count starts over at 1.
  f.net.ReadPacket();
  EXPECT_EQ(f.net.CurrentSlot(), 0);
  EXPECT_EQ(f.net.ReceivedCount(), 1);
  EXPECT_EQ(std::string(f.net.Buffer(), 2), "p3");
}

TEST(Net, SkipPacketReadsWithoutKeeping) {
  std::string big(70000, 'r');
  // The first byte is reported back separately, so it is set to a value that can be checked.
  big[0] = '\x07';
  NetFixture f(Packet(0, big) + Packet(1, EofPayload()) + Packet(2, ErrPayload(1317, "#70100stop")));
  std::uint8_t first = 0;
  // 70000 bytes are counted but not kept; the return value is the payload length.
  EXPECT_EQ(f.net.SkipPacket(first), 70000u);
  EXPECT_EQ(first, 7);
  // An EOF payload is 5 bytes starting with 0xFE.
  EXPECT_EQ(f.net.SkipPacket(first), 5u);
  EXPECT_EQ(first, 0xFE);
  // An ERR packet is still raised as the server's error even when its body is skipped.
  EXPECT_EQ(MessageOf<EMySqlException>([&] { f.net.SkipPacket(first); }), "\r\n#70100stop");
}

TEST(Net, CompressionLeavesShortBodiesAsTheyAre) {
  // Body includes the 4-byte inner header: 46 or 47 raw bytes plus 4. 50 stays below the
  // compression threshold, 51 goes over it.
  for (std::size_t body : {std::size_t{50}, std::size_t{51}}) {
    NetFixture f;
    f.net.SetCompress(true);
    f.net.NewCommand();
    // Raw bytes only: the net adds the 4-byte packet header when the packet is flushed.
    f.net.WriteRaw(std::string(body - 4, 'c').data(), 0, body - 4);
    f.net.FlushPacket();
    const std::string& wire = f.vio->output;
    ASSERT_GE(wire.size(), 7u);
    // Only the low two bytes of each 3-byte length are read; these sizes stay below 65536.
    const std::size_t packed = static_cast<std::uint8_t>(wire[0]) | static_cast<std::uint8_t>(wire[1]) << 8;
    const std::size_t original = static_cast<std::uint8_t>(wire[4]) | static_cast<std::uint8_t>(wire[5]) << 8;
    // The compressed header has its own sequence number, 0 for the first packet of a command.
    EXPECT_EQ(wire[3], 0);
    // 7 = 3-byte compressed length + 1 sequence byte + 3-byte original length.
    EXPECT_EQ(wire.size(), 7 + packed);
    if (body == 50) {
      // An original length of 0 marks a body sent uncompressed; the 50 bytes follow as they are.
      EXPECT_EQ(original, 0u);
      EXPECT_EQ(packed, 50u);
    } else {
      EXPECT_EQ(original, 51u);
      std::string inflated(original, '\0');
      uLongf size = original;
      ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(inflated.data()), &size,
                           reinterpret_cast<const Bytef*>(wire.data() + 7), packed),
                Z_OK);
      // The inflated body is the whole inner packet: 4-byte header plus 51 - 4 = 47 bytes.
      EXPECT_EQ(inflated, Packet(0, std::string(47, 'c')));
    }
  }
}

TEST(Net, CompressedPacketsAreInflatedAndChecked) {
  // Two inner packets in one compressed frame: the reader must split them after inflating.
  const std::string inner = Packet(1, "first") + Packet(2, std::string(300, 'z'));
  const std::string packed = Deflated(inner);
  const std::string plain = Packet(9, "as is");
  // Outer headers: a deflated frame numbered 0, then a frame numbered 1 with original length 0
  // that holds its packet uncompressed; the inner numbers 1, 2 and 9 are read without an
  // out-of-order error.
  const std::string script = Int(packed.size(), 3) + '\x00' + Int(inner.size(), 3) + packed +  //
                             Int(plain.size(), 3) + '\x01' + Int(0, 3) + plain;
  NetFixture f(script);
  f.net.SetCompress(true);
  f.net.ReadPacket();
  EXPECT_EQ(std::string(f.net.Buffer(), f.net.Size()), "first");
  f.net.ReadPacket();
  EXPECT_EQ(std::string(f.net.Buffer(), f.net.Size()), std::string(300, 'z'));
  f.net.ReadPacket();
  EXPECT_EQ(std::string(f.net.Buffer(), f.net.Size()), "as is");

  // The header promises 100 inflated bytes, but "junk" is not a zlib stream.
  NetFixture bad(Int(4, 3) + '\x00' + Int(100, 3) + "junk");
  bad.net.SetCompress(true);
  EXPECT_EQ(ErrorCodeOf<EMySqlException>([&] { bad.net.ReadPacket(); }), ER_NET_UNCOMPRESS_ERROR);
  // The outer number is 5 where 0 is expected; the message names the compressed-header reader.
  NetFixture order(Int(4, 3) + '\x05' + Int(0, 3) + Packet(0, ""));
  order.net.SetCompress(true);
  EXPECT_EQ(MessageOf<EMySqlException>([&] { order.net.ReadPacket(); }),
            "\r\nReceiveCompHeader: Net packets out of order: received[5], expected[0]");
}

TEST(Net, NoTransportIsServerGoneAway) {
  TMySqlNet net;
  // With no transport set, the read fails at once instead of waiting.
  EXPECT_EQ(ErrorCodeOf<EMySqlException>([&] { net.ReadPacket(); }), CR_SERVER_GONE_ERROR);
}

// ------------------------------------------------------------------ handshake

namespace {

struct AuthResponse {
  std::uint32_t flags = 0;
  std::uint32_t maxPacket = 0;
  // -1 stays when the pre-4.1 layout is parsed, since that layout has no charset byte.
  int charset = -1;
  std::string user, password, database;
};

// Parses the 4.1 (or pre-4.1) authentication response the client wrote.
AuthResponse ParseAuth(const std::string& payload, bool v41, bool secure) {
  AuthResponse r;
  std::size_t at = 0;
  auto take = [&](int n) {
    std::uint32_t v = 0;
    // Little-endian: the byte at `at + n - 1` is shifted in first and so ends up most significant.
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(payload.at(at + i));
    at += n;
    return v;
  };
  auto nul = [&] {
    std::size_t end = payload.find('\0', at);
    std::string s = payload.substr(at, end - at);
    at = end + 1;
    return s;
  };
  if (v41) {
    r.flags = take(4);
    r.maxPacket = take(4);
    r.charset = static_cast<int>(take(1));
    // Skips the 23 reserved bytes after the charset.
    at += 23;
  } else {
    r.flags = take(2);
    // Pre-4.1: 2 bytes of flags and 3 bytes of maximum packet size, no charset, no reserved bytes.
    r.maxPacket = take(3);
  }
  r.user = nul();
  if (secure && payload.at(at) == 20) {
    // Keeps the length byte with the 20 scramble bytes, so the expected values are 21 bytes
    // starting with 0x14.
    r.password = payload.substr(at, 21);
    at += 21;
  } else {
    r.password = nul();
  }
  // The database is optional: a response without one ends right after the password.
  if (at < payload.size()) r.database = nul();
  return r;
}

}  // namespace

TEST(Handshake, FlagsCharacterSetAndScramble) {
  const struct {
    std::string charset;
    std::uint32_t callerFlags;
    int expectedCharset;
  } cases[] = {{"utf8", CLIENT_FOUND_ROWS | CLIENT_MULTI_STATEMENTS | CLIENT_COMPRESS, 33},
               {"latin1", 0, 8},
               {"", 0, 8}};
  for (const auto& c : cases) {
    TScriptVio* vio;
    auto session = ScriptedSession(vio, Packet(0, Greeting()) + Packet(2, OkPayload()));
    session->SetCharsetName(c.charset);
    session->OpenSession("db.example", "tester", "tester_pw", "shop", 0, "", c.callerFlags);
    auto packets = SplitPackets(vio->output);
    ASSERT_EQ(packets.size(), 1u);
    // The greeting was 0, so the client's response is 1.
    EXPECT_EQ(packets[0].first, 1);
    AuthResponse auth = ParseAuth(packets[0].second, true, true);
    // The server lacks CLIENT_COMPRESS, so the request for it is dropped.
    EXPECT_EQ(auth.flags, 0x3A285u | CLIENT_CONNECT_WITH_DB | (c.callerFlags & ~CLIENT_COMPRESS));
    EXPECT_FALSE(session->Net().Compress());
    // The client asks for 0x40000000 as its maximum packet size, whatever the server offers.
    EXPECT_EQ(auth.maxPacket, 0x40000000u);
    EXPECT_EQ(auth.charset, c.expectedCharset);
    EXPECT_EQ(auth.user, "tester");
    // SHA1(pw) xor SHA1(nonce + SHA1(SHA1(pw))), worked out apart from the client.
    EXPECT_EQ(auth.password, "\x14\x4F\xA3\xDD\x40\x6E\x21\xB1\x86\xFE\xF8\xBB\x7C\x99\xF5\x69\x72\x8B\xAE\x26\x7D");
    EXPECT_EQ(auth.database, "shop");
    EXPECT_EQ(session->ServerVersion(), "5.5.5-10.11-fake");
    EXPECT_EQ(session->ThreadId(), 77u);
    EXPECT_EQ(session->Host(), "db.example");
    EXPECT_EQ(session->Port(), 3306u);
    EXPECT_EQ(session->Database(), "shop");
    EXPECT_TRUE(session->Protocol41());
  }
}

TEST(Handshake, EmptyPasswordAndTheOldPasswordRequest) {
  TScriptVio* vio;
  // A lone 0xFE after the response asks for the old scramble.
  auto session = ScriptedSession(vio, Packet(0, Greeting()) + Packet(2, "\xFE") + Packet(4, OkPayload()));
  session->OpenSession("h", "nopass_user", "", "", 0, "", 0);
  auto packets = SplitPackets(vio->output);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(ParseAuth(packets[0].second, true, true).password, "");
  // With an empty password the answer to that request is a single NUL: an empty scramble and its
  // terminator.
  EXPECT_EQ(packets[1], std::make_pair(3, std::string(1, '\0')));

  // ScriptedSession points `vio` at the new script's transport, so the packets below are those of
  // the second session.
  auto old = ScriptedSession(vio, Packet(0, Greeting()) + Packet(2, "\xFE") + Packet(4, OkPayload()));
  old->OpenSession("h", "old_user", "old_pw", "", 0, "", 0);
  packets = SplitPackets(vio->output);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[1].second, std::string("PTGWP[F@") + '\0');  // the old scramble of "old_pw", see below
}

TEST(Handshake, PreProtocol41ServerGetsShortFlagsAndTheOldScramble) {
  const std::uint32_t caps = CLIENT_LONG_PASSWORD | CLIENT_LONG_FLAG | CLIENT_CONNECT_WITH_DB | CLIENT_TRANSACTIONS;
  TScriptVio* vio;
  // A pre-4.1 OK packet follows the greeting; the client must accept it without the 4.1 fields.
  auto session = ScriptedSession(vio, Packet(0, Greeting(caps)) + Packet(2, std::string("\0\0\0\x02\x00", 5)));
  session->OpenSession("h", "old_user", "old_pw", "", 0, "", 0);
  auto packets = SplitPackets(vio->output);
  ASSERT_EQ(packets.size(), 1u);
  // `secure` is false: without CLIENT_PROTOCOL_41 the old scramble is sent as a NUL-terminated
  // string.
  AuthResponse auth = ParseAuth(packets[0].second, false, false);
  // Only 16 bits fit the short flags field, and CLIENT_PROTOCOL_41 is cleared because the server
  // lacks it.
  EXPECT_EQ(auth.flags, (0x3A285u | CLIENT_CONNECT_WITH_DB) & 0xFFFF & ~CLIENT_PROTOCOL_41);
  // The 3-byte maximum packet field carries 0 in this layout.
  EXPECT_EQ(auth.maxPacket, 0u);
  const std::string scramble = auth.password;
  ASSERT_EQ(scramble.size(), 8u);
  // Every character of the old scramble falls in 0x40 to 0x5F.
  for (char c : scramble) EXPECT_TRUE(c >= 0x40 && c <= 0x5F) << int(c);
  EXPECT_EQ(scramble, "PTGWP[F@");  // worked out apart from the client
  EXPECT_FALSE(session->Protocol41());
}

TEST(Handshake, SecondChallengeIsAnswered) {
  // Not OK, ERR or 0xFE: the client answers it as a further challenge with an old-style scramble.
  const std::string challenge = "*xyzPQRSTUVWXYZ012345678";
  TScriptVio* vio;
  auto session = ScriptedSession(vio, Packet(0, Greeting()) + Packet(2, challenge) + Packet(4, OkPayload()));
  session->OpenSession("h", "u", "pw", "", 0, "", 0);
  auto packets = SplitPackets(vio->output);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[1].second, std::string("^RNDX]ZY") + '\0');  // the old scramble of "pw" for "PQRSTUVW"
}

TEST(Handshake, BadGreetingsFail) {
  const struct {
    std::string greeting;
    int code;
    std::string message;
  } cases[] = {
      {Greeting(kServerCaps41, 9), 2007, "Protocol mismatch. Server Version = 9 Client Version = 10"},
      {Greeting().substr(0, 20), 2012, "Error in server handshake\r\nThe server's greeting is incomplete"},
      {std::string("\x0A" "5.5", 4), 2012, "Error in server handshake\r\nThe server's greeting is incomplete"},
      {ErrPayload(1129, "Host is blocked"), 1129, "\r\nHost is blocked"},
  };
  for (const auto& c : cases) {
    TScriptVio* vio;
    auto session = ScriptedSession(vio, Packet(0, c.greeting));
    EXPECT_EQ(FailureOf<EMySqlException>([&] { session->OpenSession("h", "u", "p", "", 0, "", 0); }),
              std::to_string(c.code) + ": " + c.message);
  }
}

TEST(Handshake, UnprovidedTransportsFail) {
  TMySqlSession pipe;
  pipe.SetTransportKind(MYSQL_PROTOCOL_PIPE);
  // Named pipes are not provided by this transport layer: 2046.
  EXPECT_EQ(ErrorCodeOf<EMySqlException>([&] { pipe.OpenSession("h", "u", "", "", 0, "", 0); }), 2046);
  TMySqlSession unknown;
  // An unknown transport kind is refused before any connection is attempted.
  unknown.SetTransportKind(42);
  EXPECT_EQ(MessageOf<EMySqlException>([&] { unknown.OpenSession("h", "u", "", "", 0, "", 0); }), "Wrong or unknown protocol");
}

// ------------------------------------------------------------------ commands and results

namespace {

// A session logged in to a scripted 4.1 server whose replies follow.
struct ScriptedConnection {
  TScriptVio* vio = nullptr;
  std::unique_ptr<TMySqlSession> session;
  std::size_t loginBytes = 0;
  explicit ScriptedConnection(const std::string& replies, std::uint32_t caps = kServerCaps41) {
    // Login script: greeting 0, then the OK numbered 2 after the client's response; the replies
    // follow, numbered from 1 for each command because a new command's request is 0.
    session = ScriptedSession(vio, Packet(0, Greeting(caps)) + Packet(2, OkPayload()) + replies);
    session->OpenSession("h", "u", "p", "", 0, "", CLIENT_MULTI_STATEMENTS);
    // Everything written up to here belongs to the login; Sent() ignores it.
    loginBytes = vio->output.size();
  }
  std::vector<std::pair<int, std::string>> Sent() const { return SplitPackets(vio->output.substr(loginBytes)); }
  // Goes through the API, which reports errors as a return code instead of throwing.
  int Query(const std::string& sql) { return MySQLAPIDirect().RealQuery(session.get(), sql.data(), sql.size()); }
};

}  // namespace

TEST(Results, OkPacketValues) {
  ScriptedConnection c(Packet(1, OkPayload(3, 42, 2, "Records: 3")));
  TMySQLAPI& api = MySQLAPIDirect();
  ASSERT_EQ(c.Query("INSERT"), 0);
  EXPECT_EQ(api.FieldCount(c.session.get()), 0);
  EXPECT_EQ(api.AffectedRows(c.session.get()), 3);
  EXPECT_EQ(api.InsertId(c.session.get()), 42);
  EXPECT_EQ(api.Info(c.session.get()), "Records: 3");
  EXPECT_EQ(api.UseResult(c.session.get()), nullptr);
  // COM_QUERY is byte 0x03, then the statement text without a terminator, numbered 0.
  EXPECT_EQ(c.Sent(), (std::vector<std::pair<int, std::string>>{{0, "\x03INSERT"}}));
  // The OK did not flag more results, so there is no next one: -1.
  EXPECT_EQ(api.NextResult(c.session.get()), -1);
  // After NextResult finds no more results, the affected-row count is -1 too.
  EXPECT_EQ(api.AffectedRows(c.session.get()), -1);
}

TEST(Results, RowsNullsAndEmptyStrings) {
  // Rows: "7" and NULL (0xFB), "8" and an empty string (length 0), then "abc" with a 0xFC-coded
  // length of 3 and an empty string; the final EOF carries status 0x22.
  const std::string replies = Packet(1, "\x02") + Packet(2, Column41("id", FIELD_TYPE_LONG)) +
                              Packet(3, Column41("name", FIELD_TYPE_VAR_STRING, 30)) + Packet(4, EofPayload()) +
                              Packet(5, "\x01" "7" "\xFB") + Packet(6, std::string("\x01" "8" "\x00", 3)) +
                              Packet(7, std::string("\xFC\x03\x00" "abc" "\x00", 7)) + Packet(8, EofPayload(0x22));
  ScriptedConnection c(replies);
  TMySQLAPI& api = MySQLAPIDirect();
  ASSERT_EQ(c.Query("SELECT"), 0);
  EXPECT_EQ(api.FieldCount(c.session.get()), 2);
  TMySqlResultSet* reader = api.UseResult(c.session.get());
  ASSERT_NE(reader, nullptr);
  // One reader per result: a second call gives nothing.
  EXPECT_EQ(api.UseResult(c.session.get()), nullptr);
  EXPECT_EQ(api.NumFields(reader), 2);
  TMySqlFieldDesc desc;
  api.FetchFieldDirect(reader, 0, desc, false);
  EXPECT_EQ(desc.name, "id");
  EXPECT_EQ(desc.flags & NUM_FLAG, NUM_FLAG);
  api.FetchFieldDirect(reader, 1, desc, true);
  EXPECT_EQ(desc.flags & NUM_FLAG, 0u);
  EXPECT_EQ(desc.length, 30u);  // 4.1: never widened
  // A new query is refused while rows are still waiting to be read.
  EXPECT_EQ(c.Query("SELECT"), CR_COMMANDS_OUT_OF_SYNC);
  EXPECT_EQ(api.ErrorText(c.session.get()), "Commands out of sync;  You can't run this command now");

  TMySqlBinds* row = api.FetchRow(reader);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(api.ColumnAsString(row, 0), "7");
  EXPECT_TRUE(api.ColumnIsNull(row, 1));
  EXPECT_EQ(api.ColumnLength(row, 1), 0);
  // A NULL has no data pointer, which tells it apart from the empty string in the next row that
  // also has length 0.
  EXPECT_EQ(api.ColumnData(reader, row, 1), nullptr);
  row = api.FetchRow(reader);
  ASSERT_NE(row, nullptr);
  EXPECT_FALSE(api.ColumnIsNull(row, 1));
  EXPECT_EQ(api.ColumnLength(row, 1), 0);
  row = api.FetchRow(reader);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(api.ColumnAsString(row, 0), "abc");
  char copy[2] = {};
  // Copies only the 2 bytes asked for, out of the 3 in "abc".
  api.CopyColumnData(row, 0, 2, copy);
  EXPECT_EQ(std::string(copy, 2), "ab");
  EXPECT_EQ(api.FetchRow(reader), nullptr);
  EXPECT_EQ(api.ErrorCode(c.session.get()), 0);
  EXPECT_EQ(c.session->WarningCount(), 0);
  // The server status comes from the EOF that ended the rows.
  EXPECT_EQ(c.session->ServerStatus(), 0x22);
  EXPECT_EQ(c.session->Status(), msReady);
  api.FreeResult(reader);
}

TEST(Results, PreProtocol41ColumnsAndWidening) {
  const std::uint32_t caps = CLIENT_LONG_FLAG | CLIENT_CONNECT_WITH_DB | CLIENT_TRANSACTIONS;
  // Pre-4.1 column: table, name, then length 10, type 253, and flags with decimals 2, each field
  // behind its own length byte.
  const std::string column = Lcs("tbl") + Lcs("name") + "\x03" + Int(10, 3) + "\x01" + static_cast<char>(253) +
                             "\x03" + Int(NOT_NULL_FLAG, 2) + '\x02';
  // A TIMESTAMP (type 7) of length 14 with no flags.
  const std::string stamp = Lcs("tbl") + Lcs("ts") + "\x03" + Int(14, 3) + "\x01\x07" + "\x03" + Int(0, 2) + '\0';
  // 0xFE ends the column list, and the second 0xFE ends the rows at once.
  const std::string replies = Packet(1, "\x02") + Packet(2, column) + Packet(3, stamp) + Packet(4, "\xFE") +
                              Packet(5, "\xFE");
  ScriptedConnection c(replies, caps);
  TMySQLAPI& api = MySQLAPIDirect();
  ASSERT_EQ(c.Query("SELECT"), 0);
  TMySqlResultSet* reader = api.UseResult(c.session.get());
  ASSERT_NE(reader, nullptr);
  TMySqlFieldDesc desc;
  api.FetchFieldDirect(reader, 0, desc, true);
  EXPECT_EQ(desc.table, "tbl");
  // The pre-4.1 definition names one table, which fills both table fields.
  EXPECT_EQ(desc.orgTable, "tbl");
  EXPECT_EQ(desc.orgName, "name");
  EXPECT_EQ(desc.type, FIELD_TYPE_VAR_STRING);
  // Widened from the 10 sent to 30.
  EXPECT_EQ(desc.length, 30u);
  EXPECT_EQ(desc.flags, NOT_NULL_FLAG);
  EXPECT_EQ(desc.decimals, 2u);
  api.FetchFieldDirect(reader, 1, desc, true);
  EXPECT_EQ(desc.flags, NUM_FLAG);  // a TIMESTAMP of length 14
  EXPECT_EQ(api.FetchRow(reader), nullptr);
  api.FreeResult(reader);
}

TEST(Results, MalformedRepliesRaiseAndNeverReadOn) {
  // A column count of 2 with one definition; each case adds what follows.
  const std::string header2 = Packet(1, "\x02") + Packet(2, Column41("a", 3));
  const struct {
    const char* what;
    std::string replies;
    // Cases with a fetch code fail on the first row instead; the query then succeeds with 0.
    int fetchCode;  // 0: the query itself fails with queryCode
    int queryCode;
  } cases[] = {
      {"fewer column definitions", header2 + Packet(3, EofPayload()), 0, CR_UNKNOWN_ERROR},
      {"more column definitions",
       header2 + Packet(3, Column41("b", 3)) + Packet(4, Column41("c", 3)) + Packet(5, EofPayload()), 0,
       CR_UNKNOWN_ERROR},
      {"truncated column definition", Packet(1, "\x01") + Packet(2, Column41("a", 3).substr(0, 20)), 0,
       CR_MALFORMED_PACKET},
      {"row shorter than its columns",
       header2 + Packet(3, Column41("b", 3)) + Packet(4, EofPayload()) + Packet(5, "\x01" "1"), CR_MALFORMED_PACKET, 0},
      {"value past the end of the row",
       header2 + Packet(3, Column41("b", 3)) + Packet(4, EofPayload()) + Packet(5, "\x01" "1" "\x09" "12"),
       CR_MALFORMED_PACKET, 0},
      {"short OK packet", Packet(1, std::string("\0\x01", 2)), 0, CR_MALFORMED_PACKET},
  };
  TMySQLAPI& api = MySQLAPIDirect();
  for (const auto& t : cases) {
    ScriptedConnection c(t.replies);
    int rc = c.Query("SELECT");
    EXPECT_EQ(rc, t.queryCode) << t.what;
    // A failed query leaves no reader to fetch from.
    if (t.fetchCode == 0) continue;
    TMySqlResultSet* reader = api.UseResult(c.session.get());
    ASSERT_NE(reader, nullptr) << t.what;
    EXPECT_EQ(api.FetchRow(reader), nullptr) << t.what;
    EXPECT_EQ(api.ErrorCode(c.session.get()), t.fetchCode) << t.what;
    // A second fetch must not go back to the transport after the result ended in an error.
    EXPECT_EQ(api.FetchRow(reader), nullptr) << t.what;  // ended, no further read
    api.FreeResult(reader);
  }
  // The second value starts with 0xFF, which is not a valid length prefix, so the reader raises
  // instead of returning an error code.
  ScriptedConnection bad(Packet(1, "\x02") + Packet(2, Column41("a", 3)) + Packet(3, Column41("b", 3)) +
                         Packet(4, EofPayload()) +
                         Packet(5, "\x01" "1" "\xFF"));
  ASSERT_EQ(bad.Query("SELECT"), 0);
  TMySqlResultSet* reader = api.UseResult(bad.session.get());
  EXPECT_THROW(api.FetchRow(reader), rtl::ArgumentException);
  api.FreeResult(reader);
}

TEST(Results, ServerErrorMidRowsEndsTheResult) {
  ScriptedConnection c(Packet(1, "\x01") + Packet(2, Column41("a", 3)) + Packet(3, EofPayload()) +
                       Packet(4, "\x01" "1") + Packet(5, ErrPayload(1317, "#70100Query execution was interrupted")) +
                       Packet(1, OkPayload()));
  TMySQLAPI& api = MySQLAPIDirect();
  ASSERT_EQ(c.Query("SELECT"), 0);
  TMySqlResultSet* reader = api.UseResult(c.session.get());
  ASSERT_NE(api.FetchRow(reader), nullptr);
  EXPECT_EQ(api.FetchRow(reader), nullptr);
  EXPECT_EQ(api.ErrorCode(c.session.get()), 1317);
  api.FreeResult(reader);
  // The ERR ended the exchange, so the next query reads its own reply in step.
  EXPECT_EQ(c.Query("DO 1"), 0);
}

TEST(Results, FreeResultSkipsTheRowsNotRead) {
  std::string rows;
  // Rows numbered 4 to 8, holding "0" to "4".
  for (int i = 0; i < 5; ++i) rows += Packet(static_cast<std::uint8_t>(4 + i), std::string{'\x01', static_cast<char>('0' + i)});
  ScriptedConnection c(Packet(1, "\x01") + Packet(2, Column41("a", 3)) + Packet(3, EofPayload()) + rows +
                       Packet(9, EofPayload()) + Packet(1, OkPayload(1)));
  TMySQLAPI& api = MySQLAPIDirect();
  ASSERT_EQ(c.Query("SELECT"), 0);
  TMySqlResultSet* reader = api.UseResult(c.session.get());
  ASSERT_NE(api.FetchRow(reader), nullptr);
  // Four rows and the EOF are still unread; FreeResult must read them so the UPDATE's OK numbered
  // 1 comes next.
  api.FreeResult(reader);
  EXPECT_EQ(c.Query("UPDATE"), 0);
  // 1 is the affected rows of the UPDATE's OK, not anything from the skipped rows.
  EXPECT_EQ(api.AffectedRows(c.session.get()), 1);
}

TEST(Results, ClosingASessionLeavesItsReaderHarmless) {
  ScriptedConnection c(Packet(1, "\x01") + Packet(2, Column41("a", 3)) + Packet(3, EofPayload()));
  TMySQLAPI& api = MySQLAPIDirect();
  ASSERT_EQ(c.Query("SELECT"), 0);
  TMySqlResultSet* reader = api.UseResult(c.session.get());
  // release() hands the session to CloseSession, so the unique_ptr does not free it a second time.
  api.CloseSession(c.session.release());
  // The reader must not use the closed session: it reports no row.
  EXPECT_EQ(api.FetchRow(reader), nullptr);
  api.FreeResult(reader);
}

TEST(Results, QuitIsSentOnce) {
  ScriptedConnection c("");
  std::string output;
  // Output captured when the transport closes, since the session drops it on shutdown.
  c.vio->outputAtClose = &output;
  c.session->ShutdownSession();
  // The second call must find the session already shut and send nothing.
  c.session->ShutdownSession();
  // One COM_QUIT (0x01), numbered 0 as a new command.
  EXPECT_EQ(SplitPackets(output.substr(c.loginBytes)), (std::vector<std::pair<int, std::string>>{{0, "\x01"}}));
  EXPECT_EQ(c.session->Net().Transport(), nullptr);
}

// ------------------------------------------------------------------ LOCAL INFILE

TEST(LocalInfile, NamesTakenFromTheStatement) {
  const struct {
    std::string sql;
    std::vector<std::string> names;
  } cases[] = {
      {"LOAD DATA LOCAL INFILE 'a.txt' INTO TABLE t", {"a.txt"}},
      {"load data low_priority local infile \"b.txt\" into table t", {"b.txt"}},
      {"LOAD XML CONCURRENT LOCAL INFILE 'x.xml' INTO TABLE t", {"x.xml"}},
      {"  /* note */ LOAD DATA -- c\n LOCAL # c\n INFILE 'c.txt' INTO TABLE t", {"c.txt"}},
      {"LOAD DATA /*!LOCAL*/ INFILE 'v.txt' INTO TABLE t", {"v.txt"}},
      {"LOAD DATA LOCAL INFILE 'C:\\\\dados\\\\it''s.txt' INTO TABLE t",
       {"C:\\dados\\it's.txt", "C:\\\\dados\\\\it's.txt"}},
      {"SELECT 1; LOAD DATA LOCAL INFILE 'one' INTO TABLE t; LOAD DATA LOCAL INFILE 'two' INTO TABLE u",
       {"one", "two"}},
      {"LOAD DATA INFILE 'server-side.txt' INTO TABLE t", {}},
      {"SELECT 'LOAD DATA LOCAL INFILE ''x''' FROM t", {}},
      {"SELECT 1 /* LOAD DATA LOCAL INFILE 'y' */", {}},
      {"INSERT INTO t VALUES ('a'); -- LOAD DATA LOCAL INFILE 'z'", {}},
      {"LOAD DATA LOCAL INFILE _binary'w' INTO TABLE t", {}},
      {"LOAD DATA LOCAL INFILE 'unterminated", {}},
      // Literals before the statement are skipped over whole: escapes, doubled quotes, a ";" inside.
      {"SELECT 'it''s \\' ; LOAD', \"a\\\"b;\"\"c\"; LOAD DATA LOCAL INFILE 'q' INTO TABLE t", {"q"}},
      {"SELECT 'ends in a backslash\\", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(LocalInfileNames(c.sql), c.names) << c.sql;
}

TEST(LocalInfile, ARequestForAnotherFileGetsNoByteOfIt) {
  // Files in a temporary folder, so real paths can appear in the statements and requests.
  testing_support::TTempFolder folder;
  folder.Write("secret.txt", "do not send");
  folder.Write("data.txt", "1\n2\n");
  const struct {
    std::string statement;
    std::string serverReply;
    int code;
  } cases[] = {
      {"SELECT 1", OkPayload(), CR_LOAD_DATA_LOCAL_INFILE_REJECTED},
      {"LOAD DATA LOCAL INFILE '" + folder.File("data.txt") + "' INTO TABLE t", OkPayload(),
       CR_LOAD_DATA_LOCAL_INFILE_REJECTED},
      {"SELECT 1", ErrPayload(1148, "#42000refused"), 1148},
  };
  TMySQLAPI& api = MySQLAPIDirect();
  for (const auto& t : cases) {
    std::string escaped;
    // Backslashes are doubled so that a path with them reads back as written inside the SQL
    // literal.
    for (char ch : t.statement) escaped += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    // The server asks for secret.txt (0xFB then the path) whatever the statement says; after the
    // client's empty packet numbered 2 it answers with 3.
    ScriptedConnection c(Packet(1, "\xFB" + folder.File("secret.txt")) + Packet(3, t.serverReply) +
                         Packet(1, OkPayload(5)));
    EXPECT_EQ(c.Query(escaped), t.code) << t.statement;
    if (t.code == CR_LOAD_DATA_LOCAL_INFILE_REJECTED) {
      // The refusal text names the file the server asked for.
      EXPECT_NE(api.ErrorText(c.session.get()).find(folder.File("secret.txt")), std::string::npos);
    }
    auto sent = c.Sent();
    ASSERT_EQ(sent.size(), 2u);
    // The second packet is empty: the end-of-file marker, with no byte of the file.
    EXPECT_EQ(sent[1], std::make_pair(2, std::string()));
    EXPECT_EQ(c.Query("DO 1"), 0) << t.statement;
    // 5 is from the reply to "DO 1", proving the exchange ended in step.
    EXPECT_EQ(api.AffectedRows(c.session.get()), 5);
  }
}

TEST(LocalInfile, TheFileTheStatementNamesIsSentInChunks) {
  testing_support::TTempFolder folder;
  std::string content(20000, 'd');
  folder.Write("data.txt", content);
  std::string path = folder.File("data.txt");
  std::string literal;
  for (char ch : path) literal += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
  // Reply sequence numbers: request 1, three chunks 2-4 and the empty packet 5.
  ScriptedConnection c(Packet(1, "\xFB" + path) + Packet(6, OkPayload(3)));
  EXPECT_EQ(c.Query("LOAD DATA LOCAL INFILE '" + literal + "' INTO TABLE t"), 0);
  EXPECT_EQ(MySQLAPIDirect().AffectedRows(c.session.get()), 3);
  auto sent = c.Sent();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[1].second.size(), 8192u);
  // 20000 - 2 * 8192 = 3616 bytes in the last chunk.
  EXPECT_EQ(sent[3].second.size(), 20000u - 2 * 8192u);
  EXPECT_EQ(sent[1].second + sent[2].second + sent[3].second, content);
  EXPECT_EQ(sent[4], std::make_pair(5, std::string()));

  // A file that cannot be opened: the empty packet still goes, the reply is read.
  ScriptedConnection missing(Packet(1, "\xFB" + folder.File("missing.txt")) + Packet(3, OkPayload()) +
                             Packet(1, OkPayload()));
  std::string missingLiteral;
  for (char ch : folder.File("missing.txt")) missingLiteral += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
  std::string sql = "LOAD DATA LOCAL INFILE '" + missingLiteral + "' INTO TABLE t";
  // The open failure is raised only after the empty packet went out and the reply was read.
  EXPECT_THROW(missing.Query(sql), rtl::EFOpenError);
  auto sentMissing = missing.Sent();
  ASSERT_EQ(sentMissing.size(), 2u);
  EXPECT_EQ(sentMissing[1], std::make_pair(2, std::string()));
  // The session stayed in step, so the next command reads the OK numbered 1.
  EXPECT_EQ(missing.Query("DO 1"), 0);
}

// ------------------------------------------------------------------ sessions that broke

// A reply out of step ends the session: the transport is closed, so that the
// next command fails as gone instead of reading what the broken reply left.
TEST(BrokenSession, OutOfStepRepliesCloseTheTransport) {
  const std::string idle =
      "#HY000The client was disconnected by the server because of inactivity. See wait_timeout and "
      "interactive_timeout for configuring this behavior.";
  const struct {
    const char* what;
    std::string replies;
    bool ping;
    int code;
    std::string text;  // part of the error text
  } cases[] = {
      // What MySQL sends before it closes an idle session, then nothing more.
      {"idle session ERR numbered 0, before a query", Packet(0, ErrPayload(4031, idle)), false, 4031, idle},
      {"idle session ERR numbered 0, before a ping", Packet(0, ErrPayload(4031, idle)), true, 4031, idle},
      // The OK that follows must never be taken for the next command's reply.
      {"wrong number, more packets behind", Packet(3, OkPayload(1)) + Packet(1, OkPayload(7)), false, 1156,
       "received[3], expected[1]"},
      {"wrong number before a ping", Packet(2, OkPayload()) + Packet(1, OkPayload()), true, 1156, "received[2]"},
      {"an ERR numbered 0 cut short", Packet(0, ErrPayload(4031, idle)).substr(0, 12), false, 1156, "received[0]"},
      {"a short OK packet", Packet(1, std::string("\0\x01", 2)) + Packet(1, OkPayload(7)), false,
       CR_MALFORMED_PACKET, ""},
  };
  TMySQLAPI& api = MySQLAPIDirect();
  for (const auto& t : cases) {
    SCOPED_TRACE(t.what);
    ScriptedConnection c(t.replies);
    // Each case runs either a ping or a query, so both paths are checked.
    const int rc = t.ping ? api.Ping(c.session.get()) : c.Query("SELECT 1");
    EXPECT_EQ(rc, t.code);
    // An empty `text` matches any error text.
    EXPECT_NE(api.ErrorText(c.session.get()).find(t.text), std::string::npos) << api.ErrorText(c.session.get());
    EXPECT_EQ(c.session->Net().Transport(), nullptr);
    EXPECT_EQ(c.Query("DO 1"), CR_SERVER_GONE_ERROR);
    // A ping after the break also fails as gone instead of opening a new connection.
    EXPECT_EQ(api.Ping(c.session.get()), CR_SERVER_GONE_ERROR);
  }
}

// Error numbers are unsigned 16-bit values: 0xFFFF in a later result of a
// multi-statement line is an error, not the end of the results.
TEST(BrokenSession, ErrorNumbersAreUnsigned) {
  NetFixture f(Packet(0, ErrPayload(0x8000, "#HY000high")));
  // 0x8000 has the top bit set; read as signed 16 bits it would turn negative.
  EXPECT_EQ(ErrorCodeOf<EMySqlException>([&] { f.net.ReadPacket(); }), 0x8000);

  // The first OK flags more results; the second result is an ERR coded 0xFFFF, and the OK numbered
  // 1 is for the next command.
  ScriptedConnection c(Packet(1, OkPayload(1, 0, 2 | SERVER_MORE_RESULTS_EXISTS)) +
                       Packet(2, ErrPayload(0xFFFF, "#HY000the second statement failed")) + Packet(1, OkPayload(4)));
  TMySQLAPI& api = MySQLAPIDirect();
  ASSERT_EQ(c.Query("DO 1; DO 2"), 0);
  ASSERT_TRUE(api.MoreResults(c.session.get()));
  // The error code comes back as is, not as -1, which means no more results.
  EXPECT_EQ(api.NextResult(c.session.get()), 0xFFFF);
  EXPECT_EQ(api.ErrorText(c.session.get()), "\r\n#HY000the second statement failed");
  EXPECT_EQ(c.Query("DO 3"), 0);
  EXPECT_EQ(api.AffectedRows(c.session.get()), 4);
}

// A refused LOCAL INFILE request stays refused: a second request in the same
// exchange gets the empty packet too, and the next command is read rightly.
TEST(BrokenSession, ARepeatedLocalInfileRequestIsRefusedAgain) {
  testing_support::TTempFolder folder;
  folder.Write("secret.txt", "do not send");
  const std::string request = "\xFB" + folder.File("secret.txt");
  // Two requests for the same file, numbered 1 and 3; the client answers each with an empty
  // packet, numbered 2 and 4, and the OK numbered 5 ends the exchange.
  ScriptedConnection c(Packet(1, request) + Packet(3, request) + Packet(5, OkPayload()) + Packet(1, OkPayload(5)));
  EXPECT_EQ(c.Query("SELECT 1"), CR_LOAD_DATA_LOCAL_INFILE_REJECTED);
  auto sent = c.Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1], std::make_pair(2, std::string()));
  EXPECT_EQ(sent[2], std::make_pair(4, std::string()));
  EXPECT_EQ(c.Query("DO 1"), 0);
  EXPECT_EQ(MySQLAPIDirect().AffectedRows(c.session.get()), 5);
  // No byte of the file went out anywhere in the session.
  EXPECT_EQ(c.vio->output.find("do not send"), std::string::npos);
}

// Memory follows the bytes that arrived, never the length a header announces.
TEST(BrokenSession, BuffersGrowAsBytesArrive) {
  // The header announces 0xFFFFFF bytes, but only 10 arrive before the script ends.
  NetFixture f(Int(0xFFFFFF, 3) + '\x00' + "0123456789");
  EXPECT_EQ(ErrorCodeOf<EMySqlException>([&] { f.net.ReadPacket(); }), CR_SERVER_LOST);
  // The slot grew only as far as bytes arrived, not to the announced length.
  EXPECT_LE(f.net.Slot(0).Capacity(), TMySqlNet::kReadChunk);

  // A long packet still arrives whole.
  const std::string payload(3 * TMySqlNet::kReadChunk + 5, 'p');
  NetFixture whole(Packet(0, payload));
  whole.net.ReadPacket();
  EXPECT_EQ(std::string(whole.net.Buffer(), whole.net.Size()), payload);
}

// A compressed body inflates into at most its announced length; a body that
// gives more or less closes the session.
TEST(BrokenSession, CompressedBodiesInflateToTheirAnnouncedLength) {
  const std::string inner = Packet(0, std::string(300, 'z'));
  const std::string packed = Deflated(inner);
  // One byte too few, one too many, and the largest a 3-byte field holds: each case breaks the
  // read.
  for (std::size_t announced : {inner.size() - 1, inner.size() + 1, std::size_t{0xFFFFFF}}) {
    SCOPED_TRACE(announced);
    NetFixture f(Int(packed.size(), 3) + '\x00' + Int(announced, 3) + packed);
    f.net.SetCompress(true);
    EXPECT_EQ(ErrorCodeOf<EMySqlException>([&] { f.net.ReadPacket(); }), ER_NET_UNCOMPRESS_ERROR);
    EXPECT_EQ(f.net.Transport(), nullptr);
  }
  NetFixture right(Int(packed.size(), 3) + '\x00' + Int(inner.size(), 3) + packed);
  right.net.SetCompress(true);
  right.net.ReadPacket();
  EXPECT_EQ(std::string(right.net.Buffer(), right.net.Size()), std::string(300, 'z'));

  // The ERR numbered 0 of a closing server, sent uncompressed inside the stream.
  const std::string err = Packet(0, ErrPayload(4031, "#HY000idle"));
  // Original length 0: the ERR's packet is carried uncompressed, numbered 0.
  NetFixture idle(Int(err.size(), 3) + '\x00' + Int(0, 3) + err);
  idle.net.SetCompress(true);
  idle.net.NewCommand();
  idle.net.WriteByte(3);
  // One command was sent first, so the reply has to be read after a write, as a real client does.
  idle.net.FlushPacket();
  // The server's own code comes through, even though the reply is out of step.
  EXPECT_EQ(ErrorCodeOf<EMySqlException>([&] { idle.net.ReadPacket(); }), 4031);
  EXPECT_EQ(idle.net.Transport(), nullptr);
}
