// Linux keeps no WinINet URL cache: there is nothing to purge.
#include "platform/UrlCache.h"

namespace platform {

void PurgeUrlCache() {}

}  // namespace platform
