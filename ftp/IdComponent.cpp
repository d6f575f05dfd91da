// Work bookkeeping and status reporting of the FTP client's components.
#include "ftp/IdComponent.h"

#include <limits>

#include "ftp/IdStack.h"
#include "rtl/SysUtils.h"

namespace ftp {
namespace {

// The events take signed 32-bit counts.
std::int32_t ToEventCount(std::int64_t value) {
  // Fails with ERangeError rather than truncating: a running total of 3000000000 bytes raises,
  // while 2147483647 passes. Callers reach this only when the matching event is assigned.
  if (value > std::numeric_limits<std::int32_t>::max() || value < std::numeric_limits<std::int32_t>::min())
    throw rtl::ERangeError(std::string(rtl::kRangeErrorMessage));
  return static_cast<std::int32_t>(value);
}

}  // namespace

// hsResolving and hsConnecting put the argument into fixed text, the other three connection states
// ignore it, and the last four show the argument alone.
std::string_view StatusPattern(TIdStatus status) {
  switch (status) {
    case TIdStatus::hsResolving: return "Resolving hostname %s.";
    case TIdStatus::hsConnecting: return "Connecting to %s.";
    case TIdStatus::hsConnected: return "Connected.";
    case TIdStatus::hsDisconnecting: return "Disconnecting.";
    case TIdStatus::hsDisconnected: return "Disconnected.";
    case TIdStatus::hsStatusText:
    case TIdStatus::ftpTransfer:
    case TIdStatus::ftpReady:
    case TIdStatus::ftpAborted: return "%s";
  }
  // Reached only by a value outside the listed enumerators.
  return "%s";
}

// The destructor's DecUsage balances this increment.
TIdComponent::TIdComponent(rtl::TComponent* owner) : rtl::TComponent(owner) { TIdStack::IncUsage(); }

TIdComponent::~TIdComponent() {
  BeginDestroy();
  TIdStack::DecUsage();
}

void TIdComponent::StartWork(TWorkMode mode, std::int64_t countMax) {
  if (workTarget_ != nullptr) {
    workTarget_->StartWork(mode, countMax);
    return;
  }
  WorkRecord& work = Record(mode);
  // Level counts nesting per direction; only the call that lifts it from 0 to 1 resets the count,
  // records countMax and fires OnWorkBegin. StartWork(wmRead, 100) then StartWork(wmRead, 50)
  // leaves level 2 and countMax 100.
  if (work.level++ == 0) {
    work.countMax = countMax;
    work.count = 0;
    if (OnWorkBegin) OnWorkBegin(this, mode, ToEventCount(countMax));
  }
}

void TIdComponent::ReportWork(TWorkMode mode, std::int64_t count) {
  if (workTarget_ != nullptr) {
    workTarget_->ReportWork(mode, count);
    return;
  }
  WorkRecord& work = Record(mode);
  // Reports outside any StartWork are dropped; inside, OnWork gets the running total, so reports
  // of 10 then 20 fire 10 then 30.
  if (work.level < 1) return;
  work.count += count;
  if (OnWork) OnWork(this, mode, ToEventCount(work.count));
}

void TIdComponent::FinishWork(TWorkMode mode) {
  if (workTarget_ != nullptr) {
    workTarget_->FinishWork(mode);
    return;
  }
  WorkRecord& work = Record(mode);
  // Checked before the decrement, so OnWorkEnd fires on the finish that closes the outermost
  // start.
  if (work.level == 1 && OnWorkEnd) OnWorkEnd(this, mode);
  // An unbalanced finish leaves the level at 0 rather than below it.
  if (work.level > 0) --work.level;
}

void TIdComponent::ReportStatus(TIdStatus status, std::string_view argument) {
  if (!OnStatus) return;
  const std::string_view pattern = StatusPattern(status);
  // Only patterns with a directive take the argument: a peer's text is never a format.
  const std::string text = pattern.find('%') == std::string_view::npos ? std::string(pattern)
                                                                        : rtl::Format(pattern, argument);
  OnStatus(this, status, text);
}

void TIdComponent::SetWorkTarget(TIdComponent* target) {
  if (target == workTarget_) return;
  // The free notification makes Notification clear workTarget_ when the target is destroyed, so
  // forwarding stops instead of reaching a freed component.
  if (workTarget_ != nullptr) RemoveFreeNotification(workTarget_);
  workTarget_ = target;
  if (workTarget_ != nullptr) FreeNotification(workTarget_);
}

void TIdComponent::Notification(rtl::TComponent* component, rtl::TOperation operation) {
  if (operation == rtl::TOperation::opRemove && component == workTarget_) workTarget_ = nullptr;
  rtl::TComponent::Notification(component, operation);
}

}  // namespace ftp
