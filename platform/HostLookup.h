// A host name's lookup, shared by the BSD and the Winsock implementations.
// Internal to platform/.
#pragma once

#include <string>

#include "platform/Sockets.h"
#include "platform/Waiting.h"

namespace platform::net::detail {

// The system's lookup: 0 with `out` set, or the error number.
using TLookUp = int (*)(const std::string& host, Family family, Endpoint& out);

// A LooseIPv4Text is refused before the system reads it; otherwise `lookUp`
// runs. The system's lookup cannot be waited on in slices (a resolver that
// does not answer holds it for its own retries, seconds each), so with
// `whileWaiting` it runs on a thread of its own while this one calls
// `whileWaiting` between slices; it still ends when the system's lookup does.
int LookUpHost(const std::string& host, Family family, Endpoint& out, const TWhileWaiting& whileWaiting,
               TLookUp lookUp);

}  // namespace platform::net::detail
