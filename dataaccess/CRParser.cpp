// TParser: the token loop and the keyword table. See CRParser.h.
#include "dataaccess/CRParser.h"

#include <algorithm>
#include <vector>

#include "rtl/SysUtils.h"

namespace dataaccess {
namespace {

// A keyword's upper-case spelling and the code GetNext returns for it. Codes start at 100, so
// IsKeywordCode can tell them from the negative lc codes and the small lx symbol codes.
struct TKeyword {
  std::string_view name;
  int code;
};

// The keyword table. The statement kinds keep their fixed codes (DELETE 106,
// INSERT 117, SELECT 138, UPDATE 143); MySQL's own words follow from 200.
constexpr TKeyword kKeywords[] = {
    {"ALL", 100},       {"AND", 101},        {"AS", 102},        {"BEGIN", 103},
    {"BY", 104},        {"COMMIT", 105},     {"DELETE", 106},    {"DESC", 107},
    {"DISTINCT", 108},  {"END", 109},        {"EXECUTE", 110},   {"FOR", 111},
    {"FROM", 112},      {"GROUP", 113},      {"HAVING", 114},    {"IN", 115},
    {"INNER", 116},     {"INSERT", 117},     {"INTERSECT", 118}, {"INTO", 119},
    {"IS", 120},        {"JOIN", 121},       {"LEFT", 122},      {"LIKE", 123},
    {"LIMIT", 124},     {"LOCK", 125},       {"MINUS", 126},     {"NOT", 127},
    {"NULL", 128},      {"OFFSET", 129},     {"ON", 130},        {"OR", 131},
    {"ORDER", 132},     {"OUTER", 133},      {"PROCEDURE", 134}, {"RETURNING", 135},
    {"RIGHT", 136},     {"ROLLBACK", 137},   {"SELECT", 138},    {"SET", 139},
    {"TABLE", 140},     {"THEN", 141},       {"UNION", 142},     {"UPDATE", 143},
    {"VALUES", 144},    {"WHERE", 145},      {"WITH", 146},      {"CASE", 147},
    {"WHEN", 148},      {"ELSE", 149},       {"CREATE", 150},    {"DROP", 151},
    {"ALTER", 152},     {"ASC", 153},        {"BETWEEN", 154},   {"EXISTS", 155},
    {"REPLACE", 200},   {"SHOW", 201},       {"USE", 202},       {"CALL", 203},
    {"DO", 204},        {"HANDLER", 205},    {"LOAD", 206},      {"DELIMITER", 207},
    {"DECLARE", 208},   {"FUNCTION", 209},   {"TRIGGER", 210},   {"VIEW", 211},
    {"INDEX", 212},     {"DUPLICATE", 213},  {"KEY", 214},       {"IGNORE", 215},
    {"LOW_PRIORITY", 216}, {"HIGH_PRIORITY", 217}, {"STRAIGHT_JOIN", 218}, {"REGEXP", 219},
    {"RLIKE", 220},     {"DIV", 221},        {"MOD", 222},       {"XOR", 223},
    {"INTERVAL", 224},  {"BINARY", 225},     {"COLLATE", 226},   {"DEFAULT", 227},
    {"DATABASE", 228},  {"SCHEMA", 229},     {"TRUNCATE", 230},  {"RENAME", 231},
    {"GRANT", 232},     {"REVOKE", 233},     {"EXPLAIN", 234},   {"DESCRIBE", 235},
    {"START", 236},     {"TRANSACTION", 237}, {"SAVEPOINT", 238}, {"RELEASE", 239},
    {"UNLOCK", 240},    {"TABLES", 241},     {"OUTFILE", 242},   {"DUMPFILE", 243},
};

// Length of the longest spellings in the table ("HIGH_PRIORITY" and "STRAIGHT_JOIN" have 13
// characters). KeywordCode rejects longer words before searching and sizes its upper-case buffer
// with it, so an entry longer than this could never be found.
constexpr std::size_t kMaxKeywordLength = 13;

// A copy of the table ordered by name, built once on first use. As a function-local static its
// initialization is thread-safe, and the order is what lets KeywordCode search it with
// lower_bound.
const std::vector<TKeyword>& SortedKeywords() {
  static const std::vector<TKeyword> sorted = [] {
    std::vector<TKeyword> v(std::begin(kKeywords), std::end(kKeywords));
    std::sort(v.begin(), v.end(), [](const TKeyword& a, const TKeyword& b) { return a.name < b.name; });
    return v;
  }();
  return sorted;
}

// Gives the nine punctuation marks the rewriting steps look for their own lx codes. Any other
// symbol, such as "&", which the macro scan recognises by its text, gets lcSymbol.
int SymbolCode(char c) {
  switch (c) {
    case '(': return lxLeftBracket;
    case ')': return lxRightBracket;
    case '*': return lxAsterisk;
    case ',': return lxComma;
    case '.': return lxPoint;
    case '/': return lxSlash;
    case ':': return lxColon;
    case ';': return lxSemicolon;
    case '=': return lxEqual;
    default: return lcSymbol;
  }
}

}  // namespace

// Classifies all 256 byte values, then lets the dialect's quote characters override their class.
// Identifier quotes are applied last, so a character listed in both strings ends up an identifier
// quote.
TParser::TCharTable TParser::MakeTable(std::string_view stringQuotes, std::string_view identQuotes) {
  TCharTable t{};
  for (int c = 0; c < 256; ++c) {
    TCharClass k;
    // The order of the tests matters: tab, CR and LF lie below 0x20 and must be taken as blanks
    // before the control-character test. Bytes of 0x80 and up count as identifier characters, so a
    // multibyte UTF-8 word is read as one identifier.
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
      k = TCharClass::Blank;
    else if (c < 0x20 || c == 0x7F)
      k = TCharClass::Unknown;
    else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$' || c >= 0x80)
      k = TCharClass::IdentStart;
    else if (c >= '0' && c <= '9')
      k = TCharClass::Digit;
    else
      k = TCharClass::Symbol;
    t[static_cast<std::size_t>(c)] = k;
  }
  // The cast to unsigned char keeps a quote byte of 0x80 or above from indexing the table with a
  // negative value.
  for (char q : stringQuotes) t[static_cast<unsigned char>(q)] = TCharClass::StringQuote;
  for (char q : identQuotes) t[static_cast<unsigned char>(q)] = TCharClass::IdentQuote;
  return t;
}

const TParser::TCharTable& TParser::DefaultTable() {
  // Built once and shared by every parser that does not install a table of its own.
  static const TCharTable table = MakeTable("'", "\"`");
  return table;
}

// Starts at offset 0 with the default table; a derived dialect replaces it through SetCharTable.
TParser::TParser(std::string_view text) : text_(text), table_(&DefaultTable()) {}

// Words of fewer than 2 characters, or longer than the longest keyword, are identifiers at once.
// The rest are upper-cased in ASCII only into a stack buffer and binary-searched, so "select" and
// "Select" both give 138, while "sel" gives lcIdent.
int TParser::KeywordCode(std::string_view word) const {
  if (word.size() < 2 || word.size() > kMaxKeywordLength) return lcIdent;
  char upper[kMaxKeywordLength];
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    upper[i] = c;
  }
  std::string_view key(upper, word.size());
  const auto& table = SortedKeywords();
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const TKeyword& k, std::string_view w) { return k.name < w; });
  return it != table.end() && it->name == key ? it->code : lcIdent;
}

