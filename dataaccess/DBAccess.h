// The provider-neutral data-access components: the connection component's
// common part (TCustomConnection, TCustomDAConnection), the dataset that runs
// SQL text (TCustomDADataSet) with its SQL list, parameters and macros.
//
// A connection component holds the settings and owns one connection object
// (CRAccess.h) while it has a provider; a dataset holds the SQL text, rewrites
// it (macros, then the provider's formatting, then the command's parameter
// scan) whenever it changes, and executes it through a command of the
// connection object. Uni.h binds both to the provider mechanism.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "dataaccess/CRAccess.h"
#include "rtl/Classes.h"

namespace dataaccess {

using TNotifyEvent = std::function<void(rtl::TObject* sender)>;

class TCustomDAConnection;
class TCustomDADataSet;

// ---- SQL text -------------------------------------------------------------------

// The lines of a dataset's SQL text. Every change (an Add, a Clear of a list
// that is not empty, a new text) is reported to the owner at once.
class TSQLStrings {
 public:
  explicit TSQLStrings(std::function<void()> onChange) : onChange_(std::move(onChange)) {}

  void Add(std::string line);
  void Clear();
  void Delete(std::size_t index);
  void SetText(std::string_view text);
  void Assign(const rtl::TStringList& lines);
  // All lines, each followed by CR LF.
  std::string Text() const { return lines_.Text(); }
  std::size_t Count() const { return lines_.Count(); }
  const std::string& operator[](std::size_t i) const { return lines_[i]; }
  const rtl::TStringList& Lines() const { return lines_; }

 private:
  rtl::TStringList lines_;
  std::function<void()> onChange_;
};

// ---- parameters -------------------------------------------------------------------

class TDAParam {
 public:
  explicit TDAParam(std::string name = {}) : name_(std::move(name)) {}

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  TFieldType DataType() const { return dataType_; }
  void SetDataType(TFieldType type) { dataType_ = type; }
  TParamType ParamType() const { return paramType_; }
  void SetParamType(TParamType type) { paramType_ = type; }

  const TVariant& Value() const { return value_; }
  void SetValue(TVariant value) { value_ = std::move(value); }
  void Clear() { value_ = std::monostate{}; }

  void SetAsString(std::string v) { Set(TFieldType::ftString, std::move(v)); }
  void SetAsInteger(std::int32_t v) { Set(TFieldType::ftInteger, std::int64_t{v}); }
  void SetAsLargeInt(std::int64_t v) { Set(TFieldType::ftLargeint, v); }
  void SetAsFloat(double v) { Set(TFieldType::ftFloat, v); }
  void SetAsBoolean(bool v) { Set(TFieldType::ftBoolean, v); }
  void SetAsDate(TDateTime v) { Set(TFieldType::ftDate, v); }
  void SetAsTime(TDateTime v) { Set(TFieldType::ftTime, v); }
  void SetAsDateTime(TDateTime v) { Set(TFieldType::ftDateTime, v); }

 private:
  void Set(TFieldType type, TVariant value);

  std::string name_;
  TFieldType dataType_ = TFieldType::ftUnknown;
  TParamType paramType_ = TParamType::ptInput;
  TVariant value_;
};

class TDAParams {
 public:
  std::size_t Count() const { return items_.size(); }
  TDAParam& operator[](std::size_t i) { return items_.at(i); }
  const TDAParam& operator[](std::size_t i) const { return items_.at(i); }
  TDAParam& Add(std::string name) { return items_.emplace_back(std::move(name)); }
  void Clear() { items_.clear(); }
  // The first parameter named `name` (any case), or null.
  TDAParam* FindParam(std::string_view name);
  // As FindParam; raises EDatabaseError "Parameter '%s' not found".
  TDAParam& ParamByName(std::string_view name);
  std::vector<TDAParam>& Items() { return items_; }

