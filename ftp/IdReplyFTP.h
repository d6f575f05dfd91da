// The FTP reply: an RFC reply that remembers whether its middle lines were
// indented with blanks (as FEAT lists its features), and writes them back so.
#pragma once

#include "ftp/IdReplyRFC.h"

namespace ftp {

class TIdReplyFTP : public TIdReplyRFC {
 public:
  TIdReplyRFCFormat ReplyFormat = TIdReplyRFCFormat::rfNormal;

  void Assign(const TIdReply& source) override;

 protected:
  void SetFormat(TIdReplyRFCFormat format) override { ReplyFormat = format; }
  TIdReplyRFCFormat Format() const override { return ReplyFormat; }
};

}  // namespace ftp
