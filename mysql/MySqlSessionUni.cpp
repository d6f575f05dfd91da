// The session: handshake and authentication, commands, replies and rows.
#include "mysql/MySqlSessionUni.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "mysql/MySqlAuthPluginsUni.h"
#include "mysql/MySqlErrorsUni.h"
#include "platform/Files.h"
#include "rtl/Encoding.h"
#include "rtl/SysUtils.h"

namespace mysql {
namespace {

// Used only when neither the port argument nor the stored port_ is non-zero.
constexpr int kDefaultPort = 3306;
// Announced as the largest packet this client takes: 0x40000000 bytes, 1 GiB, in both the SSL
// request and the 4.1 login packet.
constexpr std::uint32_t kMaxPacketAnnounced = 0x40000000;
// Each data packet of a streamed local file carries at most this many bytes after its header.
constexpr std::size_t kInfileChunk = 8192;
// The character-set byte of the handshake is this one only when charsetName_ is exactly "utf8";
// any other name sends kCharsetLatin1.
constexpr std::uint8_t kCharsetUtf8 = 33;
constexpr std::uint8_t kCharsetLatin1 = 8;

// TIMESTAMP counts as numeric only at display length 14 or 8, so length 19 does not. Every other
// type counts when it sorts at or below FIELD_TYPE_INT24 in the enum, or is YEAR.
bool IsNumericType(TMySqlFieldType type, std::uint32_t length) {
  if (type == FIELD_TYPE_TIMESTAMP) return length == 14 || length == 8;
  return type <= FIELD_TYPE_INT24 || type == FIELD_TYPE_YEAR;
}

// Reads 1 to 4 bytes with the lowest byte first. Bytes {0x10, 0x01} with bytes = 2 give 0x0110,
// which is 272. More than 4 bytes would shift the high ones out of the 32-bit result.
std::uint32_t LittleEndian(const char* p, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(p[i]);
  return value;
}

// Pre-4.1 hash of a byte string, blanks and tabs skipped.
void HashPre41(std::string_view text, std::uint32_t& nr, std::uint32_t& nr2) {
  // Both running values start from fixed seeds, and add grows by each byte taken. Every byte
  // counts, including ones above 0x7F, since it is read unsigned.
  nr = 1345345333u;
  nr2 = 0x12345671u;
  std::uint32_t add = 7;
  for (char ch : text) {
    if (ch == ' ' || ch == '\t') continue;
    std::uint32_t c = static_cast<std::uint8_t>(ch);
    nr ^= (((nr & 63) + add) * c) + (nr << 8);
    nr2 += (nr2 << 8) ^ nr;
    add += c;
  }
  // Masking to 31 bits keeps each result below 2^31, the range ScramblePre41 then reduces modulo
  // 0x3FFFFFFF.
  nr &= 0x7FFFFFFFu;
  nr2 &= 0x7FFFFFFFu;
}

}  // namespace

// ---------------------------------------------------------------- scrambles

TSHA1Managed::Digest Scramble41(std::string_view password, const std::uint8_t* scramble20) {
  // The 4.1 answer is SHA1(nonce + SHA1(SHA1(password))) XOR SHA1(password), 20 bytes. A server
  // holding SHA1(SHA1(password)) can recover the inner hash from it, while the password never
  // crosses the wire.
  const TSHA1Managed::Digest stage1 = TSHA1Managed::ComputeHash(password);
  const TSHA1Managed::Digest stage2 = TSHA1Managed::ComputeHash(stage1.data(), stage1.size());
  TSHA1Managed sha;
  sha.Update(scramble20, TSHA1Managed::kHashSize);
  sha.Update(stage2.data(), stage2.size());
  TSHA1Managed::Digest result = sha.Final();
  for (std::size_t i = 0; i < result.size(); ++i) result[i] ^= stage1[i];
  return result;
}

// Only the first 8 nonce bytes count. The password and the nonce are hashed separately, and the
// XOR of the two hashes seeds a small generator. That generator yields 8 characters plus one extra
// value that is XORed into all of them.
std::string ScramblePre41(std::string_view password, const std::uint8_t* scramble8) {
  std::uint32_t passwordNr, passwordNr2, scrambleNr, scrambleNr2;
  HashPre41(password, passwordNr, passwordNr2);
  HashPre41(std::string_view(reinterpret_cast<const char*>(scramble8), 8), scrambleNr, scrambleNr2);
  // 0x3FFFFFFF equals 1073741823, the divisor in draw. Because both seeds stay below it, each draw
  // is in [0, 1). seed1 * 3 + seed2 also stays below 2^32, so the arithmetic never wraps.
  const std::uint32_t max = 0x3FFFFFFFu;
  std::uint32_t seed1 = (passwordNr ^ scrambleNr) % max;
  std::uint32_t seed2 = (passwordNr2 ^ scrambleNr2) % max;
  // Each call advances both seeds and returns seed1 scaled into [0, 1).
  auto draw = [&] {
    seed1 = (seed1 * 3 + seed2) % max;
    seed2 = (seed1 + seed2 + 33) % max;
    return static_cast<double>(seed1) / 1073741823.0;
  };
  std::string out(8, '\0');
  // draw() * 31 truncates to 0..30, so each character lies in 64..94 before the XOR.
  for (char& c : out) c = static_cast<char>(static_cast<int>(draw() * 31) + 64);
  // The ninth draw, 0..30, is XORed into all eight characters. The result is written later as a
  // 0-terminated string.
  const char extra = static_cast<char>(static_cast<int>(draw() * 31));
  for (char& c : out) c = static_cast<char>(c ^ extra);
  return out;
}

// ---------------------------------------------------------------- LOCAL INFILE names

std::vector<std::string> LocalInfileNames(std::string_view s) {
  std::vector<std::string> names;
  // Where the statement being scanned stands on the road
  // LOAD {DATA|XML} [LOW_PRIORITY|CONCURRENT] LOCAL INFILE 'file'.
  enum { kStart, kLoad, kKind, kLocal, kInfile, kOther } step = kStart;
  const std::size_t n = s.size();
  bool inExecutableComment = false;
  // Bytes of 0x80 and above count as word characters, so a UTF-8 identifier reads as a single word
  // that matches no keyword.
  auto isWordChar = [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == '$' ||
           u >= 0x80;
  };
  // A missing terminator yields n, so an unclosed comment consumes the rest of the text.
  auto skipPast = [&](std::size_t from, std::string_view end) {
    std::size_t at = s.find(end, from);
    return at == std::string_view::npos ? n : at + end.size();
  };
  std::size_t i = 0;
  while (i < n) {
    const char c = s[i];
    // Whitespace advances only the index; step is kept.
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
      ++i;
    } else if (c == '#' || (c == '-' && i + 1 < n && s[i + 1] == '-' &&
                            (i + 2 >= n || static_cast<unsigned char>(s[i + 2]) <= ' '))) {
      // "--" starts a comment only when followed by a control character, a blank or the end of
      // text. "--x" falls to the last branch and breaks the pattern.
      i = skipPast(i, "\n");
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      // The server runs the text of /*! ... */ and /*M! ... */ comments.
      std::size_t body = i + 2;
      if (body < n && s[body] == 'M' && body + 1 < n && s[body + 1] == '!') ++body;
      if (body < n && s[body] == '!') {
        i = body + 1;
        while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
        inExecutableComment = true;
      } else {
        // An ordinary comment is skipped whole, including any literal inside it.
        i = skipPast(i + 2, "*/");
      }
    } else if (c == '*' && inExecutableComment && i + 1 < n && s[i + 1] == '/') {
      inExecutableComment = false;
      i += 2;
    } else if (c == ';') {
      // A ';' outside literals and comments starts a new statement, so the pattern may begin
      // again.
      step = kStart;
      ++i;
    } else if (c == '\'' || c == '"') {
      // Only the literal after INFILE is decoded; any other is skipped over.
      const bool naming = step == kInfile;
      // The quote and the backslash are the only bytes that end a skipped literal's fast jump
      // below.
      const char stops[] = {'\\', c};
      std::string escaped, plain;
      std::size_t j = i + 1;
      bool closed = false;
      while (j < n) {
        const char d = s[j];
        // A backslash always takes the next byte with it. A backslash as the last byte of the text
        // falls through as an ordinary byte.
        if (d == '\\' && j + 1 < n) {
          const char e = s[j + 1];
          if (naming) {
            switch (e) {
              case '0': escaped += '\0'; break;
              case 'b': escaped += '\b'; break;
              case 'n': escaped += '\n'; break;
              case 'r': escaped += '\r'; break;
              case 't': escaped += '\t'; break;
              case 'Z': escaped += '\x1A'; break;
              // "\%" and "\_" keep their backslash, as in LIKE patterns. 'a\%b' decodes to the
              // same four bytes as the raw form.
              case '%': case '_': escaped += '\\'; escaped += e; break;
              default: escaped += e; break;
            }
            // plain keeps the literal exactly as written, backslashes included. A server that
            // ignores backslash escapes still asks for a name on the list.
            plain += d;
            plain += e;
          }
          j += 2;
        } else if (d == c) {
          // A doubled quote stands for one quote in both forms, so 'it''s' gives it's once.
          if (j + 1 < n && s[j + 1] == c) {
            if (naming) {
              escaped += c;
              plain += c;
            }
            j += 2;
          } else {
            closed = true;
            ++j;
            break;
          }
        } else if (naming) {
          escaped += d;
          plain += d;
          ++j;
        } else {
          // Outside the INFILE literal, bytes are skipped up to the next backslash or quote. When
          // none is left, npos is capped at n.
          j = std::min(n, s.find_first_of(std::string_view(stops, 2), j + 1));
        }
      }
      // An unclosed literal adds nothing. For 'a\nb' both names are kept: a newline b, and the raw
      // a\nb. For 'x.csv' the two forms are equal, so only one is pushed.
      if (closed && naming) {
        names.push_back(escaped);
        if (plain != escaped) names.push_back(plain);
      }
      // Any literal, the named file included, moves the step on, so a second literal yields no
      // further name.
      step = kOther;
      i = j;
    } else if (c == '`') {
      std::size_t j = i + 1;
      while (j < n && !(s[j] == '`' && (j + 1 >= n || s[j + 1] != '`'))) j += s[j] == '`' ? 2 : 1;
      i = j + 1;
      step = kOther;
    } else if (isWordChar(c)) {
      std::size_t j = i;
      while (j < n && isWordChar(s[j])) ++j;
      // The keywords compare without regard to case.
      const std::string_view word = s.substr(i, j - i);
      auto is = [&](std::string_view keyword) { return rtl::SameText(word, keyword); };
      i = j;
      switch (step) {
        case kStart: step = is("LOAD") ? kLoad : kOther; break;
        case kLoad: step = is("DATA") || is("XML") ? kKind : kOther; break;
        // LOW_PRIORITY or CONCURRENT may stand between DATA/XML and LOCAL, and repeat, without
        // breaking the pattern.
        case kKind: step = is("LOCAL") ? kLocal : (is("LOW_PRIORITY") || is("CONCURRENT")) ? kKind : kOther; break;
        case kLocal: step = is("INFILE") ? kInfile : kOther; break;
        default: step = kOther; break;
      }
    } else {
      // Any other character, such as '(' or ',', breaks the pattern until the next ';'.
      step = kOther;
      ++i;
    }
  }
  return names;
}