 private:
  std::vector<TDAParam> items_;
};

// ---- macros -------------------------------------------------------------------------

// A "&name" of the SQL text: replaced by its value while it is active.
struct TMacro {
  std::string Name;
  std::string Value;
  bool Active = true;
};

class TMacros {
 public:
  std::size_t Count() const { return items_.size(); }
  TMacro& operator[](std::size_t i) { return items_.at(i); }
  const TMacro& operator[](std::size_t i) const { return items_.at(i); }
  // The macro named `name` (any case), or null.
  TMacro* FindMacro(std::string_view name);
  const TMacro* FindMacro(std::string_view name) const;
  // As FindMacro; raises EDatabaseError "Macro '%s' not found".
  TMacro& MacroByName(std::string_view name);
  std::vector<TMacro>& Items() { return items_; }

  // Makes the collection the macro references of `text`, in order of first
  // appearance, keeping the value and Active flag of names already there.
  void Scan(std::string_view text);
  // `text` with every "&name" replaced by the value of its active macro, or by
  // nothing; written over `out`.
  void Expand(std::string_view text, std::string& out) const;

 private:
  std::vector<TMacro> items_;
};

// ---- connection component -------------------------------------------------------------

// The run-time's generic connection: Connected, the connect and disconnect
// events, and the datasets that use it.
class TCustomConnection : public rtl::TComponent {
 public:
  explicit TCustomConnection(rtl::TComponent* owner = nullptr) : rtl::TComponent(owner) {}

  virtual bool Connected() const = 0;
  void SetConnected(bool value) { value ? Connect() : Disconnect(); }
  virtual void Connect() = 0;
  virtual void Disconnect() = 0;

  TNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;

  // Form loading: while it lasts, Connected is only remembered; Loaded opens
  // the connection when it was stored true.
  void BeginLoading() { loading_ = true; }
  virtual void Loaded() = 0;

  // The datasets registered as clients, as a copy taken under the lock.
  std::vector<TCustomDADataSet*> Clients() const;

 protected:
  friend class TCustomDADataSet;
  void RegisterClient(TCustomDADataSet* dataset);
  void UnregisterClient(TCustomDADataSet* dataset);
  void Notification(rtl::TComponent* component, rtl::TOperation operation) override;

  bool loading_ = false;
  bool streamedConnected_ = false;

 private:
  mutable std::mutex clientsLock_;
  std::vector<TCustomDADataSet*> clients_;
};

enum class TSortType { stCaseSensitive, stCaseInsensitive, stBinary };

class TDAConnectionOptions {
 public:
  explicit TDAConnectionOptions(TCustomDAConnection* owner) : owner_(owner) {}

  bool AllowImplicitConnect = true;
  bool KeepDesignConnected = true;
  bool LocalFailover = false;
  TSortType DefaultSortType = TSortType::stCaseSensitive;
  bool EnableBCD = false;
  bool EnableFMTBCD = false;
  bool ConvertEOL = false;

  bool DisconnectedMode() const { return disconnectedMode_; }
  // A different value closes an open connection first.
  void SetDisconnectedMode(bool value);

 private:
  TCustomDAConnection* owner_;
  bool disconnectedMode_ = false;
};

struct TPoolingOptions {
  int MaxPoolSize = 100;
  int MinPoolSize = 0;
  int ConnectionLifetime = 0;
  bool Validate = false;
};

// The data-access connection: server, user, password, the login step, the
// error handler every connection object reports through, and the connect and
// disconnect sequences around the provider's open sequence.
class TCustomDAConnection : public TCustomConnection {
 public:
  explicit TCustomDAConnection(rtl::TComponent* owner = nullptr);
  ~TCustomDAConnection() override;

  bool Connected() const override;
  void Connect() override;
  void Disconnect() override;
  void Loaded() override;

  const std::string& Server() const { return server_; }
  const std::string& Username() const { return username_; }
  const std::string& Password() const { return password_; }
  // A value that differs from the stored one closes an open connection first.
  void SetServer(const std::string& value);
  void SetUsername(const std::string& value);
  void SetPassword(const std::string& value);

