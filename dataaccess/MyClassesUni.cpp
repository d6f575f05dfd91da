// The MySQL connection object and command. See MyClassesUni.h.
#include "dataaccess/MyClassesUni.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>

#include "dataaccess/MyParserUni.h"
#include "mysql/MySqlErrorsUni.h"
#include "rtl/Encoding.h"

namespace dataaccess {

// ---- API selection ----------------------------------------------------------------

namespace {
// Process-wide override for the API object that connections pick up in SelectAPI. Null means the
// built-in direct object is used. The stored pointer is never deleted here.
std::atomic<mysql::TMySQLAPI*> g_directApi{nullptr};
}

// Reads the override atomically and falls back to mysql::MySQLAPIDirect() when none is set. A
// connection keeps the reference it got at SelectAPI time, so a later SetDirectMySQLAPI does not
// move connections that already chose their API.
mysql::TMySQLAPI& DirectMySQLAPI() {
  mysql::TMySQLAPI* api = g_directApi.load();
  return api != nullptr ? *api : mysql::MySQLAPIDirect();
}

// Replaces the override; passing nullptr returns to the built-in object. The caller must keep the
// object alive while any connection that selected it exists.
void SetDirectMySQLAPI(mysql::TMySQLAPI* api) { g_directApi.store(api); }

// ---- EMyError -------------------------------------------------------------------

bool IsFatalMySQLError(int errorCode) {
  // A fixed set of codes, plus the timeout code and any code that IsStreamOutOfStep accepts,
  // counts as fatal. EMyError::IsFatalError and the result-draining code use this to decide that
  // the session can no longer be used in step.
  return errorCode == 1053 || errorCode == 2003 || errorCode == 2006 || errorCode == 2013 ||
         errorCode == mysql::ER_CLIENT_INTERACTION_TIMEOUT || mysql::IsStreamOutOfStep(errorCode);
}

EMyError::EMyError(int errorCode, std::string message) : EDAError(errorCode, std::move(message)) {
  if (errorCode != 1064) return;
  const std::string& m = Message();
  std::size_t end = m.size();
  while (end > 0 && !(m[end - 1] >= '0' && m[end - 1] <= '9')) --end;
  std::size_t start = end;
  while (start > 0 && m[start - 1] >= '0' && m[start - 1] <= '9') --start;
  std::int32_t line = 0;
  if (start < end && rtl::TryStrToInt(std::string_view(m).substr(start, end - start), line)) lineNumber_ = line;
}

bool EMyError::IsFatalError() const { return IsFatalMySQLError(ErrorCode()); }

// ---- text conversion ----------------------------------------------------------------

std::string Utf8ToCp1252(std::string_view text) {
  // Decodes UTF-8 by hand into UTF-16 and then hands it to rtl::Utf16ToCp1252. A byte that cannot
  // start a sequence, or a sequence that is cut short or has a bad continuation byte, yields one
  // '?' and moves on by a single byte, so decoding resynchronises on the next byte. Code points
  // above the BMP also become '?'.
  std::u16string wide;
  wide.reserve(text.size());
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    auto b = static_cast<unsigned char>(text[i]);
    std::uint32_t cp;
    std::size_t len;
    if (b < 0x80) {
      cp = b;
      len = 1;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      len = 3;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      len = 4;
    } else {
      wide.push_back(u'?');
      ++i;
      continue;
    }
    // Guards against reading past the end when a multi-byte lead byte sits in the last len-1
    // bytes. Example: "é" is C3 A9, giving cp = (0x03 << 6) | 0x29 = 0xE9.
    bool valid = i + len <= n;
    for (std::size_t k = 1; valid && k < len; ++k) {
      auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!valid) {
      wide.push_back(u'?');
      ++i;
      continue;
    }
    wide.push_back(cp < 0x10000 ? static_cast<char16_t>(cp) : u'?');
    i += len;
  }
  return rtl::Utf16ToCp1252(wide);
}

// ---- connection object ------------------------------------------------------------

TMySQLConnection::TMySQLConnection() { SelectAPI(); }

// Only a session this object created (ownsHandle_) is closed. A borrowed session is left to its
// owner.
TMySQLConnection::~TMySQLConnection() {
  if (session_ != nullptr && ownsHandle_) api_->CloseSession(session_);
}

// Embedded if embedded, else direct if direct, else the client library. Only the
// direct object exists in this program: the others fail at Connect.
void TMySQLConnection::SelectAPI() { api_ = &DirectMySQLAPI(); }

