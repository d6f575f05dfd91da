// TMySqlSession: one client connection to a MySQL server (protocol 10), and
// TMySqlResultSet, the reader of one result's text rows.
//
// The session opens its transport, reads the greeting, logs in with the 4.1
// (SHA-1) or the pre-4.1 password scramble, or with caching_sha2_password
// where the server names its authentication methods and asks for that one
// (MySqlAuthPluginsUni), sends commands and reads their
// first reply (OK, ERR, LOCAL INFILE request or result-set header with its
// column definitions). Row values are not copied: a row's binds point into
// the packet buffer, valid until the next packet is read.
//
// LOCAL INFILE: a server may ask for a file only when the statement just sent
// is a LOAD DATA/XML LOCAL INFILE statement naming that very file; any other
// request gets no byte of any file, only the empty packet, and fails with
// 2068. Otherwise a server (or whoever poses as one) could read any file of
// the workstation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mysql/CRVioTcp.h"
#include "mysql/MySqlApiDirectUni.h"
#include "mysql/MySqlConstsUni.h"
#include "mysql/MySqlNetUni.h"
#include "mysql/Sha1Managed.h"

namespace mysql {

struct TMySqlFieldInfo {
  std::string name, orgName, table, orgTable, db, def;
  std::uint32_t length = 0;
  std::uint32_t maxLength = 0;
  std::uint32_t decimals = 0;
  std::uint32_t flags = 0;
  std::uint32_t charsetnr = 0;
  TMySqlFieldType type = FIELD_TYPE_DECIMAL;
};
using TMySqlFieldInfos = std::vector<TMySqlFieldInfo>;

struct TMySqlBind {
  bool isNull = false;
  std::size_t offset = 0;  // of the value inside the row packet
  std::size_t length = 0;
};

// The values of one text row: one bind per column over the row packet.
class TMySqlBinds {
 public:
  std::vector<TMySqlBind> items;
  const TPacketBuffer* packet = nullptr;

  // The bind of column `index`; ArgumentException when out of range.
  const TMySqlBind& At(int index) const;
  const char* Data(int index) const;  // null for NULL
  // Parses a text row of `columns` values from `row`.
  void Parse(const TPacketBuffer& row, std::size_t columns);
};

class TMySqlSession;

class TMySqlResultSet {
 public:
  TMySqlResultSet(TMySqlSession* session, TMySqlFieldInfos fields);

  TMySqlSession* session;  // null once the session let go of the reader
  TMySqlFieldInfos fields;
  TMySqlBinds binds;
  const TPacketBuffer* row = nullptr;  // the current row packet, null between rows
  bool eof = false;
  bool binary = false;  // binary rows of prepared statements: never set here

  int FieldCount() const { return static_cast<int>(fields.size()); }
};

enum TMySqlStatus { msReady = 0, msResultPending = 1, msRowsPending = 2 };

class TMySqlSession {
 public:
  TMySqlSession();
  ~TMySqlSession();
  TMySqlSession(const TMySqlSession&) = delete;
  TMySqlSession& operator=(const TMySqlSession&) = delete;

  // ---- connecting and closing
  // Connects and logs in; raises EMySqlException on failure (the transport is
  // then left in the packet layer for the caller to close).
  void OpenSession(const std::string& host, const std::string& user, const std::string& password,
                   const std::string& database, unsigned port, const std::string& pipeName, std::uint32_t flags);
  // COM_QUIT and the transport closed; runs once, the transport is closed even
  // when the COM_QUIT fails.
  void ShutdownSession();

