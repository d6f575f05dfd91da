// Emptying the current user's URL cache (WinINet on Windows; Linux has none).
#pragma once

namespace platform {

// Deletes every entry of the URL cache. Failures end the purge silently.
void PurgeUrlCache();

}  // namespace platform