// Most properties are only stored and take effect at the next Connect. Timeout, database, charset,
// Unicode, backslash checking and isolation level are also pushed to a live session.
void TMySQLConnection::SetProperty(int prop, const TVariant& value) {
  switch (prop) {
    case prConnectionTimeout:
      connectionTimeout_ = static_cast<int>(VarToInt(value));
      if (session_ != nullptr) api_->SetReadWriteTimeout(session_, connectionTimeout_);
      break;
    case prPort: port_ = static_cast<int>(VarToInt(value)); break;
    case prDatabase: {
      std::string name = VarToStr(value);
      // An unchanged value sends nothing. A change while connected issues SelectDb at once, except
      // for an empty name, which is only stored.
      if (name == database_) break;
      database_ = name;
      if (connected_ && !database_.empty())
        Check(api_->SelectDb(session_, useUnicode_ ? rtl::Cp1252ToUtf8(database_) : database_), Owner());
      break;
    }
    case prCharset: {
      std::string charset = VarToStr(value);
      if (charset == charset_) break;
      charset_ = charset;
      // In Unicode mode the session is already on utf8, so a charset change matters only once
      // Unicode is switched off.
      if (connected_ && !useUnicode_) RunCharsetStatements();
      break;
    }
    case prUseUnicode: {
      bool v = VarToBool(value);
      if (v == useUnicode_) break;
      useUnicode_ = v;
      if (connected_) RunCharsetStatements();
      break;
    }
    case prCheckBackslashes: {
      bool v = VarToBool(value);
      if (v == checkBackslashes_) break;
      checkBackslashes_ = v;
      // backslashEscapes_ is refreshed from the server's sql_mode only while connected. Otherwise
      // Connect does this.
      if (connected_) CheckSqlMode();
      break;
    }
    // SelectAPI always picks the direct object. These flags matter in Connect, which rejects
    // embedded mode and non-direct mode.
    case prEmbedded: embedded_ = VarToBool(value); SelectAPI(); break;
    case prDirect: direct_ = VarToBool(value); SelectAPI(); break;
    case prEmbParams: {
      rtl::TStringList lines;
      // The text is trimmed and split into lines. GetProperty joins them back through a
      // TStringList.
      lines.SetText(rtl::Trim(VarToStr(value)));
      embParams_ = lines.Lines();
      break;
    }
    case prIsolationLevel: {
      int level = static_cast<int>(VarToInt(value));
      // The statement runs before the level is stored, so an out-of-range level or a failed
      // statement leaves isolationLevel_ at its old value.
      if (connected_) SetIsolationLevel(level);
      isolationLevel_ = level;
      break;
    }
    case prProtocol: protocol_ = static_cast<int>(VarToInt(value)); break;
    case prIPVersion: ipVersion_ = static_cast<int>(VarToInt(value)); break;
    case prCompress: compress_ = VarToBool(value); break;
    case prSSLChipherList: sslCipherList_ = VarToStr(value); break;
    case prSSLCACert: sslCACert_ = VarToStr(value); break;
    case prSSLKey: sslKey_ = VarToStr(value); break;
    case prSSLCert: sslCert_ = VarToStr(value); break;
    case prOptimizedBigint: optimizedBigint_ = VarToBool(value); break;
    case prNullForZeroKivantDate: nullForZeroKivantDate_ = VarToBool(value); break;
    case prNumericTyping: numericTyping_ = VarToBool(value); break;
    case prInteractive: interactive_ = VarToBool(value); break;
    case prSSLRequired: sslRequired_ = VarToBool(value); break;
    case prSSLEncryptionRequired: sslEncryptionRequired_ = VarToBool(value); break;
    // This value is derived from the server's sql_mode by CheckSqlMode, so it can only be read.
    case prBackslashEscapes: throw rtl::ArgumentException("Property %d is read only", prop);
    default: TCRConnection::SetProperty(prop, value);
  }
}

TVariant TMySQLConnection::GetProperty(int prop) const {
  switch (prop) {
    case prConnectionTimeout: return std::int64_t{connectionTimeout_};
    case prPort: return std::int64_t{port_};
    case prDatabase: return database_;
    case prCharset: return charset_;
    case prUseUnicode: return useUnicode_;
    case prCheckBackslashes: return checkBackslashes_;
    case prEmbedded: return embedded_;
    case prDirect: return direct_;
    case prEmbParams: {
      rtl::TStringList lines;
      for (const auto& l : embParams_) lines.Add(l);
      return lines.Text();
    }
    case prProtocol: return std::int64_t{protocol_};
    case prIPVersion: return std::int64_t{ipVersion_};
    case prCompress: return compress_;
    case prSSLChipherList: return sslCipherList_;
    case prSSLCACert: return sslCACert_;
    case prSSLKey: return sslKey_;
    case prSSLCert: return sslCert_;
    case prOptimizedBigint: return optimizedBigint_;
    case prNullForZeroKivantDate: return nullForZeroKivantDate_;
    case prNumericTyping: return numericTyping_;
    case prInteractive: return interactive_;
    case prSSLRequired: return sslRequired_;
    case prSSLEncryptionRequired: return sslEncryptionRequired_;
    case prBackslashEscapes: return backslashEscapes_;
    // Read live from the session, so it reflects the last statement run on this connection.
    // Without a session it is 0.
    case prLastInsertId: return session_ != nullptr ? api_->InsertId(session_) : std::int64_t{0};
    default: return TCRConnection::GetProperty(prop);
  }
}

// Without a session, the generic client code and its text are reported. With one, the session's
// own code and message are used, and the message is converted from UTF-8 in Unicode mode. The
// error is tagged with the component and handed to ProcessError.
void TMySQLConnection::RaiseError(rtl::TComponent* component) {
  int code = mysql::CR_UNKNOWN_ERROR;
  std::string text(mysql::ClientErrorText(code));
  if (session_ != nullptr) {
    code = api_->ErrorCode(session_);
    text = api_->ErrorText(session_);
    if (useUnicode_) text = Utf8ToCp1252(text);
  }
  EMyError error(code, std::move(text));
  error.SetComponent(component);
  ProcessError(error);
}