// ---------------------------------------------------------------- rows

const TMySqlBind& TMySqlBinds::At(int index) const {
  // Throws for any index outside the columns last parsed; negative indexes included.
  if (index < 0 || static_cast<std::size_t>(index) >= items.size())
    throw rtl::ArgumentException(rtl::Format("Invalid column index %d", index));
  return items[static_cast<std::size_t>(index)];
}

// The pointer aims into the row packet last given to Parse. It is null for SQL NULL, or before any
// Parse. It stays valid only while that packet buffer is unchanged.
const char* TMySqlBinds::Data(int index) const {
  const TMySqlBind& bind = At(index);
  if (bind.isNull || packet == nullptr) return nullptr;
  return packet->Data() + bind.offset;
}

// Records, for each of the columns, an offset and a length into row rather than a copy. The row
// must therefore outlive every later Data call. Each value is a length-coded prefix followed by
// that many bytes.
void TMySqlBinds::Parse(const TPacketBuffer& row, std::size_t columns) {
  items.resize(columns);
  packet = &row;
  const char* p = row.Data();
  const std::size_t size = row.Size();
  std::size_t pos = 0;
  // pos never passes size, so size - pos cannot wrap. Any value running past the packet's end
  // raises the past-end error.
  auto need = [&](std::size_t bytes) {
    if (size - pos < bytes) TMySqlNet::FailPastEnd();
  };
  for (TMySqlBind& bind : items) {
    need(1);
    const std::uint8_t marker = static_cast<std::uint8_t>(p[pos++]);
    std::size_t length = marker;
    bind.isNull = false;
    switch (marker) {
      // A 251 marker is SQL NULL and carries no bytes.
      case 251:
        bind.isNull = true;
        length = 0;
        break;
      case 252:
        need(2);
        // A 252 marker is followed by a 2-byte length. For example, 252 0x10 0x01 announces 272
        // bytes of value.
        length = LittleEndian(p + pos, 2);
        pos += 2;
        break;
      case 253:
        need(3);
        length = LittleEndian(p + pos, 3);
        pos += 3;
        break;
      case 254:
        // Only the low 4 bytes of the 8-byte length count.
        need(8);
        length = LittleEndian(p + pos, 4);
        pos += 8;
        break;
      // The 255 marker is never a valid length here.
      case 255: throw rtl::ArgumentException("Invalid length-coded integer");
      default: break;
    }
    // The value's bytes must lie wholly inside the packet.
    need(length);
    bind.offset = pos;
    bind.length = length;
    pos += length;
  }
}

