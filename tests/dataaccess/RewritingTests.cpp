// What happens to SQL text between TUniQuery's SQL list and the API object's
// RealQuery: one table of input text against the exact bytes handed down
// (parameters, macros, SQL escapes, double quotes, comments), the errors the
// rewriting raises before anything is sent, the literals of parameter values,
// and the lexers' token classes. The API object here records instead of
// talking to a server; the execution tests use the real MariaDB.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "dataaccess/CRParser.h"
#include "dataaccess/MyClassesUni.h"
#include "dataaccess/MyParserUni.h"
#include "dataaccess/Uni.h"
#include "tests/dataaccess/RecordedQueryTest.h"

using namespace dataaccess;

namespace {

class Rewriting : public dataaccess_test::TRecordedQueryTest {
 protected:
  // The bytes RealQuery gets for `lines` as the query's SQL text.
  std::string Sent(const std::vector<std::string>& lines) {
    api_.queries.clear();
    query_.SQL().Clear();
    for (const auto& line : lines) query_.SQL().Add(line);
    query_.Execute();
    EXPECT_EQ(api_.queries.size(), 1u);
    return api_.queries.empty() ? std::string("<nothing sent>") : api_.queries.back();
  }

  // The message of the failure that putting `line` into SQL raises; nothing may be sent.
  std::string Failure(const std::string& line) {
    api_.queries.clear();
    std::string message = "<no failure>";
    try {
      query_.SQL().Clear();
      query_.SQL().Add(line);
    } catch (const rtl::Exception& e) {
      message = e.Message();
    }
    EXPECT_TRUE(api_.queries.empty()) << line;
    return message;
  }
};

struct TCase {
  std::vector<std::string> lines;
  std::string sent;
};

TEST_F(Rewriting, TextReachesTheServerAsTheComponentRewritesIt) {
  const TCase cases[] = {
      // Plain lines go as written, without trailing blanks; several lines are joined by CR LF.
      {{"UPDATE t SET a = 1 WHERE b = 2"}, "UPDATE t SET a = 1 WHERE b = 2"},
      {{"UPDATE t SET a = 1 WHERE b = 2  \t "}, "UPDATE t SET a = 1 WHERE b = 2"},
      {{""}, ""},
      {{"SELECT a", "FROM t", ""}, "SELECT a\r\nFROM t"},
      {{"UPDATE t SET a = 1; UPDATE t SET b = 2"}, "UPDATE t SET a = 1; UPDATE t SET b = 2"},
      // A colon directly followed by a name is a parameter, sent as NULL.
      {{"UPDATE t SET a = :a WHERE b = :b"}, "UPDATE t SET a = NULL WHERE b = NULL"},
      {{"SELECT :`odd name`, :select, :1, :@v"}, "SELECT NULL, NULL, NULL, NULL"},
      {{"SELECT * FROM t WHERE h = 10:30"}, "SELECT * FROM t WHERE h = 10NULL"},
      // ...but not inside quotes or comments, and "::", ":=", ": " stay.
      {{"SELECT ':a', `:b` FROM t /* :c */ # :d"}, "SELECT ':a', `:b` FROM t /* :c */ # :d"},
      {{"SET @x := 1"}, "SET @x := 1"},
      {{"SELECT a::b, c: d"}, "SELECT a::b, c: d"},
      {{"SELECT 'it''s :x'"}, "SELECT 'it''s :x'"},
      {{"SELECT 'a\\':b'"}, "SELECT 'a\\':b'"},
      // An ampersand directly followed by a name is a macro without a value: both vanish.
      {{"SELECT * FROM &tab WHERE 1"}, "SELECT * FROM  WHERE 1"},
      {{"SELECT a & b, c && d, 'AT&T'"}, "SELECT a & b, c && d, 'AT&T'"},
      // A double-quoted text outside single quotes becomes a backquoted identifier.
      {{"SELECT \"abc\" FROM t"}, "SELECT `abc` FROM t"},
      {{"SELECT 'say \"hi\"'"}, "SELECT 'say \"hi\"'"},
      {{"INSERT INTO t VALUES (\"it's\")"}, "INSERT INTO t VALUES (`it's`)"},
      // "-- " comments become block comments; "#" comments stay.
      {{"UPDATE t SET a = 1 -- fix it"}, "UPDATE t SET a = 1 /* fix it*/"},
      {{"UPDATE t SET a = 1 -- :p", "WHERE b = 2"}, "UPDATE t SET a = 1 /* :p*/\r\nWHERE b = 2"},
      {{"UPDATE t SET a = 1 # fix it"}, "UPDATE t SET a = 1 # fix it"},
      {{"SELECT 1 -- a */ b"}, "SELECT 1 -- a */ b"},
      {{"SELECT 2--1"}, "SELECT 2--1"},
      {{"UPDATE t SET a = a - 1, b = -2"}, "UPDATE t SET a = a - 1, b = -2"},
      // SQL escapes: macros, conditions, functions, dates.
      {{"SELECT 1 {MYSQL}"}, "SELECT 1 "},
      {{"SELECT '{PROVIDER}', {PROVIDER}, {VARCHAR}"}, "SELECT '{PROVIDER}', MySQL, VARCHAR"},
      {{"SELECT {UNDEFINED} 1"}, "SELECT  1"},
      {{"{if MYSQL}SELECT 1{else}SELECT 2{endif}"}, "SELECT 1"},
      {{"{if ORACLE}SELECT 1{else}SELECT 2{endif}"}, "SELECT 2"},
      {{"SELECT {if MYSQL}a{if ORACLE}b{fn NOSUCH(1)}{else}c{endif}d{endif}"}, "SELECT acd"},
      {{"SELECT {if}x{endif}"}, "SELECT x"},
      {{"SELECT {fn CONCAT('a,b', \"c\")}"}, "SELECT CONCAT('a,b', `c`)"},
      {{"SELECT {fn TRIM({fn CONCAT(a, b)})}"}, "SELECT TRIM(CONCAT(a, b))"},
      {{"SELECT {fn USER()}, {fn CURRENT_DATE}, {fn current_date()}"}, "SELECT USER(), CURRENT_DATE, CURRENT_DATE"},
      {{"SELECT {fn LOCATE(a, b)}, {fn SUBSTRING(s, 1, 2)}, {fn CHAR_LENGTH(s)}, {fn CHAR(65)}"},
       "SELECT LOCATE(a, b), SUBSTRING(s, 1, 2), CHAR_LENGTH(s), CHAR(65)"},
      {{"SELECT {fn TRUNCATE(x, 2)}, {fn CEILING(x)}, {fn YEAR(d)}, {fn MONTH(d)}, {fn DAY(d)}"},
       "SELECT TRUNCATE(x, 2), CEILING(x), YEAR(d), MONTH(d), EXTRACT(DAY FROM d)"},
      {{"SELECT {fn DATEADD(day, 1, d)}"}, "SELECT (d + INTERVAL '1' day)"},
      {{"SELECT {fn TODATE(s)}, {fn TONUMBER(s)}, {fn TOCHAR(n)}"},
       "SELECT CAST(s AS DATETIME), CAST(s AS DOUBLE), CAST(n AS VARCHAR)"},
      {{"SELECT {fn DATEDIFF(month, a, b)}"},
       "SELECT PERIOD_DIFF(EXTRACT(YEAR_MONTH FROM b), EXTRACT(YEAR_MONTH FROM a))"},
      {{"SELECT {fn DATEDIFF(DAY, a, b)}"}, "SELECT TO_DAYS(b) -  TO_DAYS(a)"},
      {{"SELECT {fn DATEDIFF(year, a, b)}"}, "SELECT EXTRACT(YEAR FROM b) - EXTRACT(YEAR FROM a)"},
      {{"SELECT {fn DATEDIFF(hour, a, b)}"}, "SELECT TIMESTAMPDIFF(HOUR, a, b)"},
      {{"SELECT {date '2020-01-02'}, {time '10:11:12'}, {timestamp '2020-01-02 10:11:12'}"},
       "SELECT CAST('2020-01-02' AS DATE), CAST('10:11:12' AS TIME), CAST('2020-01-02 10:11:12' AS DATETIME)"},
      {{"SELECT 'a{b', `{c`, /* {d */ 1"}, "SELECT 'a{b', `{c`, /* {d */ 1"},
      {{"SELECT a } b"}, "SELECT a } b"},
  };
  for (const auto& c : cases) EXPECT_EQ(Sent(c.lines), c.sent) << c.lines[0];
}

TEST_F(Rewriting, EscapeAndLexerErrorsAreRaisedFromTheSqlChangeBeforeAnythingIsSent) {
  const std::pair<std::string, std::string> cases[] = {
      {"SELECT { MYSQL}", "Empty macro or function name"},
      {"SELECT {'x'}", "Empty macro or function name"},
      {"SELECT 1 {", "Unexpected character"},
      {"SELECT {MYSQL", "Unexpected character"},
      {"SELECT {MYSQL!}", "Unexpected character"},
      {"SELECT {fn CONCAT(a, b)", "Unexpected character"},
      {"{if MYSQL}SELECT 1", "{if} statement not completed"},
      {"SELECT {else}", "Unexpected {else}"},
      {"{if}a{else}b{else}c{endif}", "Unexpected {else}"},
      {"SELECT {endif}", "Unexpected {endif}"},
      {"SELECT {fn (1)}", "Empty function name"},
      {"SELECT {fn CONCAT(a, (b)}", "Invalid bracket count in function call"},
      {"SELECT {fn CONCAT)a, b(}", "Invalid bracket count in function call"},
      {"SELECT {fn CONCAT(a, b) + 1}", "Invalid bracket count in function call"},
      {"SELECT {fn CONCAT(a)}", "Wrong argument count for function: CONCAT"},
      {"SELECT {fn USER(a)}", "Wrong argument count for function: USER"},
      {"SELECT {fn DATEDIFF(day, a)}", "Wrong argument count for function: DATEDIFF"},
      {"SELECT {fn NoSuch(1)}", "Unknown function: NoSuch"},
      {"SELECT {fn DATEDIFF(week, a, b)}", "Unknown datepart: week"},
      {"SELECT {date 2020-01-02}", "Invalid year-month-day string. The format is {date 'yyyy-mm-dd'}"},
      {"SELECT {time}", "Invalid hour-minute-second string. The format is {time 'hh:mm:ss'}"},
      {"SELECT {timestamp 2020-01-02}", "Invalid timestamp string. The format is {timestamp 'yyyy-mm-dd hh:mm:ss'}"},
      {"UPDATE t\x0CSET a = 1", "Parser: The unknown symbol '\x0C'  $000C"},
      {std::string("SELECT \0 1", 10), std::string("Parser: The unknown symbol '") + '\0' + "'  $0000"},
      {"SELECT &m\x7F", "Parser: The unknown symbol '\x7F'  $007F"},
  };
  for (const auto& [line, message] : cases) EXPECT_EQ(Failure(line), message) << line;

  // Control characters inside strings and comments are data, not symbols.
  EXPECT_EQ(Sent({"SELECT 'a\x0C' /* \x01 */"}), "SELECT 'a\x0C' /* \x01 */");
  // After a failure the next text runs cleanly.
  EXPECT_EQ(Sent({"SELECT 1"}), "SELECT 1");
}

TEST_F(Rewriting, ConnectionMacrosWithConditions) {
  connection_.Macros().Add("tbl", "clients");
  connection_.Macros().Add("LIMITED", "LIMIT 1", "MYSQL");
  connection_.Macros().Add("LIMITED", "TOP 1");
  connection_.Macros().Add("OFF", "x", "ORACLE");
  connection_.Macros().Add("CHAINED", "yes", "LIMITED");
  EXPECT_EQ(Sent({"SELECT * FROM {TBL} {limited}{if OFF} never{endif}{if CHAINED} ok{endif}"}),
            "SELECT * FROM clients LIMIT 1 ok");
  // A macro with a body: the value, a blank, the body.
  connection_.Macros().Add("WRAP", "SELECT");
  EXPECT_EQ(Sent({"{WRAP 1 + {tbl}}"}), "SELECT 1 + clients");

  connection_.Macros().Add("A", "1", "B");
  connection_.Macros().Add("B", "1", "A");
  EXPECT_EQ(Failure("SELECT {A}"), "Cyclic macros conditions");
  connection_.Macros().Clear();
  connection_.Macros().Add("SELF", "{SELF}");
  EXPECT_EQ(Failure("SELECT {SELF}"), "Cyclic macro reference: SELF");
}

// A script line is data from outside: escapes nested a hundred thousand deep
// must be rewritten (or refused) like shallow ones, not exhaust the stack.
TEST_F(Rewriting, DeeplyNestedEscapes) {
  constexpr std::size_t depth = 100000;
  auto nested = [](const std::string& open, const std::string& inner, const std::string& close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += inner;
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  std::string sent = Sent({"SELECT 1 " + nested("{nosuch ", "{MYSQL}", "}") + " FROM t"});
  EXPECT_EQ(sent, "SELECT 1  FROM t");
  sent = Sent({"SELECT 1" + nested("{if MYSQL}{if nosuch}", " x", "{endif}{endif}")});
  EXPECT_EQ(sent, "SELECT 1");
  EXPECT_EQ(Failure("SELECT " + nested("{nosuch ", "1", "")), "Unexpected character");
}

TEST_F(Rewriting, QueryMacrosAndParametersAreRebuiltFromTheText) {
  query_.SQL().Add("SELECT * FROM &tab WHERE a = :a AND b = :b AND c = :a");
  ASSERT_EQ(query_.Macros().Count(), 1u);
  ASSERT_EQ(query_.Params().Count(), 3u);  // each occurrence is a parameter of its own
  query_.MacroByName("TAB").Value = "clients";
  query_.ParamByName("b").SetAsString("O'Brien \\ \"x\"");
  query_.Params()[2].SetAsInteger(-7);
  query_.Execute();
  EXPECT_EQ(api_.queries.back(), "SELECT * FROM clients WHERE a = NULL AND b = 'O\\'Brien \\\\ \\\"x\\\"' AND c = -7");

  // Values and macro values survive a change of the text under the same names
  // (one change: clearing the list first is a change of its own, to empty text).
  query_.SQL().SetText("SELECT * FROM &tab WHERE b = :b");
  query_.Execute();
  EXPECT_EQ(api_.queries.back(), "SELECT * FROM clients WHERE b = 'O\\'Brien \\\\ \\\"x\\\"'");
  query_.MacroByName("tab").Active = false;
  query_.Execute();
  EXPECT_EQ(api_.queries.back(), "SELECT * FROM  WHERE b = 'O\\'Brien \\\\ \\\"x\\\"'");

  // Without ParamCheck the placeholders bind to the parameters there are, by position.
  query_.SetParamCheck(false);
  query_.SQL().SetText("SELECT :x, :y");
  EXPECT_THROW(
      {
        try {
          query_.Execute();
        } catch (const EDatabaseError& e) {
          EXPECT_EQ(e.Message(), "Incorrect parameter count. Expected: 2; Actual: 1");
          throw;
        }
      },
      EDatabaseError);
  query_.Params().Add("second").SetAsBoolean(true);
  query_.Execute();
  EXPECT_EQ(api_.queries.back(), "SELECT 'O\\'Brien \\\\ \\\"x\\\"', 1");

  query_.SetParamCheck(true);
  query_.SQL().Clear();
  query_.SQL().Add("SELECT * FROM &tab");
  query_.Execute();
  EXPECT_EQ(api_.queries.back(), "SELECT * FROM ");
}

// Each reference costs one lookup: a line with fifty thousand different macros
// is scanned and expanded in well under a second, not minutes.
TEST_F(Rewriting, ManyMacrosOnOneLine) {
  const int count = 50000;
  std::string line = "SELECT &m0";
  for (int i = 1; i < count; ++i) line += ",&m" + std::to_string(i);
  line += ",&M0";
  const auto start = std::chrono::steady_clock::now();
  query_.SQL().Clear();
  query_.SQL().Add(line);
  ASSERT_EQ(query_.Macros().Count(), static_cast<std::size_t>(count));
  query_.MacroByName("m0").Value = "a";
  query_.MacroByName("m49999").Value = "b";
  query_.Execute();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(api_.queries.back(), "SELECT a" + std::string(count - 2, ',') + ",b,a");
}

TEST_F(Rewriting, FinalTextAndStatementKind) {
  query_.SQL().SetText("  select \"a\" FROM t WHERE b = :b -- x\r\n\r\n");
  EXPECT_EQ(query_.FinalSQL(), "  select `a` FROM t WHERE b = :b /* x*/");
  auto* object = static_cast<TMySQLConnection*>(connection_.IConnection());
  const std::pair<const char*, TStatementKind> kinds[] = {
      {"/* c */ Select 1", TStatementKind::skSelect}, {"insert into t values (1)", TStatementKind::skInsert},
      {"UPDATE t SET a = 1", TStatementKind::skUpdate}, {"delete from t", TStatementKind::skDelete},
      {"DO 1", TStatementKind::skUnknown},           {"", TStatementKind::skUnknown}};
  for (const auto& [text, kind] : kinds) {
    TMySQLCommand command(object, nullptr);
    command.SetSQL(text);
    EXPECT_EQ(command.StatementKind(), kind) << text;
  }
}

TEST(Literals, EveryParameterTypeAsMySqlText) {
  auto literal = [](TFieldType type, TVariant value, bool backslashes = true, std::string_view charset = {}) {
    TParamDesc p;
    p.dataType = type;
    p.value = std::move(value);
    std::string out;
    AppendMySQLLiteral(out, p, backslashes, charset);
    return out;
  };
  using F = TFieldType;
  EXPECT_EQ(literal(F::ftString, std::monostate{}), "NULL");
  EXPECT_EQ(literal(F::ftInteger, std::monostate{}), "NULL");
  EXPECT_EQ(literal(F::ftString, std::string("a\0b\nc\rd\x1A" "e\"f'g\\h", 15)),
            "'a\\0b\\nc\\rd\\Ze\\\"f\\'g\\\\h'");
  EXPECT_EQ(literal(F::ftString, std::string("it's \\n"), false), "'it''s \\n'");
  // gbk: a double-byte character whose second byte is a backslash goes whole; a
  // first byte without a valid second byte is escaped.
  EXPECT_EQ(literal(F::ftString, std::string("\xB0\\x\xB0'"), true, "GBK"), "'\xB0\\x\\\xB0\\''");
  EXPECT_EQ(literal(F::ftString, std::string("\xB0\\\xB0'"), false, "gbk"), "'\xB0\\\xB0'''");
  EXPECT_EQ(literal(F::ftInteger, std::int64_t{-42}), "-42");
  EXPECT_EQ(literal(F::ftLargeint, std::int64_t{9007199254740993}), "9007199254740993");
  EXPECT_EQ(literal(F::ftFloat, 1.5), "1.5");
  EXPECT_EQ(literal(F::ftFloat, -0.001), "-0.001");
  EXPECT_EQ(literal(F::ftFloat, 1e20), "1e+20");
  EXPECT_THROW(literal(F::ftFloat, 1.0 / 0.0), rtl::EConvertError);
  EXPECT_EQ(literal(F::ftBoolean, true), "1");
  EXPECT_EQ(literal(F::ftBoolean, false), "0");
  EXPECT_EQ(literal(F::ftUnknown, std::int64_t{3}), "3");
  EXPECT_EQ(literal(F::ftUnknown, std::string("x")), "'x'");
  EXPECT_EQ(literal(F::ftDate, EncodeDate(2020, 1, 2)), "'2020-01-02'");
  EXPECT_EQ(literal(F::ftDate, EncodeDate(1850, 12, 31)), "'1850-12-31'");
  EXPECT_EQ(literal(F::ftDateTime, EncodeDate(2020, 1, 2) + EncodeTime(3, 4, 5, 0)), "'2020-01-02 03:04:05'");
  EXPECT_EQ(literal(F::ftDateTime, EncodeDate(2020, 1, 2) + EncodeTime(3, 4, 5, 6)), "'2020-01-02 03:04:05.006'");
  EXPECT_EQ(literal(F::ftDateTime, EncodeDate(2020, 1, 2) + EncodeTime(23, 59, 59, 999)),
            "'2020-01-02 23:59:59.999'");
  EXPECT_EQ(literal(F::ftDateTime, 0.0), "'0000-00-00 00:00:00'");
  EXPECT_EQ(literal(F::ftDate, 0.0), "'0000-00-00 00:00:00'");
  EXPECT_EQ(literal(F::ftTime, EncodeTime(10, 5, 7, 0)), "'10:05:07'");
  EXPECT_EQ(literal(F::ftTime, 0.0), "'0:00:00'");
  EXPECT_EQ(literal(F::ftTime, 1 + EncodeTime(2, 3, 4, 0)), "'26:03:04'");
  EXPECT_EQ(literal(F::ftTime, EncodeTime(600, 1, 2, 0)), "'600:01:02'");
  EXPECT_EQ(literal(F::ftTime, -EncodeTime(1, 30, 0, 0)), "'-1:30:00'");
  // Milliseconds keep their place value: 5 ms is .005, not .5.
  EXPECT_EQ(literal(F::ftTime, EncodeTime(0, 0, 1, 5)), "'0:00:01.005'");
  EXPECT_THROW(literal(F::ftDate, std::string("soon")), rtl::EConvertError);
}

// ---- the lexers ------------------------------------------------------------------------

std::vector<std::pair<int, std::string>> Tokens(TParser&& parser) {
  parser.OmitBlank = false;
  parser.OmitComment = false;
  std::vector<std::pair<int, std::string>> tokens;
  std::string_view token;
  int code;
  while ((code = parser.GetNext(token)) != lcEnd) tokens.emplace_back(code, std::string(token));
  return tokens;
}

TEST(Lexers, TokenClassesAndQuotes) {
  using T = std::vector<std::pair<int, std::string>>;
  EXPECT_EQ(Tokens(TMyParser("SELECT a_1,$b\xE9 FROM t WHERE x=12.5;")),
            (T{{lxSELECT, "SELECT"}, {lcBlank, " "}, {lcIdent, "a_1"}, {lxComma, ","}, {lcIdent, "$b\xE9"},
               {lcBlank, " "}, {112, "FROM"}, {lcBlank, " "}, {lcIdent, "t"}, {lcBlank, " "}, {145, "WHERE"},
               {lcBlank, " "}, {lcIdent, "x"}, {lxEqual, "="}, {lcNumber, "12.5"}, {lxSemicolon, ";"}}));
  EXPECT_EQ(Tokens(TMyParser("insert update delete (*./:)")),
            (T{{lxINSERT, "insert"}, {lcBlank, " "}, {lxUPDATE, "update"}, {lcBlank, " "}, {lxDELETE, "delete"},
               {lcBlank, " "}, {lxLeftBracket, "("}, {lxAsterisk, "*"}, {lxPoint, "."}, {lxSlash, "/"},
               {lxColon, ":"}, {lxRightBracket, ")"}}));
  EXPECT_EQ(Tokens(TMyParser("&@?{}+-1. 2e5")),
            (T{{lcSymbol, "&"}, {lcSymbol, "@"}, {lcSymbol, "?"}, {lcSymbol, "{"}, {lcSymbol, "}"}, {lcSymbol, "+"},
               {lcSymbol, "-"}, {lcNumber, "1"}, {lxPoint, "."}, {lcBlank, " "}, {lcNumber, "2"}, {lcIdent, "e5"}}));
  // Quotes: MySQL's own text has two string quotes; the neutral text makes "..." an identifier.
  EXPECT_EQ(Tokens(TMyParser("'a''b' \"c\\\"d\" `e`")),
            (T{{lcString, "'a'"}, {lcString, "'b'"}, {lcBlank, " "}, {lcString, "\"c\\\"d\""}, {lcBlank, " "},
               {lcIdent, "`e`"}}));
  EXPECT_EQ(Tokens(TMyUniParser("'a\\\\' \"c\" `e`")),
            (T{{lcString, "'a\\\\'"}, {lcBlank, " "}, {lcIdent, "\"c\""}, {lcBlank, " "}, {lcIdent, "`e`"}}));
  // Comments, and the unterminated forms that run to the end of the text.
  EXPECT_EQ(Tokens(TMyParser("a/*x*/b#y\r\nc-- z\nd--e")),
            (T{{lcIdent, "a"}, {lcComment, "/*x*/"}, {lcIdent, "b"}, {lcComment, "#y"}, {lcBlank, "\r\n"},
               {lcIdent, "c"}, {lcComment, "-- z"}, {lcBlank, "\n"}, {lcIdent, "d"}, {lcSymbol, "-"}, {lcSymbol, "-"},
               {lcIdent, "e"}}));
  EXPECT_EQ(Tokens(TMyParser("'open")), (T{{lcString, "'open"}}));
  EXPECT_EQ(Tokens(TMyParser("'ends in \\")), (T{{lcString, "'ends in \\"}}));
  EXPECT_EQ(Tokens(TMyParser("/* open")), (T{{lcComment, "/* open"}}));
  EXPECT_EQ(Tokens(TMyParser("-- ")), (T{{lcComment, "-- "}}));
}

TEST(Lexers, SkippingBlanksAndCommentsAndFindingKeywords) {
  TMyParser parser("  /* c */ Select -- x\n 1");
  std::string_view token;
  EXPECT_EQ(parser.GetNext(token), lxSELECT);
  EXPECT_EQ(token, "Select");
  EXPECT_EQ(parser.TokenStart(), 10u);
  EXPECT_EQ(parser.GetNext(token), lcNumber);
  EXPECT_EQ(parser.GetNext(token), lcEnd);
  EXPECT_EQ(parser.GetNext(token), lcEnd);
  EXPECT_EQ(parser.KeywordCode("update"), lxUPDATE);
  EXPECT_EQ(parser.KeywordCode("updated"), lcIdent);
}

}  // namespace
