// SHA-1 (FIPS 180-4) for setupcfg's check of a setup signed with a SHA-1 digest (osslsigncode
// -h sha1, as older signing services still sign): the setup accepts one, so the tool must be able
// to judge it. Nothing is pinned or signed with it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sha_blocks.h"

namespace setupcfg {

class Sha1 : public ShaBlocks<Sha1, 5> {
 public:
  Sha1();

 private:
  friend class ShaBlocks<Sha1, 5>;
  void Block(const uint8_t* p);
};

}  // namespace setupcfg