// The result set takes the column definitions by move, and keeps a back pointer to its session.
TMySqlResultSet::TMySqlResultSet(TMySqlSession* owner, TMySqlFieldInfos columns)
    : session(owner), fields(std::move(columns)) {}

// ---------------------------------------------------------------- TMySqlSession

TMySqlSession::TMySqlSession() = default;

// A reader that outlives the session loses its back pointer rather than keeping a dangling one.
TMySqlSession::~TMySqlSession() { DetachReader(); }

// Only the current reader is unhooked. Earlier readers were unhooked when UseResult replaced them.
void TMySqlSession::DetachReader() {
  if (reader_ != nullptr) reader_->session = nullptr;
  reader_ = nullptr;
}

// These settings take effect at the next OpenSession, which then builds an SSL transport instead
// of plain TCP.
void TMySqlSession::SetSsl(std::string key, std::string cert, std::string ca, std::string caPath,
                           std::string cipher) {
  sslKey_ = std::move(key);
  sslCert_ = std::move(cert);
  sslCa_ = std::move(ca);
  sslCaPath_ = std::move(caPath);
  sslCipher_ = std::move(cipher);
  transportKind_ = MYSQL_PROTOCOL_SSL;
}

void TMySqlSession::OpenSession(const std::string& host, const std::string& user, const std::string& password,
                                const std::string& database, unsigned port, const std::string& /*pipeName*/,
                                std::uint32_t flags) {
  // An empty argument falls back to the stored value, then to "localhost". The port falls back
  // from the argument to port_, then to kDefaultPort.
  std::string hostName = host.empty() ? host_ : host;
  if (hostName.empty()) hostName = "localhost";
  const std::string& databaseName = database.empty() ? database_ : database;
  if (port == 0) port = port_;
  if (port == 0) port = kDefaultPort;
  // Server status and security state are reset for each login, so values from an earlier
  // connection never leak into this one.
  serverStatus_ = SERVER_STATUS_AUTOCOMMIT;
  security_ = {};

  // The transport, by what the options selected.
  if (ioHandler_ != nullptr)
    throw EMySqlException(CR_CONN_UNKNOW_PROTOCOL, "This client has no transport over an I/O handler");
  if (!httpOptions_.url.empty()) throw EMySqlException(CR_CONN_UNKNOW_PROTOCOL, "This client has no HTTP tunnel");
  // An already set transport is kept as it is; only the host description is set.
  if (ownTransport_) {
    hostInfo_ = hostName;
  } else switch (transportKind_) {
    case MYSQL_PROTOCOL_DEFAULT:
    case MYSQL_PROTOCOL_TCP:
      net_.SetTransport(std::make_unique<TCRVioTcp>(hostName, static_cast<int>(port), ipVersion_));
      hostInfo_ = hostName + " via TCP/IP";
      break;
    case MYSQL_PROTOCOL_PIPE:
      throw EMySqlException(CR_CONN_UNKNOW_PROTOCOL, "This client has no named-pipe transport");
    case MYSQL_PROTOCOL_SSL:
      net_.SetTransport(std::make_unique<TCRVioTcpSSL>(hostName, static_cast<int>(port), ipVersion_));
      hostInfo_ = hostName + " via SSL";
      break;
    default: throw EMySqlException(CR_CONN_UNKNOW_PROTOCOL);
  }

  // The flags stored before this login are kept apart from clientFlags_, which LoginFlags
  // overwrites. That lets the cleartext retry start again from the same request.
  const std::uint32_t storedFlags = clientFlags_;
  // The greeting must be read before LoginFlags, which depends on the server's capabilities.
  ConnectTransport(hostName);
  host_ = hostName;
  port_ = port;
  // CLIENT_SSL appears here only on an SSL transport whose server offers it. StartSsl then sends
  // the SSL request before any login data.
  clientFlags_ = LoginFlags(storedFlags | flags);
  if ((clientFlags_ & CLIENT_SSL) != 0 && !StartSsl()) {
    // TLS offered but not to be had (a cipher this system lacks, a broken
    // handshake): nothing more goes over that connection. Unless TLS is
    // required, the login is tried once more on a new one, in clear.
    const std::string reason = net_.Transport()->LastErrorText();
    // When TLS is required, the failure ends the login; no cleartext retry is made.
    if (sslRequired_ || sslEncryptionRequired_) throw EMySqlException(CR_SSL_CONNECTION_ERROR, reason);
    // The retry opens a new plain TCP connection and reads a new greeting. security_.reason keeps
    // the TLS failure for the caller.
    net_.SetTransport(std::make_unique<TCRVioTcp>(hostName, static_cast<int>(port), ipVersion_));
    hostInfo_ = hostName + " via TCP/IP";
    ConnectTransport(hostName);
    clientFlags_ = LoginFlags((storedFlags | flags) & ~static_cast<std::uint32_t>(CLIENT_SSL));
    security_.reason = reason;
  }
  // Nothing of the login (no user, no answer to the nonce) goes to a server
  // whose certificate must verify and did not.
  if (sslRequired_ && !security_.certificateVerified) {
    net_.CloseTransport();
    throw EMySqlException(CR_SSL_CONNECTION_ERROR, "The server's certificate is not verified: " + security_.reason);
  }
  // The login packet is started here and filled by SendAuthentication. After a TLS upgrade its
  // sequence number follows the SSL request's.
  net_.BeginPacket();

  // Every login round runs before compression is switched on, so all authentication packets travel
  // uncompressed.
  SendAuthentication(user, password, databaseName);
  ReadAuthenticationAnswer(password);
  if ((clientFlags_ & CLIENT_COMPRESS) != 0) net_.SetCompress(true);
}

void TMySqlSession::ConnectTransport(const std::string& hostName) {
  // Applies the connect timeout and wait callback to the new socket. Any failure to open it
  // becomes CR_CONN_HOST_ERROR, naming the host.
  TCRVio& vio = *net_.Transport();
  vio.SetTimeout(connectTimeout_);
  vio.SetWhileWaiting(whileWaiting_);
  try {
    vio.OpenSocket();
  } catch (...) {
    // When the session charset is "utf8", the socket error text is converted from code page 1252
    // to UTF-8 before it is raised.
    std::string text = vio.LastErrorText();
    if (charsetName_ == "utf8") text = rtl::Cp1252ToUtf8(text);
    throw EMySqlException(CR_CONN_HOST_ERROR, text, hostName, 10061);
  }
  // A new connection numbers its packets from 0 again.
  net_.NewCommand();
  // ReadGreeting fills serverCapabilities_, scramble_ and serverPlugin_, which the rest of the
  // login relies on.
  ReadGreeting();
}

