// Providers, their registry and options, and the SQL formatter of the
// provider-neutral escapes. See UniProvider.h.
#include "dataaccess/UniProvider.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "rtl/SysUtils.h"

namespace dataaccess {

// ---- option descriptions -------------------------------------------------------

bool TOption::AppliesTo(std::type_index cls) const {
  // The match is on the exact type, so a class derived from a listed class does not match unless
  // it is listed itself.
  for (const auto& c : classes_)
    if (c == cls) return true;
  return false;
}

TVariant TOption::Convert(std::string_view text) const {
  std::optional<TVariant> value = Parse(text);
  // Both validation on write and conversion on apply come through here, and an unparseable text
  // throws in both cases.
  if (!value) throw rtl::Exception("Invalid value: " + std::string(text) + " for option " + name_);
  return *std::move(value);
}

std::optional<TVariant> TIntegerOption::Parse(std::string_view text) const {
  std::int32_t value = 0;
  // The text is trimmed and parsed into 32 bits, so out-of-range numbers are refused. The result
  // is widened to 64 bits in the variant.
  if (!rtl::TryStrToInt(rtl::Trim(text), value)) return std::nullopt;
  return TVariant(std::int64_t{value});
}

std::optional<TVariant> TBooleanOption::Parse(std::string_view text) const {
  std::string t = rtl::Trim(text);
  // Only "True" and "False" are accepted, in any case and trimmed; "1" or "yes" are refused.
  if (rtl::SameText(t, "True")) return TVariant(true);
  if (rtl::SameText(t, "False")) return TVariant(false);
  return std::nullopt;
}

std::optional<TVariant> TEnumeratorOption::Parse(std::string_view text) const {
  std::string t = rtl::Trim(text);
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (rtl::SameText(t, names_[i])) return TVariant(static_cast<std::int64_t>(i));
  return std::nullopt;
}

std::string TEnumeratorOption::ToText(const TVariant& value) const {
  std::int64_t i = VarToInt(value);
  // An index outside the list falls back to the variant's own text.
  return i >= 0 && static_cast<std::size_t>(i) < names_.size() ? names_[static_cast<std::size_t>(i)] : VarToStr(value);
}

const TOption* TOptionsList::Find(std::string_view name) const {
  // The search is linear and ignores case; the first match wins.
  for (const auto& o : options_)
    if (rtl::SameText(o->Name(), name)) return o.get();
  return nullptr;
}

// ---- SQL formatter --------------------------------------------------------------

namespace {

// Characters that may start a rewrite: "{", the double quote, the "-" of a
// "-- " comment, and the control characters the lexer refuses.
const std::array<bool, 256>& RewriteStarters() {
  static const std::array<bool, 256> table = [] {
    std::array<bool, 256> t{};
    // Control characters count as starters, except tab, carriage return and line feed.
    for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = c != '\t' && c != '\r' && c != '\n';
    t[0x7F] = true;
    t['{'] = t['"'] = t['-'] = true;
    return t;
  }();
  return table;
}

// Whether the lexer pass could change or refuse `text`; a minus sign that does
// not start "-- " changes nothing.
bool NeedsRewrite(std::string_view text) {
  const auto& starters = RewriteStarters();
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Most characters fail the table lookup, so plain text is scanned in a single pass.
    if (!starters[static_cast<unsigned char>(text[i])]) continue;
    // A minus sign counts only when followed by "-" and a space. So "x--1" needs no rewrite, while
    // "-- note" does; "--" at the very end of the text does not.
    if (text[i] != '-' || (i + 2 < n && text[i + 1] == '-' && text[i + 2] == ' ')) return true;
  }
  return false;
}

// Keywords may also name an escape, which lets words such as "if" or "date" work when the lexer
// reports them as keywords.
bool IsName(int code) { return code == lcIdent || IsKeywordCode(code); }

bool IsSymbol(int code, std::string_view token, char c) {
  // A one-character symbol may arrive either as a generic symbol or as a code below the first
  // keyword code, and both are accepted.
  return (code == lcSymbol || (code > 0 && code < lxFirstKeyword)) && token.size() == 1 && token[0] == c;
}

}  // namespace

const std::string* TDefinedMacros::Find(std::string_view upperName) const {
  for (const auto& [name, value] : items_)
    if (name == upperName) return &value;
  return nullptr;
}

