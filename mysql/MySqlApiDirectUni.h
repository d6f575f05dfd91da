// The API object: the one door through which the data-access layer reaches the
// MySQL client.
//
// Operations mirror the MySQL C API: they take a session (or a result reader,
// or a row), return plain C-style results, and never let an EMySqlException
// escape. Every operation that can fail first clears the session's error, and
// on an EMySqlException stores its code and message in the session and returns
// the code (or null, for operations that return an object); ErrorCode and
// ErrorText read them back. Other exceptions (a file that cannot be opened for
// LOCAL INFILE, an ArgumentException for a malformed length) pass through.
//
// TMySQLAPI is the interface the data-access layer holds; TMySQLAPIDirect, the
// wire-protocol client, is its only implementation here, shared by the whole
// process through MySQLAPIDirect().
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "mysql/CRVioTcp.h"
#include "mysql/MySqlConstsUni.h"
#include "mysql/MySqlErrorsUni.h"

namespace rtl {
class TComponent;
}

namespace mysql {

class TMySqlSession;    // one connection (mysql_init / mysql_real_connect)
class TMySqlResultSet;  // the reader of one result's rows (mysql_use_result)
class TMySqlBinds;      // one text row: null flag, offset and length per column

// What FetchFieldDirect tells about one result column.
struct TMySqlFieldDesc {
  std::string name;
  std::string orgName;  // the name when the server sent none
  std::string table;
  std::string orgTable;
  std::uint32_t flags = 0;  // NOT_NULL_FLAG, ..., NUM_FLAG
  TMySqlFieldType type = FIELD_TYPE_DECIMAL;
  std::uint32_t length = 0;  // display length, at most 65,535
  std::uint32_t charsetnr = 0;
  std::uint32_t decimals = 0;
};

// Settings of the HTTP tunnel transport, which this client does not provide:
// a session given a URL fails to connect with 2046.
struct THttpOptions {
  std::string url;
  std::string username;
  std::string password;
  std::string proxyHostname;
  int proxyPort = 0;
  std::string proxyUsername;
  std::string proxyPassword;
};

enum TMySqlClientKind { ckDirect, ckClient, ckEmbedded };

class TMySQLAPI {
 public:
  TMySQLAPI() = default;
  TMySQLAPI(const TMySQLAPI&) = delete;
  TMySQLAPI& operator=(const TMySQLAPI&) = delete;
  virtual ~TMySQLAPI() = default;

  const std::string& ClientVersion() const { return clientVersion_; }
  // Version of the client structures: 0 for the direct object, which accepts a
  // transport kind (MYSQL_OPT_PROTOCOL).
  virtual int ClientStructVer() const = 0;

  // The client library is loaded (always true for the direct object); Load and
  // Unload do nothing there.
  virtual bool Loaded() const = 0;
  virtual void Load() = 0;
  virtual void Unload() = 0;
  // Sets the client kind and the client version text (ClientInfo).
  virtual void InitClientVersion() = 0;

  // --- results (mysql_num_fields, _field_count, _affected_rows, _insert_id) ---
  // Column count of a reader.
  virtual int NumFields(TMySqlResultSet* reader) = 0;
  // Column count of the last reply: 0 after an OK packet.
  virtual int FieldCount(TMySqlSession* session) = 0;
  // Rows of the last OK packet; 0 after other commands; -1 while NextResult reads.
  virtual std::int64_t AffectedRows(TMySqlSession* session) = 0;
  // AUTO_INCREMENT value of the last OK packet.
  virtual std::int64_t InsertId(TMySqlSession* session) = 0;

  // --- errors and session facts ---
  // Last error code of the session, 0 = none (mysql_errno).
  virtual int ErrorCode(TMySqlSession* session) = 0;
  // Last error message of the session (mysql_error).
  virtual std::string ErrorText(TMySqlSession* session) = 0;
  // Message of the last OK packet (mysql_info).
  virtual std::string Info(TMySqlSession* session) = 0;
  // Connection id the server gave in its greeting (mysql_thread_id).
  virtual std::uint32_t ThreadId(TMySqlSession* session) = 0;
  // Not offered: raises NotSupportedException (mysql_character_set_name).
  virtual std::string CharacterSetName(TMySqlSession* session) = 0;