// A no-op when already connected. The steps run in a fixed order: create the session, set options
// that must precede the handshake, connect, then read the server version. The version must be
// known before RunCharsetStatements, which depends on it. CheckSqlMode and the isolation level
// come last, because they run statements over the configured charset.
void TMySQLConnection::Connect() {
  if (connected_) return;
  serverVersionFull_.clear();
  serverMajor_ = serverMinor_ = 0;

  // Only the direct wire-protocol client is part of this program.
  if (embedded_)
    throw EDatabaseError(std::string("The embedded MySQL server is not available: set the Embedded option to False"));
  if (!direct_)
    throw EDatabaseError(
        std::string("The MySQL client library (libmysql.dll) is not available: set the Direct option to True"));
  api_->InitClientVersion();

  try {
    // A stale session left from an earlier failed attempt is closed first, so its handle does not
    // leak.
    if (session_ != nullptr) Disconnect();
    session_ = api_->CreateSession();
    if (session_ == nullptr) RaiseError(Owner());
    ownsHandle_ = true;
    SetSessionOptions();

    // CLIENT_FOUND_ROWS is always set. Multi-statements are asked for only with the struct
    // versions listed, the same ones that get an explicit protocol option in SetSessionOptions.
    std::uint32_t flags = mysql::CLIENT_FOUND_ROWS;
    const int structVer = api_->ClientStructVer();
    const bool transportKinds = structVer == 0 || structVer == 3 || structVer == 4;
    if (transportKinds) flags |= mysql::CLIENT_MULTI_STATEMENTS;
    if (compress_) flags |= mysql::CLIENT_COMPRESS;
    if (interactive_) flags |= mysql::CLIENT_INTERACTIVE;

    // server_ may carry a suffix after a comma. Only the part before it is the host. For example,
    // "db1,base" connects to "db1", and an empty part connects to "localhost".
    std::string host = server_.substr(0, server_.find(','));
    if (host.empty()) host = "localhost";
    // The credentials and database go out as UTF-8 whenever the session charset is utf8, either
    // through Unicode mode or a charset named "utf8" in any case.
    const bool utf8 = useUnicode_ || rtl::LowerCase(charset_) == "utf8";
    auto text = [utf8](const std::string& s) { return utf8 ? rtl::Cp1252ToUtf8(s) : s; };

    if (api_->RealConnect(session_, host, text(username_), text(password_), text(database_),
                          static_cast<unsigned>(port_), std::string(), flags) == nullptr)
      RaiseError(Owner());

    connected_ = true;
    isValid_ = true;
    // Milliseconds of the steady clock truncated to 32 bits. The value wraps after about 49 days,
    // so only differences between such values are meaningful.
    connectionTime_ = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    ParseServerVersion();
    RunCharsetStatements();
    if (checkBackslashes_) CheckSqlMode();
    if (isolationLevel_ != 0) SetIsolationLevel(isolationLevel_);
  } catch (...) {
    try {
      Disconnect();
    } catch (...) {
      // The failure to connect is the one to report, not the cleanup's.
    }
    throw;
  }
}

platform::tls::TSecurity TMySQLConnection::Security() const {
  // Without a session, a default-constructed TSecurity is returned.
  return session_ != nullptr ? api_->Security(session_) : platform::tls::TSecurity{};
}

bool TMySQLConnection::IsSslError(const EDAError& error) {
  // Only the client SSL connection code counts. Server errors and other client errors do not.
  return error.ErrorCode() == mysql::CR_SSL_CONNECTION_ERROR;
}

void TMySQLConnection::SetWhileWaiting(std::function<void()> whileWaiting) {
  TCRConnection::SetWhileWaiting(std::move(whileWaiting));
  // The member whileWaiting_ is passed, not the parameter, because the parameter was moved into
  // the base class on the line before.
  if (session_ != nullptr) api_->SetWhileWaiting(session_, whileWaiting_);
}

// Called between CreateSession and RealConnect, because these options only apply to the handshake.
// The charset is forced to utf8 under the same rule Connect uses for credentials.
void TMySQLConnection::SetSessionOptions() {
  Check(api_->SetOption(session_, mysql::MYSQL_OPT_CONNECT_TIMEOUT, connectionTimeout_), Owner());
  if (useUnicode_ || rtl::LowerCase(charset_) == "utf8")
    Check(api_->SetStrOption(session_, mysql::MYSQL_SET_CHARSET_NAME, "utf8"), Owner());
  api_->SetIOHandler(session_, ioHandler_);
  api_->SetWhileWaiting(session_, whileWaiting_);
  api_->SetIPVersion(session_, static_cast<mysql::TIPVersion>(ipVersion_));

  switch (protocol_) {
    case mpDefault: break;
    case mpSSL: {
      // Paths are passed with forward slashes. For example, C:\certs\ca.pem becomes
      // C:/certs/ca.pem. The cipher list is passed as given.
      auto slashes = [](std::string s) {
        for (char& c : s)
          if (c == '\\') c = '/';
        return s;
      };
      Check(api_->SetSsl(session_, slashes(sslKey_), slashes(sslCert_), slashes(sslCACert_), std::string(),
                         sslCipherList_),
            Owner());
      if (sslRequired_) Check(api_->SetSslRequired(session_, true), Owner());
      if (sslEncryptionRequired_) Check(api_->SetSslEncryptionRequired(session_, true), Owner());
      break;
    }
    case mpHttp: {
      mysql::THttpOptions http;
      http.url = httpUrl_;
      http.username = httpUsername_;
      http.password = httpPassword_;
      http.proxyHostname = proxyHostname_;
      http.proxyPort = proxyPort_;
      http.proxyUsername = proxyUsername_;
      http.proxyPassword = proxyPassword_;
      api_->SetHttpOptions(session_, http);
      break;
    }
    case mpTCP:
    case mpPipe:
    case mpMemory: {
      const int structVer = api_->ClientStructVer();
      // With the struct versions listed, the transport is chosen through MYSQL_OPT_PROTOCOL. With
      // any other version, only a named pipe gets an option, and TCP or memory sets nothing.
      if (structVer == 0 || structVer == 3 || structVer == 4) {
        int kind = protocol_ == mpTCP    ? mysql::MYSQL_PROTOCOL_TCP
                   : protocol_ == mpPipe ? mysql::MYSQL_PROTOCOL_PIPE
                                         : mysql::MYSQL_PROTOCOL_MEMORY;
        Check(api_->SetOption(session_, mysql::MYSQL_OPT_PROTOCOL, kind), Owner());
        std::size_t comma = server_.find(',');
        if (protocol_ == mpPipe && comma != std::string::npos)
          Check(api_->SetStrOption(session_, mysql::MYSQL_SHARED_MEMORY_BASE_NAME, server_.substr(comma + 1)),
                Owner());
      } else if (protocol_ == mpPipe) {
        Check(api_->SetOption(session_, mysql::MYSQL_OPT_NAMED_PIPE, 0), Owner());
      }
      break;
    }
    // A protocol value outside the known cases fails here, before any connection attempt.
    default: throw EDatabaseError(std::string("Wrong protocol"));
  }
}

