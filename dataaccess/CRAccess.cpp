// The provider-neutral objects: value conversions, the host run time's date
// arithmetic, the base properties of connection objects and commands, and the
// error path shared by every provider. See CRAccess.h.
#include "dataaccess/CRAccess.h"

#include <charconv>

#include "dataaccess/CRParser.h"
#include <cmath>

namespace dataaccess {

// ---- values -----------------------------------------------------------------

bool VarToBool(const TVariant& v) {
  // Text counts only as "True" or "False", in any case and with surrounding spaces. Any other text
  // raises.
  if (auto* b = std::get_if<bool>(&v)) return *b;
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i != 0;
  if (auto* d = std::get_if<double>(&v)) return *d != 0;
  if (auto* s = std::get_if<std::string>(&v)) {
    std::string t = rtl::Trim(*s);
    if (rtl::SameText(t, "True")) return true;
    if (rtl::SameText(t, "False")) return false;
    throw rtl::EConvertError("Could not convert variant of type (String) into type (Boolean)");
  }
  // Only null reaches here.
  return false;
}

std::int64_t VarToInt(const TVariant& v) {
  if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (auto* d = std::get_if<double>(&v)) {
    // The negated test also catches NaN, since every comparison with NaN is false. The bound stays
    // under the int64 limit of about 9.22e18, so llround cannot overflow: 9.3e18 raises.
    if (!(std::fabs(*d) < 9.2e18)) throw rtl::EConvertError("Invalid floating point operation");
    // llround rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3.
    return std::llround(*d);
  }
  if (auto* s = std::get_if<std::string>(&v)) return rtl::StrToInt64(rtl::Trim(*s));
  return 0;
}

double VarToFloat(const TVariant& v) {
  if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* s = std::get_if<std::string>(&v)) {
    std::string t = rtl::Trim(*s);
    double value = 0;
    // from_chars takes no leading '+', so "+1" raises. It must also consume the whole trimmed
    // text: with "1.5x" it stops at 'x', and the value raises.
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size())
      throw rtl::EConvertError("'%s' is not a valid floating point value", t);
    return value;
  }
  return 0;
}

std::string VarToStr(const TVariant& v) {
  if (auto* b = std::get_if<bool>(&v)) return *b ? "True" : "False";
  if (auto* i = std::get_if<std::int64_t>(&v)) return rtl::IntToStr(*i);
  if (auto* d = std::get_if<double>(&v)) {
    char buf[32];
    // to_chars writes the shortest text that reads back to the same double, so 0.1 gives "0.1". If
    // it fails, the result is "".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *d);
    return std::string(buf, ec == std::errc() ? end : buf);
  }
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  return std::string();
}

// ---- dates ------------------------------------------------------------------

namespace {

constexpr std::int64_t kUnixEpochDay = 25569;  // 1970-01-01 as a day number
constexpr std::int64_t kMsPerDay = 86400000;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // Moves the year to start in March, so that a leap day falls last in its year, then counts
  // 400-year eras of 146097 days. The offset 719468 is the count of days from 0000-03-01 to
  // 1970-01-01. Trace for 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, and
  // 4*146097+135080-719468=0.
  y -= m <= 2;
  // Subtracting 399 before dividing makes the division floor for negative years, so a year before
  // 0 lands in the era below.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  // The inverse of DaysFromCivil. It shifts the count to start at 0000-03-01, splits it into eras
  // and years, and moves January and February back into the next civil year.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

}  // namespace

TDateTime EncodeDate(int year, int month, int day) {
  // No check of month or day is made here. 1970-01-01 gives 0+25569=25569.0.
  return static_cast<double>(DaysFromCivil(year, month, day) + kUnixEpochDay);
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
  // In 64 bits: a time is not limited to a day, and hours past 596 overflow an int.
  const std::int64_t ms = ((std::int64_t{hour} * 60 + minute) * 60 + second) * 1000 + millisecond;
  // 12:00:00.000 gives 43200000/86400000=0.5.
  return static_cast<double>(ms) / kMsPerDay;
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second,
                    int& millisecond) {
  // The negated test for NaN and infinity and the bound of 3.0e6 days keep the later casts to int
  // in range.
  if (!std::isfinite(value) || std::fabs(value) > 3.0e6) throw rtl::EConvertError("Invalid argument to date encode");
  double whole = std::trunc(value);
  auto days = static_cast<std::int64_t>(whole);
  // The time of day counts forward from the day's midnight, also before 1899.
  std::int64_t ms = std::llround(std::fabs(value - whole) * kMsPerDay);
  // Rounding to milliseconds can reach a whole day. For example, 0.9999999999 rounds to 86400000
  // ms, which becomes 00:00:00.000 of the next day.
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    days += 1;
  }
  // A value of -1.25 gives day -1 (1899-12-29) with fraction 0.25, so the time is 06:00.
  CivilFromDays(days - kUnixEpochDay, year, month, day);
  hour = static_cast<int>(ms / 3600000);
  minute = static_cast<int>(ms / 60000 % 60);
  second = static_cast<int>(ms / 1000 % 60);
  millisecond = static_cast<int>(ms % 1000);
}

