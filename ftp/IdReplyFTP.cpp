// Copying FTP replies, with their format.
#include "ftp/IdReplyFTP.h"

namespace ftp {

void TIdReplyFTP::Assign(const TIdReply& source) {
  TIdReplyRFC::Assign(source);
  if (const auto* ftpReply = dynamic_cast<const TIdReplyFTP*>(&source)) ReplyFormat = ftpReply->ReplyFormat;
}

}  // namespace ftp
