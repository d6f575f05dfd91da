// Logins through the authentication methods, against scripted servers: the
// method named in the handshake, switch requests, caching_sha2_password's fast
// and full authentication and the keys it refuses.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "mysql/MySqlAuthPluginsUni.h"
#include "mysql/MySqlErrorsUni.h"
#include "tests/mysql/ScriptVio.h"
#include "tests/support/Hex.h"
#include "tests/support/Messages.h"

using namespace mysql;
using namespace mysql_test;
using testing_support::FailureOf;
using testing_support::FromHex;
using testing_support::Hex;

namespace {

// Twenty bytes are used; PluginGreeting carries the same letters, the first 8 before the filler
// NUL and the last 12 after the reserved zeros, so the expected scrambles below are computed over
// this exact nonce.
const auto* const kNonce = reinterpret_cast<const std::uint8_t*>("ABCDEFGHIJKLMNOPQRST");
// The nonce that switch requests carry instead of the greeting's; a reply computed over kNonce
// would not match the kNew... values.
const auto* const kNewNonce = reinterpret_cast<const std::uint8_t*>("abcdefghijklmnopqrst");

// The answers to the nonces above, worked out apart from the client with
// Python's hashlib: the 4.1 scramble is SHA1(pw) XOR SHA1(nonce + SHA1(SHA1(pw))),
// the caching_sha2 one SHA256(pw) XOR SHA256(SHA256(SHA256(pw)) + nonce), the
// old one the 3.23 hash-and-random scramble over the nonce's first 8 bytes.
const std::string kScramble41Pw = FromHex("97f116d6bf6c165387d734a262e1f287154b9b66");
const std::string kScrambleSha2Pw = FromHex("d9bcb87d69009b2f35a383077b9981420bec90a35a6f513e3968c258168d7370");
const std::string kNewScramble41Pw = FromHex("12909d72d875523f8c9d6da44cbd3a6c1ce794db");
const std::string kNewScrambleSha2Pw = FromHex("ad439090e1914151d1a7f6bf7c21561d283f2fba52fe39ce9dcd29d687813c2c");
// The old scramble is plain text of 8 characters; the switch cases add the NUL that ends it on the
// wire.
const std::string kNewScramblePre41Pw = "XXFDKSXF";

// A greeting with CLIENT_PLUGIN_AUTH that names `plugin`, nonce "ABCDEFGHIJKLMNOPQRST".
std::string PluginGreeting(const std::string& plugin) {
  // Only the flags above bit 15 go here; the greeting sends them as a second 2-byte field after
  // the lower half taken from kServerCaps41.
  const std::uint32_t upper = (CLIENT_PLUGIN_AUTH | CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS) >> 16;
  // Layout: protocol byte 0x0A, the version with its NUL (length 7 keeps the literal from ending
  // early), thread id 77, 8 nonce bytes and a filler NUL, lower flags, a charset byte, status 2,
  // upper flags, 0x15 (21: the 20-byte nonce plus NUL), 10 reserved zeros, the other 12 nonce
  // bytes with NUL, then the plugin name.
  return std::string("\x0A" "8.0.36", 7) + '\0' + Int(77, 4) + "ABCDEFGH" + '\0' + Int(kServerCaps41 & 0xFFFF, 2) +
         '\x08' + Int(2, 2) + Int(upper, 2) + '\x15' + std::string(10, '\0') + "IJKLMNOPQRST" + '\0' + plugin + '\0';
}

// The data is appended as given, so callers choose whether it ends in NUL; the switch test sends
// the native-password nonce both ways.
std::string SwitchRequest(const std::string& plugin, const std::string& data) {
  return "\xFE" + plugin + '\0' + data;
}

// The handshake response of a login that names its method.
struct PluginAuthResponse {
  // Read little-endian from the first 4 bytes; compared whole against the expected client flags.
  std::uint32_t flags = 0;
  std::string user, token, database, plugin;
};

// Assumes the 4.1 layout with a 1-byte token length and a database field always present, even when
// empty; the final check fails the test if anything trails the plugin name.
PluginAuthResponse ParsePluginAuth(const std::string& payload) {
  PluginAuthResponse r;
  // Walks from byte 3 down to byte 0, so byte 0 ends up as the least significant byte.
  for (int i = 3; i >= 0; --i) r.flags = r.flags << 8 | static_cast<std::uint8_t>(payload.at(static_cast<std::size_t>(i)));
  // 32 = 4 bytes of flags + 4 of maximum packet size + 1 charset byte + 23 reserved bytes, none of
  // which this parser checks.
  std::size_t at = 32;
  auto nul = [&] {
    const std::size_t end = payload.find('\0', at);
    std::string s = payload.substr(at, end - at);
    at = end + 1;
    return s;
  };
  r.user = nul();
  // A single length byte: 20 for the 4.1 scramble, 32 for caching_sha2, 0 for an empty password.
  const std::size_t length = static_cast<std::uint8_t>(payload.at(at));
  r.token = payload.substr(at + 1, length);
  at += 1 + length;
  r.database = nul();
  r.plugin = nul();
  EXPECT_EQ(at, payload.size());
  return r;
}

// A 1024-bit key and a 512-bit one (public halves only).
const std::string kKey1024 =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQC2PS7Fxu4HTrmAl+oLq6g44Xdx\n"
    "8i2KrxX6blin1jVz9enQ6nkRKr7+YZMoCQeHi0cJOrMLguKp+HUuz9znCSZVZSWK\n"
    "WVbtBMFxGUKBPmtEN5gTkrgwLb3AE7Kl59TFZ/IrInL64+gGE8qSFIqqv7W65rno\n"
    "AmwD7BhBqhgLN0oEuwIDAQAB\n"
    "-----END PUBLIC KEY-----\n";
const std::string kKey512 =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFwwDQYJKoZIhvcNAQEBBQADSwAwSAJBAMLTanEi78M6A/+I3D5QXq6XfPz1TdJe\n"
    "4beOofnmtQG/lC3mO8LwXAwBvkVxZ3zvQlzuSnNWR6SotaLuHamu3W0CAwEAAQ==\n"
    "-----END PUBLIC KEY-----\n";

}  // namespace

