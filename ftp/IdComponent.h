// The base of every FTP client component: the status event, the per-direction
// work (progress) bookkeeping behind OnWorkBegin / OnWork / OnWorkEnd, and the
// forwarding of work to another component.
//
// Work nests: only the outermost StartWork/FinishWork pair fires the begin and
// end events, and OnWork carries the running total since that outer start.
// The events hand the counts over as signed 32-bit values; a count that does
// not fit fails with a range error while the event is assigned. Each component
// holds a reference on the process's socket stack for as long as it lives.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "rtl/Classes.h"

namespace ftp {

enum class TWorkMode { wmRead = 0, wmWrite = 1 };

using TWorkBeginEvent = std::function<void(rtl::TObject* ASender, TWorkMode AWorkMode, std::int32_t AWorkCountMax)>;
using TWorkEvent = std::function<void(rtl::TObject* ASender, TWorkMode AWorkMode, std::int32_t AWorkCount)>;
using TWorkEndEvent = std::function<void(rtl::TObject* ASender, TWorkMode AWorkMode)>;
using TIdNotifyEvent = std::function<void(rtl::TObject* ASender)>;

enum class TIdStatus {
  hsResolving,
  hsConnecting,
  hsConnected,
  hsDisconnecting,
  hsDisconnected,
  hsStatusText,
  ftpTransfer,
  ftpReady,
  ftpAborted,
};

using TIdStatusEvent = std::function<void(rtl::TObject* ASender, TIdStatus AStatus, const std::string& AStatusText)>;

// The status text pattern of a status value ("Resolving hostname %s.", ...).
std::string_view StatusPattern(TIdStatus status);

class TIdComponent : public rtl::TComponent {
 public:
  explicit TIdComponent(rtl::TComponent* owner = nullptr);
  ~TIdComponent() override;

  TIdStatusEvent OnStatus;
  TWorkBeginEvent OnWorkBegin;
  TWorkEvent OnWork;
  TWorkEndEvent OnWorkEnd;

  virtual void StartWork(TWorkMode mode, std::int64_t countMax);
  virtual void ReportWork(TWorkMode mode, std::int64_t count);
  virtual void FinishWork(TWorkMode mode);

  // Fires OnStatus, when assigned, with the status's text filled with `argument`.
  void ReportStatus(TIdStatus status, std::string_view argument = {});

  // While set, the three work operations go to the target unchanged and this
  // component's own records stay untouched.
  TIdComponent* WorkTarget() const { return workTarget_; }
  void SetWorkTarget(TIdComponent* target);

  // The bookkeeping of one direction, for inspection.
  std::int64_t WorkCount(TWorkMode mode) const { return Record(mode).count; }
  std::int64_t WorkCountMax(TWorkMode mode) const { return Record(mode).countMax; }
  std::int32_t WorkLevel(TWorkMode mode) const { return Record(mode).level; }

 protected:
  void Notification(rtl::TComponent* component, rtl::TOperation operation) override;

 private:
  struct WorkRecord {
    std::int64_t count = 0;
    std::int64_t countMax = 0;
    std::int32_t level = 0;
  };
  WorkRecord& Record(TWorkMode mode) { return work_[static_cast<int>(mode)]; }
  const WorkRecord& Record(TWorkMode mode) const { return work_[static_cast<int>(mode)]; }

  WorkRecord work_[2];
  TIdComponent* workTarget_ = nullptr;
};

}  // namespace ftp
