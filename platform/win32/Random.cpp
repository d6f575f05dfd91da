// Random bytes from the system's preferred generator.
#include <windows.h>

#include <bcrypt.h>

#include <climits>

#include "platform/Crypto.h"

namespace platform::crypto {

bool RandomBytes(void* buffer, std::size_t count) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (count > 0) {
    // BCryptGenRandom takes a ULONG count, so a larger request is filled in ULONG_MAX pieces;
    // false on the first failure, with earlier bytes already written.
    const ULONG piece = count > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(count);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, p, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
    p += piece;
    count -= piece;
  }
  return true;
}

}  // namespace platform::crypto
