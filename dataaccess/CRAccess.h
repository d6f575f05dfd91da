// The provider-neutral objects beneath the data-access components: the base of
// connection objects (TCRConnection), the base of commands (TCRCommand) with
// their parameter descriptions, the numbered properties through which the
// components configure them, the value type those properties and parameters
// carry, and the exception family EDatabaseError <- EDAError.
//
// A component never talks to the server itself: it hands its settings to one
// of these objects as numbered properties (SetProperty) and asks it to connect,
// disconnect or execute. A provider (MySQL here, MyClassesUni.h) derives the
// concrete objects.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rtl/Classes.h"
#include "rtl/SysUtils.h"

namespace dataaccess {

// ---- exceptions -------------------------------------------------------------

// A failure of the data-access layer that is not a server error: a missing
// connection, a wrong setting, an operation not allowed in the current state.
class EDatabaseError : public rtl::Exception {
 public:
  using Exception::Exception;
};

// A server or client error, with its error code and the component on whose
// behalf the failing call ran.
class EDAError : public EDatabaseError {
 public:
  EDAError(int errorCode, std::string message) : EDatabaseError(std::move(message)), errorCode_(errorCode) {}

  int ErrorCode() const noexcept { return errorCode_; }
  rtl::TComponent* Component() const noexcept { return component_; }
  void SetComponent(rtl::TComponent* component) noexcept { component_ = component; }

  // A fatal error means the connection is gone; the connection component closes.
  virtual bool IsFatalError() const { return false; }
  virtual bool IsKeyViolation() const { return false; }
  // A copy of the same dynamic type, for a wrapper to own.
  virtual std::shared_ptr<EDAError> Clone() const { return std::make_shared<EDAError>(*this); }
  // Throws this error as its own dynamic type.
  [[noreturn]] virtual void Raise() const { throw *this; }

 private:
  int errorCode_;
  rtl::TComponent* component_ = nullptr;
};

// ---- values -----------------------------------------------------------------

// A property or parameter value: unassigned (null), Boolean, integer, float
// (also dates and times, as days since 30 December 1899) or 8-bit text.
using TVariant = std::variant<std::monostate, bool, std::int64_t, double, std::string>;

inline bool VarIsNull(const TVariant& v) { return std::holds_alternative<std::monostate>(v); }
// Conversions of the value kinds into each other; text that is no number raises
// EConvertError, and null converts to false, 0 and "".
bool VarToBool(const TVariant& v);
std::int64_t VarToInt(const TVariant& v);
double VarToFloat(const TVariant& v);
std::string VarToStr(const TVariant& v);

// Date and time values of the host run time: days since 1899-12-30, the time
// of day as the fraction.
using TDateTime = double;
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second,
                    int& millisecond);

enum class TFieldType {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftFMTBcd,
  ftWideMemo,
  ftShortint,
  ftByte,
  ftLongWord,
  ftExtended,
  ftSingle,
};

enum class TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

// ---- property numbers -----------------------------------------------------------

enum : int {
  prUsername = 1,
  prPassword = 2,
  prServer = 4,
  prConnectionTimeout = 5,
  prAutoCommit = 6,
  prFetchAll = 22,
  prDisconnectedMode = 31,
  prIsolationLevel = 35,
  prDatabase = 38,
  prPort = 39,
  prEnableBCD = 41,
  prEnableFMTBCD = 42,
  prDefaultSortType = 48,
  prLastInsertId = 49,
  prFieldsAsString = 50,
  prHttpUrl = 57,
  prHttpUsername = 58,
  prHttpPassword = 59,
  prProxyHostname = 60,
  prProxyPort = 61,
  prProxyUsername = 62,
  prProxyPassword = 63,
  prIPVersion = 64,
  prCheckRowVersion = 101,
};

class TCRCommand;

// ---- connection object ------------------------------------------------------------