  // ---- commands and replies
  // Sends one command packet; with `readReply` reads the reply (an ERR packet
  // raises). 2014 unless the session is ready; without a transport 2006, and
  // nothing at all for COM_QUIT.
  void SendCommandPacket(std::uint8_t command, const char* bytes, std::size_t count, bool readReply);
  // Reads the first reply of a query: OK, LOCAL INFILE request or result set.
  void ReadQueryReply();
  // Writing ahead: QueueQuery frames a COM_QUERY behind those queued before,
  // to be written while earlier replies are read (no server may ask it for a
  // local file); ReadQueuedReply reads the first reply of the oldest one, as
  // ReadQueryReply does after SendCommandPacket. Both 2014 unless the session
  // is ready; QueueQuery 2006 without a transport. While queries are queued,
  // SendCommandPacket refuses with 2014.
  void QueueQuery(const char* bytes, std::size_t count);
  void ReadQueuedReply();
  std::size_t QueuedQueries() const { return net_.QueuedCommands(); }
  void DropQueuedQueries() { net_.DropQueued(); }
  // Reads and drops the rows of the pending result; the status becomes ready.
  void SkipRows();
  // The reader of the pending result, or null after an OK packet.
  TMySqlResultSet* UseResult();
  // The next row's binds, or null after the last row.
  TMySqlBinds* FetchRow(TMySqlResultSet& reader);
  // Detaches the reader, drops the rows not read and frees it; never throws:
  // a failure while dropping the rows becomes the session's error.
  void FreeResult(TMySqlResultSet* reader);
  // Reads the next result's first reply: false when there is none.
  bool NextResult();

  // ---- state
  TMySqlNet& Net() { return net_; }
  int ErrorCode() const { return errorCode_; }
  const std::string& ErrorText() const { return errorText_; }
  void SetError(int code, std::string text) {
    errorCode_ = code;
    errorText_ = std::move(text);
  }
  void ClearError() {
    errorCode_ = 0;
    errorText_.clear();
  }
  bool Protocol41() const {
    return (serverCapabilities_ & CLIENT_PROTOCOL_41) != 0 && (clientFlags_ & CLIENT_PROTOCOL_41) != 0;
  }
  TMySqlStatus Status() const { return status_; }
  std::uint32_t ClientFlags() const { return clientFlags_; }
  std::uint16_t ServerStatus() const { return serverStatus_; }
  std::uint16_t WarningCount() const { return warningCount_; }
  std::uint32_t ThreadId() const { return threadId_; }
  const std::string& ServerVersion() const { return serverVersion_; }
  const std::string& HostInfo() const { return hostInfo_; }
  const std::string& Info() const { return info_; }
  const std::string& Host() const { return host_; }
  unsigned Port() const { return port_; }
  const std::string& Database() const { return database_; }
  void SetDatabase(std::string name) { database_ = std::move(name); }
  std::int64_t AffectedRows() const { return affectedRows_; }
  std::int64_t InsertId() const { return insertId_; }
  std::uint32_t FieldCount() const { return fieldCount_; }
  void DetachReader();

  // ---- options, before connecting
  void SetConnectTimeout(int seconds) { connectTimeout_ = seconds; }
  void SetReadWriteTimeout(int seconds) { readWriteTimeout_ = seconds; }
  // Called between the slices of every wait for the server (the transport's
  // WhileWaiting); applies to an open connection at once.
  void SetWhileWaiting(platform::TWhileWaiting whileWaiting) {
    whileWaiting_ = std::move(whileWaiting);
    if (TCRVio* vio = net_.Transport()) vio->SetWhileWaiting(whileWaiting_);
  }
  void SetTransportKind(int kind) { transportKind_ = kind; }
  // Opening then talks over `vio` whatever the transport kind: for callers
  // that bring their own byte stream.
  void UseTransport(std::unique_ptr<TCRVio> vio) {
    net_.SetTransport(std::move(vio));
    ownTransport_ = true;
  }
  void SetCharsetName(std::string name) { charsetName_ = std::move(name); }
  void SetIPVersion(TIPVersion version) { ipVersion_ = version; }
  void SetIOHandler(rtl::TComponent* handler) { ioHandler_ = handler; }
  void SetHttpOptions(const THttpOptions& options) { httpOptions_ = options; }
  void SetSsl(std::string key, std::string cert, std::string ca, std::string caPath, std::string cipher);
  // With the SSL transport: a server that offers no TLS, a failed handshake
  // or a certificate that is not verified fails the login (2026) instead of
  // a login in clear or over an unverified TLS connection.
  void SetSslRequired(bool required) { sslRequired_ = required; }
  // With the SSL transport: a server that offers no TLS or a failed handshake
  // fails the login (2026); the certificate is judged as without SetSslRequired.
  void SetSslEncryptionRequired(bool required) { sslEncryptionRequired_ = required; }
  // What the last login's connection came to: whether it is encrypted, the
  // protocol and the certificate's verdict; with a login in clear after a
  // failed handshake, that handshake's error as the reason.
  const platform::tls::TSecurity& Security() const { return security_; }

