// The end-of-reply rule and the reading of one reply.
#include "ftp/IdReplyReader.h"

#include <cstdint>
#include <limits>
#include <string>

#include "ftp/IdException.h"
#include "rtl/SysUtils.h"

namespace ftp {

bool IsReplyEndLine(std::string_view line) {
  std::int32_t ignored = 0;
  // Example: "230" and "230 OK" end a reply, while "230-" and "230x" do not.
  if (line.size() <= 3) return !line.empty() && rtl::TryStrToInt(line, ignored);
  return rtl::TryStrToInt(line.substr(0, 3), ignored) && line[3] == ' ';
}

void ReadReplyFrom(TIdIOHandler& handler, TIdReply& reply) {
  rtl::TStringList lines;
  std::string first;
  // The skip loop is counted so it has an end. If every line read is blank, the last blank line is
  // taken as the first line.
  for (std::int64_t skipped = 0; skipped <= std::numeric_limits<std::int32_t>::max(); ++skipped) {
    first = rtl::Trim(handler.ReadLine());
    if (handler.ReadLnTimedOut()) throw EIdReadTimeout();
    if (!first.empty()) break;
  }
  lines.Add(first);
  // Each line counts with its two CR LF bytes, so a 10-character first line counts as 12.
  std::size_t held = first.size() + 2;
  while (!IsReplyEndLine(lines[lines.Count() - 1])) {
    lines.Add(handler.ReadLine());
    if (handler.ReadLnTimedOut()) throw EIdReadTimeout();
    held += lines[lines.Count() - 1].size() + 2;
    // The limit is checked after each added line. The first line alone is never checked against
    // it.
    if (held > kMaxReplyBytes) throw EIdReplyTooLong();
  }
  reply.SetFormattedReply(lines);
}

}  // namespace ftp
