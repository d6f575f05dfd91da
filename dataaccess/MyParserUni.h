// The MySQL dialects of the SQL lexer.
//
// TMyParser reads MySQL's own text: single and double quotes delimit strings,
// the backquote delimits identifiers. It serves the parameter and macro scans.
// TMyUniParser reads the provider-neutral text of the SQL escapes, where only
// the single quote delimits strings and a double-quoted text is an identifier
// (which the formatter turns into a backquoted one).
#pragma once

#include <string_view>

#include "dataaccess/CRParser.h"

namespace dataaccess {

class TMyParser : public TParser {
 public:
  explicit TMyParser(std::string_view text);
};

class TMyUniParser : public TParser {
 public:
  explicit TMyUniParser(std::string_view text);
};

}  // namespace dataaccess
