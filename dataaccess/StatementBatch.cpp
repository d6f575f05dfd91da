// The statement batch. See StatementBatch.h.
#include "dataaccess/StatementBatch.h"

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

// One run of the batch: the lines written ahead and not yet answered.
class TBatchRun {
 public:
  TBatchRun(TCustomDADataSet& dataSet, const TStatementBatch& batch,
            const std::function<void(const TStatementOutcome&)>& onOutcome)
      : dataSet_(dataSet), batch_(batch), onOutcome_(onOutcome) {}

  std::size_t InFlight() const { return flight_.size(); }
  // Runs or writes ahead one line; the text is moved into the dataset's SQL.
  void Add(std::size_t line, std::string& text);
  void FinishOldest();
  // Reads the replies still awaited without reporting them, after a failure
  // of the caller's; stops at a lost connection.
  void DrainQuietly() noexcept;

 private:
  struct TLine {
    std::size_t line = 0;
    std::size_t bytes = 0;
    bool done = false;  // failed before anything was sent: `outcome` holds why
    TStatementOutcome outcome;
  };

  void SetLine(std::string& text) {
    dataSet_.Close();
    dataSet_.SQL().Clear();
    dataSet_.SQL().Add(std::move(text));
  }
  // The line handed to the dataset, for running it again from the start.
  std::string LineText() const { return dataSet_.SQL().Count() == 0 ? std::string() : dataSet_.SQL()[0]; }
  void RunAlone(std::size_t line, std::string& text);
  void RunPreparedAlone(std::size_t line);
  // Runs a step of the line, closes the dataset, and reports the outcome.
  template <typename Step>
  TStatementOutcome RunAndReport(std::size_t line, Step step);
  // Reports now when nothing is awaited, else in its place behind the others.
  void FailedBeforeSending(TStatementOutcome outcome);
  void Report(const TStatementOutcome& outcome);
  void LoseFlight(const TStatementOutcome& fatal);

  TCustomDADataSet& dataSet_;
  const TStatementBatch& batch_;
  const std::function<void(const TStatementOutcome&)>& onOutcome_;
  std::deque<TLine> flight_;
  std::size_t flightBytes_ = 0;
  bool lost_ = false;  // the connection was lost: one line at a time from here on
};

template <typename Step>
TStatementOutcome TBatchRun::RunAndReport(std::size_t line, Step step) {
  TStatementOutcome outcome;
  outcome.line = line;
  try {
    step();
    dataSet_.Close();
  } catch (...) {
    outcome = Failure(line);
  }
  Report(outcome);
  return outcome;
}

void TBatchRun::Add(std::size_t line, std::string& text) {
  if (lost_) {
    RunAlone(line, text);
    return;
  }
  std::size_t bytes = 0;
  bool ahead = false;
  try {
    SetLine(text);
    ahead = dataSet_.PrepareAhead(bytes);
  } catch (...) {
    FailedBeforeSending(Failure(line));
    return;
  }
  if (!ahead || bytes > batch_.WindowBytes) {
    while (!flight_.empty()) FinishOldest();
    RunPreparedAlone(line);
    return;
  }
  while (!flight_.empty() && flightBytes_ + bytes > batch_.WindowBytes) FinishOldest();
  if (lost_) {
    std::string again = LineText();
    RunAlone(line, again);
    return;
  }
  try {
    dataSet_.SendAhead();
  } catch (...) {
    TStatementOutcome outcome = Failure(line);
    FailedBeforeSending(outcome);
    if (outcome.fatal) LoseFlight(outcome);
    return;
  }
  TLine sent;
  sent.line = line;
  sent.bytes = bytes;
  flight_.push_back(std::move(sent));
  flightBytes_ += bytes;
}

void TBatchRun::FinishOldest() {
  TLine oldest = std::move(flight_.front());
  flight_.pop_front();
  flightBytes_ -= oldest.bytes;
  if (oldest.done) {
    Report(oldest.outcome);
    return;
  }
  const TStatementOutcome outcome = RunAndReport(oldest.line, [this] { dataSet_.FinishAhead(); });
  if (outcome.fatal) LoseFlight(outcome);
}

void TBatchRun::DrainQuietly() noexcept {
  while (!flight_.empty()) {
    const bool done = flight_.front().done;
    flight_.pop_front();
    if (done) continue;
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
  flightBytes_ = 0;
}

// A line alone, as the dataset runs it.
void TBatchRun::RunAlone(std::size_t line, std::string& text) {
  const auto run = [&] {
    SetLine(text);
    dataSet_.Execute();
  };
  if (RunAndReport(line, run).fatal) lost_ = true;
}

// A prepared line that goes alone, every earlier reply read. When the
// connection was lost on the way, the line starts over as the dataset would
// start it (it reconnects when the connection allows that).
void TBatchRun::RunPreparedAlone(std::size_t line) {
  if (lost_) {
    std::string again = LineText();
    RunAlone(line, again);
    return;
  }
  if (RunAndReport(line, [this] { dataSet_.ExecutePrepared(); }).fatal) lost_ = true;
}

void TBatchRun::FailedBeforeSending(TStatementOutcome outcome) {
  if (flight_.empty()) {
    Report(outcome);
    return;
  }
  TLine failed;
  failed.line = outcome.line;
  failed.done = true;
  failed.outcome = std::move(outcome);
  flight_.push_back(std::move(failed));
}

void TBatchRun::Report(const TStatementOutcome& outcome) {
  if (onOutcome_) onOutcome_(outcome);
}

// Every line written ahead and not answered fails with the error that ended
// the connection; none is sent again.
void TBatchRun::LoseFlight(const TStatementOutcome& fatal) {
  lost_ = true;
  dataSet_.ForgetAhead();
  std::deque<TLine> lines;
  lines.swap(flight_);
  flightBytes_ = 0;
  for (TLine& awaited : lines) {
    if (awaited.done) {
      Report(awaited.outcome);
      continue;
    }
    TStatementOutcome outcome = fatal;
    outcome.line = awaited.line;
    Report(outcome);
  }
}

}  // namespace

void TStatementBatch::Run(const std::function<bool(std::string& line)>& nextLine,
                          const std::function<void(const TStatementOutcome&)>& onOutcome) {
  TBatchRun run(dataSet_, *this, onOutcome);
  const std::size_t window = WindowLines == 0 ? 1 : WindowLines;
  std::string line;
  std::size_t count = 0;
  // The window is refilled once half of it was answered, so that statements
  // leave in groups rather than one send per reply.
  bool filling = true;
  try {
    for (;;) {
      if (run.InFlight() >= window)
        filling = false;
      else if (run.InFlight() <= window / 2)
        filling = true;
      if (!filling) {
        run.FinishOldest();
        continue;
      }
      if (!nextLine(line)) break;
      run.Add(++count, line);
    }
    while (run.InFlight() > 0) run.FinishOldest();
  } catch (...) {
    run.DrainQuietly();
    throw;
  }
}

}  // namespace dataaccess
