// The statement batch. See StatementBatch.h.
#include "dataaccess/StatementBatch.h"

#include <algorithm>
#include <deque>
#include <exception>

namespace dataaccess {
namespace {

// The outcome of a line whose execution raised the exception in flight. Only
// exceptions of the standard family are a line's outcome; any other passes on.
TStatementOutcome Failure(std::size_t line) {
  TStatementOutcome outcome;
  outcome.line = line;
  outcome.ok = false;
  try {
    throw;
  } catch (const EDAError& e) {
    outcome.errorCode = e.ErrorCode();
    outcome.message = e.Message();
    outcome.fatal = e.IsFatalError();
  } catch (const std::exception& e) {
    outcome.message = e.what();
  }
  return outcome;
}

// A line written ahead and not yet answered, or one that failed before
// anything was sent and waits for its turn to be reported.
struct TLine {
  std::size_t line = 0;
  std::size_t cost = 0;
  bool unsent = false;  // its outcome is the oldest of TBatchRun::unsent_
};
// The record, the packet header and the packet layer's note of the reply owed.
static_assert(sizeof(TLine) + 16 <= TStatementBatch::kLineCost);

// The connection's implicit connect, off for the life of a run, so that no
// step of the batch logs in again after the session was lost.
class TNoImplicitConnect {
 public:
  explicit TNoImplicitConnect(TCustomDAConnection* connection) : connection_(connection) {
    if (connection_ == nullptr) return;
    was_ = connection_->Options().AllowImplicitConnect;
    connection_->Options().AllowImplicitConnect = false;
  }
  ~TNoImplicitConnect() {
    if (connection_ != nullptr) connection_->Options().AllowImplicitConnect = was_;
  }
  TNoImplicitConnect(const TNoImplicitConnect&) = delete;
  TNoImplicitConnect& operator=(const TNoImplicitConnect&) = delete;

 private:
  TCustomDAConnection* connection_;
  bool was_ = true;
};

// One run of the batch: the lines written ahead and not yet answered.
class TBatchRun {
 public:
  TBatchRun(TCustomDADataSet& dataSet, const TStatementBatch& batch,
            const std::function<void(const TStatementOutcome&)>& onOutcome)
      : dataSet_(dataSet), batch_(batch), onOutcome_(onOutcome) {}

  bool InFlight() const { return !flight_.empty(); }
  bool SessionLost() const { return end_.sessionLost; }
  const TBatchEnd& End() const { return end_; }
  // Runs or writes ahead one line; the text is moved into the dataset's SQL.
  void Add(std::size_t line, std::string& text);
  void FinishOldest();
  // Reads the replies still awaited without reporting them, after a failure
  // of the caller's; stops at a lost connection.
  void DrainQuietly() noexcept;

 private:
  void SetLine(std::string& text) {
    dataSet_.Close();
    dataSet_.SQL().Clear();
    dataSet_.SQL().Add(std::move(text));
  }
  bool Connected() const { return dataSet_.Connection() != nullptr && dataSet_.Connection()->Connected(); }
  // Runs a step of the line and closes the dataset; the line's outcome.
  template <typename Step>
  TStatementOutcome Attempt(std::size_t line, Step step);
  // A line's outcome, reported, or the end of the run when it lost the session.
  void Conclude(const TStatementOutcome& outcome);
  // A line that failed before it was sent: reported now when nothing is
  // awaited, else in its place behind the others.
  void FailedBeforeSending(const TStatementOutcome& outcome);
  void Report(const TStatementOutcome& outcome);
  // The session is gone: nothing awaited is read, nothing more is sent.
  void Stop(const TStatementOutcome& error);

