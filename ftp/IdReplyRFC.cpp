// Parsing and formatting RFC-style replies.
#include "ftp/IdReplyRFC.h"

#include "rtl/SysUtils.h"

namespace ftp {

bool TIdReplyRFC::IsValidCode(std::string_view code) const {
  const std::string trimmed = rtl::Trim(code);
  // A blank code passes, so a reply without a code can still be parsed.
  if (trimmed.empty()) return true;
  std::int32_t value = 0;
  return rtl::TryStrToInt(trimmed, value) && value >= 100 && value <= 999;
}

void TIdReplyRFC::SetFormattedReply(const rtl::TStringList& lines) {
  Clear();
  SetFormat(TIdReplyRFCFormat::rfNormal);
  if (lines.Empty()) return;
  const std::string& first = lines[0];
  // Example: "230-Welcome" gives "230-", which is cut to "230". "230 OK" gives "230 ", which
  // trimming turns into "230".
  std::string code = rtl::Trim(std::string_view(first).substr(0, 4));
  if (code.size() == 4 && code[3] == '-') code.pop_back();
  if (!IsValidCode(code)) throw EIdException("Reply Code is not valid: %s", code);
  SetCode(code);
  // The text starts after the fourth character, which drops the hyphen or blank that follows the
  // code.
  Text().Add(first.size() > 4 ? first.substr(4) : std::string());
  for (std::size_t i = 1; i < lines.Count(); ++i) {
    const std::string& line = lines[i];
    // A later line that starts with the code, in any letter case (for example "230-more" or "230
    // end"), loses its first four characters.
    if (rtl::SameText(std::string_view(line).substr(0, 3), code)) {
      Text().Add(line.size() > 4 ? line.substr(4) : std::string());
    } else if (!line.empty() && line[0] == ' ') {
      SetFormat(TIdReplyRFCFormat::rfIndentMidLines);
      Text().Add(rtl::TrimLeft(line));
    } else {
      Text().Add(line);
    }
  }
}

rtl::TStringList TIdReplyRFC::FormattedReply() const {
  rtl::TStringList lines;
  // Without a numeric code, the text is written as is, with no code added.
  if (NumericCode() < 1) {
    lines.Assign(Text());
    return lines;
  }
  if (Text().Empty()) {
    lines.Add(Code());
    return lines;
  }
  const std::size_t last = Text().Count() - 1;
  for (std::size_t i = 0; i <= last; ++i) {
    // Example: code 211 with text a, b, c. In rfIndentMidLines this gives "211-a", " b", "211 c";
    // in rfNormal it gives "211-a", "211-b", "211 c". The first line always carries the code.
    if (i == last)
      lines.Add(Code() + " " + Text()[i]);
    else if (i > 0 && Format() == TIdReplyRFCFormat::rfIndentMidLines)
      lines.Add(" " + Text()[i]);
    else
      lines.Add(Code() + "-" + Text()[i]);
  }
  return lines;
}

}  // namespace ftp
