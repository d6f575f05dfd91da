// Reading one reply from the peer, whatever the handler: the lines up to the
// end line, then parsed by the reply class. This is the one place where the
// lines of a reply are collected, so a bound on a reply's size belongs here.
#pragma once

#include <cstddef>
#include <string_view>

#include "ftp/IdIOHandler.h"
#include "ftp/IdReply.h"

namespace ftp {

// The most bytes one reply may hold: a longer one fails with EIdReplyTooLong.
inline constexpr std::size_t kMaxReplyBytes = 1024 * 1024;

// A line ends a reply when it is a code alone (up to three characters that
// read as an integer) or starts with one followed by a blank. An empty line
// never ends a reply.
bool IsReplyEndLine(std::string_view line);

// Blank lines before the reply are skipped; after its first line every line is
// kept, untrimmed, up to the end line. The lines are then parsed into `reply`.
// A read that timed out ends the wait with EIdReadTimeout, so a silent server
// cannot hold the caller longer than the handler's ReadTimeout; a reply past
// kMaxReplyBytes ends it with EIdReplyTooLong.
void ReadReplyFrom(TIdIOHandler& handler, TIdReply& reply);

}  // namespace ftp