  bool LoginPrompt = true;
  bool Pooling = false;
  bool Debug = false;
  TPoolingOptions PoolingOptions;
  TDAConnectionOptions& Options() { return options_; }
  const TDAConnectionOptions& Options() const { return options_; }
  rtl::TComponent* ConnectDialog = nullptr;
  rtl::TComponent* IOHandler = nullptr;
  // Called between the slices (100 ms at most) of every wait for the server:
  // the connect, the replies, room to write; the time-outs count over all of
  // them. None: the waits block.
  void SetWhileWaiting(std::function<void()> whileWaiting);

  bool AutoCommit() const { return autoCommit_; }
  void SetAutoCommit(bool value);

  // OnLogin gets the list SERVER=, USERNAME=, PASSWORD= and may change it.
  std::function<void(TCustomDAConnection* sender, rtl::TStringList& loginParams)> OnLogin;
  // OnError sees every server or client error before it is raised; clearing
  // `fail` turns it into a silent abort (rtl::EAbort).
  std::function<void(TCustomDAConnection* sender, EDAError& error, bool& fail)> OnError;
  TNotifyEvent OnConnectionLost;

  // The connection object, or null before the first need.
  TCRConnection* IConnection() const { return iConnection_.get(); }

 protected:
  friend class TDAConnectionOptions;
  friend class TCustomDADataSet;
  // The provider's open sequence: make sure the connection object exists, hand
  // it the settings and connect it.
  virtual void DoConnect() = 0;
  // The connection object's error path, installed on every connection object.
  void DoError(EDAError& error, bool& fail);
  // The error the handlers see (a provider wraps it in its own class).
  virtual std::shared_ptr<EDAError> ErrorForHandlers(const EDAError& error) { return error.Clone(); }
  // Raises `error` as the component's caller sees it.
  virtual void RaiseWrapped(const EDAError& error) { error.Raise(); }
  // Drops the connection object (the datasets let go of their commands first).
  void ReleaseIConnection();
  void AttachIConnection(std::unique_ptr<TCRConnection> connection);

  // The connection object, made on first need (raises the provider's failure).
  virtual TCRConnection* EnsureIConnection() = 0;

  std::unique_ptr<TCRConnection> iConnection_;
  std::function<void()> whileWaiting_;
  int connectCount_ = 0;
  bool disconnecting_ = false;

 private:
  std::string server_;
  std::string username_;
  std::string password_;
  bool autoCommit_ = true;
  TDAConnectionOptions options_;
};

// ---- dataset --------------------------------------------------------------------------

// Runs SQL text through a command of its connection. After Execute it is open
// exactly when the statement returned a result set, whose rows it then holds.
class TCustomDADataSet : public rtl::TComponent {
 public:
  explicit TCustomDADataSet(rtl::TComponent* owner = nullptr);
  ~TCustomDADataSet() override;

  TCustomDAConnection* Connection() const { return connection_; }
  void SetConnection(TCustomDAConnection* connection);

  TSQLStrings& SQL() { return sql_; }
  const TSQLStrings& SQL() const { return sql_; }
  TDAParams& Params() { return params_; }
  TMacros& Macros() { return macros_; }
  TDAParam& ParamByName(std::string_view name) { return params_.ParamByName(name); }
  TMacro& MacroByName(std::string_view name) { return macros_.MacroByName(name); }

  bool ParamCheck() const { return paramCheck_; }
  void SetParamCheck(bool value);
  int FetchRows() const { return fetchRows_; }
  // 1 to 65535, else EDatabaseError "FetchRows must be 1..65535".
  void SetFetchRows(int value);
  bool UniDirectional = false;
  bool ReadOnly = false;
  bool SmartFetch = false;