  // --- session life ---
  // A new unconnected session; the caller frees it with CloseSession (mysql_init).
  virtual TMySqlSession* CreateSession() = 0;
  // Stores the SSL files and selects the SSL transport: TLS whenever the
  // server offers it, the login in clear otherwise (mysql_ssl_set). The files
  // are kept, not used: the certificate is judged against the system's roots.
  // Returns 0.
  virtual int SetSsl(TMySqlSession* session, const std::string& key, const std::string& cert,
                     const std::string& ca, const std::string& caPath, const std::string& cipher) = 0;
  // With the SSL transport: no login without TLS and a verified certificate
  // (2026 instead). Returns 0.
  virtual int SetSslRequired(TMySqlSession* session, bool required) = 0;
  // With the SSL transport: no login without TLS, whatever its certificate
  // (2026 instead). Returns 0.
  virtual int SetSslEncryptionRequired(TMySqlSession* session, bool required) = 0;
  // What the session's connection came to: encryption, protocol, certificate.
  virtual platform::tls::TSecurity Security(TMySqlSession* session) = 0;
  // Connects and logs in; the session on success, null on failure with the error
  // stored. After a failure the caller still frees the session with CloseSession.
  // Empty arguments take the session's stored values; port 0 means 3306.
  virtual TMySqlSession* RealConnect(TMySqlSession* session, const std::string& host, const std::string& user,
                                     const std::string& password, const std::string& database, unsigned port,
                                     const std::string& pipeName, std::uint32_t clientFlags) = 0;
  // Sends COM_QUIT (once), closes the transport and frees the session; errors are
  // ignored; a reader still open loses its session (mysql_close).
  virtual void CloseSession(TMySqlSession* session) = 0;

  // --- commands; each returns 0 or the error code ---
  // COM_INIT_DB; on success the session's database is `name` (mysql_select_db).
  virtual int SelectDb(TMySqlSession* session, const std::string& name) = 0;
  // COM_QUERY with `length` bytes of `statement`, then reads the first reply:
  // OK, ERR, LOCAL INFILE request or result-set header (mysql_real_query).
  virtual int RealQuery(TMySqlSession* session, const char* statement, std::size_t length) = 0;
  // Writing ahead: QueueQuery frames COM_QUERY with `length` bytes of
  // `statement` without reading any reply; it is written while the replies to
  // earlier queries are read. ReadQueuedReply reads the first reply of the
  // oldest queued query, as RealQuery does after sending. QueuedQueries counts
  // those whose reply was not read; DropQueuedQueries forgets them once the
  // connection is lost.
  virtual int QueueQuery(TMySqlSession* session, const char* statement, std::size_t length) = 0;
  virtual int ReadQueuedReply(TMySqlSession* session) = 0;
  virtual std::size_t QueuedQueries(TMySqlSession* session) = 0;
  virtual void DropQueuedQueries(TMySqlSession* session) = 0;
  // COM_PROCESS_KILL (mysql_kill).
  virtual int Kill(TMySqlSession* session, std::uint32_t threadId) = 0;
  // COM_PING (mysql_ping).
  virtual int Ping(TMySqlSession* session) = 0;

  // --- texts ---
  // Server version from the greeting, e.g. "5.5.5-10.11.6-MariaDB".
  virtual std::string ServerInfo(TMySqlSession* session) = 0;
  // "8.0.0 Direct".
  virtual std::string ClientInfo() = 0;
  // The host and " via TCP/IP".
  virtual std::string HostInfo(TMySqlSession* session) = 0;

