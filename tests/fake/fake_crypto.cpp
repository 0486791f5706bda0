// The crypto part of the fake seam, hashing with the host tool's SHA-1 and SHA-256.
#include "fake/fake_crypto.h"

#include <cstdint>
#include <cstring>

#include "fake/fake_files.h"
#include "tools/setupcfg/sha1.h"
#include "tools/setupcfg/sha256.h"

namespace fake {
namespace {
// What the test scripts and what the hash calls log share this one object: the two provider flags
// are read before anything else, the two lists are written as files are read.
CryptoState g_crypto;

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
  uint8_t digest[20];
  setupcfg::Sha1 sha;
  sha.Update(bytes.data(), bytes.size());
  sha.Final(digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof(digest));
}

// Both algorithms are on offer again afterwards and both lists are empty.
void ResetCrypto() { g_crypto = CryptoState(); }

}  // namespace fake

namespace os {

// The path is logged and the digest written only once every check has passed; on an error the
// digest is untouched.
DWORD HashFileSha256(const char* path, BYTE digest[SHA256_DIGEST_SIZE]) {
  // The provider comes first: without one no file is opened.
  if (!fake::g_crypto.sha256) {
    // Logged only: a missing provider is decided by the flag, without asking the fault script.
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
  // An algorithm other than these two counts as not offered, so the choice of digest at the end
  // has just two cases.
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
    // The offset is tested first so that the unsigned subtraction cannot wrap. With 100 bytes,
    // offset 90 and cb 20 fail, as 20 > 10; offset 100 with cb 0 passes.
    if (ranges[i].offset > bytes.size() || ranges[i].cb > bytes.size() - ranges[i].offset) {
      // The record includes the range that failed, while the file position stays after the last
      // good one.
      fake::g_crypto.rangeHashes.push_back(record);
      return ERROR_HANDLE_EOF;
    }
    message.append(bytes, ranges[i].offset, ranges[i].cb);
    at->second = ranges[i].offset + ranges[i].cb;  // where the backend's reads leave it
  }
  fake::g_crypto.rangeHashes.push_back(record);
  // The ranges are hashed as one message, in the order given; a count of 0 hashes the empty
  // message. The caller's buffer must hold 20 bytes for SHA-1 and 32 for SHA-256.
  std::string sum = alg == CALG_SHA1 ? fake::Sha1(message) : fake::Sha256(message);
  std::memcpy(digest, sum.data(), sum.size());
  return ERROR_SUCCESS;
}

}  // namespace os