// "5.7.30-log": major 5, minor 7, release 30.
void TMySQLConnection::ParseServerVersion() {
  // The major part is converted before the missing-dot check, so a version string without a dot
  // still goes through StrToInt first.
  serverVersionFull_ = api_->ServerInfo(session_);
  const std::string& v = serverVersionFull_;
  std::size_t dot = v.find('.');
  serverMajor_ = rtl::StrToInt(v.substr(0, dot == std::string::npos ? v.size() : dot));
  if (dot == std::string::npos) throw rtl::EConvertError("'%s' is not a valid integer value", v);
  // Reads decimal digits from `from` and leaves `end` on the first non-digit. It stops once the
  // value reaches 100000000, so value * 10 + 9 stays well inside int. A start at or past the end
  // yields 0. For "8.0", the release read starts at 4 and gives 0.
  auto digitsAt = [&v](std::size_t from, std::size_t& end) {
    int value = 0;
    end = from;
    while (end < v.size() && v[end] >= '0' && v[end] <= '9' && value < 100000000) value = value * 10 + (v[end++] - '0');
    return value;
  };
  std::size_t end;
  // Exactly one character after the minor digits is skipped, whatever it is. For "5.7.30-log", end
  // = 3, so the release read starts at 4 and gives 30.
  serverMinor_ = digitsAt(dot + 1, end);
  serverRelease_ = digitsAt(end + 1, end);
}

std::string TMySQLConnection::ServerVersion() const {
  // The suffix after the release is dropped. "5.7.30-log" gives "5.7.30".
  return rtl::Format("%d.%d.%d", serverMajor_, serverMinor_, serverRelease_);
}

std::string TMySQLConnection::ClientVersion() const { return api_->ClientInfo(); }

void TMySQLConnection::RunCharsetStatements() {
  // Servers before 4.1 (major below 4, or 4.0) get no SET NAMES. Unicode mode is switched off for
  // them, so no text is converted to UTF-8 afterwards.
  if (serverMajor_ < 4 || (serverMajor_ == 4 && serverMinor_ == 0)) {
    useUnicode_ = false;
    return;
  }
  // Unicode mode wins over charset_. An empty charset sends nothing and leaves the server default
  // in place.
  if (useUnicode_)
    ExecuteStatement("SET NAMES utf8");
  else if (!charset_.empty())
    ExecuteStatement("SET NAMES " + charset_);
}

void TMySQLConnection::CheckSqlMode() {
  // ownStatement is false so that the result stays open in reader_ and its row can be fetched.
  // CloseResult then drains it so the session is ready again.
  TMySQLCommand command(this, Owner(), false);
  command.SetSQL("SELECT @@session.sql_mode");
  command.Execute();
  TRowValues row;
  bool noBackslashes = false;
  if (command.HasResult() && command.FetchRow(row) && !row.empty() && row[0])
    noBackslashes = rtl::UpperCase(*row[0]).find("NO_BACKSLASH_ESCAPES") != std::string::npos;
  command.CloseResult();
  // Backslash escaping is assumed on unless the mode names NO_BACKSLASH_ESCAPES. A missing row or
  // a NULL value therefore leaves it true. AppendQuoted chooses its quoting from this flag.
  backslashEscapes_ = !noBackslashes;
}

void TMySQLConnection::SetIsolationLevel(int level) {
  static const char* const kStatements[] = {
      "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED",
      "SET SESSION TRANSACTION ISOLATION LEVEL READ UNCOMMITTED",
      "SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ",
      "SET SESSION TRANSACTION ISOLATION LEVEL SERIALIZABLE",
  };
  // Levels map by index: 0 READ COMMITTED, 1 READ UNCOMMITTED, 2 REPEATABLE READ, 3 SERIALIZABLE.
  // Anything else throws before a statement is sent.
  if (level < 0 || level > 3) throw rtl::Exception(std::string("Unsupported transaction isolation level"));
  ExecuteStatement(kStatements[level]);
}

// A borrowed session is only dropped, not closed. session_ and connected_ are reset in every case.
void TMySQLConnection::Disconnect() {
  if (session_ != nullptr && ownsHandle_) api_->CloseSession(session_);
  session_ = nullptr;
  connected_ = false;
}

void TMySQLConnection::Ping() {
  // Commands set their own read-write timeout on the shared session, so the connection timeout is
  // restored before pinging.
  api_->SetReadWriteTimeout(session_, connectionTimeout_);
  Check(api_->Ping(session_), Owner());
}

bool TMySQLConnection::CheckIsValid() {
  // Both pings must return 0. The second runs only if the first succeeded, and a missing session
  // is invalid without any call.
  isValid_ = session_ != nullptr && api_->Ping(session_) == 0 && api_->Ping(session_) == 0;
  return isValid_;
}

void TMySQLConnection::ExecuteStatement(std::string_view sql) {
  // ownStatement is true, so every result is drained inside Execute and errors in later results
  // are raised rather than dropped.
  TMySQLCommand command(this, Owner(), true);
  command.SetSQL(sql);
  command.Execute();
}

