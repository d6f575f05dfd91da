// The updater's database session: the login with the passwords the program
// knows, at start-up and once more before the script when the session that
// start-up opened has been lost while the window sat idle (the server's idle
// limit, a restarted server, a dropped network).
#pragma once

#include <string>

#include "dataaccess/Uni.h"
#include "platform/Tls.h"

namespace updater {

enum class TTlsPolicy;
class TTlsMemory;

// Sets the connection's next logins to the policy: off, today's bytes in
// clear; opportunistic, TLS whenever the server offers it; strict, no login
// without TLS and a verified certificate.
void UseTlsPolicy(dataaccess::TUniConnection& connection, TTlsPolicy policy);

// What the open session's connection came to, for the run log: with its
// reason in words when it is not encrypted.
platform::tls::TSecurity DatabaseSecurity(dataaccess::TUniConnection& connection);

// The stored password, then "4619027kt", then "4619027": the first attempt's
// outcome is not looked at, the second's or else the third's decides. No
// failure is shown. The attempt that opened the connection (1, 2 or 3), or 0
// when none did. When given, `sslRefusal` receives the message of the last
// attempt's failure when that was the TLS start (2026), else stays as it is.
// When given, `memory` makes a server that has completed TLS before
// required to use it again (as long as the connection asks for TLS), and
// learns the server once a login has used TLS; the connection then asks it of
// every later login.
int LogInWithKnownPasswords(dataaccess::TUniConnection& connection, std::string* sslRefusal = nullptr,
                            const TTlsMemory* memory = nullptr);

// Checks the open session with a COM_PING. When the session turns out lost
// (a fatal connection error), logs in once more with LogInWithKnownPasswords.
// False when the session was lost and that login failed.
bool RenewSessionIfLost(dataaccess::TUniConnection& connection);

}  // namespace updater
