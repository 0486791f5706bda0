// The setup's check of its own signature on arbitrary files. Input: the bytes of the setup's
// own file. The check runs on the fake over them, then the verdict is held against a model
// written here from Authenticode's definitions: no security entry (or no PE headers) runs on
// without hashing; a signed file whose table lies after the headers, within 64 KiB, ends the
// file and holds a digest of SHA-1 or SHA-256 runs on exactly when that digest is the one of
// the file's bytes outside the CheckSum field, the security entry and the table; every other
// signed file is refused, with the "not trusted" message naming the setup. The signature's
// DER is also read on its own from buffers of exactly its size, the table and the whole input
// (ASan sees any read past them), and a digest found must lie inside the buffer. Nothing may
// be left open.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fake/fake_crypto.h"
#include "fake/fake_files.h"
#include "fake/fake_os.h"
#include "fuzz_check.h"
#include "res/ids.h"
#include "trust/self_check.h"

namespace {

const char kSetupExe[] = "C:\\dl\\setup.exe";
const size_t kMaxInput = 256 * 1024;

uint32_t Le(const std::string& s, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// The model's reading of the headers: the security entry's offset, and the table it names.
// False for a file with no security entry in its first 1024 bytes.
bool SecurityEntry(const std::string& f, size_t* checksum, size_t* entry, uint32_t* at,
                   uint32_t* size) {
  std::string h = f.substr(0, 1024);
  if (h.size() < 64 || h[0] != 'M' || h[1] != 'Z') return false;
  size_t pe = Le(h, 60, 4);
  if (pe + 26 > h.size() || h.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return false;
  uint32_t magic = Le(h, pe + 24, 2);
  size_t dirs = magic == 0x10B ? 96 : magic == 0x20B ? 112 : 0;
  if (dirs == 0 || Le(h, pe + 20, 2) < dirs + 40 || pe + 24 + dirs + 40 > h.size() ||
      Le(h, pe + 24 + dirs - 4, 4) < 5)
    return false;
  *checksum = pe + 24 + 64;
  *entry = pe + 24 + dirs + 32;
  *at = Le(h, *entry, 4);
  *size = Le(h, *entry + 4, 4);
  return true;
}

// FindSignedDigest on a copy of exactly `bytes`; a digest found lies inside the copy.
SignedDigest FindInExactCopy(const std::string& bytes, os::ALG_ID* alg, std::string* digest) {
  std::vector<os::BYTE> exact(bytes.begin(), bytes.end());
  const os::BYTE* found = nullptr;
  SignedDigest result =
      FindSignedDigest(exact.data(), static_cast<os::DWORD>(exact.size()), alg, &found);
  if (result == SignedDigest::kDigestFound) {
    size_t cb = *alg == os::CALG_SHA1 ? 20 : 32;
    FUZZ_CHECK(*alg == os::CALG_SHA1 || *alg == os::CALG_SHA_256, "another algorithm found");
    FUZZ_CHECK(found >= exact.data() && found + cb <= exact.data() + exact.size(),
               "a digest outside its buffer");
    digest->assign(reinterpret_cast<const char*>(found), cb);
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  std::string file(reinterpret_cast<const char*>(data), size);
  os::ALG_ID alg = 0;
  std::string digest;
  FindInExactCopy(file, &alg, &digest);

  FreshMachine(false);
  fake::AddFile(kSetupExe, file);
  Failure failure;
  os::DWORD code = CheckOwnSignature(kSetupExe, &failure);
  CheckNothingLeft("the check");

  // The model's verdict: 0 or 4; hashed or not.
  size_t checksum = 0, entry = 0;
  uint32_t at = 0, cb = 0;
  bool signedFile = SecurityEntry(file, &checksum, &entry, &at, &cb) && cb != 0;
  os::DWORD expected = 0;
  bool hashes = false;
  if (signedFile) {
    expected = 4;
    if (cb >= 8 && cb <= 64 * 1024 && at >= entry + 8 && at <= file.size() &&
        file.size() - at == cb &&
        FindInExactCopy(file.substr(at), &alg, &digest) == SignedDigest::kDigestFound) {
      hashes = true;
      std::string message = file.substr(0, checksum) +
                            file.substr(checksum + 4, entry - checksum - 4) +
                            file.substr(entry + 8, at - entry - 8);
      std::string actual = alg == os::CALG_SHA1 ? fake::Sha1(message) : fake::Sha256(message);
      if (actual == digest) expected = 0;
    }
  }
  FUZZ_CHECK(code == expected, "the check gave " + std::to_string(code) + ", the model " +
                                   std::to_string(expected));
  FUZZ_CHECK(failure.IsSet() == (code != 0), "a refusal without its message, or the reverse");
  if (code != 0)
    FUZZ_CHECK(failure.kind == FailureKind::ErrorWithInsert && failure.id == IDS_UNTRUSTED &&
                   std::string(failure.insert) == kSetupExe,
               "another message than 'not trusted' naming the setup");
  FUZZ_CHECK(fake::Crypto().rangeHashes.size() == (hashes ? 1u : 0u),
             "hashed where the model does not, or the reverse");
  EndInput();
  return 0;
}
