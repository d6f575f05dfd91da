// The MySQL dialects of the SQL lexer: their quote characters.
#include "dataaccess/MyParserUni.h"

namespace dataaccess {

TMyParser::TMyParser(std::string_view text) : TParser(text) {
  static const TCharTable table = MakeTable("'\"", "`");
  SetCharTable(&table);
}

TMyUniParser::TMyUniParser(std::string_view text) : TParser(text) {
  static const TCharTable table = MakeTable("'", "\"`");
  SetCharTable(&table);
}

}  // namespace dataaccess