std::unique_ptr<TCRCommand> TMySQLConnection::CreateCommand(rtl::TComponent* component) {
  return std::make_unique<TMySQLCommand>(this, component);
}

// ---- command --------------------------------------------------------------------

TMySQLCommand::TMySQLCommand(TMySQLConnection* connection, rtl::TComponent* component, bool ownStatement)
    : TCRCommand(connection, component), ownStatement_(ownStatement) {}

TMySQLCommand::~TMySQLCommand() {
  // A result still open at destruction is freed without draining the rest of its statement's
  // results.
  if (reader_ != nullptr) MyConnection().Api().FreeResult(reader_);
}

// Rewrites :name parameters into '?' markers and records each marker's offset in placeholders_,
// with one entry per parameter in text order. BuildStatement later fills the markers by position.
void TMySQLCommand::Scan(std::string_view text, bool shared) {
  placeholders_.clear();
  // params_ is rebuilt only when ParamCheck is set. Otherwise the existing descriptors are kept
  // and must match the marker count at BuildStatement.
  if (ParamCheck) params_.clear();
  // Text without any colon is kept unchanged and needs no parsing.
  if (text.find(':') == std::string_view::npos) {
    KeepSQL(text, shared);
    return;
  }

  std::string out;
  out.reserve(text.size());
  // Blanks are kept so that token positions map straight back to the original text. Only a colon
  // that the parser returns as its own token starts a parameter.
  TMyParser parser(text);
  parser.OmitBlank = false;
  parser.OmitComment = true;
  std::size_t copied = 0;
  std::string_view token;
  int code;
  while ((code = parser.GetNext(token)) != lcEnd) {
    if (code != lxColon) continue;
    const std::size_t colon = parser.TokenStart();
    code = parser.GetNext(token);
    std::string prefix;
    // ":@x" yields the parameter name "@x".
    if (code == lcSymbol && token == "@") {
      prefix = "@";
      code = parser.GetNext(token);
    }
    if (code != lcIdent && code != lcNumber && !IsKeywordCode(code)) continue;  // "::", ":=", ": " stay

    // Keyword names are upper-cased, so ":Date" is named "DATE", while identifiers keep their
    // case. A backquoted name loses its quotes: ":`my id`" becomes "my id".
    std::string name = IsKeywordCode(code) ? rtl::UpperCase(token) : std::string(token);
    if (name.size() >= 2 && name.front() == '`' && name.back() == '`') name = name.substr(1, name.size() - 2);
    out.append(text, copied, colon - copied);
    // Offsets are positions in the rewritten text, not the input. For example, "WHERE id = :id"
    // becomes "WHERE id = ?" with a marker at {11, 12}.
    placeholders_.push_back({out.size(), out.size() + 1});
    out += '?';
    // Everything from the colon through the name is replaced, so copying resumes after the name's
    // last token.
    copied = parser.CurrentPos();
    if (ParamCheck) {
      TParamDesc desc;
      desc.name = prefix + name;
      params_.push_back(std::move(desc));
    }
  }
  out.append(text, copied, std::string_view::npos);
  TakeSQL(out);
}

void TMySQLCommand::SetProperty(int prop, const TVariant& value) {
  switch (prop) {
    case prCommandTimeout: commandTimeout_ = static_cast<int>(VarToInt(value)); break;
    case prFetchAll: fetchAll_ = VarToBool(value); break;
    case prFieldsAsString: fieldsAsString_ = VarToBool(value); break;
    case prNullForZeroDate: nullForZeroDate_ = VarToBool(value); break;
    case prCheckRowVersion: checkRowVersion_ = VarToBool(value); break;
    case prEnableBoolean: enableBoolean_ = VarToBool(value); break;
    case prCreateConnection: createConnection_ = VarToBool(value); break;
    case prBinaryAsString: binaryAsString_ = VarToBool(value); break;
    default: TCRCommand::SetProperty(prop, value);
  }
}

TVariant TMySQLCommand::GetProperty(int prop) const {
  switch (prop) {
    case prCommandTimeout: return std::int64_t{commandTimeout_};
    case prFetchAll: return fetchAll_;
    case prFieldsAsString: return fieldsAsString_;
    case prNullForZeroDate: return nullForZeroDate_;
    case prCheckRowVersion: return checkRowVersion_;
    case prEnableBoolean: return enableBoolean_;
    case prCreateConnection: return createConnection_;
    case prBinaryAsString: return binaryAsString_;
    default: return TCRCommand::GetProperty(prop);
  }
}

void TMySQLCommand::BuildStatement(std::string& out) const {
  // The check guards positional filling. A mismatch, which is possible when ParamCheck is off,
  // fails before any text is built.
  if (placeholders_.size() != params_.size())
    throw EDatabaseError("Incorrect parameter count. Expected: %d; Actual: %d", placeholders_.size(), params_.size());
  const TMySQLConnection& connection = MyConnection();
  std::size_t size = sql_.size();
  // The reserve is an estimate. A string may double through escaping and gains two quotes; other
  // values get 32 bytes.
  for (const auto& p : params_)
    if (auto* s = std::get_if<std::string>(&p.value)) size += 2 * s->size() + 2;
    else size += 32;
  out.clear();
  out.reserve(size);
  std::size_t copied = 0;
  for (std::size_t i = 0; i < placeholders_.size(); ++i) {
    out.append(sql_, copied, placeholders_[i].start - copied);
    AppendMySQLLiteral(out, params_[i], connection.BackslashEscapes(),
                       connection.UseUnicode() ? std::string_view() : std::string_view(connection.Charset()));
    copied = placeholders_[i].end;
  }
  out.append(sql_, copied, std::string::npos);
}

