// The Win32 front-end: the main form as a real window.
//
// A hidden application window (empty title, no task-bar button) owns the
// message boxes shown before the main window exists; the main window has its
// own task-bar button and no owner. Each control becomes a child window at its
// stored place; hidden edits and labels are created hidden and never shown.
// Texts go to the wide API converted from Windows-1252, so they read right
// whatever the system's ANSI code page.
#pragma once

#include <memory>
#include <string>

#include "ui/FrontEnd.h"

namespace ui {

class TWin32FrontEnd : public TFrontEnd {
 public:
  TWin32FrontEnd();
  ~TWin32FrontEnd() override;

  void ControlChanged(TControl& control, TChange change) override;
  void FormChanged(TForm& form, TChange change) override;
  void ShowMessageBox(TForm* owner, const std::string& text, const std::string& caption, unsigned flags) override;
  void ProcessMessages() override;
  void Run(TForm& mainForm) override;

  // Creates the main window and its controls without showing them; Run does
  // it when it has not been done. The handles are HWNDs.
  void CreateWindows(TForm& form);
  void* MainWindow() const;
  void* ApplicationWindow() const;
  void* Handle(const TControl& control) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ui