// Uses a different password from kScrambleSha2Pw, so the function is checked on its own and not
// only through the login.
TEST(PluginAuth, ScrambleMatchesAnIndependentComputation) {
  // Computed with Python's hashlib: sha256(pw) XOR sha256(sha256(sha256(pw)) + nonce).
  EXPECT_EQ(Hex(ScrambleCachingSha2("sha2_pw", kNonce)),
            "c962ed5d009dff11f04d94ccc1dfbad129e065306aa1e8c7914ef06fac583454");
}

TEST(PluginAuth, HandshakeNamesTheMethodTheClientAnswersWith) {
  const struct {
    std::string greetingPlugin, password, serverAnswer, plugin, token;
  } cases[] = {
      {"mysql_native_password", "pw", "", "mysql_native_password", kScramble41Pw},
      {"caching_sha2_password", "pw", std::string("\x01\x03", 2), "caching_sha2_password",
       kScrambleSha2Pw},
      {"caching_sha2_password", "", "", "caching_sha2_password", ""},
      {"mysql_native_password", "", "", "mysql_native_password", ""},
      // A method the client lacks is not named back: the 4.1 scramble it is.
      {"client_ed25519", "pw", "", "mysql_native_password", kScramble41Pw},
  };
  // Numbering: greeting 0, the client's response 1, server packets from 2 on; the OK is 2, or 3
  // when an extra answer comes first.
  for (const auto& c : cases) {
    std::string script = Packet(0, PluginGreeting(c.greetingPlugin));
    std::uint8_t seq = 2;
    if (!c.serverAnswer.empty()) script += Packet(seq++, c.serverAnswer);
    script += Packet(seq, OkPayload());
    TScriptVio* vio;
    auto session = ScriptedSession(vio, script);
    session->OpenSession("h", "u", c.password, "shop", 0, "", 0);
    const auto packets = SplitPackets(vio->output);
    // Even when the server sends the two-byte caching_sha2 answer, the client sends nothing more
    // before the OK.
    ASSERT_EQ(packets.size(), 1u) << c.greetingPlugin;
    const PluginAuthResponse auth = ParsePluginAuth(packets[0].second);
    // The database "shop" adds CLIENT_CONNECT_WITH_DB; the rest is the client's fixed set plus
    // plugin auth, whatever the greeting named.
    EXPECT_EQ(auth.flags, 0x3A285u | CLIENT_CONNECT_WITH_DB | CLIENT_PLUGIN_AUTH);
    EXPECT_EQ(auth.user, "u");
    EXPECT_EQ(auth.token, c.token) << c.greetingPlugin;
    EXPECT_EQ(auth.database, "shop");
    EXPECT_EQ(auth.plugin, c.plugin);
    EXPECT_EQ(vio->position, vio->input.size()) << c.greetingPlugin;  // the OK was read
  }
}