mysql::TMySqlSession& TMySQLCommand::ConnectedSession() const {
  mysql::TMySqlSession* session = MyConnection().Session();
  // Commands run only on a live session, and every path that sends a statement goes through this
  // check.
  if (session == nullptr) throw EDatabaseError(std::string("Connection is not connected"));
  return *session;
}

std::string_view TMySQLCommand::StatementText() {
  // The returned view points into sql_ or statement_, and stays valid only until the next call or
  // the next SQL change.
  std::string_view text = sql_;
  if (!placeholders_.empty() || !params_.empty()) {
    BuildStatement(statement_);
    text = statement_;
  }
  // The conversion runs after parameters are filled in, so their literals are converted to UTF-8
  // along with the statement.
  if (MyConnection().UseUnicode()) {
    statement_ = rtl::Cp1252ToUtf8(text);
    text = statement_;
  }
  return text;
}

template <typename Send>
void TMySQLCommand::RunStatement(Send&& send) {
  // The common execution path for Execute and FinishAhead. `send` writes the statement and reads
  // its first reply. This method then records the counts and either keeps the first result that
  // has rows or drains everything.
  TMySQLConnection& connection = MyConnection();
  mysql::TMySQLAPI& api = connection.Api();
  mysql::TMySqlSession* session = &ConnectedSession();

  // Each command applies its own timeout to the shared session. Ping restores the connection's
  // timeout afterwards.
  api.SetReadWriteTimeout(session, commandTimeout_);
  cursorState_ = TCursorState::csExecuting;
  try {
    send();

    std::int64_t rows = api.AffectedRows(session);
    // A negative count from the API is stored as 0.
    rowsAffected_ = rows < 0 ? 0 : rows;
    insertId_ = api.InsertId(session);
    if (api.FieldCount(session) != 0) cursorState_ = TCursorState::csResultPending;

    if (ownStatement_) {
      DrainResults();
    } else {
      // If the first statement returns no rows (for example an UPDATE ahead of a SELECT), later
      // results are walked. Their positive affected-row counts are added, and the insert id of the
      // last row-less result is kept, until a result with rows is found. A positive NextResult is
      // raised as an error, and a negative one ends the walk.
      reader_ = api.UseResult(session);
      while (reader_ == nullptr && api.MoreResults(session)) {
        int next = api.NextResult(session);
        if (next > 0) connection.RaiseError(component_);
        if (next < 0) break;
        std::int64_t more = api.AffectedRows(session);
        if (more > 0) rowsAffected_ += more;
        reader_ = api.UseResult(session);
        if (reader_ == nullptr) insertId_ = api.InsertId(session);
      }
    }
  } catch (...) {
    cursorState_ = TCursorState::csInactive;
    throw;
  }
  // The final state depends only on whether a result is held, so an own statement always ends
  // inactive.
  if (reader_ == nullptr)
    cursorState_ = TCursorState::csInactive;
  else
    cursorState_ = TCursorState::csResultPending;
}

void TMySQLCommand::Execute() {
  // A second Execute while a result is pending or open does nothing. CloseResult must come first.
  if (cursorState_ != TCursorState::csInactive || reader_ != nullptr) return;
  TMySQLConnection& connection = MyConnection();
  RunStatement([&] {
    const std::string_view text = StatementText();
    connection.Check(connection.Api().RealQuery(connection.Session(), text.data(), text.size()), component_);
  });
}

// A statement that may ask for a local file goes alone: the file's exchange
// must not meet statements written behind it.
bool TMySQLCommand::PrepareAhead(std::size_t& bytes) {
  hasPrepared_ = false;
  // Called for its exception only: preparing needs a live session, just as sending does.
  ConnectedSession();
  const std::string_view text = StatementText();
  static constexpr std::string_view kInfile = "INFILE";
  // Case-insensitive search: lower-case ASCII letters are folded by subtracting 32 before
  // comparing with the upper-case pattern. "load data local infile ..." matches, so it returns
  // false and the caller must run that statement through Execute.
  const auto found = std::search(text.begin(), text.end(), kInfile.begin(), kInfile.end(),
                                 [](char a, char b) { return (a >= 'a' && a <= 'z' ? a - 32 : a) == b; });
  if (found != text.end()) return false;
  prepared_ = text;
  hasPrepared_ = true;
  bytes = text.size();
  return true;
}

void TMySQLCommand::SendAhead() {
  if (!hasPrepared_) throw rtl::EInvalidOperation(std::string("No statement prepared to write ahead"));
  const std::string_view text = prepared_;
  // The flag is cleared before sending, so a failed send cannot be sent a second time.
  hasPrepared_ = false;
  TMySQLConnection& connection = MyConnection();
  mysql::TMySqlSession* session = &ConnectedSession();
  connection.Api().SetReadWriteTimeout(session, commandTimeout_);
  connection.Check(connection.Api().QueueQuery(session, text.data(), text.size()), component_);
}

void TMySQLCommand::FinishAhead() {
  TMySQLConnection& connection = MyConnection();
  // Reads the reply to the statement queued by SendAhead through the same path as Execute. The
  // call order is PrepareAhead, SendAhead, then FinishAhead, or ForgetAhead to abandon the queue.
  RunStatement([&] { connection.Check(connection.Api().ReadQueuedReply(connection.Session()), component_); });
}

void TMySQLCommand::ForgetAhead() {
  hasPrepared_ = false;
  // Queued statements are dropped only while a session exists. The prepared flag is cleared in any
  // case.
  if (mysql::TMySqlSession* session = MyConnection().Session()) MyConnection().Api().DropQueuedQueries(session);
}

