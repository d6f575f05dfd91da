// The console front-end: see ConsoleFrontEnd.h for the line contract.
#include "ui/console/ConsoleFrontEnd.h"

#include <string>

#include "rtl/Encoding.h"
#include "rtl/SysUtils.h"

namespace ui {

std::string TConsoleFrontEnd::Field(const std::string& text) {
  // Converted before escaping; escaping byte by byte stays sound because UTF-8 multi-byte
  // sequences never contain bytes below 0x80. Example: a caption "a", TAB, "b" is written as a\tb.
  std::string utf8 = rtl::Cp1252ToUtf8(text);
  std::string out;
  out.reserve(utf8.size());
  for (char c : utf8) {
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

void TConsoleFrontEnd::Line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fputc('\n', out_);
  // Flushed per line, so a process reading the pipe sees each event at once.
  std::fflush(out_);
}

bool TConsoleFrontEnd::ReadAction(std::string& line) {
  line.clear();
  int c;
  while ((c = std::getc(in_)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
  // A last line without a line break still counts; false only when the end comes before any
  // character.
  if (c == EOF && line.empty()) return false;
  // CRLF input works too.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

void TConsoleFrontEnd::ControlChanged(TControl& control, TChange change) {
  if (!control.Visible()) return;
  if (auto* gauge = dynamic_cast<TGauge*>(&control)) {
    // shownPercent_ starts at 0, so a gauge repainted at 0% writes no line until the percentage
    // first moves.
    if (change == TChange::kRepaint && gauge->PercentDone() != shownPercent_) {
      shownPercent_ = gauge->PercentDone();
      Line("gauge\t" + gauge->Text());
    }
  } else if (auto* list = dynamic_cast<TListBox*>(&control)) {
    if (change == TChange::kItemAdded) Line("list\t" + Field(list->Items().back()));
    if (change == TChange::kItemsCleared) Line("list-clear");
  } else if (auto* label = dynamic_cast<TLabel*>(&control)) {
    if (change == TChange::kCaption) Line("label\t" + Field(label->Caption()));
  }
}

void TConsoleFrontEnd::FormChanged(TForm& form, TChange change) {
  if (change == TChange::kCaption) Line("caption\t" + Field(form.Caption()));
}

void TConsoleFrontEnd::ShowMessageBox(TForm*, const std::string& text, const std::string& caption, unsigned flags) {
  Line("msgbox\t" + rtl::IntToStr(flags) + "\t" + Field(caption) + "\t" + Field(text));
}

void TConsoleFrontEnd::Run(TForm& mainForm) {
  TAdvGlowButton* button = nullptr;
  // The last visible button in creation order is the one "click" presses.
  for (TControl* control : mainForm.Controls())
    if (auto* b = dynamic_cast<TAdvGlowButton*>(control); b != nullptr && b->Visible()) button = b;

  Line("ready");
  std::string action;
  while (ReadAction(action)) {
    if (action == "click") {
      if (button != nullptr) button->Click();
    } else if (action == "close") {
      // A refused close keeps the loop running and answers "ready" again; the end of input returns
      // without asking CloseQuery.
      if (mainForm.CloseQuery()) return;
    }
    Line("ready");
  }
}

}  // namespace ui
