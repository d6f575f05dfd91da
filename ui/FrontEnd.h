// The front-end: what shows a form and its controls to the user.
//
// The portable controls report each visible change here; a front-end shows it
// (ui/win32: a real window; ui/console: event lines), shows message boxes and
// runs the loop that feeds the user's actions back to the controls.
#pragma once

#include <string>

#include "ui/Controls.h"

namespace ui {

// Message box flags as the Windows API numbers them.
enum : unsigned {
  kMbOk = 0,
  kMbIconError = 16,
  kMbIconWarning = 48,
  kMbIconInformation = 64,
};

class TFrontEnd {
 public:
  virtual ~TFrontEnd() = default;

  virtual void ControlChanged(TControl& control, TChange change) = 0;
  virtual void FormChanged(TForm& form, TChange change) = 0;
  // A modal box with one OK button; texts are Windows-1252. `owner` is the form
  // the box belongs to, or none before any form is shown.
  virtual void ShowMessageBox(TForm* owner, const std::string& text, const std::string& caption, unsigned flags) = 0;
  // Takes and dispatches every message waiting for the program's windows.
  virtual void ProcessMessages() = 0;
  // Shows the main form and runs until it closes.
  virtual void Run(TForm& mainForm) = 0;
};

}  // namespace ui