// ---- connection object ------------------------------------------------------------

void TCRConnection::SetProperty(int prop, const TVariant& value) {
  // Each value is converted to the kind of its field. Numbers not listed, such as prPort or
  // prDatabase, raise in this base.
  switch (prop) {
    case prUsername: username_ = VarToStr(value); break;
    case prPassword: password_ = VarToStr(value); break;
    case prServer: server_ = VarToStr(value); break;
    case prAutoCommit: autoCommit_ = VarToBool(value); break;
    case prDisconnectedMode: disconnectedMode_ = VarToBool(value); break;
    case prIsolationLevel: isolationLevel_ = static_cast<int>(VarToInt(value)); break;
    case prEnableBCD: enableBCD_ = VarToBool(value); break;
    case prEnableFMTBCD: enableFMTBCD_ = VarToBool(value); break;
    case prDefaultSortType: defaultSortType_ = static_cast<int>(VarToInt(value)); break;
    case prHttpUrl: httpUrl_ = VarToStr(value); break;
    case prHttpUsername: httpUsername_ = VarToStr(value); break;
    case prHttpPassword: httpPassword_ = VarToStr(value); break;
    case prProxyHostname: proxyHostname_ = VarToStr(value); break;
    case prProxyPort: proxyPort_ = static_cast<int>(VarToInt(value)); break;
    case prProxyUsername: proxyUsername_ = VarToStr(value); break;
    case prProxyPassword: proxyPassword_ = VarToStr(value); break;
    default: throw rtl::ArgumentException("Unknown connection property %d", prop);
  }
}

TVariant TCRConnection::GetProperty(int prop) const {
  // Integer fields come back as int64, the only integer kind TVariant holds.
  switch (prop) {
    case prUsername: return username_;
    case prPassword: return password_;
    case prServer: return server_;
    case prAutoCommit: return autoCommit_;
    case prDisconnectedMode: return disconnectedMode_;
    case prIsolationLevel: return std::int64_t{isolationLevel_};
    case prEnableBCD: return enableBCD_;
    case prEnableFMTBCD: return enableFMTBCD_;
    case prDefaultSortType: return std::int64_t{defaultSortType_};
    case prHttpUrl: return httpUrl_;
    case prHttpUsername: return httpUsername_;
    case prHttpPassword: return httpPassword_;
    case prProxyHostname: return proxyHostname_;
    case prProxyPort: return std::int64_t{proxyPort_};
    case prProxyUsername: return proxyUsername_;
    case prProxyPassword: return proxyPassword_;
    default: throw rtl::ArgumentException("Unknown connection property %d", prop);
  }
}

void TCRConnection::ProcessError(EDAError& error) {
  // fail starts true, so without a handler, or during a nested call, the error is always raised.
  bool fail = true;
  // inErrorHandling_ stops an error raised inside the handler from reaching the handler again.
  if (errorHandler_ && !inErrorHandling_) {
    inErrorHandling_ = true;
    try {
      errorHandler_(error, fail);
    } catch (...) {
      // The flag is cleared before rethrowing, so a handler that throws does not block later
      // errors.
      inErrorHandling_ = false;
      throw;
    }
    inErrorHandling_ = false;
  }
  if (fail) error.Raise();
  // Reached only when the handler cleared fail, because Raise never returns.
  throw rtl::EAbort();
}

// ---- command --------------------------------------------------------------------

TStatementKind TCRCommand::StatementKind() const {
  TParser parser(sql_);
  std::string_view token;
  // Only the first token is looked at, so text starting with any other word, such as WITH, gives
  // skUnknown.
  switch (parser.GetNext(token)) {
    case lxSELECT: return TStatementKind::skSelect;
    case lxINSERT: return TStatementKind::skInsert;
    case lxUPDATE: return TStatementKind::skUpdate;
    case lxDELETE: return TStatementKind::skDelete;
    default: return TStatementKind::skUnknown;
  }
}

void TCRCommand::SetProperty(int prop, const TVariant&) {
  // The base command has no properties, so every number raises here.
  throw rtl::ArgumentException("Unknown command property %d", prop);
}

TVariant TCRCommand::GetProperty(int prop) const {
  throw rtl::ArgumentException("Unknown command property %d", prop);
}

}  // namespace dataaccess
