// Reading one reply from the peer, whatever the handler: the lines up to the
// end line, then parsed by the reply class. This is the one place where the
// lines of a reply are collected, so a bound on a reply's size belongs here.
#pragma once

#include <string_view>

#include "ftp/IdIOHandler.h"
#include "ftp/IdReply.h"

namespace ftp {

// A line ends a reply when it is a code alone (up to three characters that
// read as an integer) or starts with one followed by a blank. An empty line
// never ends a reply.
bool IsReplyEndLine(std::string_view line);

// Blank lines (and time-outs, which read as empty lines) before the reply are
// skipped; after its first line every line is kept, untrimmed, up to the end
// line. The lines are then parsed into `reply`.
void ReadReplyFrom(TIdIOHandler& handler, TIdReply& reply);

}  // namespace ftp