class TCRConnection {
 public:
  // The component's error handler: sees the error before it is raised and may
  // clear `fail` to turn it into a silent abort.
  using TErrorHandler = std::function<void(EDAError& error, bool& fail)>;

  TCRConnection() = default;
  TCRConnection(const TCRConnection&) = delete;
  TCRConnection& operator=(const TCRConnection&) = delete;
  virtual ~TCRConnection() = default;

  // Stores one numbered property (and applies it at once where it has an
  // immediate effect). An unknown number raises ArgumentException.
  virtual void SetProperty(int prop, const TVariant& value);
  virtual TVariant GetProperty(int prop) const;

  void SetUsername(std::string value) { username_ = std::move(value); }
  void SetPassword(std::string value) { password_ = std::move(value); }
  void SetServer(std::string value) { server_ = std::move(value); }
  const std::string& Username() const { return username_; }
  const std::string& Password() const { return password_; }
  const std::string& Server() const { return server_; }

  virtual void Connect() = 0;
  virtual void Disconnect() = 0;
  bool Connected() const { return connected_; }
  // False once a fatal error was seen on the session.
  void SetIsValid(bool value) { isValid_ = value; }
  // Whether the database can be switched on an open session.
  virtual bool CanChangeDatabase() const { return false; }

  // The component that owns this object's callbacks, and its error handler.
  void SetOwner(rtl::TComponent* component, TErrorHandler handler) {
    owner_ = component;
    errorHandler_ = std::move(handler);
  }
  rtl::TComponent* Owner() const { return owner_; }
  void SetIOHandler(rtl::TComponent* handler) { ioHandler_ = handler; }
  // Called between the slices of every wait for the server.
  virtual void SetWhileWaiting(std::function<void()> whileWaiting) { whileWaiting_ = std::move(whileWaiting); }

  // A new command of this provider, bound to this object.
  virtual std::unique_ptr<TCRCommand> CreateCommand(rtl::TComponent* component) = 0;

  // Offers `error` to the component's error handler (once at a time), then
  // raises it, or EAbort when the handler cleared the fail flag.
  [[noreturn]] void ProcessError(EDAError& error);

 protected:
  std::string username_;
  std::string password_;
  std::string server_;
  bool connected_ = false;
  bool ownsHandle_ = false;
  bool isValid_ = false;
  std::uint32_t connectionTime_ = 0;
  bool autoCommit_ = true;
  bool disconnectedMode_ = false;
  int isolationLevel_ = 0;
  bool enableBCD_ = false;
  bool enableFMTBCD_ = false;
  int defaultSortType_ = 0;
  std::string httpUrl_, httpUsername_, httpPassword_;
  std::string proxyHostname_, proxyUsername_, proxyPassword_;
  int proxyPort_ = 0;
  rtl::TComponent* ioHandler_ = nullptr;
  std::function<void()> whileWaiting_;

 private:
  rtl::TComponent* owner_ = nullptr;
  TErrorHandler errorHandler_;
  bool inErrorHandling_ = false;
};

// ---- command --------------------------------------------------------------------

// What the parameter scan learned about one parameter, and the value the
// dataset copies in before execution.
struct TParamDesc {
  std::string name;
  TFieldType dataType = TFieldType::ftUnknown;
  TParamType paramType = TParamType::ptInput;
  TVariant value;
};

// One "?" the parameter scan wrote into the final text: [start, end) in it.
struct TPlaceholder {
  std::size_t start;
  std::size_t end;
};

// One column of a result set, and one row of it read as text (nullopt: NULL).
struct TFieldDesc {
  std::string name;
  TFieldType dataType = TFieldType::ftString;
  int length = 0;
};
using TRowValues = std::vector<std::optional<std::string>>;

enum class TCursorState { csInactive = 0, csExecuting = 6, csResultPending = 7 };
enum class TCommandKind { ckUnknown, ckStatement, ckCursor };
enum class TStatementKind { skUnknown, skSelect, skInsert, skUpdate, skDelete };

