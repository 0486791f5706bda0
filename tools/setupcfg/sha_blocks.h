// What SHA-1 and SHA-256 share (FIPS 180-4): the message cut into 64-byte blocks, padded with
// 0x80, zeros and its length in bits, and the digest read big-endian from the state words. The
// hash itself is the derived class's Block, which folds one block into `h_`.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace setupcfg {

template <typename Derived, size_t kWords>
class ShaBlocks {
 public:
  static constexpr size_t kDigestSize = 4 * kWords;

  void Update(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    total_ += size;
    while (size > 0) {
      size_t n = std::min(size, sizeof(buffer_) - used_);
      std::memcpy(buffer_ + used_, p, n);
      used_ += n;
      p += n;
      size -= n;
      if (used_ == sizeof(buffer_)) {
        static_cast<Derived*>(this)->Block(buffer_);
        used_ = 0;
      }
    }
  }

  // The digest of everything given; the object is spent afterwards.
  void Final(uint8_t digest[kDigestSize]) {
    uint64_t bits = total_ * 8;
    uint8_t pad[72] = {0x80};
    // The 0x80 byte, zeros up to 56 bytes into a block, then the length in bits.
    size_t n = (used_ < 56 ? 56 : 120) - used_;
    for (int i = 0; i < 8; ++i) pad[n + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    Update(pad, n + 8);
    for (size_t i = 0; i < kDigestSize; ++i) digest[i] = static_cast<uint8_t>(h_[i / 4] >> (24 - 8 * (i % 4)));
  }

 protected:
  explicit ShaBlocks(const uint32_t (&initial)[kWords]) { std::copy(initial, initial + kWords, h_); }
  uint32_t h_[kWords];

 private:
  uint8_t buffer_[64];
  size_t used_ = 0;
  uint64_t total_ = 0;
};

}  // namespace setupcfg
