// A front-end that records what a user would see, for tests: the same events
// the console prints, plus every repaint of every control.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ui/FrontEnd.h"

namespace testing_support {

struct MessageBoxRecord {
  std::string text, caption;
  unsigned flags;
};

class TRecordingFrontEnd : public ui::TFrontEnd {
 public:
  void ControlChanged(ui::TControl& control, ui::TChange change) override;
  void FormChanged(ui::TForm& form, ui::TChange change) override;
  void ShowMessageBox(ui::TForm* owner, const std::string& text, const std::string& caption, unsigned flags) override;
  void ProcessMessages() override;
  void Run(ui::TForm&) override {}

  // Event lines in the console's words ("caption\tX", "msgbox\t48\tAtenção\t..."),
  // texts left in Windows-1252.
  std::vector<std::string> events;
  std::vector<MessageBoxRecord> boxes;
  std::map<const ui::TControl*, int> repaints;
  int processMessagesCalls = 0;
  // Run inside ProcessMessages, to act as a user would while a command runs.
  std::function<void()> onProcessMessages;
};

// Installs a recording front-end as the application's for the life of a test.
class TRecordingApplication {
 public:
  TRecordingApplication();
  ~TRecordingApplication();
  TRecordingFrontEnd frontEnd;
};

}  // namespace testing_support
