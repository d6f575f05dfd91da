// The provider-neutral data-access components. See DBAccess.h.
#include "dataaccess/DBAccess.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "dataaccess/MyParserUni.h"
#include "rtl/SysUtils.h"

namespace dataaccess {

// ---- SQL text -------------------------------------------------------------------

void TSQLStrings::Add(std::string line) {
  // Every change calls onChange_, which for a dataset is its SQLChanged, so each Add closes the
  // dataset and re-reads the whole text.
  lines_.Add(std::move(line));
  onChange_();
}

void TSQLStrings::Clear() {
  // Clearing a list that is already empty reports nothing, so the owner is not closed or rescanned
  // for nothing.
  if (lines_.Empty()) return;
  lines_.Clear();
  onChange_();
}

void TSQLStrings::Delete(std::size_t index) {
  lines_.Delete(index);
  onChange_();
}

void TSQLStrings::SetText(std::string_view text) {
  lines_.SetText(text);
  onChange_();
}

void TSQLStrings::Assign(const rtl::TStringList& lines) {
  lines_.Assign(lines);
  onChange_();
}

// ---- parameters -------------------------------------------------------------------

void TDAParam::Set(TFieldType type, TVariant value) {
  // The typed setters all come here, so the stored data type always matches the kind of value they
  // store.
  dataType_ = type;
  value_ = std::move(value);
}

TDAParam* TDAParams::FindParam(std::string_view name) {
  // Linear and case-insensitive; with duplicate names the first one wins.
  for (auto& p : items_)
    if (rtl::SameText(p.Name(), name)) return &p;
  return nullptr;
}

TDAParam& TDAParams::ParamByName(std::string_view name) {
  if (TDAParam* p = FindParam(name)) return *p;
  throw EDatabaseError("Parameter '%s' not found", name);
}

// ---- macros -------------------------------------------------------------------------

TMacro* TMacros::FindMacro(std::string_view name) {
  for (auto& m : items_)
    if (rtl::SameText(m.Name, name)) return &m;
  return nullptr;
}

const TMacro* TMacros::FindMacro(std::string_view name) const {
  for (const auto& m : items_)
    if (rtl::SameText(m.Name, name)) return &m;
  return nullptr;
}

TMacro& TMacros::MacroByName(std::string_view name) {
  if (TMacro* m = FindMacro(name)) return *m;
  throw EDatabaseError("Macro '%s' not found", name);
}

namespace {

// Macros by upper-case name, the first of each name, so that a text with many
// references costs one lookup each.
std::unordered_map<std::string, const TMacro*> IndexByName(const std::vector<TMacro>& items) {
  // emplace keeps the first entry of each name, matching FindMacro. The pointers refer into
  // `items` and stay valid only while that vector is not changed.
  std::unordered_map<std::string, const TMacro*> index;
  for (const auto& m : items) index.emplace(rtl::UpperCase(m.Name), &m);
  return index;
}

}  // namespace

void TMacros::Scan(std::string_view text) {
  std::vector<TMacro> found;
  // `old` points into items_, which stays untouched until the swap at the end, so the values
  // carried over are read from live entries.
  const auto old = IndexByName(items_);
  std::unordered_set<std::string> seen;
  TMyParser parser(text);
  parser.OmitBlank = false;
  parser.OmitComment = false;
  std::string_view token;
  int code;
  while ((code = parser.GetNext(token)) != lcEnd) {
    // A reference is "&" immediately followed by a name. Blanks are not omitted, so "& x" is no
    // reference. An "&" inside a string literal or quoted identifier is part of that token and
    // never seen here.
    if (code != lcSymbol || token != "&") continue;
    code = parser.GetNext(token);
    // Keywords count as names, so "&ORDER" or "&where" are macros too.
    if (code != lcIdent && !IsKeywordCode(code)) continue;
    std::string key = rtl::UpperCase(token);
    auto it = old.find(key);
    // The key is looked up in `old` before it is moved into `seen`. Only the first reference of a
    // name adds an entry: "&t ... &T" gives one macro, spelled as first found.
    if (!seen.insert(std::move(key)).second) continue;
    // A name already there keeps its value and Active flag; a new one starts with an empty value,
    // active.
    found.push_back(it != old.end() ? *it->second : TMacro{std::string(token), std::string(), true});
  }
  // Macros no longer referenced in the text are dropped by the swap.
  items_.swap(found);
}

void TMacros::Expand(std::string_view text, std::string& out) const {
  out.clear();
  out.reserve(text.size());
  TMyParser parser(text);
  parser.OmitBlank = false;
  parser.OmitComment = false;
  const auto index = IndexByName(items_);
  // `copied` is the offset up to which the text has been written to `out`. Only references move
  // it, so all other text, including an "&" with no name after it, is copied later in one piece.
  std::size_t copied = 0;
  std::string_view token;
  int code;
  while ((code = parser.GetNext(token)) != lcEnd) {
    if (code != lcSymbol || token != "&") continue;
    // Offset of the "&", taken before the next GetNext moves the token start.
    const std::size_t amp = parser.TokenStart();
    code = parser.GetNext(token);
    if (code != lcIdent && !IsKeywordCode(code)) continue;
    // For "WHERE &c ORDER" with c = "id=1" active, this copies "WHERE ", appends "id=1" and moves
    // `copied` past "c". The remaining " ORDER" is appended after the loop.
    out.append(text, copied, amp - copied);
    auto it = index.find(rtl::UpperCase(token));
    const TMacro* m = it != index.end() ? it->second : nullptr;
    // An unknown or inactive name is removed together with its "&".
    if (m != nullptr && m->Active) out += m->Value;
    copied = parser.CurrentPos();
  }
  out.append(text, copied, std::string_view::npos);
}

// ---- connection component -------------------------------------------------------------

std::vector<TCustomDADataSet*> TCustomConnection::Clients() const {
  // Returns a copy, so callers such as Disconnect can call into each dataset without holding the
  // lock, while datasets register or unregister.
  std::lock_guard<std::mutex> guard(clientsLock_);
  return clients_;
}

void TCustomConnection::RegisterClient(TCustomDADataSet* dataset) {
  std::lock_guard<std::mutex> guard(clientsLock_);
  // A dataset is listed once however often it gets a new command.
  if (std::find(clients_.begin(), clients_.end(), dataset) == clients_.end()) clients_.push_back(dataset);
}

void TCustomConnection::UnregisterClient(TCustomDADataSet* dataset) {
  std::lock_guard<std::mutex> guard(clientsLock_);
  auto it = std::find(clients_.begin(), clients_.end(), dataset);
  if (it != clients_.end()) clients_.erase(it);
}

void TCustomConnection::Notification(rtl::TComponent* component, rtl::TOperation operation) {
  if (operation == rtl::TOperation::opRemove) {
    std::lock_guard<std::mutex> guard(clientsLock_);
    // A component being removed is dropped from the client list when listed, so the list keeps no
    // pointer to it.
    auto it = std::find(clients_.begin(), clients_.end(), component);
    if (it != clients_.end()) clients_.erase(it);
  }
  rtl::TComponent::Notification(component, operation);
}

void TDAConnectionOptions::SetDisconnectedMode(bool value) {
  // An equal value changes nothing. A different one closes the connection before the flag changes,
  // and is passed on to a connection object that already exists.
  if (value == disconnectedMode_) return;
  owner_->Disconnect();
  disconnectedMode_ = value;
  if (owner_->IConnection() != nullptr) owner_->IConnection()->SetProperty(prDisconnectedMode, value);
}

TCustomDAConnection::TCustomDAConnection(rtl::TComponent* owner) : TCustomConnection(owner), options_(this) {}

TCustomDAConnection::~TCustomDAConnection() {
  // BeginDestroy comes first, so Disconnect, seeing Destroying(), lets a fatal error of the
  // connection object pass. The catch takes any other exception.
  BeginDestroy();
  try {
    Disconnect();
  } catch (...) {
    // A destructor cannot report; the session is gone either way.
  }
  // Runs even when Disconnect failed. The datasets drop their commands before the connection
  // object that made them is freed.
  ReleaseIConnection();
}

bool TCustomDAConnection::Connected() const { return iConnection_ != nullptr && iConnection_->Connected(); }

void TCustomDAConnection::SetServer(const std::string& value) {
  // An unchanged value leaves the connection open. A changed one disconnects first, so the new
  // value applies from the next Connect; the user name and password setters work the same way.
  if (value == server_) return;
  Disconnect();
  server_ = value;
}

void TCustomDAConnection::SetUsername(const std::string& value) {
  if (value == username_) return;
  Disconnect();
  username_ = value;
}

void TCustomDAConnection::SetPassword(const std::string& value) {
  if (value == password_) return;
  Disconnect();
  password_ = value;
}

void TCustomDAConnection::SetAutoCommit(bool value) {
  // Unlike the server, user and password, this does not disconnect. It is pushed to a live
  // connection object at once, and otherwise only stored.
  autoCommit_ = value;
  if (iConnection_ != nullptr) iConnection_->SetProperty(prAutoCommit, value);
}

void TCustomDAConnection::Loaded() {
  // Loading ends here; the connection opens only when it was stored as connected and
  // KeepDesignConnected is set.
  loading_ = false;
  if (streamedConnected_ && options_.KeepDesignConnected) Connect();
}

void TCustomDAConnection::Connect() {
  // While loading, Connect only records that Connected was stored true, and Loaded acts on it.
  if (loading_) {
    streamedConnected_ = true;
    return;
  }
  // Already connected: returns without calling any event or the login step.
  if (Connected()) return;
  if (Pooling) throw EDatabaseError(std::string("Connection pooling is not available in this program"));
  if (options_.DisconnectedMode())
    throw EDatabaseError(std::string("Disconnected mode is not available in this program"));
  if (options_.LocalFailover) throw EDatabaseError(std::string("Local failover is not available in this program"));

  // The login list is handed to OnLogin and read back. The setters called here find nothing to
  // disconnect, since Connected() was false just above.
  if (LoginPrompt && OnLogin) {
    rtl::TStringList params;
    params.Add("SERVER=" + server_);
    params.Add("USERNAME=" + username_);
    params.Add("PASSWORD=" + password_);
    OnLogin(this, params);
    SetServer(params.Value("SERVER"));
    SetUsername(params.Value("USERNAME"));
    SetPassword(params.Value("PASSWORD"));
  }

  if (BeforeConnect) BeforeConnect(this);
  // If DoConnect raises, connectCount_ is not counted up and AfterConnect is not called.
  DoConnect();
  ++connectCount_;
  if (AfterConnect) AfterConnect(this);
}

void TCustomDAConnection::Disconnect() {
  if (loading_) {
    streamedConnected_ = false;
    return;
  }
  if (!Connected()) return;
  // TGuard sets disconnecting_ for the whole sequence and restores the earlier value on every
  // exit, exceptions included. DoError, reached from a failure inside, therefore starts no second
  // Disconnect.
  struct TGuard {
    bool& flag;
    bool old;
    explicit TGuard(bool& f) : flag(f), old(f) { flag = true; }
    ~TGuard() { flag = old; }
  } guard(disconnecting_);

  connectCount_ = 0;
  if (BeforeDisconnect) BeforeDisconnect(this);
  // Datasets close their results before the session closes. The copy from Clients() lets a dataset
  // unregister while the loop runs.
  for (TCustomDADataSet* client : Clients()) client->ConnectionClosing();
  try {
    iConnection_->Disconnect();
  } catch (const EDAError& e) {
    // Only a fatal error while the component is being destroyed is ignored. Any other is raised,
    // and AfterDisconnect is then not called.
    if (!(Destroying() && e.IsFatalError())) RaiseWrapped(e);
  }
  if (AfterDisconnect) AfterDisconnect(this);
}

void TCustomDAConnection::DoError(EDAError& error, bool& fail) {
  // Handlers get the provider's wrapped copy. Whether the error is fatal is read before OnError
  // runs.
  std::shared_ptr<EDAError> shown = ErrorForHandlers(error);
  const bool fatal = shown->IsFatalError();
  if (OnError) OnError(this, *shown, fail);
  if (fatal) {
    // A fatal error marks the connection object invalid, then closes the component unless a
    // Disconnect is already under way. A failure of that Disconnect is dropped, because the error
    // being handled already reports the loss.
    if (iConnection_ != nullptr) iConnection_->SetIsValid(false);
    if (!disconnecting_) {
      try {
        Disconnect();
      } catch (...) {
        // The connection is gone already; the error being reported says so.
      }
    }
  }
}

void TCustomDAConnection::SetWhileWaiting(std::function<void()> whileWaiting) {
  // Stored, so AttachIConnection hands it to connection objects made later; a current one gets it
  // at once.
  whileWaiting_ = std::move(whileWaiting);
  if (iConnection_ != nullptr) iConnection_->SetWhileWaiting(whileWaiting_);
}

void TCustomDAConnection::AttachIConnection(std::unique_ptr<TCRConnection> connection) {
  // Settings kept on the component are pushed to each new connection object, and the callback
  // routes every error of the object through DoError.
  iConnection_ = std::move(connection);
  iConnection_->SetIOHandler(IOHandler);
  iConnection_->SetWhileWaiting(whileWaiting_);
  iConnection_->SetOwner(this, [this](EDAError& error, bool& fail) { DoError(error, fail); });
}

void TCustomDAConnection::ReleaseIConnection() {
  // Commands are made by the connection object, so each client drops its command before the object
  // is reset.
  for (TCustomDADataSet* client : Clients()) client->DropCommand();
  iConnection_.reset();
}

// ---- dataset --------------------------------------------------------------------------

TCustomDADataSet::TCustomDADataSet(rtl::TComponent* owner)
    : rtl::TComponent(owner), sql_([this] { SQLChanged(); }) {}

TCustomDADataSet::~TCustomDADataSet() {
  // SetConnection(nullptr) drops the command and unregisters from the connection, so the
  // connection keeps no pointer to this dataset.
  BeginDestroy();
  SetConnection(nullptr);
}

void TCustomDADataSet::Notification(rtl::TComponent* component, rtl::TOperation operation) {
  // The connection is being freed: the command made by its connection object goes, and the
  // connection is forgotten without calling Disconnect.
  if (operation == rtl::TOperation::opRemove && component == connection_) {
    DropCommand();
    connection_->UnregisterClient(this);
    connection_ = nullptr;
  }
  rtl::TComponent::Notification(component, operation);
}

void TCustomDADataSet::SetConnection(TCustomDAConnection* connection) {
  if (connection == connection_) return;
  // The command belongs to the old connection's object, so it goes first. The dataset registers
  // with the new connection only when Command(true) makes a command, and sqlChanged_ makes the
  // next execution hand the text down again.
  DropCommand();
  if (connection_ != nullptr) {
    connection_->UnregisterClient(this);
    RemoveFreeNotification(connection_);
  }
  connection_ = connection;
  if (connection_ != nullptr) FreeNotification(connection_);
  sqlChanged_ = true;
}

void TCustomDADataSet::SetParamCheck(bool value) {
  if (value == paramCheck_) return;
  paramCheck_ = value;
  sqlChanged_ = true;
}

void TCustomDADataSet::SetFetchRows(int value) {
  // 0 or 70000, for example, raises the error and keeps the old value.
  if (value < 1 || value > 65535) throw EDatabaseError(std::string("FetchRows must be 1..65535"));
  fetchRows_ = value;
}

void TCustomDADataSet::DropCommand() {
  // Close first releases a result held by the command. sqlChanged_ then makes the next command
  // receive the text.
  Close();
  command_.reset();
  commandOwner_ = nullptr;
  sqlChanged_ = true;
}

TCRCommand* TCustomDADataSet::Command(bool create) {
  // The cached command is reused only while it was made for the connection's current connection
  // object. Once that object was replaced, or the connection removed, the stale command is
  // dropped.
  TCRConnection* owner = connection_ != nullptr ? connection_->IConnection() : nullptr;
  if (command_ != nullptr && owner != nullptr && owner == commandOwner_) return command_.get();
  if (command_ != nullptr) DropCommand();
  // With `create` false, no command is made and null is returned.
  if (!create || connection_ == nullptr) return nullptr;
  // This may raise the provider's failure. A new command counts its options and SQL as not yet
  // applied, and the dataset becomes a client of the connection.
  owner = connection_->EnsureIConnection();
  command_ = owner->CreateCommand(this);
  commandOwner_ = owner;
  commandOptionsChanged_ = true;
  sqlChanged_ = true;
  connection_->RegisterClient(this);
  return command_.get();
}

// The SQL text changed: close, rescan the macros, hand the final text down and
// rebuild the parameters. Lexer and escape errors surface here, before anything
// is sent.
void TCustomDADataSet::SQLChanged() {
  // Closes any open result first, then resets the command's state, since a prepared statement of
  // the old text no longer applies.
  Close();
  if (command_ != nullptr) command_->ResetState();

  const auto& lines = sql_.Lines();
  // A single line is used in place, as a view into the list. The view stays valid because any
  // change to the list calls SQLChanged again.
  if (lines.Count() == 1) {
    text_ = lines[0];
  } else {
    std::size_t size = 0;
    // Each line gets CR LF, the last one included. "SELECT 1" and "FROM t" give "SELECT 1\r\nFROM
    // t\r\n", which the trim below cuts to "SELECT 1\r\nFROM t". No lines give an empty text.
    for (const auto& line : lines) size += line.size() + 2;
    joined_.clear();
    joined_.reserve(size);
    for (const auto& line : lines) {
      joined_ += line;
      joined_ += "\r\n";
    }
    text_ = joined_;
  }
  while (!text_.empty() && static_cast<unsigned char>(text_.back()) <= 32) text_.remove_suffix(1);

  // The scan runs only when the text holds an "&". Otherwise all macros are removed, their values
  // included.
  if (text_.find('&') != std::string_view::npos)
    macros_.Scan(text_);
  else
    macros_.Items().clear();
  sqlChanged_ = true;
  // Without a connection, the text is handed down later, when PrepareExecute sees sqlChanged_.
  if (connection_ != nullptr) HandDown();
}

std::string_view TCustomDADataSet::BuildFinalSQL(std::string& buffer) {
  // With no macros the text is formatted as it stands. Otherwise the expansion is written to
  // expanded_ and formatted from there.
  if (macros_.Count() == 0) return FormatSQL(text_, buffer);
  macros_.Expand(text_, expanded_);
  return FormatSQL(expanded_, buffer);
}

std::string TCustomDADataSet::FinalSQL() {
  // A local buffer: the view is copied out before the buffer goes away.
  std::string buffer;
  return std::string(BuildFinalSQL(buffer));
}

void TCustomDADataSet::HandDown() {
  // Makes the command when needed. Callers reach here only with a connection set.
  TCRCommand* command = Command(true);
  // The final text is a view of text_, expanded_ or final_. The pointer comparison below tells
  // whether it is the dataset's own text, neither expanded nor formatted.
  const std::string_view text = BuildFinalSQL(final_);
  command->ParamCheck = paramCheck_;
  // The dataset's own text stays as it is until the SQL changes, and a change
  // hands it down again: the command needs no copy of it.
  if (macros_.Count() == 0 && text.data() == text_.data())
    command->SetSharedSQL(text);
  else
    command->SetSQL(text);
  sqlChanged_ = false;
  // Parameters are rebuilt only with ParamCheck on; without it, the list is left as the caller set
  // it.
  if (paramCheck_) RebuildParams();
}

// One parameter per description, in order; a value set before under the same
// name is carried over. When the names are those already there (the same text
// handed down again), the parameters stay as they are.
void TCustomDADataSet::RebuildParams() {
  // Say the parameters are id and name, and the new text uses id and code. Then id keeps its type
  // and value, and code starts empty.
  const auto& descs = command_->Params();
  if (descs.size() == params_.Count()) {
    bool same = true;
    for (std::size_t i = 0; i < descs.size() && same; ++i) same = descs[i].name == params_[i].Name();
    if (same) return;
  }
  // The old list is moved aside, so its entries can be looked up by name while the new list is
  // built.
  TDAParams old;
  old.Items().swap(params_.Items());
  for (const auto& d : descs) {
    TDAParam& p = params_.Add(d.name);
    if (const TDAParam* before = old.FindParam(d.name)) {
      p.SetDataType(before->DataType());
      p.SetParamType(before->ParamType());
      p.SetValue(before->Value());
    }
  }
}

TCRCommand* TCustomDADataSet::PrepareExecute() {
  // SmartFetch is refused before anything else is checked.
  if (SmartFetch) throw EDatabaseError("%s cannot be called in the SmartFetch mode", "Execute");
  if (connection_ == nullptr) throw EDatabaseError(std::string("Connection is not defined"));
  if (!connection_->Connected()) {
    // Without AllowImplicitConnect, a closed connection is an error. With it, the connection is
    // opened here.
    if (!connection_->Options().AllowImplicitConnect) throw rtl::Exception(std::string("Connection is not connected"));
    connection_->Connect();
  }
  TCRCommand* command = Command(true);
  // Options are pushed with commandOptionsChanged_ as `fresh`. Command sets it for a new command,
  // and it is cleared once pushed.
  ApplyCommandOptions(*command, commandOptionsChanged_);
  commandOptionsChanged_ = false;
  // A previous result is closed before BeforeExecute runs.
  if (active_) Close();
  if (BeforeExecute) BeforeExecute(this);
  // Macro values may have changed since the text was handed down.
  if (sqlChanged_ || macros_.Count() != 0) HandDown();

  auto& descs = command->Params();
  // The descriptions are resized to the dataset's parameter count and overwritten by position.
  // Values the caller set therefore reach the command even with ParamCheck off.
  if (descs.size() != params_.Count()) descs.resize(params_.Count());
  for (std::size_t i = 0; i < params_.Count(); ++i) {
    const TDAParam& p = params_[i];
    descs[i].name = p.Name();
    descs[i].dataType = p.DataType();
    descs[i].paramType = p.ParamType();
    descs[i].value = p.Value();
  }
  return command;
}

template <typename Run>
void TCustomDADataSet::Guarded(Run&& run) {
  // On any failure, the dataset and the command's result are closed and AfterExecute hears false.
  // A server or client error is raised through RaiseWrapped; anything else is rethrown as it is.
  try {
    run();
  } catch (const EDAError& e) {
    Close();
    if (command_ != nullptr) command_->CloseResult();
    if (AfterExecute) AfterExecute(this, false);
    RaiseWrapped(e);
  } catch (...) {
    Close();
    if (command_ != nullptr) command_->CloseResult();
    if (AfterExecute) AfterExecute(this, false);
    throw;
  }
}

template <typename Run>
void TCustomDADataSet::RunToResult(TCRCommand& command, Run&& run) {
  Guarded([&] {
    run();
    // A result set makes the command a cursor and opens the dataset on its first rows; otherwise
    // it is a plain statement.
    if (command.HasResult()) {
      command.SetCommandKind(TCommandKind::ckCursor);
      OpenResult(command);
    } else {
      command.SetCommandKind(TCommandKind::ckStatement);
    }
  });
  // Read after the guarded part, so a failure leaves the counts unchanged. LastInsertId is taken
  // only when no result set was opened. AfterExecute(true) runs outside the guard, so an exception
  // it throws is not reported as a failed execution.
  rowsAffected_ = command.RowsAffected();
  if (!active_) lastInsertId_ = command.LastInsertId();
  if (AfterExecute) AfterExecute(this, true);
}

void TCustomDADataSet::Execute() {
  // PrepareExecute's own errors are raised directly, outside Guarded, so AfterExecute does not
  // hear of them.
  TCRCommand* command = PrepareExecute();
  RunToResult(*command, [&] { command->Execute(); });
}

bool TCustomDADataSet::PrepareAhead(std::size_t& bytes) {
  TCRCommand* command = PrepareExecute();
  bool ahead = false;
  Guarded([&] { ahead = command->PrepareAhead(bytes); });
  return ahead;
}

void TCustomDADataSet::SendAhead() {
  // Command(false) makes no command, so SendAhead relies on the one PrepareAhead made. Without
  // one, the call is reported as not connected.
  TCRCommand* command = Command(false);
  if (command == nullptr) throw EDatabaseError(std::string("Connection is not connected"));
  Guarded([&] { command->SendAhead(); });
}

void TCustomDADataSet::ExecutePrepared() {
  TCRCommand* command = Command(false);
  if (command == nullptr) throw EDatabaseError(std::string("Connection is not connected"));
  RunToResult(*command, [&] { command->Execute(); });
}

void TCustomDADataSet::FinishAhead() {
  TCRCommand* command = Command(false);
  if (command == nullptr) throw EDatabaseError(std::string("Connection is not connected"));
  RunToResult(*command, [&] { command->FinishAhead(); });
}

void TCustomDADataSet::ForgetAhead() {
  // Without a command there is nothing to forget.
  if (command_ != nullptr) command_->ForgetAhead();
}

void TCustomDADataSet::OpenResult(TCRCommand& command) {
  // The column list is replaced and the cursor reset before the first batch of rows is read.
  command.DescribeFields(fields_);
  rows_.clear();
  recNo_ = 0;
  fetchedAll_ = false;
  active_ = true;
  FetchMore();
}

// Reads the next rows of the open result: all of them when the command fetches
// all, else up to FetchRows.
bool TCustomDADataSet::FetchMore() {
  // Reads nothing when all rows were already read or the command is gone.
  if (fetchedAll_ || command_ == nullptr) return false;
  // The fetch-all property is read from the command at every call.
  const bool all = VarToBool(command_->GetProperty(prFetchAll));
  std::size_t before = rows_.size();
  TRowValues row;
  // With fetch-all, the loop ends only at the last row; otherwise it ends after fetchRows_ rows,
  // 25 by default.
  for (int n = 0; all || n < fetchRows_; ++n) {
    if (!command_->FetchRow(row)) {
      fetchedAll_ = true;
      break;
    }
    rows_.push_back(std::move(row));
  }
  // True only when this call added rows.
  return rows_.size() > before;
}

void TCustomDADataSet::Close() {
  // An inactive dataset does nothing, so CloseResult is not called then.
  if (!active_) return;
  active_ = false;
  fields_.clear();
  rows_.clear();
  recNo_ = 0;
  if (command_ != nullptr) command_->CloseResult();
}

// Case-insensitive; -1 when no column has that name.
int TCustomDADataSet::FieldIndex(std::string_view name) const {
  for (std::size_t i = 0; i < fields_.size(); ++i)
    if (rtl::SameText(fields_[i].name, name)) return static_cast<int>(i);
  return -1;
}

// Eof counts only the rows read so far; Next reads more when it reaches their end.
bool TCustomDADataSet::Eof() const { return !active_ || recNo_ >= rows_.size(); }

void TCustomDADataSet::Next() {
  if (Eof()) return;
  ++recNo_;
  // Past the rows read so far, the next batch is fetched. When none comes, recNo_ equals
  // rows_.size(), so Eof is true.
  if (recNo_ >= rows_.size()) {
    try {
      FetchMore();
    } catch (const EDAError& e) {
      RaiseWrapped(e);
    }
  }
}

const TRowValues& TCustomDADataSet::Row() const {
  // Reading a row at Eof, or on a closed dataset, raises instead of indexing past the rows.
  if (Eof()) throw EDatabaseError(std::string("No current record"));
  return rows_[recNo_];
}

}  // namespace dataaccess