// One rewrite of a text: the formatter, the macros, and the macros being
// expanded (a macro whose value leads back to itself is refused). Escapes nest
// without limit, so their bodies are kept on a stack of their own rather than
// on the call stack.
class TUniSqlFormatter::TRun {
 public:
  TRun(const TUniSqlFormatter& formatter, const TDefinedMacros& macros) : formatter_(formatter), macros_(macros) {}

  // Rewrites a whole text; its conditional blocks must close within it.
  void Text(std::string_view text, std::string& out) {
    // Each call uses a fresh parser, including the recursive calls for macro values. Blanks and
    // comments are kept so that untouched text is copied token by token.
    std::unique_ptr<TParser> parser = formatter_.CreateParser(text);
    TParser& p = *parser;
    p.OmitBlank = false;
    p.OmitComment = false;
    // The text itself, then one level per escape whose body is being read.
    std::vector<TLevel> levels(1);
    // Level 0 writes straight into the caller's string, and deeper levels write into their
    // escape's body.
    auto target = [&levels, &out](std::size_t i) -> std::string& { return i == 0 ? out : levels[i].body; };
    for (;;) {
      std::string_view token;
      int code = p.GetNext(token);
      if (code == lcEnd) {
        if (levels.size() > 1) throw rtl::Exception("Unexpected character");
        break;
      }
      // A "}" closes an escape only inside one. At level 0 it is copied as ordinary text.
      if (code == lcSymbol && token[0] == '}' && levels.size() > 1) {
        TLevel done = std::move(levels.back());
        levels.pop_back();
        // Conditional blocks opened in a body must close in that same body.
        if (!done.blocks.Empty()) throw rtl::Exception("{if} statement not completed");
        Finish(done.name, done.body, done.active, levels.back().blocks, target(levels.size() - 1));
        continue;
      }
      TLevel& level = levels.back();
      if (code == lcSymbol && token[0] == '{') {
        std::string_view name;
        code = p.GetNext(name);
        if (code == lcEnd) throw rtl::Exception("Unexpected character");
        // The name must follow "{" directly. A blank there is not a name, so "{ x}" fails.
        if (!IsName(code)) throw rtl::Exception("Empty macro or function name");
        std::string_view after;
        code = p.GetNext(after);
        const bool active = !level.skip && level.blocks.AllTrue();
        // A blank means a body follows, as in "{if X}", whose body is "X". A "}" straight away
        // means an escape without a body, as in "{endif}".
        if (code == lcBlank) {
          TLevel inner;
          // The body of an inactive escape is not copied, but the escapes nested in it are still
          // followed so that braces and blocks stay paired.
          inner.skip = !active;
          inner.name = name;
          inner.active = active;
          levels.push_back(std::move(inner));
        } else if (code == lcSymbol && after[0] == '}') {
          Finish(name, std::string(), active, level.blocks, target(levels.size() - 1));
        } else {
          throw rtl::Exception("Unexpected character");
        }
        continue;
      }
      if (level.skip || !level.blocks.AllTrue()) continue;
      std::string& to = target(levels.size() - 1);
      // A double-quoted identifier becomes backquoted: "my col" turns into `my col`.
      if (code == lcIdent && token.size() >= 2 && token.front() == '"' && token.back() == '"') {
        to += '`';
        to.append(token.substr(1, token.size() - 2));
        to += '`';
      } else if (code == lcComment && token.substr(0, 2) == "--" && token.find("*/") == std::string_view::npos) {
        to += "/*";
        to.append(token.substr(2));
        to += "*/";
      } else {
        to.append(token);
      }
    }
    // Every block opened at the top level must be closed by the end of the text.
    if (!levels[0].blocks.Empty()) throw rtl::Exception("{if} statement not completed");
  }

 private:
  // The open conditional blocks of one level, innermost last, with the number
  // of false ones so that a token asks in constant time whether it is copied.
  class TBlocks {
   public:
    bool Empty() const { return items_.empty(); }
    bool AllTrue() const { return falseCount_ == 0; }
    void Open(bool value) {
      items_.push_back({value, false});
      if (!value) ++falseCount_;
    }
    void Else() {
      // Each block takes at most one else.
      if (items_.empty() || items_.back().elseSeen) throw rtl::Exception("Unexpected {else}");
      TBlock& b = items_.back();
      if (b.value) ++falseCount_; else --falseCount_;
      b.value = !b.value;
      b.elseSeen = true;
    }
    void EndIf() {
      if (items_.empty()) throw rtl::Exception("Unexpected {endif}");
      // Closing a false block lowers the count, so a token after it can be copied again.
      if (!items_.back().value) --falseCount_;
      items_.pop_back();
    }

