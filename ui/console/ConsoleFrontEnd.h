// The console front-end: the main window as event lines on standard output.
//
// Output, one line per visible change, UTF-8, fields separated by TAB, with CR,
// LF, TAB and backslash written \r \n \t \\ inside texts:
//   ready | caption TAB text | gauge TAB n% | list TAB text | list-clear |
//   label TAB text | msgbox TAB flags TAB caption TAB text
// Input, one action per line: "click" presses the button, "close" closes the
// window; the end of input closes it. Message boxes are acknowledged at once.
#pragma once

#include <cstdio>

#include "ui/FrontEnd.h"

namespace ui {

class TConsoleFrontEnd : public TFrontEnd {
 public:
  // C streams rather than iostreams: the program then needs none of the
  // iostream and locale machinery, and stays small in memory.
  TConsoleFrontEnd(std::FILE* in, std::FILE* out) : in_(in), out_(out) {}

  void ControlChanged(TControl& control, TChange change) override;
  void FormChanged(TForm& form, TChange change) override;
  void ShowMessageBox(TForm* owner, const std::string& text, const std::string& caption, unsigned flags) override;
  void ProcessMessages() override {}
  void Run(TForm& mainForm) override;

  // The contract's escaping of one text field, after conversion to UTF-8.
  static std::string Field(const std::string& text);

 private:
  void Line(const std::string& line);

  // The next action line into `line`, without its line break; false at the end.
  bool ReadAction(std::string& line);

  std::FILE* in_;
  std::FILE* out_;
  int shownPercent_ = 0;
};

}  // namespace ui
