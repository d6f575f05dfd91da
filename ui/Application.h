// The application object: its title, its front-end, the message boxes and the
// standard error box that shows a failure no handler caught.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "ui/FrontEnd.h"

namespace ui {

class TApplication {
 public:
  const std::string& Title() const { return title_; }
  void SetTitle(std::string title) { title_ = std::move(title); }

  TFrontEnd* FrontEnd() const { return frontEnd_; }
  void SetFrontEnd(TFrontEnd* frontEnd) { frontEnd_ = frontEnd; }
  TForm* MainForm() const { return mainForm_; }
  void SetMainForm(TForm* form) { mainForm_ = form; }

  void ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags);
  void ProcessMessages();

  // The standard error box: the title as caption, the error icon, the message
  // with a full stop added unless it is empty or ends in "." or a character
  // below it (such as "!").
  void ShowException(const std::string& message);
  // Runs an event handler; a failure that escapes it is shown in the standard
  // error box, the silent abort shows nothing.
  void Dispatch(const std::function<void()>& handler);

  // The text the standard error box shows for a message.
  static std::string ErrorBoxText(const std::string& message);

 private:
  std::string title_;
  TFrontEnd* frontEnd_ = nullptr;
  TForm* mainForm_ = nullptr;
};

// The one application object of the process.
TApplication& Application();

}  // namespace ui
