// The crypto part of the fake seam.
#include "fake/fake_crypto.h"

#include "fake/fake_files.h"
#include "tools/setupcfg/sha256.h"

namespace fake {
namespace {
CryptoState g_crypto;
}  // namespace

CryptoState& Crypto() { return g_crypto; }

std::string Sha256Hex(const std::string& bytes) {
  return setupcfg::Sha256Hex(bytes.data(), bytes.size());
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
  std::string bytes = fake::FileBytes(path);
  setupcfg::Sha256 sha;
  sha.Update(bytes.data(), bytes.size());
  sha.Final(digest);
  return ERROR_SUCCESS;
}

}  // namespace os
