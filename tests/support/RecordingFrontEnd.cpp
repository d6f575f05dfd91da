/*
 * Stands in for a screen in tests. Control and form changes become tab-separated event lines,
 * message boxes are kept with their flags, and repaints are counted per control.
 * TRecordingApplication installs the recorder as the application's front-end with a fixed title,
 * and removes it and the main form again when the test ends.
 */
#include "tests/support/RecordingFrontEnd.h"

#include "rtl/SysUtils.h"
#include "ui/Application.h"

namespace testing_support {

void TRecordingFrontEnd::ControlChanged(ui::TControl& control, ui::TChange change) {
  // Counted for every control before the type checks, so a gauge repaint is both counted and
  // logged.
  if (change == ui::TChange::kRepaint) ++repaints[&control];
  if (auto* list = dynamic_cast<ui::TListBox*>(&control)) {
    if (change == ui::TChange::kItemAdded) events.push_back("list\t" + list->Items().back());
    if (change == ui::TChange::kItemsCleared) events.push_back("list-clear");
  } else if (auto* label = dynamic_cast<ui::TLabel*>(&control)) {
    if (change == ui::TChange::kCaption) events.push_back("label\t" + label->Caption());
  } else if (auto* gauge = dynamic_cast<ui::TGauge*>(&control)) {
    if (change == ui::TChange::kRepaint) events.push_back("gauge\t" + gauge->Text());
  }
}

void TRecordingFrontEnd::FormChanged(ui::TForm& form, ui::TChange change) {
  if (change == ui::TChange::kCaption) events.push_back("caption\t" + form.Caption());
}

void TRecordingFrontEnd::ShowMessageBox(ui::TForm*, const std::string& text, const std::string& caption,
                                    unsigned flags) {
  boxes.push_back({text, caption, flags});
  // The same box goes into both lists: boxes for checking its fields, events for its order among
  // the other changes.
  events.push_back("msgbox\t" + rtl::IntToStr(flags) + "\t" + caption + "\t" + text);
}

void TRecordingFrontEnd::ProcessMessages() {
  ++processMessagesCalls;
  // The hook runs after the count rises; when it is unset, a call is only counted.
  if (onProcessMessages) onProcessMessages();
}

TRecordingApplication::TRecordingApplication() {
  ui::Application().SetTitle("ATUALIZADOR DO SISTEMA");
  ui::Application().SetFrontEnd(&frontEnd);
}

TRecordingApplication::~TRecordingApplication() {
  ui::Application().SetFrontEnd(nullptr);
  ui::Application().SetMainForm(nullptr);
}

}  // namespace testing_support