  // --- reading a result ---
  // The reader of the pending result set, or null after an OK packet; 2014 when
  // the session is not at a result set's start (mysql_use_result).
  virtual TMySqlResultSet* UseResult(TMySqlSession* session) = 0;
  // Reads the next row: its binds (owned by the reader, valid until the next
  // fetch), or null at the end of the rows or on an error (mysql_fetch_row).
  virtual TMySqlBinds* FetchRow(TMySqlResultSet* reader) = 0;
  // Discards the rows not read and frees the reader (mysql_free_result).
  virtual void FreeResult(TMySqlResultSet* reader) = 0;
  // Keeps the last `count` rows read in the session's packet ring, for FetchRowAt.
  // `binary` must be false. Returns 0.
  virtual int SetRowBufferCount(TMySqlResultSet* reader, bool binary, int count) = 0;
  // The row held in ring slot `slot`, parsed again without reading; a slot not
  // received yet raises ArgumentException "Invalid record number".
  virtual TMySqlBinds* FetchRowAt(TMySqlResultSet* reader, int slot) = 0;
  // Describes column `index`. With `widen`, a column of a table on a pre-4.1
  // connection has the length of its string types multiplied by 3.
  virtual void FetchFieldDirect(TMySqlResultSet* reader, int index, TMySqlFieldDesc& desc, bool widen) = 0;

  // --- columns of a row ---
  virtual bool ColumnIsNull(const TMySqlBinds* row, int index) = 0;
  // Byte length of the value (0 for NULL).
  virtual int ColumnLength(const TMySqlBinds* row, int index) = 0;
  // Address of the value inside the row packet; null for NULL.
  virtual const char* ColumnData(TMySqlResultSet* reader, const TMySqlBinds* row, int index) = 0;
  // Copies `count` bytes of the value to `dest` (nothing for NULL or count 0).
  virtual void CopyColumnData(const TMySqlBinds* row, int index, int count, void* dest) = 0;
  // The value's bytes ("" for NULL).
  virtual std::string ColumnAsString(const TMySqlBinds* row, int index) = 0;

  // --- multiple results ---
  // SERVER_MORE_RESULTS_EXISTS is set (mysql_more_results).
  virtual bool MoreResults(TMySqlSession* session) = 0;
  // Reads the next result's first reply: 0, -1 when there is none, or the error
  // code; 2014 while a result is still being read (mysql_next_result).
  virtual int NextResult(TMySqlSession* session) = 0;

  // --- options, set before RealConnect; each returns 0 ---
  // MYSQL_OPT_CONNECT_TIMEOUT, MYSQL_OPT_NAMED_PIPE, MYSQL_OPT_PROTOCOL,
  // MYSQL_OPT_READ_TIMEOUT/WRITE_TIMEOUT (one value for both); others ignored.
  virtual int SetOption(TMySqlSession* session, int option, int value) = 0;
  // MYSQL_SET_CHARSET_NAME ("utf8" selects character set 33); others ignored.
  virtual int SetStrOption(TMySqlSession* session, int option, const std::string& value) = 0;
  // The IP version the TCP transport resolves the host with (default ivIPv4).
  virtual void SetIPVersion(TMySqlSession* session, TIPVersion version) = 0;
  // An I/O handler component or HTTP tunnel settings select transports that this
  // client does not provide: a session given one fails to connect with 2046.
  virtual void SetIOHandler(TMySqlSession* session, rtl::TComponent* handler) = 0;
  // Called between the slices of every wait for the server (applies at once).
  virtual void SetWhileWaiting(TMySqlSession* session, std::function<void()> whileWaiting) = 0;
  virtual void SetHttpOptions(TMySqlSession* session, const THttpOptions& options) = 0;

  // Read and write time-out in seconds, set through options 11 and 12; 0 means
  // one year (31,536,000 s).
  void SetReadWriteTimeout(TMySqlSession* session, int seconds);

 protected:
  TMySqlClientKind clientKind_ = ckDirect;
  std::string clientVersion_;
};

class TMySQLAPIDirect final : public TMySQLAPI {
 public:
  TMySQLAPIDirect();

