// SHA-1 (FIPS 180-4) for setupcfg's check of a setup signed with a SHA-1 digest (osslsigncode
// -h sha1, as older signing services still sign): the setup accepts one, so the tool must be able
// to judge it. Nothing is pinned or signed with it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace setupcfg {

class Sha1 {
 public:
  Sha1();
  void Update(const void* data, size_t size);
  // The digest of everything given; the object is spent afterwards.
  void Final(uint8_t digest[20]);

 private:
  void Block(const uint8_t* p);
  uint32_t h_[5];
  uint8_t buffer_[64];
  size_t used_ = 0;
  uint64_t total_ = 0;
};

}  // namespace setupcfg