// End of a quoted text that starts at `start` with its quote character: just
// after the closing quote, or the end of the text. A backslash takes the next
// character with it, so a quote after an odd run of backslashes does not close.
std::size_t TParser::SkipQuoted(std::size_t start) const {
  // Precondition: `start` indexes the opening quote character, which is also the closing one.
  const char quote = text_[start];
  std::size_t i = start + 1;
  const std::size_t n = text_.size();
  while (i < n) {
    char c = text_[i];
    // A backslash skips itself and the next character. At the very end of the text this can step
    // one past n, which still ends the loop and returns n.
    if (c == '\\') {
      i += 2;
      continue;
    }
    ++i;
    // The closing quote is included: for 'ab' at offset 0 the result is 4, and 'a\'b' closes only
    // at its last quote.
    if (c == quote) return i;
  }
  return n;
}

void TParser::UnknownSymbol(unsigned char c) const {
  // The message holds the byte itself and its value as two upper-case hex digits; byte 7 ends in
  // "$07".
  static const char kHex[] = "0123456789ABCDEF";
  std::string message = "Parser: The unknown symbol '";
  message.push_back(static_cast<char>(c));
  message += "'  $00";
  message.push_back(kHex[c >> 4]);
  message.push_back(kHex[c & 15]);
  throw rtl::Exception(std::move(message));
}

