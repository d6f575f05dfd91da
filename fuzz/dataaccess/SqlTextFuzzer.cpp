// libFuzzer target: arbitrary SQL text through every rewriting step of the
// data-access layer (the three lexers, the macro scan and expansion, the SQL
// escapes with connection macros, the parameter scan) and the literal builder.
// Whatever the bytes, each step must end in a result or an rtl::Exception,
// never read past the text. Built by the fuzz preset; seeds in
// fuzz/dataaccess/corpus/.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dataaccess/DBAccess.h"
#include "dataaccess/MyClassesUni.h"
#include "dataaccess/MyParserUni.h"
#include "dataaccess/MySQLUniProvider.h"
#include "fuzz/Step.h"

using namespace dataaccess;
using fuzzing::Step;

namespace {

template <typename Parser>
void Lex(std::string_view text) {
  Parser parser(text);
  parser.OmitBlank = false;
  parser.OmitComment = false;
  std::string_view token;
  std::size_t consumed = 0;
  while (parser.GetNext(token) != lcEnd) {
    // Tokens tile the text exactly.
    if (parser.TokenStart() != consumed || token.data() != text.data() + consumed || token.empty()) __builtin_trap();
    consumed += token.size();
  }
  if (consumed != text.size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Step([&] { Lex<TParser>(text); });
  Step([&] { Lex<TMyParser>(text); });
  Step([&] { Lex<TMyUniParser>(text); });

  static TMySQLUniProvider* provider = [] {
    RegisterMySQLUniProvider();
    return new TMySQLUniProvider();
  }();
  Step([&] {
    TMacros macros;
    macros.Scan(text);
    if (macros.Count() > 0) macros[0].Value = "{fn CONCAT(:p, '&x')}";
    std::string expanded;
    macros.Expand(text, expanded);
    TDefinedMacros defined = provider->SqlFormatter().DefineMacros({{"M", "{if MYSQL}x{endif}", ""}, {"N", "1", "M"}});
    std::string formatted;
    provider->SqlFormatter().Expand(expanded, defined, formatted);
    TMySQLConnection connection;
    TMySQLCommand command(&connection, nullptr);
    command.SetSQL(formatted);
    for (auto& p : command.Params()) p.value = std::string(text.substr(0, 8));
    std::string statement;
    command.BuildStatement(statement);
  });

  TParamDesc param;
  param.dataType = TFieldType::ftString;
  param.value = std::string(text);
  std::string literal;
  AppendMySQLLiteral(literal, param, size % 2 == 0, size % 3 == 0 ? "gbk" : "latin1");
  return 0;
}
