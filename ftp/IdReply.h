// A protocol reply: a code and lines of text.
//
// The reply classes parse the lines a connection read (SetFormattedReply) and
// write a reply back as protocol lines (FormattedReply); the connection knows
// only this interface, so the reply class decides the format.
#pragma once

#include <string>
#include <string_view>

#include "rtl/Classes.h"

namespace ftp {

class TIdReply : public rtl::TObject {
 public:
  TIdReply() = default;

  const std::string& Code() const { return code_; }
  void SetCode(std::string code) { code_ = std::move(code); }
  rtl::TStringList& Text() { return text_; }
  const rtl::TStringList& Text() const { return text_; }

  // Code read as a trimmed integer; 0 when it is not one.
  int NumericCode() const;
  virtual bool IsValidCode(std::string_view code) const = 0;

  virtual void Clear();
  // Copies the code and the text (and what a reply class adds).
  virtual void Assign(const TIdReply& source);

  // Parses lines read from the peer into the code and the text.
  virtual void SetFormattedReply(const rtl::TStringList& lines) = 0;
  // The reply as protocol lines, and as one string with CR LF after each line.
  virtual rtl::TStringList FormattedReply() const = 0;
  std::string FormattedReplyText() const { return FormattedReply().Text(); }

 private:
  std::string code_;
  rtl::TStringList text_;
};

}  // namespace ftp
