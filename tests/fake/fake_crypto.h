// The fake's crypto area: the system's SHA-1 and SHA-256 of files of the fake's file system,
// computed on the host. A machine may have no provider that offers SHA-256, nor one that
// offers SHA-1; the fault script fails a hash with a file's error.
#pragma once

#include <string>
#include <vector>

#include "fake/fake_os.h"
#include "platform/crypto.h"

namespace fake {

// One HashFileRanges call that read its file: the file's key, the algorithm and the ranges.
struct RangeHash {
  std::string file;
  os::ALG_ID alg;
  std::vector<std::pair<os::DWORD, os::DWORD>> ranges;  // (offset, cb)
};

struct CryptoState {
  bool sha256 = true;  // a provider offers SHA-256; without one the file is never opened
  bool sha1 = true;    // a provider offers SHA-1
  std::vector<std::string> hashed;  // the paths whose files HashFileSha256 read, as given
  std::vector<RangeHash> rangeHashes;
};

CryptoState& Crypto();

// The SHA-256 of `bytes`, as 64 lower-case hexadecimal digits.
std::string Sha256Hex(const std::string& bytes);
// The digests of `bytes` as raw bytes (32, respectively 20).
std::string Sha256(const std::string& bytes);
std::string Sha1(const std::string& bytes);

}  // namespace fake