  // Runs the SQL text once.
  void Execute();
  // Execute in halves, for a batch that writes statements ahead of the replies
  // to earlier ones (TStatementBatch). PrepareAhead does all that Execute does
  // before sending and builds the statement: false when it must go alone (then
  // ExecutePrepared runs it once every earlier reply was read), else true with
  // its size in `bytes`; SendAhead then writes it. FinishAhead reads the reply
  // of the oldest statement written ahead and ends as Execute does; failures
  // of any half are raised as Execute raises them. ForgetAhead drops the
  // statements not answered once the connection is lost.
  bool PrepareAhead(std::size_t& bytes);
  void SendAhead();
  void ExecutePrepared();
  void FinishAhead();
  void ForgetAhead();
  // Drops the rows read and releases a result still held in the session.
  void Close();
  bool Active() const { return active_; }

  std::int64_t RowsAffected() const { return rowsAffected_; }
  std::int64_t LastInsertId() const { return lastInsertId_; }

  // The open result: its columns and rows (read as text; nullopt is NULL), a
  // cursor over them (Next reads on when not all rows were fetched at once).
  const std::vector<TFieldDesc>& Fields() const { return fields_; }
  int FieldIndex(std::string_view name) const;
  bool Eof() const;
  void Next();
  const TRowValues& Row() const;
  std::size_t RecordCount() const { return rows_.size(); }

  // The final SQL text, as handed down to the command.
  std::string FinalSQL();

  TNotifyEvent BeforeExecute;
  std::function<void(TCustomDADataSet* sender, bool result)> AfterExecute;

 protected:
  friend class TCustomConnection;
  friend class TCustomDAConnection;
  void Notification(rtl::TComponent* component, rtl::TOperation operation) override;

  // Told by the connection: it closes (results go), or its connection object
  // goes away (the command goes with it).
  void ConnectionClosing() { Close(); }
  void DropCommand();

  // The command for the current connection object, made when missing (null
  // when the connection has no connection object yet and cannot make one).
  virtual TCRCommand* Command(bool create);
  // The final text of the SQL after macro expansion, the provider's formatting:
  // `text` itself when it stays as it is, else the rewrite, kept in `buffer`.
  virtual std::string_view FormatSQL(std::string_view text, std::string& /*buffer*/) { return text; }
  // Pushes the dataset's provider options to a command: always when `fresh`
  // (a new command), else when they changed.
  virtual void ApplyCommandOptions(TCRCommand&, bool /*fresh*/) {}
  // Raises a server or client error as the caller sees it.
  virtual void RaiseWrapped(const EDAError& error) { error.Raise(); }

  void SQLChanged();
  void HandDown();
  bool commandOptionsChanged_ = true;

 private:
  TCRCommand* PrepareExecute();
  // Runs `run` on the command; a failure closes the result and is raised as
  // the caller sees it, after AfterExecute was told.
  template <typename Run>
  void Guarded(Run&& run);
  // The end of a successful execution: the result opened, AfterExecute told.
  template <typename Run>
  void RunToResult(TCRCommand& command, Run&& run);
  // The final text: a view of the SQL lines or of `buffer`.
  std::string_view BuildFinalSQL(std::string& buffer);
  void OpenResult(TCRCommand& command);
  bool FetchMore();
  void RebuildParams();

  TCustomDAConnection* connection_ = nullptr;
  TSQLStrings sql_;
  TDAParams params_;
  TMacros macros_;
  bool paramCheck_ = true;
  int fetchRows_ = 25;

  std::unique_ptr<TCRCommand> command_;
  TCRConnection* commandOwner_ = nullptr;  // the connection object the command was made for
  bool sqlChanged_ = true;                 // not yet handed down
  // The lines as one text, trailing blanks cut: a view of the only line, or
  // of joined_ for several. Large statements are not copied on their way down.
  std::string_view text_;
  std::string joined_;  // buffers kept for their capacity
  std::string expanded_;
  std::string final_;

  bool active_ = false;
  bool fetchedAll_ = false;
  std::vector<TFieldDesc> fields_;
  std::vector<TRowValues> rows_;
  std::size_t recNo_ = 0;
  std::int64_t rowsAffected_ = 0;
  std::int64_t lastInsertId_ = 0;
};

}  // namespace dataaccess
