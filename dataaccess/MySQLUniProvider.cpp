// The MySQL provider: its option lists, its SQL formatter and its registration.
// See MySQLUniProvider.h.
#include "dataaccess/MySQLUniProvider.h"

#include <mutex>

#include "dataaccess/MyClassesUni.h"
#include "dataaccess/MyParserUni.h"

namespace dataaccess {
namespace {

// Translates the provider-neutral SQL escapes into MySQL text. It supplies a lexer for the neutral
// dialect, the macros defined for MySQL, fixed function patterns, and DATEDIFF, which is built
// from its datepart argument.
class TMySQLFormatter : public TUniSqlFormatter {
 protected:
  // The escape text is read with the neutral quoting: only the single quote delimits strings, and
  // a double-quoted text is an identifier.
  std::unique_ptr<TParser> CreateParser(std::string_view text) const override {
    return std::make_unique<TMyUniParser>(text);
  }

  // PROVIDER expands to "MySQL" and MYSQL is defined with an empty value. The type macros map to
  // MySQL's own type names. The list is a function-local static, built once and shared by every
  // formatter call.
  const std::vector<std::pair<std::string, std::string>>& PredefinedMacros() const override {
    static const std::vector<std::pair<std::string, std::string>> macros = {
        {"PROVIDER", "MySQL"}, {"MYSQL", ""}, {"DATETIME", "DATETIME"}, {"DOUBLE", "DOUBLE"}, {"VARCHAR", "VARCHAR"},
    };
    return macros;
  }

  // Plain %s takes the arguments in order, while %N:s takes argument N. So DATEADD(day, 3, d) puts
  // the date first and the datepart last: "(d + INTERVAL '3' day)".
  const std::vector<TFunction>& Functions() const override {
    static const std::vector<TFunction> functions = {
        {"USER", "USER()"},
        {"CHAR_LENGTH", "CHAR_LENGTH(%s)"},
        {"LOCATE", "LOCATE(%s, %s)"},
        {"SUBSTRING", "SUBSTRING(%s, %s, %s)"},
        {"CONCAT", "CONCAT(%s, %s)"},
        {"CHAR", "CHAR(%s)"},
        {"TRIM", "TRIM(%s)"},
        {"TRUNCATE", "TRUNCATE(%s, %s)"},
        {"CEILING", "CEILING(%s)"},
        {"CURRENT_DATE", "CURRENT_DATE"},
        {"YEAR", "YEAR(%s)"},
        {"MONTH", "MONTH(%s)"},
        {"DAY", "EXTRACT(DAY FROM %s)"},
        {"DATEADD", "(%2:s + INTERVAL '%1:s' %0:s)"},
        {"TODATE", "CAST(%s AS DATETIME)"},
        {"TONUMBER", "CAST(%s AS DOUBLE)"},
        {"TOCHAR", "CAST(%s AS VARCHAR)"},
    };
    return functions;
  }

