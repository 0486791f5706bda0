/*
 * Compares the SHA-256 of a package file with the digest in the module's PACKAGE_SHA256 property.
 * The property is read first, and the file is hashed only once a well-formed pin has been parsed.
 * Each refusal puts its message in the run's failure and returns the result of that call.
 */
#include "source/pin.h"

#include <string.h>

#include "common/exit_codes.h"
#include "platform/owners.h"
#include "common/setup_rules.h"
#include "config/props.h"
#include "config/trace.h"
#include "platform/crypto.h"
#include "res/ids.h"

namespace {

// Two digits per byte, 64 for a 32-byte digest, without the terminating null.
const size_t kCchHex = 2 * os::SHA256_DIGEST_SIZE;

// The high half of each byte comes first, so 0xA3 becomes "a3".
void ToHex(const os::BYTE* digest, char (&text)[kCchHex + 1]) {
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < os::SHA256_DIGEST_SIZE; ++i) {
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 0xF];
  }
  text[kCchHex] = '\0';
}

os::DWORD Untrusted(const char* shown, Failure* failure) {
  return failure->ErrorWithInsert(kExitUntrusted, IDS_UNTRUSTED, shown);
}

}  // namespace

// Success alone does not mean a match: without a pin the result is also 0, and only *pfPinned,
// which may be null, tells the two apart.
os::DWORD CheckPackagePin(const RunContext& run, const char* path, const char* shown,
                          bool* pfPinned) {
  Failure* failure = run.failure;
  if (pfPinned != nullptr) *pfPinned = false;
  HeapString szPin;
  os::DWORD rc = ReadSetupProperty(run.hModule, "PACKAGE_SHA256", &szPin, 0);
  if (rc == os::ERROR_OUTOFMEMORY) return failure->OutOfMemory();
  if (rc == kExitResourceMissing) return os::ERROR_SUCCESS;
  // A value that cannot even be read is as malformed as a wrong one: a pin fails closed.
  os::BYTE pinned[os::SHA256_DIGEST_SIZE];
  // The read's result is tested first, so szPin is parsed only after a successful read.
  if (rc != os::ERROR_SUCCESS || !ParsePinDigest(szPin.get(), pinned)) {
    TraceOut("[Error] PACKAGE_SHA256 is malformed: not 64 hexadecimal digits\n");
    return Untrusted(shown, failure);
  }

  os::BYTE actual[os::SHA256_DIGEST_SIZE];
  rc = os::HashFileSha256(path, actual);
  if (rc == os::ERROR_NOT_SUPPORTED) {
    TraceOut("[Error] SHA-256 is not available: the pinned package is refused\n");
    return failure->Error(kExitNoTrustProvider, IDS_NOTRUSTPROVIDER);
  }
  if (rc == os::ERROR_OUTOFMEMORY) return failure->OutOfMemory();
  if (rc != os::ERROR_SUCCESS) {
    TraceOut("[Error] Package %s cannot be read for its SHA-256: error %u\n", path,
             static_cast<unsigned>(rc));
    return Untrusted(shown, failure);
  }
  if (memcmp(actual, pinned, sizeof(actual)) != 0) {
    char szActual[kCchHex + 1], szPinned[kCchHex + 1];
    ToHex(actual, szActual);
    ToHex(pinned, szPinned);
    TraceOut("[Error] Package SHA-256 %s differs from PACKAGE_SHA256 %s\n", szActual, szPinned);
    return Untrusted(shown, failure);
  }
  TraceOut("[Info] Package SHA-256 matches PACKAGE_SHA256\n");
  // Set only here, after the digests compared equal; every earlier return leaves it false.
  if (pfPinned != nullptr) *pfPinned = true;
  return os::ERROR_SUCCESS;
}