TEST(PluginAuth, SwitchRequestsAreAnsweredOverTheNewNonce) {
  // Built from kNewNonce so the switch data holds exactly 20 bytes; a trailing NUL is added per
  // case.
  const std::string newNonce(reinterpret_cast<const char*>(kNewNonce), 20);
  const struct {
    std::string password, request, followUp, reply;
  } cases[] = {
      {"pw", SwitchRequest("caching_sha2_password", newNonce + '\0'), std::string("\x01\x03", 2),
       kNewScrambleSha2Pw},
      {"pw", SwitchRequest("mysql_native_password", newNonce + '\0'), "", kNewScramble41Pw},
      {"pw", SwitchRequest("mysql_native_password", newNonce), "", kNewScramble41Pw},
      {"pw", SwitchRequest("mysql_old_password", newNonce.substr(0, 8) + '\0'), "",
       kNewScramblePre41Pw + '\0'},
      // An empty password is answered by an empty packet, which the server waits for.
      {"", SwitchRequest("caching_sha2_password", newNonce + '\0'), "", ""},
      {"", SwitchRequest("mysql_native_password", newNonce + '\0'), "", ""},
      {"", SwitchRequest("mysql_old_password", newNonce.substr(0, 8) + '\0'), "", std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    // The trace names the plugin: from after the 0xFE marker up to its NUL.
    SCOPED_TRACE(c.request.substr(1, c.request.find('\0') - 1) + ", password '" + c.password + "'");
    // The switch request is numbered 2 because the client's handshake response took 1; the reply
    // to it must be 3.
    std::string script = Packet(0, PluginGreeting("mysql_native_password")) + Packet(2, c.request);
    std::uint8_t seq = 4;
    if (!c.followUp.empty()) script += Packet(seq++, c.followUp);
    script += Packet(seq, OkPayload());
    TScriptVio* vio;
    auto session = ScriptedSession(vio, script);
    session->OpenSession("h", "u", c.password, "", 0, "", 0);
    const auto packets = SplitPackets(vio->output);
    ASSERT_EQ(packets.size(), 2u);
    // Packet 0 is the handshake response over the greeting's nonce; packet 1 must answer the new
    // nonce, so a reused old nonce would fail here.
    EXPECT_EQ(packets[1], std::make_pair(3, c.reply)) << c.request;
    EXPECT_EQ(vio->position, vio->input.size());
  }
}

TEST(PluginAuth, MethodsTheClientLacksOrMalformedAnswersEndTheLogin) {
  const struct {
    std::string answer;
    int code;
    std::string message;
  } cases[] = {
      {SwitchRequest("client_ed25519", ""), 2059, "Authentication plugin 'client_ed25519' cannot be loaded"},
      {SwitchRequest("auth_gssapi_client", "service\0realm"), 2059,
       "Authentication plugin 'auth_gssapi_client' cannot be loaded"},
      {SwitchRequest("mysql_native_password", "short"), 2012,
       "Error in server handshake\r\nThe server's request to switch to 'mysql_native_password' carries no nonce"},
      {std::string("\x01\x03", 2), 2012,
       "Error in server handshake\r\nThe server answered the login with an unknown packet (first byte 1)"},
  };
  for (const auto& c : cases) {
    TScriptVio* vio;
    auto session = ScriptedSession(
        vio, Packet(0, PluginGreeting("mysql_native_password")) + Packet(2, c.answer) + Packet(4, OkPayload()));
    // The failure is compared as "code: message", so both the number and the full text are
    // checked.
    EXPECT_EQ(FailureOf<EMySqlException>([&] { session->OpenSession("h", "u", "pw", "", 0, "", 0); }),
              std::to_string(c.code) + ": " + c.message);
    // The OK after the bad answer stays unread: the client must give up before writing anything
    // else.
    EXPECT_EQ(SplitPackets(vio->output).size(), 1u);  // nothing but the first answer was sent
  }
}

TEST(PluginAuth, FullAuthenticationSendsThePasswordUnderTheServersKey) {
  TScriptVio* vio;
  // After the answer that starts full authentication, the client asks for the key (packet 3), the
  // server sends it behind a 0x01 byte (4), the client sends the encrypted password (5), and the
  // OK is 6.
  auto session = ScriptedSession(vio, Packet(0, PluginGreeting("caching_sha2_password")) +
                                          Packet(2, std::string("\x01\x04", 2)) + Packet(4, "\x01" + kKey1024) +
                                          Packet(6, OkPayload()));
  session->OpenSession("h", "u", "pw", "", 0, "", 0);
  const auto packets = SplitPackets(vio->output);
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[1], std::make_pair(3, std::string("\x02")));
  EXPECT_EQ(packets[2].first, 5);
  // RSA output is as long as the modulus: 1024 bits / 8 = 128 bytes.
  EXPECT_EQ(packets[2].second.size(), 128u);  // one block of the 1024-bit key
  // Fresh OAEP seeds: the same password never gives the same bytes twice.
  const std::string again = EncryptPasswordCachingSha2("pw", kNonce, 20, kKey1024);
  EXPECT_EQ(again.size(), 128u);
  EXPECT_NE(again, packets[2].second);
}