  // DATEDIFF(datepart, start, end): the whole units of the datepart from start
  // to end, calendar-based for years, months and days.
  bool SpecialFunction(const std::string& upperName, const std::vector<std::string>& args,
                       std::string& result) const override {
    // Returning false leaves every other function name to the ordinary handling. DATEDIFF itself
    // must have exactly three arguments.
    if (upperName != "DATEDIFF") return false;
    if (args.size() != 3) throw rtl::Exception("Wrong argument count for function: %s", upperName);
    // ApplyPattern is given only args[1] and args[2], so %0:s is the start and %1:s is the end.
    // The year, month and day forms count calendar boundaries: from 2019-12-31 to 2020-01-01 the
    // year form gives 1. The millisecond form truncates microseconds with DIV 1000.
    static const std::pair<const char*, const char*> kForms[] = {
        {"year", "EXTRACT(YEAR FROM %1:s) - EXTRACT(YEAR FROM %0:s)"},
        {"month", "PERIOD_DIFF(EXTRACT(YEAR_MONTH FROM %1:s), EXTRACT(YEAR_MONTH FROM %0:s))"},
        {"day", "TO_DAYS(%1:s) -  TO_DAYS(%0:s)"},
        {"hour", "TIMESTAMPDIFF(HOUR, %0:s, %1:s)"},
        {"minute", "TIMESTAMPDIFF(MINUTE, %0:s, %1:s)"},
        {"second", "TIMESTAMPDIFF(SECOND, %0:s, %1:s)"},
        {"millisecond", "TIMESTAMPDIFF(MICROSECOND, %0:s, %1:s) DIV 1000"},
    };
    // The datepart is trimmed and lowercased before matching, so " Day" matches "day".
    const std::string datepart = rtl::LowerCase(rtl::Trim(args[0]));
    for (const auto& [part, pattern] : kForms) {
      if (datepart == part) {
        result = ApplyPattern(upperName, pattern, {args[1], args[2]});
        return true;
      }
    }
    // The error message carries the datepart as written, not the trimmed and lowercased text.
    throw rtl::Exception("Unknown datepart: %s", args[0]);
  }
};

}  // namespace

// Constructing any provider object runs the process-wide registration, which happens only once.
TMySQLUniProvider::TMySQLUniProvider(rtl::TComponent* owner) : TUniProvider(owner) { RegisterMySQLUniProvider(); }

std::unique_ptr<TCRConnection> TMySQLUniProvider::CreateConnection() const {
  return std::make_unique<TMySQLConnection>();
}

// A single static formatter serves every provider object.
const TUniSqlFormatter& TMySQLUniProvider::SqlFormatter() const {
  static const TMySQLFormatter formatter;
  return formatter;
}

void TMySQLUniProvider::ApplyConnectionOptions(TCRConnection& connection, const rtl::TStringList& lines) const {
  // Numeric typing is switched on only for MySQL connection objects, before the base class applies
  // the option lines. It has no option of its own in the list below.
  if (dynamic_cast<TMySQLConnection*>(&connection) != nullptr) connection.SetProperty(prNumericTyping, true);
  TUniProvider::ApplyConnectionOptions(connection, lines);
}

// Each option names its property number, the object types it applies to and its default. The
// defaults match the members' initial values in TMySQLConnection and TMySQLCommand.
void TMySQLUniProvider::CreateOptions(TOptionsKind kind, TOptionsList& list) const {
  const std::vector<std::type_index> connection = {typeid(TMySQLConnection)};
  const std::vector<std::type_index> command = {typeid(TMySQLCommand)};
  auto integer = [&list](const char* name, int prop, std::int64_t def, const std::vector<std::type_index>& cls) {
    list.Add(std::make_unique<TIntegerOption>(name, prop, cls, def));
  };
  auto boolean = [&list](const char* name, int prop, bool def, const std::vector<std::type_index>& cls) {
    list.Add(std::make_unique<TBooleanOption>(name, prop, cls, def));
  };
  auto string = [&list](const char* name, int prop, const std::vector<std::type_index>& cls) {
    list.Add(std::make_unique<TStringOption>(name, prop, cls, std::string()));
  };

  switch (kind) {
    case TOptionsKind::okConnection:
      integer("ConnectionTimeout", prConnectionTimeout, 15, connection);
      string("Charset", prCharset, connection);
      boolean("UseUnicode", prUseUnicode, false, connection);
      boolean("OptimizedBigint", prOptimizedBigint, false, connection);
      boolean("NullForZeroKivantDate", prNullForZeroKivantDate, false, connection);
      boolean("Compress", prCompress, false, connection);
      // The names are listed in the order of TMyProtocol's values 0 to 5, so a name's index is its
      // enum value.
      list.Add(std::make_unique<TEnumeratorOption>(
          "Protocol", prProtocol, connection, mpDefault,
          std::vector<std::string>{"mpDefault", "mpTCP", "mpPipe", "mpMemory", "mpSSL", "mpHttp"}));
      boolean("Embedded", prEmbedded, false, connection);
      boolean("Direct", prDirect, true, connection);
      string("EmbeddedParams", prEmbParams, connection);
      boolean("Interactive", prInteractive, false, connection);
      list.Add(std::make_unique<TEnumeratorOption>("IPVersion", prIPVersion, connection, mysql::ivIPv4,
                                                   std::vector<std::string>{"ivIPv4", "ivIPv6", "ivIPBoth"}));
      string("SSLChipherList", prSSLChipherList, connection);
      string("SSLCACert", prSSLCACert, connection);
      string("SSLKey", prSSLKey, connection);
      string("SSLCert", prSSLCert, connection);
      // Both SSL requirement flags only matter when Protocol is mpSSL.
      boolean("SSLRequired", prSSLRequired, false, connection);
      boolean("SSLEncryptionRequired", prSSLEncryptionRequired, false, connection);
      string("HttpUrl", prHttpUrl, connection);
      string("HttpUsername", prHttpUsername, connection);
      string("HttpPassword", prHttpPassword, connection);
      string("ProxyHostname", prProxyHostname, connection);
      integer("ProxyPort", prProxyPort, 0, connection);
      string("ProxyUsername", prProxyUsername, connection);
      string("ProxyPassword", prProxyPassword, connection);
      break;
    // Command-level options offer only the time-out. The data-set list also targets TMySQLCommand,
    // because those properties are read by the command.
    case TOptionsKind::okCommand:
      integer("CommandTimeout", prCommandTimeout, 0, command);
      break;
    case TOptionsKind::okDataSet:
      boolean("FetchAll", prFetchAll, true, command);
      integer("CommandTimeout", prCommandTimeout, 0, command);
      boolean("FieldsAsString", prFieldsAsString, false, command);
      boolean("NullForZeroDate", prNullForZeroDate, true, command);
      boolean("CheckRowVersion", prCheckRowVersion, false, command);
      boolean("EnableBoolean", prEnableBoolean, true, command);
      boolean("CreateConnection", prCreateConnection, true, command);
      boolean("BinaryAsString", prBinaryAsString, true, command);
      break;
  }
}

void RegisterMySQLUniProvider() {
  // call_once makes registration happen once, even when providers are constructed concurrently.
  // The registry receives and keeps the separately constructed instance.
  static std::once_flag once;
  std::call_once(once, [] {
    TUniProviders::Instance().RegisterProvider(
        std::unique_ptr<TMySQLUniProvider>(new TMySQLUniProvider(TMySQLUniProvider::TRegistryInstance{})));
  });
}

}  // namespace dataaccess