   private:
    struct TBlock {
      bool value;
      bool elseSeen;
    };
    std::vector<TBlock> items_;
    std::size_t falseCount_ = 0;
  };

  // The text itself (written to the caller's string), or the body of an escape
  // being read: its own blocks, and whether an enclosing block is false (then
  // only the structure of the escapes is followed).
  struct TLevel {
    std::string body;
    TBlocks blocks;
    bool skip = false;
    // The view points into the text the parser reads, which outlives the loop.
    std::string_view name;
    // This records whether the escape's result is used. It is fixed when the escape opens, from
    // the enclosing level's state.
    bool active = true;
  };

  // Replaces a whole escape, its body already rewritten, in the level around it.
  void Finish(std::string_view name, const std::string& body, bool active, TBlocks& blocks, std::string& out) {
    // Escape kinds are compared in lower case, so "{IF X}" is the same as "{if X}".
    const std::string kind = rtl::LowerCase(name);
    if (kind == "if") {
      // The conditional kinds are handled even when the escape is inactive, so pairs stay matched.
      // An inactive {if} opens a false block, and an {if} with an empty body counts as true.
      blocks.Open(active && IsDefined(body));
    } else if (kind == "else") {
      blocks.Else();
    } else if (kind == "endif") {
      blocks.EndIf();
    } else if (!active) {
      // Any other escape in an inactive context produces nothing.
      return;
    } else if (kind == "fn") {
      out += formatter_.TranslateFunction(body);
    } else if (kind == "date") {
      // Only the quotes are checked, not the value. The body "'v'" gives "CAST('v' AS DATE)".
      out += Cast(body, "DATE", "Invalid year-month-day string. The format is {date 'yyyy-mm-dd'}");
    } else if (kind == "time") {
      out += Cast(body, "TIME", "Invalid hour-minute-second string. The format is {time 'hh:mm:ss'}");
    } else if (kind == "timestamp") {
      out += Cast(body, "DATETIME", "Invalid timestamp string. The format is {timestamp 'yyyy-mm-dd hh:mm:ss'}");
    } else {
      // Any other name is a macro, looked up trimmed and upper-cased.
      Macro(rtl::UpperCase(rtl::Trim(name)), body, out);
    }
  }

  bool IsDefined(const std::string& body) const {
    std::string key = rtl::UpperCase(rtl::Trim(body));
    return key.empty() || macros_.Find(key) != nullptr;
  }

  static std::string Cast(const std::string& body, const char* type, const char* error) {
    std::string value = rtl::Trim(body);
    // The trimmed body must have at least two characters and start and end with a single quote.
    // Otherwise the escape's own message is thrown.
    if (value.size() < 2 || value.front() != '\'' || value.back() != '\'') throw rtl::Exception(error);
    return "CAST(" + value + " AS " + type + ")";
  }

  void Macro(const std::string& key, const std::string& body, std::string& out) {
    const std::string* value = macros_.Find(key);
    // An undefined macro expands to nothing.
    if (value == nullptr) return;
    for (const auto& name : expanding_)
      if (name == key) throw rtl::Exception("Cyclic macro reference: %s", key);
    std::string replacement = *value;
    if (!body.empty()) {
      replacement += ' ';
      // The body follows the value after a space. With M defined as "SELECT", "{M a}" gives
      // "SELECT a".
      replacement += body;
    }
    expanding_.push_back(key);
    // The value is rewritten in its turn, so escapes inside macro values expand too.
    Text(replacement, out);
    expanding_.pop_back();
  }

  const TUniSqlFormatter& formatter_;
  const TDefinedMacros& macros_;
  std::vector<std::string> expanding_;
};

bool TUniSqlFormatter::Rewrites(std::string_view text) const { return NeedsRewrite(text); }

void TUniSqlFormatter::Expand(std::string_view text, const TDefinedMacros& macros, std::string& out) const {
  // Text that cannot change is copied without running the lexer.
  if (!NeedsRewrite(text)) {
    out.assign(text);
    return;
  }
  std::string result;
  result.reserve(text.size() + 16);
  TRun(*this, macros).Text(text, result);
  // The result is built aside and swapped in only on success, so a failed rewrite leaves the
  // output unchanged.
  out.swap(result);
}

