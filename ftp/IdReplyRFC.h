// Replies in the shape of the RFC 959 family: a three-digit code, then a
// hyphen (more lines follow) or a blank (last line), then text.
//
// Parsing takes the code from the first line and the text of every line;
// a middle line that starts with the code loses it, one that starts with a
// blank loses its leading blanks. EIdReplyRFCError is the failure raised for
// a reply whose code was not among those a command accepts: its message is
// the reply's text, each line followed by CR LF, and it carries the code.
#pragma once

#include <string>

#include "ftp/IdException.h"
#include "ftp/IdReply.h"

namespace ftp {

class EIdReplyRFCError : public EIdException {
 public:
  EIdReplyRFCError(int errorCode, std::string message) : EIdException(std::move(message)), errorCode_(errorCode) {}
  int ErrorCode() const noexcept { return errorCode_; }

 private:
  int errorCode_;
};

enum class TIdReplyRFCFormat { rfNormal = 0, rfIndentMidLines = 1 };

class TIdReplyRFC : public TIdReply {
 public:
  // Blank, or an integer from 100 to 999.
  bool IsValidCode(std::string_view code) const override;
  // EIdException "Reply Code is not valid: %s" for a first line without a valid code.
  void SetFormattedReply(const rtl::TStringList& lines) override;
  rtl::TStringList FormattedReply() const override;

 protected:
  // How the middle lines were (or are to be) written; only the FTP reply keeps it.
  virtual void SetFormat(TIdReplyRFCFormat) {}
  virtual TIdReplyRFCFormat Format() const { return TIdReplyRFCFormat::rfNormal; }
};

}  // namespace ftp
