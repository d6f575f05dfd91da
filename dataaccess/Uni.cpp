// The universal connection and query components. See Uni.h.
#include "dataaccess/Uni.h"

#include "rtl/Encoding.h"
#include "rtl/SysUtils.h"

namespace dataaccess {

// ---- provider-specific options -------------------------------------------------------

void TUniSpecificOptions::Check(std::string_view name, std::string_view value) const {
  // The part before the first dot is a provider prefix; for example "MySQL.Charset" gives prefix
  // "MySQL" and bare name "Charset". A name without a dot is checked as it stands.
  std::string_view bare = name;
  std::size_t dot = name.find('.');
  std::string prefix;
  if (dot != std::string_view::npos) {
    prefix = std::string(name.substr(0, dot));
    // The prefix must only be a name the registry knows. The registry also lists names with no
    // provider object, so a prefix for a provider that was never registered still passes here.
    if (!TUniProviders::Instance().Find(prefix, nullptr, nullptr, nullptr)) RaiseProviderNotFound(prefix);
    bare = name.substr(dot + 1);
  }
  TUniProvider* provider = provider_();
  // With no provider reachable yet, the value is stored unchecked; it is converted when the
  // options are applied.
  if (provider == nullptr) return;
  // A line meant for another provider is stored unchecked, because only the provider its prefix
  // names applies it.
  if (!prefix.empty() && !rtl::SameText(prefix, provider->ProviderName())) return;
  const TOption* option = provider->Options(kind_).Find(bare);
  if (option == nullptr)
    throw rtl::Exception("\"%s\" is not a valid option name for %s UniProvider", bare, provider->ProviderName());
  // The converted value is discarded; the call only validates, and it throws when the text does
  // not parse for the option's type.
  option->Convert(value);
}

void TUniSpecificOptions::SetValue(std::string_view name, std::string_view value) {
  // An empty value skips the check, so it is stored without checking either the name or the value.
  if (!value.empty()) Check(name, value);
  // The check runs before the store, so a rejected value leaves the list and the modified flag
  // unchanged.
  lines_.SetValue(name, value);
  modified_ = true;
}

// The current provider's prefix is stripped both from the asked name and from each line's name, so
// "MySQL.Charset" and "Charset" find each other. Another provider's prefix is kept, so such a line
// matches only the same prefixed name.
std::string TUniSpecificOptions::Value(std::string_view name) const {
  TUniProvider* provider = provider_();
  std::string_view bare = name;
  std::size_t dot = name.find('.');
  if (dot != std::string_view::npos && provider != nullptr &&
      rtl::SameText(name.substr(0, dot), provider->ProviderName()))
    bare = name.substr(dot + 1);
  for (std::size_t i = 0; i < lines_.Count(); ++i) {
    std::string line = lines_.Name(i);
    std::string_view lineName = line;
    std::size_t d = lineName.find('.');
    if (d != std::string_view::npos && provider != nullptr &&
        rtl::SameText(lineName.substr(0, d), provider->ProviderName()))
      lineName = lineName.substr(d + 1);
    // The first matching line wins when a name occurs more than once, in either form.
    if (rtl::SameText(lineName, bare)) return lines_.ValueFromIndex(i);
  }
  // Without a provider, a missing option reads as the empty string rather than as an error.
  if (provider == nullptr) return std::string();
  const TOption* option = provider->Options(kind_).Find(bare);
  if (option == nullptr)
    throw rtl::Exception("\"%s\" is not a valid option name for %s UniProvider", bare, provider->ProviderName());
  // The default is rendered by the option itself; an enumerator option, for example, gives its
  // name rather than its index.
  return option->ToText(option->DefaultValue());
}

void TUniSpecificOptions::Add(std::string_view line) {
  std::size_t eq = line.find('=');
  // A line without "=" is added unchecked.
  if (eq != std::string_view::npos) Check(line.substr(0, eq), line.substr(eq + 1));
  lines_.Add(std::string(line));
  modified_ = true;
}

void TUniSpecificOptions::SetText(std::string_view text) {
  rtl::TStringList lines;
  // Every line is parsed and checked in a temporary list first, so one bad line throws before the
  // stored lines or the modified flag change.
  lines.SetText(text);
  for (std::size_t i = 0; i < lines.Count(); ++i)
    if (lines[i].find('=') != std::string::npos) Check(lines.Name(i), lines.ValueFromIndex(i));
  lines_.Assign(lines);
  modified_ = true;
}

void TUniSpecificOptions::Clear() {
  // The flag is set even here, so the next apply sends every option at its default.
  lines_.Clear();
  modified_ = true;
}

// ---- macros ---------------------------------------------------------------------------

void TUniMacros::Add(std::string name, std::string value, std::string condition) {
  items_.push_back({std::move(name), std::move(value), std::move(condition)});
  // For the connection, this drops the cached defined macros, and DefinedMacros rebuilds them on
  // next use.
  onChange_();
}

void TUniMacros::Clear() {
  items_.clear();
  onChange_();
}

// ---- stored password ----------------------------------------------------------------------

std::string EncryptPassword(std::string_view password) {
  // The password is converted to UTF-16, each code unit is complemented, and its low byte then its
  // high byte are written as two uppercase hex digits each. That gives four digits per character:
  // "A" (0x0041) becomes 0xFFBE, which is written as "BEFF". An empty password gives "".
  static const char kHex[] = "0123456789ABCDEF";
  std::u16string wide = rtl::Cp1252ToUtf16(password);
  std::string hex;
  hex.reserve(wide.size() * 4);
  for (char16_t unit : wide) {
    const unsigned char bytes[2] = {static_cast<unsigned char>(~unit & 0xFF),
                                    static_cast<unsigned char>((~unit >> 8) & 0xFF)};
    for (unsigned char b : bytes) {
      hex += kHex[b >> 4];
      hex += kHex[b & 15];
    }
  }
  return hex;
}

std::string DecryptPassword(std::string_view hex) {
  // Digits of either case are accepted. Any other character throws, and the message quotes the
  // whole text.
  auto nibble = [hex](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    throw rtl::EConvertError("'%s' is not a valid EncryptedPassword value", hex);
  };
  std::string bytes;
  // Pairs of digits become complemented bytes. A trailing unpaired digit is ignored without being
  // checked.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(~((nibble(hex[i]) << 4) | nibble(hex[i + 1])));
  std::u16string wide;
  // Pairs of bytes become code units, low byte first, so "BEFF" yields 0x41, 0x00 and then "A". An
  // odd trailing byte is dropped.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    wide += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                  (static_cast<unsigned char>(bytes[i + 1]) << 8));
  return rtl::Utf16ToCp1252(wide);
}

// ---- connection component ---------------------------------------------------------------

TUniConnection::TUniConnection(rtl::TComponent* owner)
    : TCustomDAConnection(owner),
      specificOptions_([this] { return &Provider(); }, TOptionsKind::okConnection),
      macros_([this] { definedMacros_.reset(); }) {}

TUniConnection::~TUniConnection() {
  BeginDestroy();
  try {
    // The session is closed before the connection object is released below.
    Disconnect();
  } catch (...) {
    // A destructor cannot report; the session is closed either way.
  }
  ReleaseIConnection();
}

void TUniConnection::SetProviderName(std::string_view value) {
  std::string name = rtl::Trim(value);
  // The comparison ignores case, so setting "mysql" after "MySQL" keeps the provider and the
  // existing connection object.
  if (rtl::SameText(name, providerName_)) return;
  if (Connected()) throw EDatabaseError(std::string("This operation is not allowed on active connection"));
  TUniProvider* provider = nullptr;
  // An unknown or unregistered name leaves the provider null without an error. The error comes
  // later, from Provider().
  if (!name.empty()) TUniProviders::Instance().Find(name, nullptr, nullptr, &provider);
  provider_ = provider;
  // The connection object belongs to the old provider, and the cached macros include that
  // provider's predefined ones, so both are dropped.
  ReleaseIConnection();
  providerName_ = std::move(name);
  definedMacros_.reset();
}

TUniProvider& TUniConnection::Provider() {
  // A provider registered after the name was set is picked up here.
  if (provider_ == nullptr && !providerName_.empty())
    TUniProviders::Instance().Find(providerName_, nullptr, nullptr, &provider_);
  // RaiseProviderNotFound never returns. It covers both an empty name and an unregistered one.
  if (provider_ == nullptr) RaiseProviderNotFound(providerName_);
  return *provider_;
}

const TDefinedMacros& TUniConnection::DefinedMacros() {
  if (definedMacros_ == nullptr)
    definedMacros_ = std::make_unique<TDefinedMacros>(Provider().SqlFormatter().DefineMacros(macros_.Items()));
  return *definedMacros_;
}

void TUniConnection::SetPort(int value) {
  if (value == port_) return;
  // Any new port closes the session. The value then reaches an existing connection object at once,
  // and a new one gets it in CreateIConnection.
  Disconnect();
  port_ = value;
  if (iConnection_ != nullptr) iConnection_->SetProperty(prPort, std::int64_t{value});
}

void TUniConnection::SetDatabase(std::string_view value) {
  std::string name = rtl::Trim(value);
  if (name == database_) return;
  // The session is closed only when it cannot switch databases. Otherwise the property set below
  // switches the open session.
  if (Connected() && !iConnection_->CanChangeDatabase()) Disconnect();
  // The new name is stored before the property is set, so it stays stored even when setting the
  // property throws.
  database_ = name;
  if (iConnection_ == nullptr) return;
  try {
    iConnection_->SetProperty(prDatabase, database_);
  } catch (const EUniError&) {
    // An EUniError passes as it is, so it is not wrapped a second time.
    throw;
  } catch (const EDAError& e) {
    RaiseWrapped(e);
  }
}

std::string TUniConnection::EncryptedPassword() const { return EncryptPassword(Password()); }

void TUniConnection::SetEncryptedPassword(std::string_view hex) { SetPassword(DecryptPassword(hex)); }

void TUniConnection::ApplySpecificOptions() {
  // Every option that applies is sent again, including defaults for absent lines, so removed lines
  // are reset too.
  Provider().ApplyConnectionOptions(*iConnection_, specificOptions_.Lines());
  specificOptions_.ClearModified();
}

void TUniConnection::CreateIConnection() {
  TUniProvider& provider = Provider();
  std::unique_ptr<TCRConnection> connection = provider.CreateConnection();
  connection->SetIOHandler(IOHandler);
  // Database and port are sent only to providers that report support for them.
  if (provider.IsDatabaseSupported()) connection->SetProperty(prDatabase, database_);
  if (provider.IsPortSupported()) connection->SetProperty(prPort, std::int64_t{port_});
  connection->SetProperty(prDisconnectedMode, Options().DisconnectedMode());
  connection->SetProperty(prEnableBCD, Options().EnableBCD);
  connection->SetProperty(prEnableFMTBCD, Options().EnableFMTBCD);
  connection->SetProperty(prDefaultSortType, static_cast<std::int64_t>(Options().DefaultSortType));
  // Provider options go after the generic properties. The list was applied in full, so the
  // modified flag is cleared.
  provider.ApplyConnectionOptions(*connection, specificOptions_.Lines());
  specificOptions_.ClearModified();
  AttachIConnection(std::move(connection));
  iConnection_->SetProperty(prAutoCommit, AutoCommit());
}

TCRConnection* TUniConnection::EnsureIConnection() {
  // The object is created on demand, so properties can reach it before any connect.
  if (iConnection_ == nullptr) CreateIConnection();
  return iConnection_.get();
}

void TUniConnection::DoConnect() {
  try {
    // A new object receives all options. An existing one receives them again only if they changed
    // since the last apply.
    if (iConnection_ == nullptr)
      CreateIConnection();
    else if (specificOptions_.Modified())
      ApplySpecificOptions();
    // Credentials and server are copied at every connect, so changes to them take effect without
    // recreating the object.
    iConnection_->SetUsername(Username());
    iConnection_->SetPassword(Password());
    iConnection_->SetServer(Server());
    iConnection_->Connect();
  } catch (const EUniError&) {
    throw;
  } catch (const EDAError& e) {
    RaiseWrapped(e);
  }
}

std::shared_ptr<EDAError> TUniConnection::ErrorForHandlers(const EDAError& error) {
  // Handlers always see an EUniError: either a clone of one, or a new wrapper around the
  // provider's error.
  if (dynamic_cast<const EUniError*>(&error) != nullptr) return error.Clone();
  return std::make_shared<EUniError>(error);
}

void TUniConnection::RaiseWrapped(const EDAError& error) {
  // Raise is virtual, so an EUniError is rethrown with its own type. Any other error is wrapped
  // first.
  if (dynamic_cast<const EUniError*>(&error) != nullptr) error.Raise();
  throw EUniError(error);
}

// ---- query ---------------------------------------------------------------------------------

TCustomUniDataSet::TCustomUniDataSet(rtl::TComponent* owner)
    : TCustomDADataSet(owner),
      specificOptions_(
          [this]() -> TUniProvider* { return Connection() != nullptr ? &Connection()->Provider() : nullptr; },
          TOptionsKind::okDataSet) {}

TCustomUniDataSet::~TCustomUniDataSet() {
  BeginDestroy();
  // Detaching through the base setter removes the dataset from its connection before the members
  // go.
  TCustomDADataSet::SetConnection(nullptr);
}

std::string_view TCustomUniDataSet::FormatSQL(std::string_view text, std::string& buffer) {
  TUniConnection* connection = Connection();
  // Without a connection, the text is sent unchanged.
  if (connection == nullptr) return text;
  // The macros are built before the rewrite test, so provider and macro-condition errors surface
  // even for plain text.
  const TDefinedMacros& macros = connection->DefinedMacros();
  const TUniSqlFormatter& formatter = connection->Provider().SqlFormatter();
  if (!formatter.Rewrites(text)) return text;
  formatter.Expand(text, macros, buffer);
  // The result points into the caller's buffer, which must outlive its use. When nothing is
  // rewritten, the buffer is not touched.
  return buffer;
}

void TCustomUniDataSet::ApplyCommandOptions(TCRCommand& command, bool fresh) {
  // A fresh command gets all options. A reused one gets them only when they changed.
  if (!fresh && !specificOptions_.Modified()) return;
  Connection()->Provider().ApplyCommandOptions(command, specificOptions_.Lines());
  specificOptions_.ClearModified();
}

void TCustomUniDataSet::RaiseWrapped(const EDAError& error) {
  // This follows the same rule as the connection: an EUniError is rethrown as is, and anything
  // else is wrapped.
  if (dynamic_cast<const EUniError*>(&error) != nullptr) error.Raise();
  throw EUniError(error);
}

}  // namespace dataaccess
