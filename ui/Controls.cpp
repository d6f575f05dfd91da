// Control objects: state, rules and change reports.
#include "ui/Controls.h"

#include <algorithm>

#include "rtl/SysUtils.h"
#include "ui/Application.h"
#include "ui/FrontEnd.h"

namespace ui {

// ---- TControl -------------------------------------------------------------

TControl::TControl(TForm* form) : rtl::TComponent(form), form_(form) {
  // Controls register themselves in creation order; the form's Notification takes a control out
  // again when it is removed.
  if (form_ != nullptr) form_->controls_.push_back(this);
}

// No change is reported: a front-end reads the bounds only when it creates or lays out its
// windows.
void TControl::SetBounds(int left, int top, int width, int height) {
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
}

void TControl::SetVisible(bool visible) {
  // An unchanged value returns early, so front-ends see only real changes.
  if (visible_ == visible) return;
  visible_ = visible;
  Changed(TChange::kVisible);
}

void TControl::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  Changed(TChange::kEnabled);
}

void TControl::Changed(TChange change) {
  if (form_ != nullptr) form_->ControlChanged(*this, change);
}

void TLabel::SetCaption(const std::string& caption) {
  if (caption_ == caption) return;
  caption_ = caption;
  Changed(TChange::kCaption);
}

void TEdit::SetText(const std::string& text) {
  if (text_ == text) return;
  text_ = text;
  // Reported as kCaption, like a label's caption: front-ends tell the texts apart by the control's
  // type.
  Changed(TChange::kCaption);
}

void TListBox::AddItem(const std::string& item) {
  items_.push_back(item);
  // The item is stored before the report, since front-ends read the new item as Items().back().
  Changed(TChange::kItemAdded);
}

void TListBox::Clear() {
  items_.clear();
  Changed(TChange::kItemsCleared);
}

// ---- TGauge ---------------------------------------------------------------

TGauge::TGauge(TForm* form) : TControl(form) { SetTabOrder(-1); }

int TGauge::PercentDone() const {
  if (max_ == min_) return 0;
  // Computed in 64 bits: the full range from INT32_MIN to INT32_MAX spans 4294967295, more than an
  // int32 holds. A range of 0..200 at 50 gives 25; progress never lies below min, so the result
  // runs from 0 to 100.
  const std::int64_t done = static_cast<std::int64_t>(progress_) - min_;
  const std::int64_t range = static_cast<std::int64_t>(max_) - min_;
  return static_cast<int>(done * 100 / range);
}

int TGauge::FilledWidth(int innerWidth) const {
  // Example: 42% of an inner width of 198 gives 8316 / 100 = 83 pixels.
  return static_cast<int>(static_cast<std::int64_t>(innerWidth) * PercentDone() / 100);
}

std::string TGauge::Text() const { return rtl::Format("%d%%", PercentDone()); }

void TGauge::SetProgress(std::int32_t value) {
  value = std::clamp(value, min_, max_);
  if (value == progress_) return;
  // Repaints only when the shown percentage moves: over 0..1000, going from 500 to 504 stays at
  // 50% and reports nothing.
  const int before = PercentDone();
  progress_ = value;
  if (PercentDone() != before) Redraw();
}

void TGauge::SetMaxValue(std::int32_t value) {
  if (value == max_) return;
  // The bounds are widened to 64 bits so min + 1 cannot overflow when the minimum is INT32_MAX.
  if (value < min_)
    throw rtl::EInvalidOperation("Value must be between %d and %d", static_cast<std::int64_t>(min_) + 1, INT32_MAX);
  max_ = value;
  // Keeps min <= progress <= max; a changed maximum always repaints, even when the percentage
  // stays the same.
  if (progress_ > value) progress_ = value;
  Redraw();
}

void TGauge::SetMinValue(std::int32_t value) {
  if (value == min_) return;
  if (value > max_)
    throw rtl::EInvalidOperation("Value must be between %d and %d", -INT32_MAX, static_cast<std::int64_t>(max_) - 1);
  min_ = value;
  if (progress_ < value) progress_ = value;
  Redraw();
}

// ---- TAdvGlowButton -------------------------------------------------------

void TAdvGlowButton::SetCaption(const std::string& caption) {
  if (caption_ == caption) return;
  caption_ = caption;
  Changed(TChange::kCaption);
}

void TAdvGlowButton::Click() {
  if (!Enabled() || !OnClick) return;
  Application().Dispatch([this] { OnClick(this); });
}

// ---- TForm ----------------------------------------------------------------

TForm::TForm(rtl::TComponent* owner) : rtl::TComponent(owner) {}

TForm::~TForm() {
  // While the form goes away its controls stop reaching the front-end: ControlChanged forwards
  // nothing once Destroying() holds, and the front-end pointer is cleared too; the application
  // also forgets a main form that is destroyed.
  BeginDestroy();
  frontEnd_ = nullptr;
  if (Application().MainForm() == this) Application().SetMainForm(nullptr);
}

void TForm::SetCaption(const std::string& caption) {
  if (caption_ == caption) return;
  caption_ = caption;
  if (frontEnd_ != nullptr) frontEnd_->FormChanged(*this, TChange::kCaption);
}

void TForm::DoCreate() {
  if (OnCreate) Application().Dispatch([this] { OnCreate(this); });
}

bool TForm::CloseQuery() {
  bool canClose = true;
  // canClose starts true: with no handler the form always agrees to close.
  if (OnCloseQuery) OnCloseQuery(this, canClose);
  return canClose;
}

void TForm::Notification(rtl::TComponent* component, rtl::TOperation operation) {
  if (operation == rtl::TOperation::opRemove)
    controls_.erase(std::remove(controls_.begin(), controls_.end(), component), controls_.end());
  rtl::TComponent::Notification(component, operation);
}

void TForm::ControlChanged(TControl& control, TChange change) {
  if (frontEnd_ != nullptr && !Destroying()) frontEnd_->ControlChanged(control, change);
}

}  // namespace ui