// Builds the capability flags to send: the caller's, the defaults and connect-with-db. It then
// drops compression, 4.1 and SSL wherever the server lacks them.
std::uint32_t TMySqlSession::LoginFlags(std::uint32_t asked) {
  const bool sslTransport = dynamic_cast<TCRVioTcpSSL*>(net_.Transport()) != nullptr;
  std::uint32_t sent = asked | kClientDefaultFlags | CLIENT_CONNECT_WITH_DB;
  // An SSL transport always asks for SSL; the server's capabilities may still remove the request
  // below.
  if (sslTransport) sent |= CLIENT_SSL;
  for (std::uint32_t flag : {CLIENT_COMPRESS, CLIENT_PROTOCOL_41, CLIENT_SSL})
    if ((serverCapabilities_ & flag) == 0) sent &= ~flag;
  // The SSL request is a 4.1 packet.
  if ((sent & CLIENT_PROTOCOL_41) == 0) sent &= ~CLIENT_SSL;
  // Only the caller's own flags can ask for SSL on a plain transport, and that is refused.
  if ((sent & CLIENT_SSL) != 0 && !sslTransport)
    throw EMySqlException(CR_SSL_CONNECTION_ERROR, "This client has no SSL transport");
  // An SSL transport whose server offers no SSL fails here when either requirement is set.
  // Otherwise it goes on in clear.
  if (sslTransport && (sslRequired_ || sslEncryptionRequired_) && (sent & CLIENT_SSL) == 0)
    throw EMySqlException(CR_SSL_CONNECTION_ERROR, "The server offers no SSL connection");
  // Authentication methods are named only to servers that name theirs, over
  // the 4.1 protocol with its 20-byte nonce; any other server gets the bytes
  // it always got.
  const bool pluginAuth = (serverCapabilities_ & CLIENT_PLUGIN_AUTH) != 0 && (sent & CLIENT_PROTOCOL_41) != 0 &&
                          (serverCapabilities_ & CLIENT_SECURE_CONNECTION) != 0 && longScramble_;
  // Named methods are used only with the 4.1 protocol, a secure connection and a full 20-byte
  // nonce. When all three hold, SendAuthentication names native or caching_sha2_password.
  if (pluginAuth)
    sent |= CLIENT_PLUGIN_AUTH;
  else
    sent &= ~CLIENT_PLUGIN_AUTH;
  return sent;
}

bool TMySqlSession::StartSsl() {
  // The static cast relies on LoginFlags, which lets CLIENT_SSL through only on a TCRVioTcpSSL
  // transport.
  auto& vio = static_cast<TCRVioTcpSSL&>(*net_.Transport());
  // Bytes that came in clear behind the greeting must never pass for bytes
  // from inside TLS.
  if (vio.HasBufferedInput()) {
    net_.CloseTransport();
    throw EMySqlException(CR_SSL_CONNECTION_ERROR, "The server sent data before the SSL handshake");
  }
  // The SSL request repeats the first 32 bytes of the 4.1 login packet: flags, maximum packet,
  // charset and 23 zero bytes.
  net_.BeginPacket();
  net_.WriteInt32(clientFlags_);
  net_.WriteInt32(kMaxPacketAnnounced);
  net_.WriteByte(charsetName_ == "utf8" ? kCharsetUtf8 : kCharsetLatin1);
  net_.WriteFill(0, 23);
  net_.FlushPacket();
  // A false return means the TLS handshake failed. OpenSession then either raises the error or
  // retries in clear.
  if (!vio.StartTls()) return false;
  const platform::tls::TStream& tls = *vio.Tls();
  security_.encrypted = true;
  security_.protocol = tls.Protocol();
  // Whether the certificate verified is only recorded here; OpenSession decides whether to go on.
  security_.certificateVerified = tls.PeerCertificate().verified;
  security_.reason = tls.PeerCertificate().reason;
  return true;
}

void TMySqlSession::ReadGreeting() {
  // Reads the greeting that opens every connection, and takes from it the protocol version, server
  // version, thread id, nonce and capabilities.
  net_.ReadPacket();
  try {
    const std::uint8_t protocol = net_.ReadByte();
    // Only protocol 10 is accepted. Any other version raises CR_VERSION_ERROR, carrying the
    // version received and the one expected.
    if (protocol != 10) throw EMySqlException(CR_VERSION_ERROR, "", static_cast<int>(protocol), 10);
    serverVersion_ = net_.ReadNulString();
    threadId_ = net_.ReadInt32();
    // The first 8 nonce bytes always come here. On newer servers the other 12 follow later.
    net_.ReadRaw(reinterpret_cast<char*>(scramble_), 0, 8);
    net_.Skip(1);  // filler
    // What follows the filler decides which of the later fields are there.
    const std::size_t rest = net_.Remaining();
    // rest counts the bytes after the filler, so a greeting ending there leaves the capabilities
    // at 0.
    serverCapabilities_ = rest > 2 ? net_.ReadInt16() : 0;
    // 18 bytes cover 2 capability bytes, the charset (1), the status (2), 2 high capability bytes
    // and 11 skipped bytes.
    if (rest >= 18) {
      serverCharset_ = net_.ReadByte();
      serverStatus_ = net_.ReadInt16();
      serverCapabilities_ |= static_cast<std::uint32_t>(net_.ReadInt16()) << 16;
      net_.Skip(11);
    }
    // 30 bytes are those 18 plus the 12 remaining nonce bytes. A shorter greeting leaves only the
    // 8-byte nonce.
    longScramble_ = rest >= 30;
    if (longScramble_) net_.ReadRaw(reinterpret_cast<char*>(scramble_), 8, 12);
    // The method the server expects first follows the nonce's closing 0 byte.
    serverPlugin_.clear();
    if (longScramble_ && (serverCapabilities_ & CLIENT_PLUGIN_AUTH) != 0 && net_.Remaining() > 0) {
      net_.Skip(1);
      serverPlugin_ = net_.ReadNulString();
    }
  } catch (const EMySqlException& e) {
    // Only a malformed-packet error is renamed to a handshake error; any other exception passes
    // through unchanged.
    if (e.ErrorCode() != CR_MALFORMED_PACKET) throw;
    throw EMySqlException(CR_SERVER_HANDSHAKE_ERR, "The server's greeting is incomplete");
  }
}