 private:
  // Opens the transport and reads the greeting.
  void ConnectTransport(const std::string& hostName);
  // The client flags of the login for the greeting read.
  std::uint32_t LoginFlags(std::uint32_t asked);
  // The SSL request and the TLS handshake: false when the handshake failed.
  bool StartSsl();
  void ReadGreeting();
  void SendAuthentication(const std::string& user, const std::string& password, const std::string& database);
  void ReadAuthenticationAnswer(const std::string& password);
  // The current method's response to the nonce ("" for an empty password).
  std::string PluginResponse(const std::string& password) const;
  void WriteScramblePre41(const std::string& password);
  void AnswerSecondChallenge(const std::string& password);
  void SwitchAuthentication(const std::string& password);
  // Answers caching_sha2_password's 0x01 packet; false when the next packet
  // was read already (fast authentication).
  bool AnswerCachingSha2(const std::string& password);
  void ReadOkPacket();
  void ReadColumnDefinitions(std::uint32_t count);
  void ParseColumnDefinition(TMySqlFieldInfo& field);
  void ReadEofPacket();
  void AnswerLocalInfile();

  int errorCode_ = 0;
  std::string errorText_;
  std::uint32_t clientFlags_ = 0;
  std::uint8_t serverCharset_ = 0;
  std::uint8_t scramble_[TSHA1Managed::kHashSize] = {};
  bool longScramble_ = false;
  std::string serverPlugin_;  // the method the greeting names
  std::string authPlugin_;    // the method the login answers with
  TMySqlResultSet* reader_ = nullptr;
  rtl::TComponent* ioHandler_ = nullptr;
  THttpOptions httpOptions_;
  TIPVersion ipVersion_ = ivIPv4;
  TMySqlNet net_;
  std::string host_, user_, password_, database_;
  std::string serverVersion_, hostInfo_, info_;
  std::string charsetName_;
  unsigned port_ = 0;
  int connectTimeout_ = 0;
  platform::TWhileWaiting whileWaiting_;
  int readWriteTimeout_ = 0;
  std::uint32_t threadId_ = 0;
  std::uint32_t serverCapabilities_ = 0;
  std::uint16_t serverStatus_ = SERVER_STATUS_AUTOCOMMIT;
  std::uint16_t warningCount_ = 0;
  TMySqlStatus status_ = msReady;
  int transportKind_ = MYSQL_PROTOCOL_DEFAULT;
  bool ownTransport_ = false;
  TMySqlFieldInfos pendingFields_;
  std::int64_t affectedRows_ = 0;
  std::int64_t insertId_ = 0;
  std::int64_t extra_ = 0;
  std::uint32_t fieldCount_ = 0;
  std::string sslKey_, sslCert_, sslCa_, sslCaPath_, sslCipher_;
  bool sslRequired_ = false;
  bool sslEncryptionRequired_ = false;
  platform::tls::TSecurity security_;
  bool closing_ = false;
  // Files the statement just sent loads with LOAD DATA/XML LOCAL INFILE.
  std::vector<std::string> localInfiles_;
};

// The 4.1 scramble: SHA1(password) XOR SHA1(scramble + SHA1(SHA1(password))).
TSHA1Managed::Digest Scramble41(std::string_view password, const std::uint8_t* scramble20);
// The pre-4.1 scramble: 8 characters from the password and 8 scramble bytes.
std::string ScramblePre41(std::string_view password, const std::uint8_t* scramble8);
// The files that the LOAD DATA/XML LOCAL INFILE statements of a statement text
// name, each as the server reads the literal: with backslash escapes, and
// without (NO_BACKSLASH_ESCAPES), when the two differ.
std::vector<std::string> LocalInfileNames(std::string_view statements);

}  // namespace mysql
