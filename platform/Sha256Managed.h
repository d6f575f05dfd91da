// TSHA256Managed: the SHA-256 hash (FIPS 180-2), which the
// caching_sha2_password scramble and the update files' signatures are built from.
#pragma once

#include "platform/BlockHash.h"

namespace platform::crypto {

class TSHA256Managed : public TBlockHash<TSHA256Managed, 8> {
 public:
  TSHA256Managed() { Initialize(); }

  void Initialize();

 private:
  friend class TBlockHash<TSHA256Managed, 8>;
  void Transform(const std::uint8_t* block);
};

}  // namespace platform::crypto
