// The name listing that tells the download the file is on the server.
//
// Some servers will not list a single file: Pure-FTPd (since 1.0.48) answers
// "NLST <file>" with "550 Can't check for file existence" while it lists the
// folder, sizes and sends the same file. When the one-file listing is refused
// with a 5xx reply, the current folder is listed instead and searched for the
// name, so that such a server updates like any other. A server that lists the
// file sees exactly the commands of the one-file listing.
#pragma once

#include <string>

#include "ftp/IdFTP.h"
#include "rtl/Classes.h"

namespace updater {

// Lists `name` in the current folder into `names`: the server's one-file
// listing, or, where the server refused it with a 5xx reply and the folder's
// listing holds an entry whose last path component is `name` (exactly, letter
// case included), the one line `name`. Otherwise raises the failure of the
// one-file listing, unchanged.
void ListServerFile(ftp::TIdFTP& ftp, const std::string& name, rtl::TStringList& names);

}  // namespace updater