// Each pass reads one token at pos_. It either returns that token or, for a blank run or comment
// hidden by the Omit flags, loops to the next. tokenStart_ is set on every pass, so it ends at the
// token returned.
int TParser::GetNext(std::string_view& lexem) {
  const std::size_t n = text_.size();
  const TCharTable& table = *table_;
  for (;;) {
    const std::size_t start = pos_;
    tokenStart_ = start;
    if (start >= n) {
      // At the end the lexem is an empty view at the end of the text, and every later call returns
      // lcEnd again.
      lexem = text_.substr(n, 0);
      return lcEnd;
    }
    const unsigned char c = static_cast<unsigned char>(text_[start]);
    std::size_t i = start + 1;
    int code;
    switch (table[c]) {
      case TCharClass::Unknown:
        // UnknownSymbol never returns, so the fall-through into Blank is never taken.
        UnknownSymbol(c);
      // A whole run of blanks becomes one token. With OmitBlank it is skipped and the loop goes
      // on.
      case TCharClass::Blank:
        while (i < n && table[static_cast<unsigned char>(text_[i])] == TCharClass::Blank) ++i;
        pos_ = i;
        if (OmitBlank) continue;
        lexem = text_.substr(start, i - start);
        return lcBlank;
      case TCharClass::IdentStart:
        while (i < n) {
          TCharClass k = table[static_cast<unsigned char>(text_[i])];
          if (k != TCharClass::IdentStart && k != TCharClass::Digit) break;
          ++i;
        }
        pos_ = i;
        lexem = text_.substr(start, i - start);
        // Every word goes through KeywordCode, including one that starts with "$" or a byte of
        // 0x80 and up; only a keyword spelling gets a code other than lcIdent.
        return KeywordCode(lexem);
      case TCharClass::Digit:
        while (i < n && table[static_cast<unsigned char>(text_[i])] == TCharClass::Digit) ++i;
        // A fraction is taken only when a digit follows the point. "12.5" is one number; "12." is
        // 12 and then a point; "1e5" is 1 and then the identifier "e5".
        if (i + 1 < n && text_[i] == '.' && table[static_cast<unsigned char>(text_[i + 1])] == TCharClass::Digit) {
          i += 2;
          while (i < n && table[static_cast<unsigned char>(text_[i])] == TCharClass::Digit) ++i;
        }
        pos_ = i;
        lexem = text_.substr(start, i - start);
        return lcNumber;
      case TCharClass::StringQuote:
      case TCharClass::IdentQuote:
        // A quoted identifier is returned as lcIdent with its quotes still inside the lexem.
        code = table[c] == TCharClass::StringQuote ? lcString : lcIdent;
        pos_ = SkipQuoted(start);
        lexem = text_.substr(start, pos_ - start);
        return code;
      case TCharClass::Symbol:
        // SymbolToken reads from pos_, which still equals `start` here.
        code = SymbolToken(lexem);
        // Only a hidden comment loops; a plain symbol is always returned.
        if (code == lcComment && OmitComment) continue;
        return code;
    }
  }
}

// A symbol, or a comment that begins with one: "/*" to "*/", "#" and "-- " to
// the end of the line (the line break is not part of the comment).
int TParser::SymbolToken(std::string_view& lexem) {
  const std::size_t n = text_.size();
  const std::size_t start = pos_;
  const char c = text_[start];
  std::size_t end = start + 1;
  bool comment = false;
  if (c == '/' && end < n && text_[end] == '*') {
    std::size_t close = text_.find("*/", start + 2);
    end = close == std::string_view::npos ? n : close + 2;
    comment = true;
  } else if (c == '#' || (c == '-' && start + 2 < n && text_[start + 1] == '-' && text_[start + 2] == ' ')) {
    while (end < n && text_[end] != '\r' && text_[end] != '\n') ++end;
    // For "#" and "-- " the scan stops before CR or LF. "--" without the following space (or at
    // the very end) is no comment and yields the symbol '-'.
    comment = true;
  }
  pos_ = end;
  lexem = text_.substr(start, end - start);
  // For a comment the lexem is the whole comment; otherwise it is the single character.
  return comment ? lcComment : SymbolCode(c);
}

}  // namespace dataaccess
