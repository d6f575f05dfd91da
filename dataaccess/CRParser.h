// TParser: the SQL lexer that every rewriting step of the data-access layer
// shares (macro scan and expansion, SQL escapes, parameter scan).
//
// The lexer walks a text it does not own, one token at a time, without copying:
// each token is a view into the text. It is linear and never reads past the end,
// whatever the bytes: an unterminated string, quoted identifier or comment runs
// to the end of the text, and a control character other than tab, CR and LF is
// refused with the unknown-symbol message. Which quotes delimit strings and which
// delimit identifiers, and which words are keywords, is the dialect's business
// (TMyParser, TMyUniParser in MyParserUni.h); the keyword table is MySQL's
// words, which serves every dialect of this system.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dataaccess {

// Token codes returned by TParser::GetNext.
inline constexpr int lcEnd = 0;
inline constexpr int lcSymbol = -102;  // any other printable punctuation, one character
inline constexpr int lcIdent = -103;
inline constexpr int lcNumber = -105;
inline constexpr int lcString = -106;
inline constexpr int lcBlank = -107;
inline constexpr int lcComment = -108;

inline constexpr int lxLeftBracket = 8;
inline constexpr int lxRightBracket = 9;
inline constexpr int lxAsterisk = 10;
inline constexpr int lxComma = 12;
inline constexpr int lxPoint = 14;
inline constexpr int lxSlash = 15;
inline constexpr int lxColon = 16;
inline constexpr int lxSemicolon = 17;
inline constexpr int lxEqual = 19;

// Keywords have codes from 100 up; the statement kinds are among them.
inline constexpr int lxFirstKeyword = 100;
inline constexpr int lxDELETE = 106;
inline constexpr int lxINSERT = 117;
inline constexpr int lxSELECT = 138;
inline constexpr int lxUPDATE = 143;

inline bool IsKeywordCode(int code) { return code >= lxFirstKeyword; }

class TParser {
 public:
  explicit TParser(std::string_view text);
  virtual ~TParser() = default;
  TParser(const TParser&) = delete;
  TParser& operator=(const TParser&) = delete;

  // Blanks and comments are returned as tokens only when these are false.
  bool OmitBlank = true;
  bool OmitComment = true;

  // The next token: its code, and its text in `lexem` (a view into the text).
  // Raises rtl::Exception "Parser: The unknown symbol ..." on a control character.
  int GetNext(std::string_view& lexem);

  const std::string_view& Text() const { return text_; }
  // Offset of the first character after the last token returned.
  std::size_t CurrentPos() const { return pos_; }
  // Offset where the last token returned starts.
  std::size_t TokenStart() const { return tokenStart_; }

  // The keyword code of `word` (any case), or lcIdent when it is no keyword.
  int KeywordCode(std::string_view word) const;

 protected:
  // Character classes of a dialect, set once by the derived constructor.
  enum class TCharClass : std::uint8_t {
    Unknown,      // control characters: refused
    Blank,        // space, tab, CR, LF
    IdentStart,   // letters, "_", "$", bytes of 128 and more
    Digit,
    StringQuote,
    IdentQuote,
    Symbol,       // one-character token (numbered or "other")
  };
  using TCharTable = std::array<TCharClass, 256>;

  // The table of the plain lexer: single quote for strings, double quote and
  // backquote for identifiers.
  static const TCharTable& DefaultTable();
  // Builds a table with the given string and identifier quote characters.
  static TCharTable MakeTable(std::string_view stringQuotes, std::string_view identQuotes);

  void SetCharTable(const TCharTable* table) { table_ = table; }

 private:
  std::size_t SkipQuoted(std::size_t start) const;
  int SymbolToken(std::string_view& lexem);
  [[noreturn]] void UnknownSymbol(unsigned char c) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t tokenStart_ = 0;
  const TCharTable* table_;
};

}  // namespace dataaccess