TEST(PluginAuth, KeysThatCannotBeUsedEndTheLogin) {
  std::string cut = kKey1024;
  // Eight base64 characters are 6 whole bytes, so the text still decodes; only the DER lengths
  // inside now overrun.
  cut.erase(cut.find("AmwD"), 8);  // the DER lengths now run past the bytes
  std::string otherAlgorithm = kKey1024;
  // A same-length edit: only the algorithm identifier changes, the key data stays as it was.
  otherAlgorithm.replace(otherAlgorithm.find("SqGSIb3DQEBAQUA"), 15, "SqGSIb3DQEBBQUA");  // OID ...1.1.5
  const struct {
    std::string key, detail;
  } cases[] = {
      {"not a key at all", "the text is not a PEM public key"},
      {"-----BEGIN PUBLIC KEY-----\nMIGf*A0G\n-----END PUBLIC KEY-----\n",
       "the PEM text holds a character that is not base64"},
      {"-----BEGIN PUBLIC KEY-----\n-----END PUBLIC KEY-----\n", "the DER structure is not a key"},
      {cut, "a DER length runs past the key"},
      {otherAlgorithm, "the key is not an RSA key"},
      {kKey512, "its modulus has 512 bits, fewer than 1024"},
  };
  for (const auto& c : cases) {
    TScriptVio* vio;
    auto session = ScriptedSession(vio, Packet(0, PluginGreeting("caching_sha2_password")) +
                                            Packet(2, std::string("\x01\x04", 2)) + Packet(4, "\x01" + c.key) +
                                            Packet(6, OkPayload()));
    EXPECT_EQ(FailureOf<EMySqlException>([&] { session->OpenSession("h", "u", "pw", "", 0, "", 0); }),
              "2000: Unknown MySQL error\r\nThe server's RSA public key cannot be used: " + c.detail);
    // Packet 0 is the handshake response and packet 1 the request for the key.
    EXPECT_EQ(SplitPackets(vio->output).size(), 2u) << c.detail;  // no password went out
  }
}

TEST(PluginAuth, PasswordsTooLongForTheKeyAreRefused) {
  // 1024-bit key: OAEP with SHA-1 carries at most 86 bytes, the NUL included.
  EXPECT_EQ(EncryptPasswordCachingSha2(std::string(85, 'p'), kNonce, 20, kKey1024).size(), 128u);
  try {
    // 86 'p' plus the NUL is 87 bytes, one over the limit; reaching ADD_FAILURE means no exception
    // was thrown.
    EncryptPasswordCachingSha2(std::string(86, 'p'), kNonce, 20, kKey1024);
    ADD_FAILURE();
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.Message(), "Unknown MySQL error\r\nThe password is too long for the server's RSA public key");
  }
}

TEST(PluginAuth, CachingSha2AnswersOutsideTheMethodEndTheLogin) {
  const std::string newNonce(reinterpret_cast<const char*>(kNewNonce), 20);
  std::string endlessSwitches;
  // Nineteen switch requests, numbered 2 to 38; the client has to stop before the script runs out
  // rather than answer all of them.
  for (std::uint8_t seq = 2; seq < 40; seq += 2)
    endlessSwitches += Packet(seq, SwitchRequest("caching_sha2_password", newNonce + '\0'));
  const struct {
    std::string afterGreeting, message;
  } cases[] = {
      {Packet(2, std::string("\x01\x07", 2)),
       "The server sent caching_sha2_password data it does not define"},
      {Packet(2, std::string("\x01\x04", 2)) + Packet(4, OkPayload()), "The server did not send its public key"},
      {endlessSwitches, "The server asks for more authentication rounds than a login takes"},
  };
  for (const auto& c : cases) {
    TScriptVio* vio;
    auto session = ScriptedSession(vio, Packet(0, PluginGreeting("caching_sha2_password")) + c.afterGreeting);
    EXPECT_EQ(FailureOf<EMySqlException>([&] { session->OpenSession("h", "u", "pw", "", 0, "", 0); }),
              "2012: Error in server handshake\r\n" + c.message);
  }
}
