// The MySQL provider's objects beneath the components: the connection object
// (TMySQLConnection), which owns one session of the MySQL client and sets it up,
// the command (TMySQLCommand), which scans the final SQL text for parameters,
// turns parameter values into SQL literals and runs the statement, and the
// error class EMyError.
//
// Both reach the MySQL client only through a mysql::TMySQLAPI object. The
// process-wide direct wire-protocol client is the one in use; SetDirectMySQLAPI
// replaces it, which is how the rewriting tests record the exact bytes handed
// to RealQuery without a server.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dataaccess/CRAccess.h"
#include "mysql/MySqlApiDirectUni.h"

namespace dataaccess {

// ---- property numbers of the MySQL objects ------------------------------------

enum : int {
  prNullForZeroDate = 1001,
  prCompress = 1002,
  prCharset = 1003,
  prProtocol = 1005,
  prEnableBoolean = 1008,
  prCreateConnection = 1009,
  prCommandTimeout = 1010,
  prUseUnicode = 1012,
  prEmbParams = 1013,
  prSSLChipherList = 1014,
  prSSLCACert = 1015,
  prSSLKey = 1016,
  prSSLCert = 1017,
  prEmbedded = 1021,
  prDirect = 1022,
  prNumericTyping = 1023,
  prOptimizedBigint = 1024,
  prBinaryAsString = 1025,
  prCheckBackslashes = 1026,
  prBackslashEscapes = 1027,
  prNullForZeroKivantDate = 1032,
  prInteractive = 1033,
  // With protocol mpSSL: no login without TLS and a verified certificate.
  prSSLRequired = 1034,
  // With protocol mpSSL: no login without TLS; the certificate is judged as
  // without prSSLRequired.
  prSSLEncryptionRequired = 1035,
};

enum TMyProtocol { mpDefault = 0, mpTCP = 1, mpPipe = 2, mpMemory = 3, mpSSL = 4, mpHttp = 5 };

// The API object the connection objects use as "direct": the process-wide
// wire-protocol client, or the one installed here (null restores it).
mysql::TMySQLAPI& DirectMySQLAPI();
void SetDirectMySQLAPI(mysql::TMySQLAPI* api);

// ---- EMyError -------------------------------------------------------------------

class EMyError : public EDAError {
 public:
  // For a syntax error (1064) the last run of digits in the message is its line.
  EMyError(int errorCode, std::string message);

  int LineNumber() const noexcept { return lineNumber_; }
  // Server shutdown (1053), cannot connect (2003), gone away (2006), lost (2013),
  // closed for inactivity (4031), and a stream out of step (1156, 1157, 2020,
  // 2027), after which the session is closed.
  bool IsFatalError() const override;
  bool IsKeyViolation() const override { return ErrorCode() == 1062; }
  std::shared_ptr<EDAError> Clone() const override { return std::make_shared<EMyError>(*this); }
  [[noreturn]] void Raise() const override { throw *this; }

 private:
  int lineNumber_ = 0;
};

// Whether `errorCode` means the connection to the MySQL server is gone.
bool IsFatalMySQLError(int errorCode);

// ---- connection object ------------------------------------------------------------

class TMySQLCommand;

class TMySQLConnection : public TCRConnection {
 public:
  TMySQLConnection();
  ~TMySQLConnection() override;

  void SetProperty(int prop, const TVariant& value) override;
  TVariant GetProperty(int prop) const override;

  void Connect() override;
  void Disconnect() override;
  bool CanChangeDatabase() const override { return true; }
  void SetWhileWaiting(std::function<void()> whileWaiting) override;

  // COM_PING with the connection time-out; an error is raised.
  void Ping();
  // True when a session exists and answers two pings; kept as the valid flag.
  bool CheckIsValid();

  // The server's version text as sent, the version as "major.minor.release",
  // and the API object's client version text.
  const std::string& ServerVersionFull() const { return serverVersionFull_; }
  std::string ServerVersion() const;
  std::string ClientVersion() const;
  int ServerMajor() const { return serverMajor_; }
  int ServerMinor() const { return serverMinor_; }
  int ServerRelease() const { return serverRelease_; }

  // What the session's connection came to (encryption, certificate); in
  // clear and unverified without a session.
  platform::tls::TSecurity Security() const;
  // Whether `error` is the refusal of a login for its SSL connection (2026).
  static bool IsSslError(const EDAError& error);

  // Runs one statement of the connection's own (results are read and dropped).
  void ExecuteStatement(std::string_view sql);

  std::unique_ptr<TCRCommand> CreateCommand(rtl::TComponent* component) override;

  mysql::TMySQLAPI& Api() const { return *api_; }
  mysql::TMySqlSession* Session() const { return session_; }
  bool UseUnicode() const { return useUnicode_; }
  const std::string& Charset() const { return charset_; }
  bool BackslashEscapes() const { return backslashEscapes_; }