class TCRCommand {
 public:
  TCRCommand(TCRConnection* connection, rtl::TComponent* component)
      : connection_(connection), component_(component) {}
  TCRCommand(const TCRCommand&) = delete;
  TCRCommand& operator=(const TCRCommand&) = delete;
  virtual ~TCRCommand() = default;

  TCRConnection* Connection() const { return connection_; }
  rtl::TComponent* Component() const { return component_; }

  // Takes the final SQL text and scans it for parameters. SetSharedSQL keeps
  // no copy of a text without parameters: the caller keeps that text alive and
  // unchanged until the next SetSQL or SetSharedSQL (a large statement is then
  // held once).
  virtual void SetSQL(std::string_view text) = 0;
  virtual void SetSharedSQL(std::string_view text) = 0;
  std::string_view SQL() const { return sql_; }

  // With ParamCheck every parameter the scan finds gets a description; without
  // it the placeholders bind to the descriptions already there.
  bool ParamCheck = true;
  std::vector<TParamDesc>& Params() { return params_; }
  const std::vector<TParamDesc>& Params() const { return params_; }
  // SELECT, INSERT, UPDATE or DELETE, from the first word of the text.
  TStatementKind StatementKind() const;

  virtual void SetProperty(int prop, const TVariant& value);
  virtual TVariant GetProperty(int prop) const;

  // Sends the statement and reads its first reply. The rows of statements before
  // the first result set are summed; a result set stays pending for the caller.
  virtual void Execute() = 0;
  // Execute in halves, for a batch that writes statements ahead of the replies
  // to earlier ones. PrepareAhead builds the statement to send: false when it
  // must go alone through Execute (this provider cannot write ahead, or the
  // statement may ask for a local file), else true with its size in `bytes`.
  // SendAhead writes the prepared statement without reading a reply;
  // FinishAhead reads the reply of the oldest one written ahead and ends as
  // Execute does. ForgetAhead drops those not answered once the connection is
  // lost.
  virtual bool PrepareAhead(std::size_t& /*bytes*/) { return false; }
  virtual void SendAhead() { throw rtl::EInvalidOperation(std::string("This command cannot write ahead")); }
  virtual void FinishAhead() { throw rtl::EInvalidOperation(std::string("This command cannot write ahead")); }
  virtual void ForgetAhead() {}
  // Whether a result set is waiting to be read; its columns, its next row
  // (false at its end), and its release.
  virtual bool HasResult() const = 0;
  virtual void DescribeFields(std::vector<TFieldDesc>& fields) = 0;
  virtual bool FetchRow(TRowValues& row) = 0;
  virtual void CloseResult() = 0;

  std::int64_t RowsAffected() const { return rowsAffected_; }
  // The AUTO_INCREMENT value of the last statement without a result set.
  std::int64_t LastInsertId() const { return insertId_; }
  void SetCommandKind(TCommandKind kind) { commandKind_ = kind; }
  void ResetState() {
    commandKind_ = TCommandKind::ckUnknown;
    cursorState_ = TCursorState::csInactive;
  }

 protected:
  TCRConnection* connection_;
  rtl::TComponent* component_;
  // Keeps the text: a copy in ownedSql_, or the caller's own when shared.
  void KeepSQL(std::string_view text, bool shared) {
    if (shared) {
      ownedSql_.clear();
      sql_ = text;
      return;
    }
    ownedSql_.assign(text);
    sql_ = ownedSql_;
  }
  void TakeSQL(std::string& text) {
    ownedSql_.swap(text);
    sql_ = ownedSql_;
  }

  std::string ownedSql_;
  std::string_view sql_;
  std::vector<TParamDesc> params_;
  std::vector<TPlaceholder> placeholders_;
  std::int64_t rowsAffected_ = 0;
  std::int64_t insertId_ = 0;
  TCursorState cursorState_ = TCursorState::csInactive;
  TCommandKind commandKind_ = TCommandKind::ckUnknown;
};

}  // namespace dataaccess
