// The fake's crypto area: the system's SHA-256 of a file of the fake's file system, computed on
// the host. A machine may have no provider that offers SHA-256; the fault script fails a hash
// with a file's error.
#pragma once

#include <string>
#include <vector>

#include "fake/fake_os.h"
#include "platform/crypto.h"

namespace fake {

struct CryptoState {
  bool sha256 = true;  // a provider offers SHA-256; without one the file is never opened
  std::vector<std::string> hashed;  // the paths whose files were read, as given
};

CryptoState& Crypto();

// The SHA-256 of `bytes`, as 64 lower-case hexadecimal digits.
std::string Sha256Hex(const std::string& bytes);

}  // namespace fake
