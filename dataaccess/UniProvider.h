// Providers of the universal components: what a provider is (TUniProvider),
// the process-wide registry of providers by name (TUniProviders), the
// descriptions of provider-specific options (TOption and its kinds), and the
// SQL formatter that turns the provider-neutral SQL escapes into the
// provider's own SQL (TUniSqlFormatter).
//
// A connection component knows its provider only by name. The registry lists
// every provider this family of components knows of; only those whose class was
// registered (MySQL in this program, MySQLUniProvider.h) have a provider object,
// which creates the connection objects and answers the option lists.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "dataaccess/CRAccess.h"
#include "dataaccess/CRParser.h"
#include "rtl/Classes.h"

namespace dataaccess {

// ---- option descriptions -------------------------------------------------------

// One provider-specific option: its name, the property number it sets on the
// objects of the classes it applies to, and its default. Each kind knows its
// text form.
class TOption {
 public:
  TOption(std::string name, int propNumber, std::vector<std::type_index> classes, TVariant defaultValue)
      : name_(std::move(name)), propNumber_(propNumber), classes_(std::move(classes)),
        default_(std::move(defaultValue)) {}
  virtual ~TOption() = default;

  const std::string& Name() const { return name_; }
  int PropNumber() const { return propNumber_; }
  const TVariant& DefaultValue() const { return default_; }
  bool AppliesTo(std::type_index cls) const;

  // The value of `text`, or nothing when the text is not valid for the option.
  virtual std::optional<TVariant> Parse(std::string_view text) const = 0;
  // The text form of a value.
  virtual std::string ToText(const TVariant& value) const { return VarToStr(value); }
  // Parse, raising "Invalid value: <text> for option <name>" on bad text.
  TVariant Convert(std::string_view text) const;

 private:
  std::string name_;
  int propNumber_;
  std::vector<std::type_index> classes_;
  TVariant default_;
};

class TIntegerOption : public TOption {
 public:
  using TOption::TOption;
  std::optional<TVariant> Parse(std::string_view text) const override;
};

class TBooleanOption : public TOption {
 public:
  using TOption::TOption;
  std::optional<TVariant> Parse(std::string_view text) const override;
};

class TStringOption : public TOption {
 public:
  using TOption::TOption;
  std::optional<TVariant> Parse(std::string_view text) const override { return TVariant(std::string(text)); }
};

// An enumeration: the value is the index of its name in `names`.
class TEnumeratorOption : public TOption {
 public:
  TEnumeratorOption(std::string name, int propNumber, std::vector<std::type_index> classes,
                    std::int64_t defaultIndex, std::vector<std::string> names)
      : TOption(std::move(name), propNumber, std::move(classes), defaultIndex), names_(std::move(names)) {}
  std::optional<TVariant> Parse(std::string_view text) const override;
  std::string ToText(const TVariant& value) const override;

 private:
  std::vector<std::string> names_;
};

class TOptionsList {
 public:
  void Add(std::unique_ptr<TOption> option) { options_.push_back(std::move(option)); }
  // The option named `name` (any case), or null.
  const TOption* Find(std::string_view name) const;
  const std::vector<std::unique_ptr<TOption>>& Items() const { return options_; }

 private:
  std::vector<std::unique_ptr<TOption>> options_;
};

// ---- SQL formatter --------------------------------------------------------------

// A macro of a connection's Macros collection.
struct TUniMacro {
  std::string Name;
  std::string Value;
  std::string Condition;
};

// The macros that hold for one connection: its own macros whose condition holds
// (by upper-case name), then the provider's predefined macros.
class TDefinedMacros {
 public:
  // The value of the macro named `upperName`, or null when it is not defined.
  const std::string* Find(std::string_view upperName) const;
  void Add(std::string upperName, std::string value) { items_.emplace_back(std::move(upperName), std::move(value)); }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

// Rewrites the SQL escapes ({if}, {else}, {endif}, {fn ...}, {date ...},
// {time ...}, {timestamp ...}, macros), double-quoted identifiers and "-- "
// comments into the provider's SQL. A text holding none of the characters that
// can start such a rewrite is copied as it is, without a lexer pass.
class TUniSqlFormatter {
 public:
  virtual ~TUniSqlFormatter() = default;