  int ClientStructVer() const override { return 0; }
  bool Loaded() const override { return true; }
  void Load() override {}
  void Unload() override {}
  void InitClientVersion() override;

  int NumFields(TMySqlResultSet* reader) override;
  int FieldCount(TMySqlSession* session) override;
  std::int64_t AffectedRows(TMySqlSession* session) override;
  std::int64_t InsertId(TMySqlSession* session) override;
  int ErrorCode(TMySqlSession* session) override;
  std::string ErrorText(TMySqlSession* session) override;
  std::string Info(TMySqlSession* session) override;
  std::uint32_t ThreadId(TMySqlSession* session) override;
  std::string CharacterSetName(TMySqlSession* session) override;
  TMySqlSession* CreateSession() override;
  int SetSsl(TMySqlSession* session, const std::string& key, const std::string& cert, const std::string& ca,
             const std::string& caPath, const std::string& cipher) override;
  int SetSslRequired(TMySqlSession* session, bool required) override;
  int SetSslEncryptionRequired(TMySqlSession* session, bool required) override;
  platform::tls::TSecurity Security(TMySqlSession* session) override;
  TMySqlSession* RealConnect(TMySqlSession* session, const std::string& host, const std::string& user,
                             const std::string& password, const std::string& database, unsigned port,
                             const std::string& pipeName, std::uint32_t clientFlags) override;
  void CloseSession(TMySqlSession* session) override;
  int SelectDb(TMySqlSession* session, const std::string& name) override;
  int RealQuery(TMySqlSession* session, const char* statement, std::size_t length) override;
  int QueueQuery(TMySqlSession* session, const char* statement, std::size_t length) override;
  int ReadQueuedReply(TMySqlSession* session) override;
  std::size_t QueuedQueries(TMySqlSession* session) override;
  void DropQueuedQueries(TMySqlSession* session) override;
  int Kill(TMySqlSession* session, std::uint32_t threadId) override;
  int Ping(TMySqlSession* session) override;
  std::string ServerInfo(TMySqlSession* session) override;
  std::string ClientInfo() override;
  std::string HostInfo(TMySqlSession* session) override;
  TMySqlResultSet* UseResult(TMySqlSession* session) override;
  TMySqlBinds* FetchRow(TMySqlResultSet* reader) override;
  void FreeResult(TMySqlResultSet* reader) override;
  int SetRowBufferCount(TMySqlResultSet* reader, bool binary, int count) override;
  TMySqlBinds* FetchRowAt(TMySqlResultSet* reader, int slot) override;
  void FetchFieldDirect(TMySqlResultSet* reader, int index, TMySqlFieldDesc& desc, bool widen) override;
  bool ColumnIsNull(const TMySqlBinds* row, int index) override;
  int ColumnLength(const TMySqlBinds* row, int index) override;
  const char* ColumnData(TMySqlResultSet* reader, const TMySqlBinds* row, int index) override;
  void CopyColumnData(const TMySqlBinds* row, int index, int count, void* dest) override;
  std::string ColumnAsString(const TMySqlBinds* row, int index) override;
  bool MoreResults(TMySqlSession* session) override;
  int NextResult(TMySqlSession* session) override;
  int SetOption(TMySqlSession* session, int option, int value) override;
  int SetStrOption(TMySqlSession* session, int option, const std::string& value) override;
  void SetIPVersion(TMySqlSession* session, TIPVersion version) override;
  void SetIOHandler(TMySqlSession* session, rtl::TComponent* handler) override;
  void SetWhileWaiting(TMySqlSession* session, std::function<void()> whileWaiting) override;
  void SetHttpOptions(TMySqlSession* session, const THttpOptions& options) override;

 private:
  // Serialises the sending of COM_QUERY across the sessions of the process.
  std::mutex sendLock_;
};

// The process-wide direct API object.
TMySQLAPIDirect& MySQLAPIDirect();

}  // namespace mysql
