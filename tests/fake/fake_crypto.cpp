// The crypto part of the fake seam, with a SHA-1 (FIPS 180-4) of its own: the host tool only
// has SHA-256.
#include "fake/fake_crypto.h"

#include <cstdint>
#include <cstring>

#include "fake/fake_files.h"
#include "tools/setupcfg/sha256.h"

namespace fake {
namespace {
CryptoState g_crypto;

uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void Sha1Block(uint32_t h[5], const unsigned char* p) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = (uint32_t{p[4 * i]} << 24) | (uint32_t{p[4 * i + 1]} << 16) |
           (uint32_t{p[4 * i + 2]} << 8) | p[4 * i + 3];
  for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    uint32_t t = Rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = t;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

}  // namespace

CryptoState& Crypto() { return g_crypto; }

std::string Sha256Hex(const std::string& bytes) {
  return setupcfg::Sha256Hex(bytes.data(), bytes.size());
}

std::string Sha256(const std::string& bytes) {
  uint8_t digest[32];
  setupcfg::Sha256 sha;
  sha.Update(bytes.data(), bytes.size());
  sha.Final(digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof(digest));
}

std::string Sha1(const std::string& bytes) {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  // The message, a 1 bit, zeros to 56 bytes in the block, then its length in bits.
  std::string padded = bytes + '\x80';
  while (padded.size() % 64 != 56) padded += '\0';
  uint64_t bits = static_cast<uint64_t>(bytes.size()) * 8;
  for (int i = 7; i >= 0; --i) padded += static_cast<char>(bits >> (8 * i));
  for (size_t at = 0; at < padded.size(); at += 64)
    Sha1Block(h, reinterpret_cast<const unsigned char*>(padded.data() + at));
  std::string digest;
  for (uint32_t word : h)
    for (int i = 3; i >= 0; --i) digest += static_cast<char>(word >> (8 * i));
  return digest;
}

void ResetCrypto() { g_crypto = CryptoState(); }

}  // namespace fake

namespace os {

DWORD HashFileSha256(const char* path, BYTE digest[SHA256_DIGEST_SIZE]) {
  // The provider comes first: without one no file is opened.
  if (!fake::g_crypto.sha256) {
    fake::Note("HashFileSha256");
    return ERROR_NOT_SUPPORTED;
  }
  if (DWORD error = fake::Fallible("HashFileSha256")) return error;
  if (fake::FolderExists(path)) return 5;  // ERROR_ACCESS_DENIED, as opening a folder gives
  if (!fake::FileExists(path)) return ERROR_FILE_NOT_FOUND;
  fake::g_crypto.hashed.push_back(path);
  std::string sum = fake::Sha256(fake::FileBytes(path));
  std::memcpy(digest, sum.data(), sum.size());
  return ERROR_SUCCESS;
}

DWORD HashFileRanges(HANDLE file, ALG_ID alg, const FILE_RANGE* ranges, DWORD count,
                     BYTE* digest) {
  bool offered = alg == CALG_SHA_256 ? fake::g_crypto.sha256
                 : alg == CALG_SHA1  ? fake::g_crypto.sha1
                                     : false;
  if (!offered) {
    fake::Note("HashFileRanges");
    return ERROR_NOT_SUPPORTED;
  }
  if (DWORD error = fake::Fallible("HashFileRanges")) return error;
  const fake::KernelObject* open = fake::OpenHandle(file, "file");
  auto at = fake::Files().readPositions.find(file);
  if (open == nullptr) return 6;                                     // ERROR_INVALID_HANDLE
  if (at == fake::Files().readPositions.end()) return 5;            // ERROR_ACCESS_DENIED
  const std::string& bytes = fake::Files().files[open->name].bytes;
  fake::RangeHash record{open->name, alg, {}};
  std::string message;
  for (DWORD i = 0; i < count; ++i) {
    record.ranges.emplace_back(ranges[i].offset, ranges[i].cb);
    if (ranges[i].offset > bytes.size() || ranges[i].cb > bytes.size() - ranges[i].offset) {
      fake::g_crypto.rangeHashes.push_back(record);
      return ERROR_HANDLE_EOF;
    }
    message.append(bytes, ranges[i].offset, ranges[i].cb);
    at->second = ranges[i].offset + ranges[i].cb;  // where the backend's reads leave it
  }
  fake::g_crypto.rangeHashes.push_back(record);
  std::string sum = alg == CALG_SHA1 ? fake::Sha1(message) : fake::Sha256(message);
  std::memcpy(digest, sum.data(), sum.size());
  return ERROR_SUCCESS;
}

}  // namespace os