TDefinedMacros TUniSqlFormatter::DefineMacros(const std::vector<TUniMacro>& macros) const {
  const std::size_t n = macros.size();
  std::vector<std::string> names(n), conditions(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Names and conditions are compared trimmed and in upper case.
    names[i] = rtl::UpperCase(rtl::Trim(macros[i].Name));
    conditions[i] = rtl::UpperCase(rtl::Trim(macros[i].Condition));
  }
  const auto& predefined = PredefinedMacros();

  // Whether a name is defined, following the conditions; a chain longer than
  // the number of macros can only be a cycle.
  std::function<bool(const std::string&, std::size_t)> defined = [&](const std::string& name, std::size_t depth) {
    // A chain of conditions without a cycle has at most one link per macro. Any deeper chain must
    // therefore loop, for example A requiring B and B requiring A.
    if (depth > n) throw rtl::Exception("Cyclic macros conditions");
    for (std::size_t i = 0; i < n; ++i)
      if (names[i] == name && (conditions[i].empty() || defined(conditions[i], depth + 1))) return true;
    for (const auto& [pname, pvalue] : predefined)
      if (pname == name) return true;
    return false;
  };

  TDefinedMacros result;
  std::vector<std::string> done;
  // Each distinct name is handled once, in the order it first appears.
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& name = names[i];
    bool seen = false;
    for (const auto& d : done) seen = seen || d == name;
    if (seen) continue;
    done.push_back(name);
    // A macro whose condition holds wins over one without a condition;
    // otherwise the first one that holds.
    const TUniMacro* chosen = nullptr;
    bool chosenConditional = false;
    for (std::size_t j = i; j < n; ++j) {
      if (names[j] != name) continue;
      bool holds = conditions[j].empty() || defined(conditions[j], 1);
      if (!holds) continue;
      bool conditional = !conditions[j].empty();
      // If X=1 has no condition and X=2 requires Y, then X becomes 2 when Y is defined and 1
      // otherwise. When no entry holds, X stays undefined.
      if (chosen == nullptr || (conditional && !chosenConditional)) {
        chosen = &macros[j];
        chosenConditional = conditional;
      }
    }
    if (chosen != nullptr) result.Add(name, chosen->Value);
  }
  // Predefined macros go after user macros, so a user macro of the same name is found first.
  for (const auto& [pname, pvalue] : predefined) result.Add(pname, pvalue);
  return result;
}

bool TUniSqlFormatter::SpecialFunction(const std::string&, const std::vector<std::string>&, std::string&) const {
  // The base formatter has no special functions here, so every call falls through to the function
  // table.
  return false;
}

std::string TUniSqlFormatter::ApplyPattern(std::string_view name, std::string_view pattern,
                                           const std::vector<std::string>& args) {
  // The pattern as literal pieces and argument references ("%s" takes the next
  // argument, "%n:s" argument n), so that the count is checked before any
  // argument is used.
  struct Piece {
    std::string_view literal;
    std::size_t argument = SIZE_MAX;
  };
  std::vector<Piece> pieces;
  std::size_t needed = 0, next = 0, literalStart = 0;
  // A "%" in the last position cannot start a reference and stays literal.
  for (std::size_t i = 0; i + 1 < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    std::size_t j = i + 1;
    std::size_t index = 0;
    bool indexed = false;
    while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9') {
      index = index * 10 + static_cast<std::size_t>(pattern[j++] - '0');
      indexed = true;
    }
    // The colon after an index is optional, so "%1s" and "%1:s" are the same.
    if (indexed && j < pattern.size() && pattern[j] == ':') ++j;
    // Anything else after "%" is not a reference and stays in the literal text.
    if (j >= pattern.size() || (pattern[j] != 's' && pattern[j] != '%')) continue;
    pieces.push_back({pattern.substr(literalStart, i - literalStart)});
    if (pattern[j] == 's') {
      const std::size_t used = indexed ? index : next;
      // A plain "%s" after an indexed reference takes the argument after it. In "%1:s %s", the
      // second reference is argument 2.
      next = used + 1;
      needed = std::max(needed, used + 1);
      pieces.push_back({{}, used});
    } else {
      // "%%" yields one percent sign.
      pieces.push_back({"%"});
    }
    i = j;
    literalStart = j + 1;
  }
  pieces.push_back({pattern.substr(std::min(literalStart, pattern.size()))});
  // The count must match exactly, and it is checked before any argument is used, so every index
  // below is in range. "%1:s, %0:s" needs two arguments and swaps them.
  if (args.size() != needed) throw rtl::Exception("Wrong argument count for function: %s", name);

  std::string out;
  for (const Piece& piece : pieces) {
    if (piece.argument != SIZE_MAX)
      out += args[piece.argument];
    else
      out.append(piece.literal);
  }
  return out;
}