void TMySqlSession::SendAuthentication(const std::string& user, const std::string& password,
                                       const std::string& database) {
  // A 4.1 login starts with the same 32 bytes as the SSL request. Older servers get 2 flag bytes
  // and a 3-byte packet size.
  if ((clientFlags_ & CLIENT_PROTOCOL_41) != 0) {
    net_.WriteInt32(clientFlags_);
    net_.WriteInt32(kMaxPacketAnnounced);
    net_.WriteByte(charsetName_ == "utf8" ? kCharsetUtf8 : kCharsetLatin1);
    net_.WriteFill(0, 23);
  } else {
    net_.WriteInt16(static_cast<std::uint16_t>(clientFlags_));
    net_.WriteInt24(kMaxPacketAnnounced & 0xFFFF);
  }
  // The user name is always sent 0-terminated, even when empty.
  net_.WriteNulString(user);
  const bool pluginAuth = (clientFlags_ & CLIENT_PLUGIN_AUTH) != 0;
  authPlugin_.clear();
  if (pluginAuth) {
    // caching_sha2_password is used only when the greeting named it; any other named method starts
    // with the native one. A mismatch is settled later by a switch request.
    authPlugin_ = serverPlugin_ == kCachingSha2Password ? kCachingSha2Password : kNativePassword;
    const std::string token = PluginResponse(password);
    // The token's length goes in one byte. It is 0 for an empty password, 20 for native and 32 for
    // caching_sha2_password.
    net_.WriteByte(static_cast<std::uint8_t>(token.size()));
    net_.WriteRaw(token.data(), 0, token.size());
  } else if (password.empty()) {
    net_.WriteByte(0);
  } else if ((serverCapabilities_ & CLIENT_SECURE_CONNECTION) == 0) {
    // A server without secure connection gets the 8-character pre-4.1 answer, 0-terminated.
    net_.WriteNulString(ScramblePre41(password, scramble_));
  } else if (longScramble_) {
    const TSHA1Managed::Digest token = Scramble41(password, scramble_);
    net_.WriteByte(static_cast<std::uint8_t>(token.size()));
    net_.WriteRaw(reinterpret_cast<const char*>(token.data()), 0, token.size());
  } else {
    // A secure-connection server that sent only the 8-byte nonce gets eight 'x' bytes and a 0. It
    // is expected to answer with a second challenge.
    net_.WriteFill('x', 8);
    net_.WriteByte(0);
  }
  // The database is sent, and remembered as the session's database, only when the server takes one
  // at login. Otherwise database_ keeps its earlier value.
  if ((serverCapabilities_ & CLIENT_CONNECT_WITH_DB) != 0) {
    net_.WriteNulString(database);
    database_ = database;
  }
  // The method's name comes last, after the database.
  if (pluginAuth) net_.WriteNulString(authPlugin_);
  net_.FlushPacket();
}

std::string TMySqlSession::PluginResponse(const std::string& password) const {
  // An empty password answers with an empty token under either method.
  if (password.empty()) return {};
  if (authPlugin_ == kCachingSha2Password) {
    // caching_sha2_password answers with a 32-byte SHA-256 digest. Every other method gets the
    // 20-byte SHA-1 scramble.
    const TSHA256Managed::Digest token = ScrambleCachingSha2(password, scramble_);
    return std::string(token.begin(), token.end());
  }
  const TSHA1Managed::Digest token = Scramble41(password, scramble_);
  return std::string(token.begin(), token.end());
}

void TMySqlSession::ReadAuthenticationAnswer(const std::string& password) {
  // Runs the login's later rounds. Each reply is dispatched on its first byte and its size,
  // answered and followed by the next reply, until the OK packet arrives.
  net_.ReadPacket();
  // A server without secure connection has no further rounds: its first reply ends the login.
  if ((serverCapabilities_ & CLIENT_SECURE_CONNECTION) == 0) return;
  const bool pluginAuth = (clientFlags_ & CLIENT_PLUGIN_AUTH) != 0;
  // Each round answers one request of the server; a login takes a few, so a
  // server that keeps asking is cut off rather than answered for ever.
  constexpr int kMaxRounds = 8;
  // The round count guards against a server that never sends OK. The eighth request raises an
  // error without being answered.
  for (int round = 0;; ++round) {
    if (round == kMaxRounds)
      throw EMySqlException(CR_SERVER_HANDSHAKE_ERR, "The server asks for more authentication rounds than a login takes");
    const std::size_t size = net_.Size();
    const auto first = size > 0 ? static_cast<std::uint8_t>(net_.Buffer()[0]) : 0;
    // A lone 0xFE byte asks for the pre-4.1 answer to the greeting's nonce.
    if (size == 1 && first == 0xFE) {
      // The account uses the pre-4.1 method.
      net_.BeginPacket();
      WriteScramblePre41(password);
    } else if (size > 1 && first == 0xFE) {
      // A longer 0xFE packet names a method and carries a new nonce.
      SwitchAuthentication(password);
    } else if (first == 0x01 && authPlugin_ == kCachingSha2Password) {
      // After a fast-auth OK, AnswerCachingSha2 has already read the next packet. continue
      // therefore dispatches that packet without sending anything.
      if (!AnswerCachingSha2(password)) continue;
    } else if (!pluginAuth && size == 24 && first != 0) {
      // Without named methods, a 24-byte reply that is not OK is a second challenge.
      AnswerSecondChallenge(password);
    } else if (first == 0 || !pluginAuth) {
      return;  // the OK packet
    } else {
      throw EMySqlException(CR_SERVER_HANDSHAKE_ERR,
                            rtl::Format("The server answered the login with an unknown packet (first byte %d)",
                                        static_cast<int>(first)));
    }
    // The server waits for an answer even when it is empty (an empty
    // password answering a switch request).
    if (net_.Size() == TMySqlNet::kHeaderSize)
      net_.SendEmptyPacket();
    else
      net_.FlushPacket();
    // The reply read here is dispatched by the next round.
    net_.ReadPacket();
  }
}

void TMySqlSession::WriteScramblePre41(const std::string& password) {
  // An empty password answers with a single 0 byte; any other with the 0-terminated 8-character
  // scramble.
  if (password.empty())
    net_.WriteByte(0);
  else
    net_.WriteNulString(ScramblePre41(password, scramble_));
}

void TMySqlSession::AnswerSecondChallenge(const std::string& password) {
  // The challenge is copied out first because BeginPacket reuses the buffer that holds it.
  std::uint8_t challenge[24];
  std::memcpy(challenge, net_.Buffer(), sizeof challenge);
  net_.BeginPacket();
  // A challenge starting with '*' carries a new nonce at offset 4. The pre-4.1 answer then uses
  // its first 8 bytes.
  if (challenge[0] == '*') {
    std::memcpy(scramble_, challenge + 4, TSHA1Managed::kHashSize);
    WriteScramblePre41(password);
    return;
  }
  // Blanks and tabs are dropped from the password, as HashPre41 does.
  std::string trimmed;
  for (char c : password)
    if (c != ' ' && c != '\t') trimmed += c;
  // Otherwise h1 = SHA1(trimmed password) and h2 = SHA1(first 4 challenge bytes + h1). scramble_
  // becomes challenge[4..23] XOR h2, and the reply is scramble_ XOR h1.
  const TSHA1Managed::Digest h1 = TSHA1Managed::ComputeHash(trimmed);
  TSHA1Managed sha;
  sha.Update(challenge, 4);
  sha.Update(h1.data(), h1.size());
  const TSHA1Managed::Digest h2 = sha.Final();
  char reply[TSHA1Managed::kHashSize];
  for (std::size_t i = 0; i < TSHA1Managed::kHashSize; ++i) {
    // The recovered scramble_ replaces the nonce for any later round.
    scramble_[i] = static_cast<std::uint8_t>(challenge[4 + i] ^ h2[i]);
    reply[i] = static_cast<char>(scramble_[i] ^ h1[i]);
  }
  net_.WriteRaw(reply, 0, sizeof reply);
}