  TCustomDADataSet& dataSet_;
  const TStatementBatch& batch_;
  const std::function<void(const TStatementOutcome&)>& onOutcome_;
  std::deque<TLine> flight_;
  std::deque<TStatementOutcome> unsent_;
  std::size_t flightCost_ = 0;
  std::size_t lastSent_ = 0;
  TBatchEnd end_;
};

template <typename Step>
TStatementOutcome TBatchRun::Attempt(std::size_t line, Step step) {
  TStatementOutcome outcome;
  outcome.line = line;
  try {
    step();
    dataSet_.Close();
  } catch (...) {
    outcome = Failure(line);
  }
  return outcome;
}

void TBatchRun::Add(std::size_t line, std::string& text) {
  std::size_t bytes = 0;
  bool ahead = false;
  try {
    SetLine(text);
    ahead = dataSet_.PrepareAhead(bytes);
  } catch (...) {
    FailedBeforeSending(Failure(line));
    return;
  }
  const std::size_t cost = bytes + TStatementBatch::kLineCost;
  if (!ahead || cost > batch_.WindowBytes) {
    while (InFlight() && !SessionLost()) FinishOldest();
    if (SessionLost()) return;
    lastSent_ = line;
    Conclude(Attempt(line, [this] { dataSet_.ExecutePrepared(); }));
    return;
  }
  // A full window is emptied to its half before the next line goes, so that
  // statements leave in groups rather than one send per reply.
  if (flightCost_ + cost > batch_.WindowBytes) {
    while (InFlight() && !SessionLost() &&
           (flightCost_ > batch_.WindowBytes / 2 || flightCost_ + cost > batch_.WindowBytes))
      FinishOldest();
    if (SessionLost()) return;
  }
  try {
    dataSet_.SendAhead();
  } catch (...) {
    FailedBeforeSending(Failure(line));
    return;
  }
  flight_.push_back(TLine{line, cost, false});
  flightCost_ += cost;
  lastSent_ = line;
}

void TBatchRun::FinishOldest() {
  const TLine oldest = flight_.front();
  flight_.pop_front();
  flightCost_ -= oldest.cost;
  if (oldest.unsent) {
    const TStatementOutcome outcome = std::move(unsent_.front());
    unsent_.pop_front();
    Report(outcome);
    return;
  }
  Conclude(Attempt(oldest.line, [this] { dataSet_.FinishAhead(); }));
}

void TBatchRun::DrainQuietly() noexcept {
  while (!flight_.empty()) {
    const bool unsent = flight_.front().unsent;
    flight_.pop_front();
    if (unsent) continue;
    try {
      dataSet_.FinishAhead();
      dataSet_.Close();
    } catch (const EDAError& e) {
      if (!e.IsFatalError()) continue;
      flight_.clear();
      try {
        dataSet_.ForgetAhead();
      } catch (...) {
        // The session is gone already.
      }
    } catch (...) {
      // Dropped: the caller's own failure is the one that passes on.
    }
  }
  unsent_.clear();
  flightCost_ = 0;
}

void TBatchRun::Conclude(const TStatementOutcome& outcome) {
  // A failure that closed the connection lost the session, whatever its kind.
  if (!outcome.ok && (outcome.fatal || !Connected())) {
    Stop(outcome);
    return;
  }
  Report(outcome);
}

void TBatchRun::FailedBeforeSending(const TStatementOutcome& outcome) {
  if (outcome.fatal || !Connected()) {
    Stop(outcome);
    return;
  }
  if (flight_.empty()) {
    Report(outcome);
    return;
  }
  flight_.push_back(TLine{outcome.line, 0, true});
  unsent_.push_back(outcome);
}

void TBatchRun::Report(const TStatementOutcome& outcome) {
  if (onOutcome_) onOutcome_(outcome);
}

void TBatchRun::Stop(const TStatementOutcome& error) {
  end_.sessionLost = true;
  end_.error = error;
  end_.error.fatal = true;
  end_.stopLine = flight_.empty() ? error.line : std::min(error.line, flight_.front().line);
  end_.lastSent = lastSent_;
  dataSet_.ForgetAhead();
  flight_.clear();
  unsent_.clear();
  flightCost_ = 0;
}

}  // namespace

TBatchEnd TStatementBatch::Run(const std::function<bool(std::string& line)>& nextLine,
                               const std::function<void(const TStatementOutcome&)>& onOutcome) {
  TNoImplicitConnect noImplicitConnect(dataSet_.Connection());
  TBatchRun run(dataSet_, *this, onOutcome);
  std::string line;
  std::size_t count = 0;
  try {
    while (!run.SessionLost() && nextLine(line)) run.Add(++count, line);
    while (!run.SessionLost() && run.InFlight()) run.FinishOldest();
  } catch (...) {
    run.DrainQuietly();
    throw;
  }
  return run.End();
}

}  // namespace dataaccess