// {fn NAME(arguments)}: the name before the first "(", the arguments split at
// the commas outside brackets and strings, each trimmed.
std::string TUniSqlFormatter::TranslateFunction(std::string_view body) const {
  std::unique_ptr<TParser> p = CreateParser(body);
  p->OmitBlank = false;
  p->OmitComment = false;
  std::string_view token;
  int code;
  std::size_t open = std::string_view::npos;
  while ((code = p->GetNext(token)) != lcEnd) {
    if (IsSymbol(code, token, '(')) {
      open = p->TokenStart();
      break;
    }
    // A ")" before any "(" is refused.
    if (IsSymbol(code, token, ')')) throw rtl::Exception("Invalid bracket count in function call");
  }
  // Without "(", the whole body is the name and there are no arguments.
  std::string name = rtl::Trim(body.substr(0, open == std::string_view::npos ? body.size() : open));
  if (name.empty()) throw rtl::Exception("Empty function name");

  std::vector<std::string> args;
  if (open != std::string_view::npos) {
    int depth = 1;
    std::size_t argStart = open + 1;
    std::size_t close = std::string_view::npos;
    // The parser's tokens keep string literals whole, so commas inside quotes never split.
    // "CONCAT(a, 'x,y')" gives the arguments "a" and "'x,y'".
    while ((code = p->GetNext(token)) != lcEnd) {
      if (IsSymbol(code, token, '(')) {
        ++depth;
      } else if (IsSymbol(code, token, ')')) {
        if (--depth == 0) {
          close = p->TokenStart();
          break;
        }
      } else if (depth == 1 && IsSymbol(code, token, ',')) {
        args.push_back(rtl::Trim(body.substr(argStart, p->TokenStart() - argStart)));
        argStart = p->CurrentPos();
      }
    }
    // The outer bracket must close, and only blanks may follow it.
    if (close == std::string_view::npos || !rtl::Trim(body.substr(close + 1)).empty())
      throw rtl::Exception("Invalid bracket count in function call");
    std::string last = rtl::Trim(body.substr(argStart, close - argStart));
    // "F()" has no arguments, while "F(a,)" has two: "a" and an empty one.
    if (!args.empty() || !last.empty()) args.push_back(std::move(last));
  }

  std::string upper = rtl::UpperCase(name);
  std::string result;
  if (SpecialFunction(upper, args, result)) return result;
  for (const auto& f : Functions())
    if (f.name == upper) return ApplyPattern(name, f.pattern, args);
  throw rtl::Exception("Unknown function: %s", name);
}

// ---- providers --------------------------------------------------------------------

const TOptionsList& TUniProvider::Options(TOptionsKind kind) const {
  auto i = static_cast<std::size_t>(kind);
  // call_once builds each kind's list a single time, on first request, even under concurrent
  // calls.
  std::call_once(built_[i], [&] { CreateOptions(kind, lists_[i]); });
  return lists_[i];
}

void TUniProvider::ApplyOptions(TOptionsKind kind, std::type_index cls, const rtl::TStringList& lines,
                                const std::function<void(int, const TVariant&)>& setProperty) const {
  const std::string provider = ProviderName();
  for (const auto& option : Options(kind).Items()) {
    if (!option->AppliesTo(cls)) continue;
    const std::string* text = nullptr;
    std::string value;
    // The first line naming the option wins. Lines prefixed for another provider are skipped, and
    // lines without a prefix apply.
    for (std::size_t i = 0; i < lines.Count() && text == nullptr; ++i) {
      std::string name = lines.Name(i);
      std::string_view bare = name;
      std::size_t dot = bare.find('.');
      if (dot != std::string_view::npos) {
        if (!rtl::SameText(bare.substr(0, dot), provider)) continue;
        bare = bare.substr(dot + 1);
      }
      if (rtl::SameText(bare, option->Name())) {
        value = lines.ValueFromIndex(i);
        text = &value;
      }
    }
    // Every applicable option is sent, so an option absent from the lines is reset to its default.
    // Text that was stored unchecked can still throw here.
    setProperty(option->PropNumber(), text != nullptr ? option->Convert(*text) : option->DefaultValue());
  }
}

