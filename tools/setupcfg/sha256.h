// SHA-256 (FIPS 180-4) for the host side: setupcfg pins packages with it and the test fake of
// the setup's crypto area hashes with it. The setup itself asks the system's provider.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sha_blocks.h"

namespace setupcfg {

class Sha256 : public ShaBlocks<Sha256, 8> {
 public:
  Sha256();

 private:
  friend class ShaBlocks<Sha256, 8>;
  void Block(const uint8_t* p);
};

// The digest of `size` bytes as 64 lower-case hexadecimal digits.
std::string Sha256Hex(const void* data, size_t size);

}  // namespace setupcfg
