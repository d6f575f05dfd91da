// The application object and its standard error box.
#include "ui/Application.h"

#include "rtl/SysUtils.h"

namespace ui {

// Built on the first call and kept until the process ends; every caller gets the same object.
TApplication& Application() {
  static TApplication application;
  return application;
}

void TApplication::ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  if (frontEnd_ != nullptr) frontEnd_->ShowMessageBox(mainForm_, text, caption, flags);
}

void TApplication::ProcessMessages() {
  if (frontEnd_ != nullptr) frontEnd_->ProcessMessages();
}

std::string TApplication::ErrorBoxText(const std::string& message) {
  std::string text = message;
  // The byte is compared unsigned, so Windows-1252 letters above 0x7F count as above the full
  // stop: "Falha" becomes "Falha.", while "Falha!" and "Falha)" stay as they are, since '!' and
  // ')' lie below '.'.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text.push_back('.');
  return text;
}

void TApplication::ShowException(const std::string& message) {
  ShowMessageBox(ErrorBoxText(message), title_, kMbOk | kMbIconError);
}

void TApplication::Dispatch(const std::function<void()>& handler) {
  // The clauses are tried in order; an exception of any other type leaves Dispatch to its caller.
  try {
    handler();
  } catch (const rtl::EAbort&) {
    // The silent abort: the command ends and nothing is shown.
  } catch (const rtl::Exception& e) {
    ShowException(e.Message());
  } catch (const std::exception& e) {
    ShowException(e.what());
  }
}

}  // namespace ui