  // Raises the session's last error as EMyError on behalf of `component`
  // (through the component's error handler).
  [[noreturn]] void RaiseError(rtl::TComponent* component);
  // Raises the error when `result` is not zero.
  void Check(int result, rtl::TComponent* component) {
    if (result != 0) RaiseError(component);
  }

 private:
  void SelectAPI();
  void SetSessionOptions();
  void ParseServerVersion();
  void RunCharsetStatements();
  void CheckSqlMode();
  void SetIsolationLevel(int level);

  mysql::TMySqlSession* session_ = nullptr;
  mysql::TMySQLAPI* api_ = nullptr;
  bool direct_ = true;
  bool embedded_ = false;
  int connectionTimeout_ = 15;
  int port_ = 3306;
  std::string database_;
  int protocol_ = mpDefault;
  int ipVersion_ = mysql::ivIPv4;
  bool compress_ = false;
  bool useUnicode_ = false;
  std::string charset_;
  std::vector<std::string> embParams_;
  std::string sslCipherList_, sslCACert_, sslKey_, sslCert_;
  bool optimizedBigint_ = false;
  bool nullForZeroKivantDate_ = false;
  bool numericTyping_ = false;
  bool interactive_ = false;
  bool sslRequired_ = false;
  bool sslEncryptionRequired_ = false;
  bool checkBackslashes_ = false;
  bool backslashEscapes_ = true;
  std::string serverVersionFull_;
  int serverMajor_ = 0;
  int serverMinor_ = 0;
  int serverRelease_ = 0;
};

// ---- command --------------------------------------------------------------------

class TMySQLCommand : public TCRCommand {
 public:
  // `ownStatement`: a statement of the connection itself, whose results are
  // read and dropped at once.
  TMySQLCommand(TMySQLConnection* connection, rtl::TComponent* component, bool ownStatement = false);
  ~TMySQLCommand() override;

  // The parameter scan: each ":name" outside strings, quoted identifiers and
  // comments becomes "?" and a placeholder; "::", ":=" and ": " stay.
  void SetSQL(std::string_view text) override { Scan(text, false); }
  void SetSharedSQL(std::string_view text) override { Scan(text, true); }

  void SetProperty(int prop, const TVariant& value) override;
  TVariant GetProperty(int prop) const override;

  void Execute() override;
  bool PrepareAhead(std::size_t& bytes) override;
  void SendAhead() override;
  void FinishAhead() override;
  void ForgetAhead() override;
  bool HasResult() const override { return reader_ != nullptr; }
  void DescribeFields(std::vector<TFieldDesc>& fields) override;
  bool FetchRow(TRowValues& row) override;
  void CloseResult() override;

  int CommandTimeout() const { return commandTimeout_; }
  bool FetchAll() const { return fetchAll_; }

  // The text sent for the current SQL and parameter values (placeholders
  // replaced by literals), written over `out`.
  void BuildStatement(std::string& out) const;

 private:
  TMySQLConnection& MyConnection() const { return *static_cast<TMySQLConnection*>(connection_); }
  mysql::TMySqlSession& ConnectedSession() const;
  // Keeps the text (see SetSharedSQL) and turns its :name parameters into placeholders.
  void Scan(std::string_view text, bool shared);
  // The bytes sent for the current SQL and parameter values.
  std::string_view StatementText();
  // Runs `send`, which sends a statement or picks one written ahead, and reads
  // its reply: the rows of statements before the first result set are summed.
  template <typename Send>
  void RunStatement(Send&& send);
  void DrainResults();

  bool ownStatement_;
  mysql::TMySqlResultSet* reader_ = nullptr;
  std::string statement_;  // the bytes of the last statement sent, kept for their capacity
  std::string_view prepared_;  // the text PrepareAhead built, until SendAhead
  bool hasPrepared_ = false;
  int commandTimeout_ = 0;
  bool fetchAll_ = true;
  bool fieldsAsString_ = false;
  bool nullForZeroDate_ = true;
  bool checkRowVersion_ = false;
  bool enableBoolean_ = true;
  bool createConnection_ = true;
  bool binaryAsString_ = true;
};

// The SQL literal of a parameter value, appended to `out` in the 8-bit code
// page (in use-unicode mode the whole statement is converted to UTF-8 once,
// literals included). `backslashEscapes`: the server reads backslash escapes
// in strings; `charset`: the session's character set name (with gbk and euckr
// a double-byte character is copied whole, and a lone first byte is escaped).
void AppendMySQLLiteral(std::string& out, const TParamDesc& param, bool backslashEscapes, std::string_view charset);

// Windows-1252 text from UTF-8 ("?" for characters it lacks, and for bytes that
// are not UTF-8).
std::string Utf8ToCp1252(std::string_view text);

}  // namespace dataaccess