void TMySqlSession::SwitchAuthentication(const std::string& password) {
  // 0xFE, the method's name and a 0 byte, then the method's data: for the
  // three methods here a fresh nonce, which servers close with a 0 byte.
  net_.SetPosition(1);
  // Reading starts after the leading 0xFE, so the name runs from byte 1 to its 0 terminator.
  const std::string plugin = net_.ReadNulString();
  std::size_t dataLength = net_.Remaining();
  const char* data = net_.Buffer() + net_.Position();
  // Only the method's data counts; a trailing 0 byte is dropped.
  if (dataLength > 0 && data[dataLength - 1] == 0) --dataLength;
  const bool known = plugin == kNativePassword || plugin == kCachingSha2Password || plugin == kOldPassword;
  if (!known) throw EMySqlException(CR_AUTH_PLUGIN_CANNOT_LOAD, "", plugin);
  // old_password needs 8 nonce bytes and the other two methods 20. Any data beyond that is
  // ignored.
  const std::size_t nonceLength = plugin == kOldPassword ? 8 : TSHA1Managed::kHashSize;
  if (dataLength < nonceLength)
    throw EMySqlException(CR_SERVER_HANDSHAKE_ERR,
                          "The server's request to switch to '" + plugin + "' carries no nonce");
  // The new nonce replaces scramble_, so every later answer in this login uses it.
  std::memcpy(scramble_, data, nonceLength);
  authPlugin_ = plugin;
  net_.BeginPacket();
  // For old_password the answer is the 0-terminated pre-4.1 scramble.
  if (plugin == kOldPassword) {
    WriteScramblePre41(password);
    return;
  }
  // The switch answer is the bare token with no length byte. An empty password leaves the packet
  // empty, and the caller then sends an empty packet.
  const std::string token = PluginResponse(password);
  net_.WriteRaw(token.data(), 0, token.size());
}

bool TMySqlSession::AnswerCachingSha2(const std::string& password) {
  const std::size_t size = net_.Size();
  // Only a 2-byte packet carries a marker; any other size reads as marker 0 and is refused below.
  const auto marker = size == 2 ? static_cast<std::uint8_t>(net_.Buffer()[1]) : 0;
  // The fast path: the server already accepted the token. Reading its next packet lets the caller
  // dispatch that OK or ERR without sending an answer.
  if (marker == kSha2FastAuthOk) {
    net_.ReadPacket();  // the server's OK or ERR follows
    return false;
  }
  // A true return tells the caller that an answer packet is ready to send.
  if (marker != kSha2FullAuth)
    throw EMySqlException(CR_SERVER_HANDSHAKE_ERR, "The server sent caching_sha2_password data it does not define");
  // security_.encrypted is set only after StartSsl completed the handshake.
  if (security_.encrypted) {
    // Inside TLS the password itself goes: under the strict rule the login
    // began only once the certificate had verified.
    net_.BeginPacket();
    net_.WriteNulString(password);
    return true;
  }
  // Full authentication over a plain connection: the password goes out only
  // under the server's RSA key.
  net_.BeginPacket();
  net_.WriteByte(kSha2PublicKeyRequest);
  net_.FlushPacket();
  // The key reply must begin with 0x01; everything after that byte is handed over as the key.
  net_.ReadPacket();
  if (net_.Size() < 1 || static_cast<std::uint8_t>(net_.Buffer()[0]) != 0x01)
    throw EMySqlException(CR_SERVER_HANDSHAKE_ERR, "The server did not send its public key");
  // The password is encrypted under that key together with the 20-byte nonce, and sent raw as the
  // answer.
  const std::string sealed = EncryptPasswordCachingSha2(
      password, scramble_, TSHA1Managed::kHashSize, std::string_view(net_.Buffer() + 1, net_.Size() - 1));
  net_.BeginPacket();
  net_.WriteRaw(sealed.data(), 0, sealed.size());
  return true;
}

void TMySqlSession::ShutdownSession() {
  // closing_ makes every call after the first do nothing, even one where the first call failed.
  if (closing_) return;
  closing_ = true;
  // status_ is forced to msReady so that pending rows do not make the out-of-sync check refuse
  // COM_QUIT.
  status_ = msReady;
  try {
    SendCommandPacket(COM_QUIT, "", 0, false);
  } catch (...) {
    net_.CloseTransport();
    throw;
  }
  // The transport is closed whether or not COM_QUIT went out; a send failure is raised after
  // closing.
  net_.CloseTransport();
}

// ---- commands

void TMySqlSession::SendCommandPacket(std::uint8_t command, const char* bytes, std::size_t count,
                                      bool readReply) {
  // Sends one command packet and, when readReply is set, reads the first reply packet. Errors in
  // that reply surface from ReadPacket.
  TCRVio* vio = net_.Transport();
  // A session whose transport is gone answers nothing: only its COM_QUIT may
  // go unsent, any other command would read as done.
  if (vio == nullptr) {
    if (command == COM_QUIT) return;
    throw EMySqlException(CR_SERVER_GONE_ERROR);
  }
  vio->SetTimeout(readWriteTimeout_);
  // A command is refused while a result is pending, while rows are unread, or while queued queries
  // await replies.
  if (status_ != msReady || net_.QueuedCommands() > 0) throw EMySqlException(CR_COMMANDS_OUT_OF_SYNC);
  info_.clear();
  affectedRows_ = 0;
  // Only a COM_QUERY's own text decides which files the server may ask for. Any other command
  // clears the list, so every file request is then refused.
  if (command == COM_QUERY)
    localInfiles_ = LocalInfileNames(std::string_view(bytes, count));
  else
    localInfiles_.clear();
  // NewCommand restarts packet numbering before the command byte.
  net_.NewCommand();
  net_.WriteByte(command);
  net_.WritePayload(bytes, 0, count);
  net_.FlushPacket();
  // COM_QUIT passes false here, since the server answers it by closing.
  if (readReply) net_.ReadPacket();
}

// Queues a COM_QUERY without reading its reply. ReadQueuedReply later reads the replies one per
// call, and commands stay refused while any remain.
void TMySqlSession::QueueQuery(const char* bytes, std::size_t count) {
  TCRVio* vio = net_.Transport();
  if (vio == nullptr) throw EMySqlException(CR_SERVER_GONE_ERROR);
  vio->SetTimeout(readWriteTimeout_);
  if (status_ != msReady) throw EMySqlException(CR_COMMANDS_OUT_OF_SYNC);
  net_.QueueCommand(COM_QUERY, bytes, count);
}

// Reads the reply to the oldest queued query.
void TMySqlSession::ReadQueuedReply() {
  if (status_ != msReady) throw EMySqlException(CR_COMMANDS_OUT_OF_SYNC);
  net_.BeginQueuedReply();
  if (TCRVio* vio = net_.Transport()) vio->SetTimeout(readWriteTimeout_);
  info_.clear();
  affectedRows_ = 0;
  // A queued query's local-file request is always refused, since the list of permitted names is
  // emptied here.
  localInfiles_.clear();
  ReadQueryReply();
}