void TUniProvider::ApplyConnectionOptions(TCRConnection& connection, const rtl::TStringList& lines) const {
  ApplyOptions(TOptionsKind::okConnection, typeid(connection), lines,
               [&](int prop, const TVariant& v) { connection.SetProperty(prop, v); });
}

void TUniProvider::ApplyCommandOptions(TCRCommand& command, const rtl::TStringList& lines) const {
  ApplyOptions(TOptionsKind::okDataSet, typeid(command), lines,
               [&](int prop, const TVariant& v) { command.SetProperty(prop, v); });
}

// ---- registry -----------------------------------------------------------------------

TUniProviders::TUniProviders() {
  // The registry starts with a fixed list of known names that have no provider objects. Find
  // therefore recognises them, and RaiseProviderNotFound can tell "not registered" apart from "not
  // valid".
  const char* names[] = {"Access", "AdoNet", "Advantage", "ASE", "DB2", "DBF", "InterBase", "MySQL",
                         "NexusDB", "ODBC", "Oracle", "PostgreSQL", "Salesforce", "SQL Server", "SQLite"};
  for (const char* name : names) {
    TUniProviderDesc d;
    d.providerName = name;
    // "SQL Server" becomes "SQLServer", and other names stay unchanged. "MySQL" thus gives
    // "mysqlprovider", "MySQLProvider" and "MySQLUniProvider" for the three fields below.
    d.providerShortName = d.providerName == "SQL Server" ? "SQLServer" : d.providerName;
    d.packageName = rtl::LowerCase(d.providerShortName) + "provider";
    d.assemblyName = d.providerShortName + "Provider";
    d.siblingProduct = d.providerShortName + "UniProvider";
    items_.push_back(std::move(d));
  }
}

TUniProviders& TUniProviders::Instance() {
  // The registry is created on first use.
  static TUniProviders instance;
  return instance;
}

void TUniProviders::RegisterProvider(std::unique_ptr<TUniProvider> provider) {
  std::lock_guard<std::mutex> guard(lock_);
  const std::string name = provider->ProviderName();
  for (auto& d : items_) {
    if (!rtl::SameText(d.providerName, name)) continue;
    // The first registration wins. A later provider with the same name is destroyed on return.
    if (d.provider == nullptr) d.provider = std::move(provider);
    return;
  }
  // An unlisted name is appended, with the short name equal to the name and no derived fields.
  TUniProviderDesc d;
  d.providerName = d.providerShortName = name;
  d.provider = std::move(provider);
  items_.push_back(std::move(d));
}

bool TUniProviders::Find(std::string_view name, std::string* providerName, std::string* shortName,
                         TUniProvider** provider) const {
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& d : items_) {
    if (!rtl::SameText(d.providerName, name)) continue;
    if (providerName != nullptr) *providerName = d.providerName;
    if (shortName != nullptr) *shortName = d.providerShortName;
    // A listed but unregistered name still returns true, with a null provider. Any of the out
    // pointers may be null.
    if (provider != nullptr) *provider = d.provider.get();
    return true;
  }
  return false;
}

std::vector<std::string> TUniProviders::Names() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> names;
  for (const auto& d : items_) names.push_back(d.providerName);
  return names;
}

void RaiseProviderNotFound(std::string_view providerName) {
  // This never returns: an empty name, an unknown name and an unregistered name each throw a
  // different error.
  if (providerName.empty()) throw EDatabaseError(std::string("Provider is not defined"));
  std::string name, shortName;
  if (!TUniProviders::Instance().Find(providerName, &name, &shortName, nullptr))
    throw rtl::Exception("%s is not a valid provider name", providerName);
  // The unit and component names derive from the short name. "SQL Server" gives
  // "SQLServerUniProvider" and "TSQLServerUniProvider".
  const std::string unit = shortName + "UniProvider";
  throw rtl::Exception(
      "%s provider is not registered. You should add the %s unit to the uses clause of any unit in your project or "
      "place the %s component on the form.",
      name, unit, "T" + unit);
}

}  // namespace dataaccess