// Reads and drops every result of the last statement, so that the session is
// ready for the next one. Used for the connection's own statements (errors are
// raised) and when a result is closed (a later statement's error is dropped,
// the session being ready again after it). A session lost anywhere among the
// results is raised: nothing after it could be read in step.
void TMySQLCommand::DrainResults() {
  TMySQLConnection& connection = MyConnection();
  mysql::TMySQLAPI& api = connection.Api();
  mysql::TMySqlSession* session = connection.Session();
  for (;;) {
    // UseResult followed by FreeResult consumes any unread rows of the current result before
    // moving on.
    if (mysql::TMySqlResultSet* r = api.UseResult(session)) {
      api.FreeResult(r);
      if (IsFatalMySQLError(api.ErrorCode(session))) connection.RaiseError(component_);
    }
    if (!api.MoreResults(session)) return;
    int next = api.NextResult(session);
    if (next > 0) {
      // For a command's own result, a failure in a later statement is not raised. Returning here
      // leaves the session ready, as the comment above describes.
      if (ownStatement_) connection.RaiseError(component_);
      return;
    }
    if (next < 0) return;
  }
}

void TMySQLCommand::DescribeFields(std::vector<TFieldDesc>& fields) {
  fields.clear();
  if (reader_ == nullptr) return;
  mysql::TMySQLAPI& api = MyConnection().Api();
  // Types map to the nearest field type. Any type not listed becomes a string, and fieldsAsString_
  // turns every column into a string.
  int count = api.NumFields(reader_);
  for (int i = 0; i < count; ++i) {
    mysql::TMySqlFieldDesc d;
    api.FetchFieldDirect(reader_, i, d, false);
    TFieldDesc f;
    f.name = d.name;
    f.length = static_cast<int>(d.length);
    switch (d.type) {
      case mysql::FIELD_TYPE_TINY:
      case mysql::FIELD_TYPE_SHORT:
      case mysql::FIELD_TYPE_LONG:
      case mysql::FIELD_TYPE_INT24:
      case mysql::FIELD_TYPE_YEAR: f.dataType = TFieldType::ftInteger; break;
      case mysql::FIELD_TYPE_LONGLONG: f.dataType = TFieldType::ftLargeint; break;
      case mysql::FIELD_TYPE_FLOAT:
      case mysql::FIELD_TYPE_DOUBLE:
      case mysql::FIELD_TYPE_DECIMAL:
      case mysql::FIELD_TYPE_NEWDECIMAL: f.dataType = TFieldType::ftFloat; break;
      case mysql::FIELD_TYPE_DATE:
      case mysql::FIELD_TYPE_NEWDATE: f.dataType = TFieldType::ftDate; break;
      case mysql::FIELD_TYPE_TIME: f.dataType = TFieldType::ftTime; break;
      case mysql::FIELD_TYPE_DATETIME:
      case mysql::FIELD_TYPE_TIMESTAMP: f.dataType = TFieldType::ftDateTime; break;
      default: f.dataType = TFieldType::ftString; break;
    }
    if (fieldsAsString_) f.dataType = TFieldType::ftString;
    fields.push_back(std::move(f));
  }
}

bool TMySQLCommand::FetchRow(TRowValues& row) {
  if (reader_ == nullptr) return false;
  TMySQLConnection& connection = MyConnection();
  mysql::TMySQLAPI& api = connection.Api();
  mysql::TMySqlBinds* binds = api.FetchRow(reader_);
  // A null row means either the end of the result or a read failure. A non-zero session error code
  // tells them apart, and only the failure is raised.
  if (binds == nullptr) {
    if (connection.Session() != nullptr && api.ErrorCode(connection.Session()) != 0) connection.RaiseError(component_);
    return false;
  }
  const int count = api.NumFields(reader_);
  row.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (api.ColumnIsNull(binds, i)) {
      // SQL NULL is an empty optional. Every other value arrives as text, converted from UTF-8 in
      // Unicode mode.
      row[static_cast<std::size_t>(i)].reset();
    } else {
      std::string value = api.ColumnAsString(binds, i);
      if (connection.UseUnicode()) value = Utf8ToCp1252(value);
      row[static_cast<std::size_t>(i)] = std::move(value);
    }
  }
  return true;
}

// After freeing the rows, a fatal session error is raised, because the remaining results cannot be
// read in step. Otherwise those results are drained.
void TMySQLCommand::CloseResult() {
  if (reader_ == nullptr) return;
  TMySQLConnection& connection = MyConnection();
  connection.Api().FreeResult(reader_);
  reader_ = nullptr;
  cursorState_ = TCursorState::csInactive;
  if (connection.Session() == nullptr) return;
  if (IsFatalMySQLError(connection.Api().ErrorCode(connection.Session()))) connection.RaiseError(component_);
  DrainResults();
}

// ---- literals ---------------------------------------------------------------------

namespace {

// Writes the magnitude, then a sign, then zero padding up to `width` digits. For example, (-5, 2)
// gives "-05" and (7, 0) gives "7". Padding counts digits only, not the sign.
void AppendDigits(std::string& out, std::int64_t value, int width) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value < 0 ? -value : value);
  if (value < 0) out += '-';
  for (int pad = width - static_cast<int>(end - buf); pad > 0; --pad) out += '0';
  out.append(buf, end);
}

// Double-byte character sets whose second bytes include the backslash: a valid
// pair is copied whole, and a first byte without a valid second byte is
// escaped, so that the server never pairs it with a backslash written here.
bool IsLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
// For gbk the second-byte range 0x40 to 0x7E includes the backslash (0x5C). For the other set,
// only ASCII letters and high bytes qualify.
bool IsTrailByte(bool gbk, unsigned char c) {
  if (gbk) return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE);
  return (c >= 0x41 && c <= 0x5A) || (c >= 0x61 && c <= 0x7A) || (c >= 0x81 && c <= 0xFE);
}

