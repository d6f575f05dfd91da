// TStatementBatch: runs many statements, one per line of text, through one
// dataset, writing each ahead of the replies to those before it, so that a
// script costs about one round trip instead of one per line.
//
// Each line runs as the dataset would run it alone (SQL().Clear(), Add(line),
// Execute(), Close()): the same bytes on the wire, in the same order, on the
// same session, and the same outcome, reported in line order. The window is
// sized by memory, not by a count of lines: the lines waiting for their
// replies cost at most WindowBytes, each its statement's bytes plus
// kLineCost for what is kept of it meanwhile. A line that alone costs more
// than the window, or one that may ask for a local file, goes alone: it is
// sent once every earlier reply was read, and nothing follows it until its
// own exchange ended.
//
// The batch runs on the session that is open when it starts and on no other:
// the connection's implicit connect is off while it runs. The first loss of
// that session (a fatal error, or any failure that left the connection
// closed) ends the run: no later line is sent, on this session or a new one.
// The lines handed to the session whose replies never came may or may not
// have run on the server; Run tells which they are.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "dataaccess/DBAccess.h"

namespace dataaccess {

// What became of one line.
struct TStatementOutcome {
  std::size_t line = 0;  // 1 for the first line given
  bool ok = true;
  int errorCode = 0;  // the server's or client's error number; 0 for a failure that has none
  std::string message;
  bool fatal = false;  // the session was lost
};

// How a run ended. When the session was lost, `stopLine` is the first line
// whose outcome is not known (every line before it was reported), `error`
// the failure that ended the session, and lines stopLine to lastSent were
// handed to the session without their replies: their outcome is unknown.
// lastSent below stopLine means none was. No line after those was sent.
struct TBatchEnd {
  bool sessionLost = false;
  std::size_t stopLine = 0;
  std::size_t lastSent = 0;
  TStatementOutcome error;
};

class TStatementBatch {
 public:
  // What a waiting line costs beyond its statement's bytes: the packet
  // header and the batch's record of the line.
  static constexpr std::size_t kLineCost = 48;
  static constexpr std::size_t kDefaultWindowBytes = 4 << 20;

  explicit TStatementBatch(TCustomDADataSet& dataSet) : dataSet_(dataSet) {}

  std::size_t WindowBytes = kDefaultWindowBytes;

  // Takes lines from `nextLine` until it returns false or the session is
  // lost, and runs each one; `onOutcome` hears of every line with a known
  // outcome, in order, once its reply was read. An exception from either
  // callback ends the run after the replies still awaited were read, and
  // passes on.
  TBatchEnd Run(const std::function<bool(std::string& line)>& nextLine,
                const std::function<void(const TStatementOutcome&)>& onOutcome);

 private:
  TCustomDADataSet& dataSet_;
};

}  // namespace dataaccess
