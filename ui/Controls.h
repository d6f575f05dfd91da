// The window toolkit: portable control objects that hold state and rules.
//
// A control knows its place, text and look; it does not draw. Every change that
// a user could see is reported to the form's front-end (ui/FrontEnd.h), which
// shows it: a real window on Windows, event lines on the console, a record in
// tests. The gauge's display rules live here, in TGauge; a front-end only draws
// the percentage it is told.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rtl/Classes.h"

namespace ui {

class TForm;

// Colours as stored: red in the low byte.
using TColor = std::uint32_t;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clBtnFace = 0xFF000000u | 15;  // the system's button-face colour
inline constexpr TColor clWindowText = 0xFF000000u | 8;

struct TFont {
  std::string name = "Tahoma";
  int height = -11;  // pixels; negative: character height without leading
  bool bold = false;
  TColor color = clWindowText;
};

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

// What changed, as a front-end needs to know it.
enum class TChange { kCaption, kEnabled, kVisible, kRepaint, kItemAdded, kItemsCleared };

using TNotifyEvent = std::function<void(rtl::TObject* sender)>;

class TControl : public rtl::TComponent {
 public:
  // The control lives on `form`, which owns it.
  explicit TControl(TForm* form);

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetBounds(int left, int top, int width, int height);

  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);

  TAlign Align() const { return align_; }
  void SetAlign(TAlign align) { align_ = align; }
  // -1: the control takes no part in tab navigation.
  int TabOrder() const { return tabOrder_; }
  void SetTabOrder(int order) { tabOrder_ = order; }
  bool ShowHint() const { return showHint_; }
  void SetShowHint(bool show) { showHint_ = show; }

  TFont& Font() { return font_; }
  const TFont& Font() const { return font_; }

 protected:
  void Changed(TChange change);

 private:
  TForm* form_;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  bool visible_ = true;
  bool enabled_ = true;
  TAlign align_ = TAlign::alNone;
  int tabOrder_ = -1;
  bool showHint_ = true;
  TFont font_;
};

class TLabel : public TControl {
 public:
  using TControl::TControl;
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);

 private:
  std::string caption_;
};

class TEdit : public TControl {
 public:
  using TControl::TControl;
  const std::string& Text() const { return text_; }
  void SetText(const std::string& text);
  char PasswordChar() const { return passwordChar_; }
  void SetPasswordChar(char c) { passwordChar_ = c; }

 private:
  std::string text_;
  char passwordChar_ = 0;
};

class TListBox : public TControl {
 public:
  using TControl::TControl;
  const std::vector<std::string>& Items() const { return items_; }
  void AddItem(const std::string& item);
  void Clear();
  int ItemHeight() const { return itemHeight_; }
  void SetItemHeight(int height) { itemHeight_ = height; }

 private:
  std::vector<std::string> items_;
  int itemHeight_ = 13;
};

// A horizontal progress gauge over a signed 32-bit range.
class TGauge : public TControl {
 public:
  explicit TGauge(TForm* form);

  std::int32_t MinValue() const { return min_; }
  std::int32_t MaxValue() const { return max_; }
  std::int32_t Progress() const { return progress_; }
  // Raises EInvalidOperation "Value must be between %d and %d" when below the minimum.
  void SetMaxValue(std::int32_t value);
  // Raises EInvalidOperation "Value must be between %d and %d" when above the maximum.
  void SetMinValue(std::int32_t value);
  // Clamped to the range.
  void SetProgress(std::int32_t value);

  // The percentage shown: 0 for an empty range, else the integer part of
  // (progress - min) * 100 / (max - min).
  int PercentDone() const;
  // The bar's width inside a border of one pixel around an area `innerWidth` wide.
  int FilledWidth(int innerWidth) const;
  // "42%".
  std::string Text() const;

  TColor ForeColor() const { return foreColor_; }
  void SetForeColor(TColor c) { foreColor_ = c; }
  TColor BackColor() const { return backColor_; }

 private:
  void Redraw() { Changed(TChange::kRepaint); }

  std::int32_t min_ = 0, max_ = 100, progress_ = 0;
  TColor foreColor_ = clBlack;
  TColor backColor_ = clWhite;
};

// The styled push button. Its look is a pair of gradient colours per state.
class TAdvGlowButton : public TControl {
 public:
  struct Gradient {
    TColor from, to;
  };
  struct Appearance {
    Gradient checked{}, down{}, hot{}, disabled{};
    Gradient mirrorHot{}, mirrorDown{}, mirrorChecked{}, mirrorDisabled{};
  };

  using TControl::TControl;
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  Appearance& Look() { return appearance_; }
  const Appearance& Look() const { return appearance_; }

  TNotifyEvent OnClick;
  // What a press of the button does: runs OnClick when the button is enabled;
  // a failure that escapes it goes to the application's error box.
  void Click();

 private:
  std::string caption_;
  Appearance appearance_;
};

enum class TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog };
enum class TPosition { poDesigned, poScreenCenter, poDesktopCenter };

class TFrontEnd;

class TForm : public rtl::TComponent {
 public:
  explicit TForm(rtl::TComponent* owner = nullptr);
  ~TForm() override;

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  int ClientWidth() const { return clientWidth_; }
  int ClientHeight() const { return clientHeight_; }
  void SetClientSize(int width, int height) {
    clientWidth_ = width;
    clientHeight_ = height;
  }
  TFormBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TFormBorderStyle style) { borderStyle_ = style; }
  bool MaximizeBox() const { return maximizeBox_; }
  void SetMaximizeBox(bool on) { maximizeBox_ = on; }
  TPosition Position() const { return position_; }
  void SetPosition(TPosition position) { position_ = position; }
  TColor Color() const { return color_; }
  void SetColor(TColor color) { color_ = color; }
  TFont& Font() { return font_; }

  // The controls on this form, in the order they were created.
  const std::vector<TControl*>& Controls() const { return controls_; }

  TNotifyEvent OnCreate;
  // Asked before the form closes; setting canClose to false keeps it open.
  std::function<void(rtl::TObject* sender, bool& canClose)> OnCloseQuery;

  // Runs OnCreate, with a failure shown in the application's error box: the
  // form opens all the same.
  void DoCreate();
  // True when the form agrees to close.
  bool CloseQuery();

  // The front-end that shows this form (none: changes are not shown).
  TFrontEnd* FrontEnd() const { return frontEnd_; }
  void SetFrontEnd(TFrontEnd* frontEnd) { frontEnd_ = frontEnd; }

 private:
  friend class TControl;
  void ControlChanged(TControl& control, TChange change);
  void Notification(rtl::TComponent* component, rtl::TOperation operation) override;

  std::string caption_;
  int clientWidth_ = 0, clientHeight_ = 0;
  TFormBorderStyle borderStyle_ = TFormBorderStyle::bsSizeable;
  bool maximizeBox_ = true;
  TPosition position_ = TPosition::poDesigned;
  TColor color_ = clBtnFace;
  TFont font_;
  std::vector<TControl*> controls_;
  TFrontEnd* frontEnd_ = nullptr;
};

}  // namespace ui
