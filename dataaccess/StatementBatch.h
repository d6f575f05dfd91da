// TStatementBatch: runs many statements, one per line of text, through one
// dataset, writing each ahead of the replies to those before it, so that a
// script costs about one round trip instead of one per line.
//
// Each line runs as the dataset would run it alone (SQL().Clear(), Add(line),
// Execute(), Close()): the same bytes on the wire, in the same order, on the
// same session, and the same outcome, reported in line order. At most
// WindowLines statements and WindowBytes bytes of statements are waiting for
// their replies at any time. A line longer than WindowBytes, or one that may
// ask for a local file, goes alone: it is sent once every earlier reply was
// read, and nothing follows it until its own exchange ended. With WindowLines
// 1 the batch is the one-line execution, line after line.
//
// When the connection is lost, each line written ahead whose reply never came
// fails with that same fatal error and is not sent again; the lines after it
// run one at a time as the dataset runs them.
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
  bool fatal = false;  // the connection was lost
};

class TStatementBatch {
 public:
  explicit TStatementBatch(TCustomDADataSet& dataSet) : dataSet_(dataSet) {}

  std::size_t WindowLines = 256;
  std::size_t WindowBytes = 1 << 20;

  // Takes lines from `nextLine` until it returns false and runs each one;
  // `onOutcome` hears of every line, in order, once its reply was read. An
  // exception from either callback ends the run after the replies still
  // awaited were read, and passes on.
  void Run(const std::function<bool(std::string& line)>& nextLine,
           const std::function<void(const TStatementOutcome&)>& onOutcome);

 private:
  TCustomDADataSet& dataSet_;
};

}  // namespace dataaccess
