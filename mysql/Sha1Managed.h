// TSHA1Managed: the SHA-1 hash (FIPS 180-1), which the 4.1 password scramble
// is built from.
#pragma once

#include "platform/BlockHash.h"

namespace mysql {

class TSHA1Managed : public platform::crypto::TBlockHash<TSHA1Managed, 5> {
 public:
  TSHA1Managed() { Initialize(); }

  void Initialize();

 private:
  friend class platform::crypto::TBlockHash<TSHA1Managed, 5>;
  void Transform(const std::uint8_t* block);
};

}  // namespace mysql
