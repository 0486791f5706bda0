// SHA-256 (FIPS 180-4) for the host side: setupcfg pins packages with it and the test fake of
// the setup's crypto area hashes with it. The setup itself asks the system's provider.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace setupcfg {

class Sha256 {
 public:
  Sha256();
  void Update(const void* data, size_t size);
  // The digest of everything given; the object is spent afterwards.
  void Final(uint8_t digest[32]);

 private:
  void Block(const uint8_t* p);
  uint32_t h_[8];
  uint8_t buffer_[64];
  size_t used_ = 0;
  uint64_t total_ = 0;
};

// The digest of `size` bytes as 64 lower-case hexadecimal digits.
std::string Sha256Hex(const void* data, size_t size);

}  // namespace setupcfg