  // The processed `text`, written over `out`.
  void Expand(std::string_view text, const TDefinedMacros& macros, std::string& out) const;
  // Whether Expand would change anything in `text`.
  bool Rewrites(std::string_view text) const;

  // The connection's macros that are defined (conditions resolved), followed by
  // the predefined ones. Raises "Cyclic macros conditions".
  TDefinedMacros DefineMacros(const std::vector<TUniMacro>& macros) const;

 protected:
  struct TFunction {
    std::string_view name;      // upper case
    std::string_view pattern;   // %s: the next argument, %n:s: argument n
  };

  // A lexer of the provider's neutral SQL over `text`.
  virtual std::unique_ptr<TParser> CreateParser(std::string_view text) const = 0;
  virtual const std::vector<std::pair<std::string, std::string>>& PredefinedMacros() const = 0;
  virtual const std::vector<TFunction>& Functions() const = 0;
  // The provider's translation of a function that has no fixed pattern; false
  // when the function is not one of them.
  virtual bool SpecialFunction(const std::string& upperName, const std::vector<std::string>& args,
                               std::string& result) const;

  // Fills `pattern` with `args`; raises "Wrong argument count for function: %s"
  // when their number differs from the placeholders'.
  static std::string ApplyPattern(std::string_view name, std::string_view pattern,
                                  const std::vector<std::string>& args);

 private:
  class TRun;
  std::string TranslateFunction(std::string_view body) const;
};

// ---- providers --------------------------------------------------------------------

enum class TOptionsKind { okConnection, okCommand, okDataSet };

class TUniProvider : public rtl::TComponent {
 public:
  explicit TUniProvider(rtl::TComponent* owner = nullptr) : rtl::TComponent(owner) {}

  virtual std::string ProviderName() const = 0;
  virtual std::unique_ptr<TCRConnection> CreateConnection() const = 0;
  virtual const TUniSqlFormatter& SqlFormatter() const = 0;
  virtual bool IsDatabaseSupported() const { return false; }
  virtual bool IsPortSupported() const { return false; }
  virtual bool NeedTransactionObject() const { return false; }

  // The option list for one kind of object, built on first request and kept.
  const TOptionsList& Options(TOptionsKind kind) const;

  // Pushes every option of `kind` that applies to the object's class to it: the
  // value from `lines` (name=value, with or without this provider's prefix) or
  // the option's default. Lines of other providers are skipped.
  void ApplyOptions(TOptionsKind kind, std::type_index cls, const rtl::TStringList& lines,
                    const std::function<void(int, const TVariant&)>& setProperty) const;
  virtual void ApplyConnectionOptions(TCRConnection& connection, const rtl::TStringList& lines) const;
  virtual void ApplyCommandOptions(TCRCommand& command, const rtl::TStringList& lines) const;

 protected:
  virtual void CreateOptions(TOptionsKind kind, TOptionsList& list) const = 0;

 private:
  mutable std::once_flag built_[3];
  mutable TOptionsList lists_[3];
};

// One entry of the registry.
struct TUniProviderDesc {
  std::string providerName;
  std::string providerShortName;  // forms the unit and component names of a provider
  std::string packageName;
  std::string assemblyName;
  std::string siblingProduct;
  std::unique_ptr<TUniProvider> provider;  // once the provider's class registered
};

// The process-wide list of providers, guarded by one lock.
class TUniProviders {
 public:
  static TUniProviders& Instance();

  // Makes `provider` the registered object of its entry (the first one wins;
  // a later registration of the same name is dropped).
  void RegisterProvider(std::unique_ptr<TUniProvider> provider);
  // The entry named `name` (any case): found, and whether it has a provider.
  bool Find(std::string_view name, std::string* providerName, std::string* shortName,
            TUniProvider** provider) const;
  std::vector<std::string> Names() const;

 private:
  TUniProviders();
  mutable std::mutex lock_;
  std::vector<TUniProviderDesc> items_;
};

// Raises the failure of the provider check for `providerName`, which has no
// provider object: "Provider is not defined", "%s is not a valid provider name"
// or "%s provider is not registered. ...".
[[noreturn]] void RaiseProviderNotFound(std::string_view providerName);

}  // namespace dataaccess