void TMySqlSession::ReadQueryReply() {
  // The status starts at autocommit, and only an OK or EOF packet read below can change it.
  serverStatus_ = SERVER_STATUS_AUTOCOMMIT;
  net_.ReadPacket();
  for (;;) {
    // The first length-coded value tells the replies apart. 0 is an OK packet, -1 is a request for
    // a local file, and any other value is a column count.
    const std::int64_t count = net_.ReadLengthCoded();
    if (count == 0) {
      fieldCount_ = 0;
      ReadOkPacket();
      return;
    }
    // AnswerLocalInfile reads the server's next reply itself, which the loop then dispatches.
    if (count == -1) {
      AnswerLocalInfile();
      continue;
    }
    // Counts above 32 bits are treated like a packet read past its end.
    if (count < 0 || count > 0xFFFFFFFF) TMySqlNet::FailPastEnd();
    fieldCount_ = static_cast<std::uint32_t>(count);
    // Some servers follow the count with one more length-coded value; it is kept in extra_.
    if (net_.Remaining() > 0) extra_ = net_.ReadLengthCoded();
    try {
      ReadColumnDefinitions(fieldCount_);
    } catch (...) {
      // Partly read columns are discarded on failure, so UseResult never hands them out.
      pendingFields_.clear();
      throw;
    }
    // Rows stay unread until UseResult; other commands are refused until then.
    status_ = msResultPending;
    warningCount_ = 0;
    return;
  }
}

void TMySqlSession::ReadOkPacket() {
  // The OK packet holds the affected rows and the insert id. The status is included on 4.1 or
  // transactional servers, and the warning count on 4.1 only.
  affectedRows_ = net_.ReadLengthCoded();
  insertId_ = net_.ReadLengthCoded();
  if (Protocol41() || (serverCapabilities_ & CLIENT_TRANSACTIONS) != 0) serverStatus_ = net_.ReadInt16();
  if (Protocol41()) warningCount_ = net_.ReadInt16();
  // Servers store the message as a length-coded string; older ones may send
  // the bare text. The length is taken only when it spans the rest exactly.
  const std::size_t rest = net_.Remaining();
  const std::size_t start = net_.Position();
  // The message is taken as length-coded only when the prefix spans the rest exactly. With 6 bytes
  // left and a first byte of 5, it is the 5 bytes that follow. With 9 bytes left and a first byte
  // of 5, the whole rest is read as bare 0-terminated text.
  if (rest > 0 && static_cast<std::uint8_t>(net_.Buffer()[start]) < 251) {
    const std::size_t length = static_cast<std::uint8_t>(net_.Buffer()[start]);
    if (length + 1 == rest) {
      info_.assign(net_.Buffer() + start + 1, length);
      net_.SetPosition(start + rest);
      return;
    }
  } else if (rest > 3 && static_cast<std::uint8_t>(net_.Buffer()[start]) == 252) {
    const std::size_t length = LittleEndian(net_.Buffer() + start + 1, 2);
    if (length + 3 == rest) {
      info_.assign(net_.Buffer() + start + 3, length);
      net_.SetPosition(start + rest);
      return;
    }
  }
  // Any other layout is read as a 0-terminated string from the current position.
  info_ = net_.ReadNulString();
}