void AppendQuoted(std::string& out, std::string_view value, bool backslashEscapes, std::string_view charset) {
  // Only "gbk" and "euckr" get double-byte handling. Callers pass a lower-cased name, or an empty
  // one for Unicode and binary data.
  const bool gbk = charset == "gbk";
  const bool doubleByte = gbk || charset == "euckr";
  out += '\'';
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // A lead byte at the end of the value, or one followed by a non-second byte, is written alone.
    // When backslash escaping is on, it gets a backslash in front.
    if (doubleByte && IsLeadByte(static_cast<unsigned char>(c))) {
      if (i + 1 < value.size() && IsTrailByte(gbk, static_cast<unsigned char>(value[i + 1]))) {
        out += c;
        out += value[++i];
        continue;
      }
      if (backslashEscapes) out += '\\';
      out += c;
      continue;
    }
    // With NO_BACKSLASH_ESCAPES, backslashes pass through unchanged and only the quote is doubled:
    // O'Neil becomes 'O''Neil'. With escaping on, it becomes 'O\'Neil'.
    if (!backslashEscapes) {
      if (c == '\'') out += '\'';
      out += c;
      continue;
    }
    switch (c) {
      case '\0': out += "\\0"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\x1A': out += "\\Z"; break;
      case '"': out += "\\\""; break;
      case '\'': out += "\\'"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  out += '\'';
}

TFieldType EffectiveType(const TParamDesc& p) {
  // A declared type wins. Otherwise the type follows the variant's held alternative, and anything
  // not listed is treated as a string.
  if (p.dataType != TFieldType::ftUnknown) return p.dataType;
  if (std::holds_alternative<bool>(p.value)) return TFieldType::ftBoolean;
  if (std::holds_alternative<std::int64_t>(p.value)) return TFieldType::ftLargeint;
  if (std::holds_alternative<double>(p.value)) return TFieldType::ftFloat;
  return TFieldType::ftString;
}

}  // namespace

// Writes one parameter as SQL literal text in the place of its '?' marker. NULL is written
// unquoted, whatever the type.
void AppendMySQLLiteral(std::string& out, const TParamDesc& param, bool backslashEscapes, std::string_view charset) {
  if (VarIsNull(param.value)) {
    out += "NULL";
    return;
  }
  switch (EffectiveType(param)) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftAutoInc:
    case TFieldType::ftLargeint:
    case TFieldType::ftShortint:
    case TFieldType::ftByte:
    // Every integer type goes through the 64-bit conversion and is written without padding.
    case TFieldType::ftLongWord: AppendDigits(out, VarToInt(param.value), 0); return;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
    case TFieldType::ftFMTBcd:
    case TFieldType::ftExtended:
    case TFieldType::ftSingle: {
      double value = VarToFloat(param.value);
      if (!std::isfinite(value)) throw rtl::EConvertError(std::string("Invalid floating point value"));
      char buf[32];
      // std::to_chars writes the shortest text that reads back to the same double, so 0.1 gives
      // "0.1". NaN and infinities were rejected just above.
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
      out.append(buf, end);
      return;
    }
    case TFieldType::ftBoolean: out += VarToBool(param.value) ? '1' : '0'; return;
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime: {
      const TFieldType type = EffectiveType(param);
      const double value = VarToFloat(param.value);
      // A zero date or datetime is written as the all-zero datetime literal, even for ftDate. A
      // zero time falls through and gives '0:00:00'.
      if (value == 0 && type != TFieldType::ftTime) {
        out += "'0000-00-00 00:00:00'";
        return;
      }
      if (type == TFieldType::ftTime) {
        if (!std::isfinite(value) || std::fabs(value) > 1.0e6) throw rtl::EConvertError(std::string("Invalid time value"));
        // The value is in days and is rounded to milliseconds. Hours are not wrapped at 24: 1.5
        // days gives 129600000 ms and '36:00:00'. Milliseconds are added only when non-zero, so
        // 1250 ms gives '0:00:01.250'.
        std::int64_t ms = std::llround(std::fabs(value) * 86400000.0);
        out += '\'';
        if (value < 0) out += '-';
        AppendDigits(out, ms / 3600000, 0);
        out += ':';
        AppendDigits(out, ms / 60000 % 60, 2);
        out += ':';
        AppendDigits(out, ms / 1000 % 60, 2);
        if (ms % 1000 != 0) {
          out += '.';
          AppendDigits(out, ms % 1000, 3);
        }
        out += '\'';
        return;
      }
      int y, mo, d, h, mi, s, ms;
      // The components are zero-padded to fixed widths, giving 'YYYY-MM-DD' for a date. A datetime
      // adds ' hh:mm:ss', plus '.mmm' when the milliseconds are non-zero.
      DecodeDateTime(value, y, mo, d, h, mi, s, ms);
      out += '\'';
      AppendDigits(out, y, 4);
      out += '-';
      AppendDigits(out, mo, 2);
      out += '-';
      AppendDigits(out, d, 2);
      if (type == TFieldType::ftDateTime) {
        out += ' ';
        AppendDigits(out, h, 2);
        out += ':';
        AppendDigits(out, mi, 2);
        out += ':';
        AppendDigits(out, s, 2);
        if (ms != 0) {
          out += '.';
          AppendDigits(out, ms, 3);
        }
      }
      out += '\'';
      return;
    }
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
    // Binary data is quoted without charset rules, so every byte is escaped on its own.
    case TFieldType::ftBlob: AppendQuoted(out, VarToStr(param.value), backslashEscapes, std::string_view()); return;
    default: {
      // The charset is lower-cased here, so "GBK" and "gbk" both get double-byte handling.
      AppendQuoted(out, VarToStr(param.value), backslashEscapes, rtl::LowerCase(charset));
      return;
    }
  }
}

}  // namespace dataaccess
