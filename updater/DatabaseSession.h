// The updater's database session: the login with the passwords the program
// knows, at start-up and once more before the script when the session that
// start-up opened has been lost while the window sat idle (the server's idle
// limit, a restarted server, a dropped network).
#pragma once

#include "dataaccess/Uni.h"

namespace updater {

// The stored password, then "4619027kt", then "4619027": the first attempt's
// outcome is not looked at, the second's or else the third's decides. No
// failure is shown. The attempt that opened the connection (1, 2 or 3), or 0
// when none did.
int LogInWithKnownPasswords(dataaccess::TUniConnection& connection);

// Checks the open session with a COM_PING. When the session turns out lost
// (a fatal connection error), logs in once more with LogInWithKnownPasswords.
// False when the session was lost and that login failed.
bool RenewSessionIfLost(dataaccess::TUniConnection& connection);

}  // namespace updater