void TMySqlSession::AnswerLocalInfile() {
  // The requested name is the rest of the packet after the length-coded marker. It must equal,
  // byte for byte, one of the names LocalInfileNames took from the statement.
  const std::string fileName(net_.Buffer() + net_.Position(), net_.Remaining());
  // A name not found, or an empty list (queued queries and non-query commands), refuses the
  // request. In that case only the empty end packet is sent.
  const bool permitted = std::find(localInfiles_.begin(), localInfiles_.end(), fileName) != localInfiles_.end();
  std::exception_ptr fileError;
  // Each data packet is built in the current buffer. kInfileChunk bytes are read straight into it
  // after the header.
  net_.BeginPacket();
  if (permitted) {
    std::unique_ptr<platform::TFileStream> file;
    try {
      file = std::make_unique<platform::TFileStream>(fileName, platform::TFile::Mode::kRead);
    } catch (...) {
      fileError = std::current_exception();
    }
    while (file) {
      TPacketBuffer& packet = net_.Current();
      // The buffer is sized for a full chunk before reading, then cut to the bytes actually read.
      packet.SetSize(TMySqlNet::kHeaderSize + kInfileChunk);
      std::int64_t got = 0;
      try {
        got = file->Read(packet.Data() + TMySqlNet::kHeaderSize, kInfileChunk);
      } catch (...) {
        fileError = std::current_exception();
      }
      packet.SetSize(TMySqlNet::kHeaderSize + static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
      // End of file, or a read error (got stays 0), stops the stream. The partial chunk is not
      // sent.
      if (got <= 0) break;
      net_.FlushPacket();
    }
  }
  // An empty packet always ends the file data, even when nothing was sent.
  net_.SendEmptyPacket();
  net_.ReadPacket();  // an ERR reply raises the server's error
  if (permitted && !fileError) return;
  // A refusal holds for the whole exchange: a server that asks again gets the
  // empty packet again, so that no later command's bytes pass for file data.
  while (net_.Size() > 0 && static_cast<std::uint8_t>(net_.Buffer()[0]) == 0xFB) {
    // Each further request is answered with an empty packet, without opening any file.
    net_.BeginPacket();
    net_.SendEmptyPacket();
    net_.ReadPacket();
  }
  // The reply to the empty packet still counts, so that a statement that
  // follows in the same text stays readable.
  if (net_.Size() > 0 && net_.Buffer()[0] == 0) {
    // Position 1 skips the OK marker before ReadOkPacket reads its fields.
    net_.SetPosition(1);
    ReadOkPacket();
  }
  // A failure to open or read the file outranks the refusal error.
  if (fileError) std::rethrow_exception(fileError);
  throw EMySqlException(CR_LOAD_DATA_LOCAL_INFILE_REJECTED,
                        rtl::Format("LOAD DATA LOCAL INFILE refused: the server asked for the file '%s', which "
                                    "the statement sent does not load",
                                    fileName));
}

void TMySqlSession::ReadColumnDefinitions(std::uint32_t count) {
  // Reads column definitions until the EOF packet, whatever count was announced.
  pendingFields_.clear();
  // The reservation is capped at 4096, so a huge announced count costs nothing up front.
  pendingFields_.reserve(std::min<std::uint32_t>(count, 4096));
  std::uint64_t received = 0;
  for (;;) {
    net_.ReadPacket();
    if (net_.IsEofPacket()) break;
    // Definitions beyond the announced count are read but not kept. The stream then stays in step
    // for the check below.
    if (received < count) {
      pendingFields_.emplace_back();
      ParseColumnDefinition(pendingFields_.back());
    }
    ++received;
  }
  // EOF fields are read before any mismatch is raised.
  ReadEofPacket();
  if (net_.PacketSlots() != 1) net_.SetPacketSlots(1);
  // A mismatch raises an error once the EOF packet has been read.
  if (received != count)
    throw EMySqlException(CR_UNKNOWN_ERROR,
                          rtl::Format("The server sent %d column definitions for %d columns",
                                      static_cast<std::int64_t>(received), static_cast<std::int64_t>(count)));
}

void TMySqlSession::ParseColumnDefinition(TMySqlFieldInfo& field) {
  // 4.1 definitions hold seven length-coded values and older ones five. Item 0 of a 4.1 definition
  // is not read.
  const bool v41 = Protocol41();
  TMySqlBinds values;
  values.Parse(net_.Current(), v41 ? 7 : 5);
  // A NULL value has a null pointer and length 0, so it reads as an empty string.
  auto text = [&](int i) { return std::string(values.Data(i) ? values.Data(i) : "", values.At(i).length); };
  // Each fixed-size field must have at least the bytes it is read from. Otherwise the past-end
  // error is raised.
  auto block = [&](int i, std::size_t size) {
    if (values.At(i).length < size) TMySqlNet::FailPastEnd();
    return values.Data(i);
  };
  if (v41) {
    field.db = text(1);
    field.table = text(2);
    field.orgTable = text(3);
    field.name = text(4);
    field.orgName = text(5);
    // The 4.1 fixed block holds the charset (2 bytes), length (4), type (1), flags (2) and
    // decimals (1), 10 of its at least 12 bytes.
    const char* p = block(6, 12);
    field.charsetnr = LittleEndian(p, 2);
    field.length = LittleEndian(p + 2, 4);
    field.type = static_cast<TMySqlFieldType>(static_cast<std::uint8_t>(p[6]));
    field.flags = LittleEndian(p + 7, 2);
    field.decimals = static_cast<std::uint8_t>(p[9]);
  } else {
    field.table = text(0);
    field.name = text(1);
    // Old servers send one table name, which serves for both the table and the original table.
    field.orgTable = field.table;
    field.length = LittleEndian(block(2, 3), 3);
    field.type = static_cast<TMySqlFieldType>(static_cast<std::uint8_t>(block(3, 1)[0]));
    // A server with long flags gives 2 flag bytes and then decimals; otherwise 1 flag byte.
    if ((serverCapabilities_ & CLIENT_LONG_FLAG) != 0) {
      const char* p = block(4, 3);
      field.flags = LittleEndian(p, 2);
      field.decimals = static_cast<std::uint8_t>(p[2]);
    } else {
      const char* p = block(4, 2);
      field.flags = static_cast<std::uint8_t>(p[0]);
      field.decimals = static_cast<std::uint8_t>(p[1]);
    }
  }
  // NUM_FLAG is added by type here, on top of the flags the server sent.
  if (IsNumericType(field.type, field.length)) field.flags |= NUM_FLAG;
}

void TMySqlSession::ReadEofPacket() {
  // A lone 0xFE EOF carries no warning count or status; both then keep their values.
  if (net_.Size() <= 1) return;
  net_.SetPosition(1);
  warningCount_ = net_.ReadInt16();
  serverStatus_ = net_.ReadInt16();
}

// ---- results

TMySqlResultSet* TMySqlSession::UseResult() {
  // A reply without columns has no result set to read.
  if (pendingFields_.empty()) return nullptr;
  if (status_ != msResultPending)
    throw EMySqlException(CR_COMMANDS_OUT_OF_SYNC, rtl::Format("mysql.status = %d", static_cast<int>(status_)));
  // The new reader takes the column definitions by move. It is freed only through FreeResult.
  auto* reader = new TMySqlResultSet(this, std::move(pendingFields_));
  pendingFields_.clear();
  // A previous reader is unhooked, so only the newest one drains the rows on FreeResult.
  if (reader_ != nullptr && reader_ != reader) reader_->session = nullptr;
  reader_ = reader;
  // Rows are pending; commands are refused until EOF is read or the rows are skipped.
  status_ = msRowsPending;
  return reader;
}

TMySqlBinds* TMySqlSession::FetchRow(TMySqlResultSet& reader) {
  // After EOF or an error, a reader returns null without reading.
  if (reader.eof) return nullptr;
  try {
    net_.ReadPacket();
    if (net_.IsEofPacket()) {
      ReadEofPacket();
      status_ = msReady;
      reader.row = nullptr;
      reader.eof = true;
      return nullptr;
    }
    // row and binds point into the session's packet buffer, so they are valid only until the next
    // read on this session.
    reader.row = &net_.Current();
    reader.binds.Parse(*reader.row, reader.fields.size());
    return &reader.binds;
  } catch (...) {
    // The rows end with the error; reading on would wait for packets that never come.
    reader.row = nullptr;
    reader.eof = true;
    // When the last status says more results follow, status_ is left as it was.
    if ((serverStatus_ & SERVER_MORE_RESULTS_EXISTS) == 0) status_ = msReady;
    throw;
  }
}

void TMySqlSession::FreeResult(TMySqlResultSet* reader) {
  // The reader is deleted when this function returns, on every path.
  std::unique_ptr<TMySqlResultSet> owned(reader);
  const bool current = reader_ == reader;
  reader->session = nullptr;
  reader->row = nullptr;
  reader->fields.clear();
  // A reader that is no longer current leaves the wire untouched. Only the current one skips its
  // unread rows.
  if (!current) return;
  reader_ = nullptr;
  try {
    // SkipRows reads up to EOF so the next command finds the stream in step.
    SkipRows();
  } catch (const EMySqlException& e) {
    // Freeing runs while unwinding and must not throw: the failure is kept
    // as the session's error, for a caller that must not miss a lost session.
    SetError(e.ErrorCode(), e.Message());
  }
}

void TMySqlSession::SkipRows() {
  // Also reached with a result pending but never opened by UseResult. In that case the skip begins
  // at the first row.
  if (status_ == msReady) return;
  // status_ is set before reading, so a failure part way through still leaves the session ready.
  status_ = msReady;
  // With compression on, whole packets are read until EOF.
  if (net_.Compress()) {
    do net_.ReadPacket();
    while (!net_.IsEofPacket());
    return;
  }
  for (;;) {
    std::uint8_t first;
    // EOF is a packet of at most 8 bytes starting with 0xFE. A row whose first value has a 254
    // marker needs at least 9 bytes, so it never matches.
    if (net_.SkipPacket(first) <= 8 && first == 0xFE) break;
  }
}

bool TMySqlSession::NextResult() {
  if (status_ != msReady)
    throw EMySqlException(CR_COMMANDS_OUT_OF_SYNC, rtl::Format("mysql.status = %d", static_cast<int>(status_)));
  // affectedRows_ reads -1 when no further result follows.
  affectedRows_ = -1;
  // Only the last status read tells whether another result follows; without it, nothing is read.
  if ((serverStatus_ & SERVER_MORE_RESULTS_EXISTS) == 0) return false;
  ReadQueryReply();
  return true;
}

}  // namespace mysql
