// The universal components the updater places on its window: the connection
// component TUniConnection, which picks its provider by name, and the query
// component TUniQuery; with EUniError, the class in which they report every
// server or client error.
//
// Typical use:
//   RegisterMySQLUniProvider();               // once, at program start
//   TUniConnection connection(owner);
//   connection.SetProviderName("MySQL");
//   connection.SetServer("localhost"); connection.SetPort(3306); ...
//   connection.Connect();
//   TUniQuery query(owner);
//   query.SetConnection(&connection);
//   query.SQL().Clear(); query.SQL().Add("UPDATE t SET a = 1"); query.Execute();
// A failure is an EUniError (ErrorCode(), IsFatalError()), an EDatabaseError
// or rtl::Exception for a component or text error, or rtl::EAbort when an
// OnError handler cleared its fail flag.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dataaccess/DBAccess.h"
#include "dataaccess/UniProvider.h"

namespace dataaccess {

// A server or client error as the universal components report it: the same
// message, code and component as the provider's error, which it owns.
class EUniError : public EDAError {
 public:
  explicit EUniError(const EDAError& inner)
      : EDAError(inner.ErrorCode(), inner.Message()), inner_(inner.Clone()) {
    SetComponent(inner.Component());
  }

  const EDAError* InnerError() const { return inner_.get(); }
  bool IsFatalError() const override { return inner_ != nullptr && inner_->IsFatalError(); }
  bool IsKeyViolation() const override { return inner_ != nullptr && inner_->IsKeyViolation(); }
  std::shared_ptr<EDAError> Clone() const override { return std::make_shared<EUniError>(*this); }
  [[noreturn]] void Raise() const override { throw *this; }

 private:
  std::shared_ptr<EDAError> inner_;
};

class TUniConnection;

// A provider-specific option list: name=value lines, a name optionally carrying
// a provider prefix ("MySQL.Charset"). Writing checks the value against the
// provider's option description; reading a missing option gives its default.
class TUniSpecificOptions {
 public:
  // `provider` answers the provider to check against, or null when none can be
  // reached yet (the check then waits until the options are applied).
  TUniSpecificOptions(std::function<TUniProvider*()> provider, TOptionsKind kind)
      : provider_(std::move(provider)), kind_(kind) {}

  void SetValue(std::string_view name, std::string_view value);
  // The value in the list, or the option's default in its text form.
  std::string Value(std::string_view name) const;
  void Add(std::string_view line);
  void SetText(std::string_view text);
  void Clear();
  std::size_t Count() const { return lines_.Count(); }
  const rtl::TStringList& Lines() const { return lines_; }

  // Set by every change; the owner clears it when it applied the options.
  bool Modified() const { return modified_; }
  void ClearModified() { modified_ = false; }

 private:
  void Check(std::string_view name, std::string_view value) const;

  std::function<TUniProvider*()> provider_;
  TOptionsKind kind_;
  rtl::TStringList lines_;
  bool modified_ = false;
};

// The connection's macros for the SQL escapes ({NAME}, {if NAME}).
class TUniMacros {
 public:
  explicit TUniMacros(std::function<void()> onChange) : onChange_(std::move(onChange)) {}

  void Add(std::string name, std::string value, std::string condition = {});
  void Clear();
  std::size_t Count() const { return items_.size(); }
  const TUniMacro& operator[](std::size_t i) const { return items_.at(i); }
  const std::vector<TUniMacro>& Items() const { return items_; }

 private:
  std::vector<TUniMacro> items_;
  std::function<void()> onChange_;
};

class TUniConnection : public TCustomDAConnection {
 public:
  explicit TUniConnection(rtl::TComponent* owner = nullptr);
  ~TUniConnection() override;

  const std::string& ProviderName() const { return providerName_; }
  // Trimmed; a different name (ignoring case) selects that provider. Refused
  // while connected.
  void SetProviderName(std::string_view value);

  int Port() const { return port_; }
  void SetPort(int value);
  const std::string& Database() const { return database_; }
  // Trimmed; on an open MySQL connection the session switches database at once.
  void SetDatabase(std::string_view value);

  TUniSpecificOptions& SpecificOptions() { return specificOptions_; }
  TUniMacros& Macros() { return macros_; }

  // The stored form of the password: hexadecimal of the inverted UTF-16LE
  // bytes ("" for an empty password, which is then not stored at all).
  std::string EncryptedPassword() const;
  // Decodes the stored form and assigns it through SetPassword.
  void SetEncryptedPassword(std::string_view hex);
  // Whether the stored form carries an EncryptedPassword entry.
  bool StoresEncryptedPassword() const { return !Password().empty(); }

  // The provider, after the provider check.
  TUniProvider& Provider();
  // The defined macros of this connection for the SQL formatter.
  const TDefinedMacros& DefinedMacros();

 protected:
  void DoConnect() override;
  TCRConnection* EnsureIConnection() override;
  std::shared_ptr<EDAError> ErrorForHandlers(const EDAError& error) override;
  void RaiseWrapped(const EDAError& error) override;

 private:
  void CreateIConnection();
  void ApplySpecificOptions();

  std::string providerName_;
  TUniProvider* provider_ = nullptr;
  int port_ = 0;
  std::string database_;
  TUniSpecificOptions specificOptions_;
  TUniMacros macros_;
  std::unique_ptr<TDefinedMacros> definedMacros_;
};

// Hexadecimal text of the inverted UTF-16LE bytes of `password`, and back.
std::string EncryptPassword(std::string_view password);
std::string DecryptPassword(std::string_view hex);

// The dataset of the universal components: its connection is a TUniConnection,
// its text is formatted by the connection's provider, its provider options are
// the provider's dataset options, and its errors come as EUniError.
class TCustomUniDataSet : public TCustomDADataSet {
 public:
  explicit TCustomUniDataSet(rtl::TComponent* owner = nullptr);
  ~TCustomUniDataSet() override;

  TUniConnection* Connection() const { return static_cast<TUniConnection*>(TCustomDADataSet::Connection()); }
  void SetConnection(TUniConnection* connection) { TCustomDADataSet::SetConnection(connection); }
  TUniSpecificOptions& SpecificOptions() { return specificOptions_; }

 protected:
  std::string_view FormatSQL(std::string_view text, std::string& buffer) override;
  void ApplyCommandOptions(TCRCommand& command, bool fresh) override;
  void RaiseWrapped(const EDAError& error) override;

 private:
  TUniSpecificOptions specificOptions_;
};

class TUniQuery : public TCustomUniDataSet {
 public:
  explicit TUniQuery(rtl::TComponent* owner = nullptr) : TCustomUniDataSet(owner) {}
};

}  // namespace dataaccess
