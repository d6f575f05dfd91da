// Random bytes from the kernel's generator.
#include <sys/random.h>

#include <cerrno>

#include "platform/Crypto.h"

namespace platform::crypto {

// getrandom may fill less than asked, so each pass advances past what arrived until count is zero;
// EINTR retries, and any other failure returns false with the buffer partly filled.
bool RandomBytes(void* buffer, std::size_t count) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (count > 0) {
    const ssize_t got = getrandom(p, count, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += got;
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace platform::crypto
