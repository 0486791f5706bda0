#include "trust/pe_signature.h"

#include <string.h>

namespace {

os::DWORD Le32(const os::BYTE* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<os::DWORD>(p[3]) << 24);
}
os::DWORD Le16(const os::BYTE* p) { return p[0] | (p[1] << 8); }

// Object identifiers looked for: their content octets' length, then the octets.
const os::BYTE kOidSignedData[] = {9, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
const os::BYTE kOidIndirectData[] = {10,   0x2B, 0x06, 0x01, 0x04, 0x01,
                                     0x82, 0x37, 0x02, 0x01, 0x04};
const os::BYTE kOidSha1[] = {5, 0x2B, 0x0E, 0x03, 0x02, 0x1A};
const os::BYTE kOidSha256[] = {9, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};

// DER elements one after the other in [p, end).
struct Der {
  const os::BYTE* p;
  const os::BYTE* end;

  // Takes the element at p when its tag is `tag` (one byte: every tag read here is one):
  // `content` gets its content, p moves past it. False for another tag, an indefinite length,
  // a length of more than four bytes, or content past end.
  bool Take(os::BYTE tag, Der* content) {
    if (end - p < 2 || p[0] != tag) return false;
    const os::BYTE* q = p + 2;
    size_t cb = p[1];
    if (cb >= 0x80) {
      size_t n = cb - 0x80;
      if (n == 0 || n > 4 || static_cast<size_t>(end - q) < n) return false;
      for (cb = 0; n > 0; --n) cb = (cb << 8) | *q++;
    }
    if (cb > static_cast<size_t>(end - q)) return false;
    *content = Der{q, q + cb};
    p = q + cb;
    return true;
  }

  bool Is(const os::BYTE* oid) const {
    return static_cast<size_t>(end - p) == oid[0] && memcmp(p, oid + 1, oid[0]) == 0;
  }
};

// The path from the ContentInfo to the digest, one element a step: its tag, and whether the
// walk goes into it, over it, keeps it (the digest's AlgorithmIdentifier) or checks that it is
// an object identifier. ContentInfo { signedData, [0] SignedData { version, digestAlgorithms,
// ContentInfo { SpcIndirectDataContent, [0] { data, DigestInfo { algorithm, digest } } },
// (certificates, signer infos: not read) } }
enum : os::BYTE { kOver, kInto, kKeep, kIsSignedData, kIsIndirectData };
const os::BYTE kPath[][2] = {
    {0x30, kInto}, {0x06, kIsSignedData},    {0xA0, kInto}, {0x30, kInto}, {0x02, kOver},
    {0x31, kOver}, {0x30, kInto},            {0x06, kIsIndirectData},      {0xA0, kInto},
    {0x30, kInto}, {0x30, kOver},            {0x30, kInto}, {0x30, kKeep}, {0x04, kInto},
};

}  // namespace

bool ReadPeLayout(const os::BYTE* header, os::DWORD cb, PeSignatureLayout* layout) {
  if (cb < 0x40 || header[0] != 'M' || header[1] != 'Z') return false;
  os::DWORD pe = Le32(header + 0x3C);
  // The signature, the file header and the optional header's magic.
  if (pe > cb || cb - pe < 26 || Le32(header + pe) != 0x4550) return false;
  os::DWORD opt = pe + 24, magic = Le16(header + opt);
  // Where the data directories start: after NumberOfRvaAndSizes.
  os::DWORD dirs = magic == 0x10B ? 96 : magic == 0x20B ? 112 : 0;
  os::DWORD cbNeeded = dirs + 5 * 8;  // up to the security entry, the fifth
  if (dirs == 0 || Le16(header + pe + 20) < cbNeeded || cb - opt < cbNeeded ||
      Le32(header + opt + dirs - 4) < 5)
    return false;
  layout->checksumAt = opt + 64;
  layout->directoryAt = opt + dirs + 4 * 8;
  layout->tableAt = Le32(header + layout->directoryAt);
  layout->tableSize = Le32(header + layout->directoryAt + 4);
  return true;
}

SignedDigest FindSignedDigest(const os::BYTE* table, os::DWORD cb, os::ALG_ID* alg,
                              const os::BYTE** digest) {
  // WIN_CERTIFICATE: dwLength (the header included), wRevision, wCertificateType.
  if (cb < 8) return SignedDigest::kSignatureUnparsable;
  os::DWORD cbEntry = Le32(table);
  if (cbEntry < 8 || cbEntry > cb || Le32(table + 4) != 0x00020200)
    return SignedDigest::kSignatureUnparsable;
  Der at = {table + 8, table + cbEntry}, algorithm = {}, element, oid;
  for (const os::BYTE* step : kPath) {
    if (!at.Take(step[0], &element)) return SignedDigest::kSignatureUnparsable;
    if (step[1] == kInto)
      at = element;
    else if (step[1] == kKeep)
      algorithm = element;
    else if (step[1] != kOver &&
             !element.Is(step[1] == kIsSignedData ? kOidSignedData : kOidIndirectData))
      return SignedDigest::kSignatureUnparsable;
  }
  // `at` is the digest.
  if (!algorithm.Take(0x06, &oid)) return SignedDigest::kSignatureUnparsable;
  size_t cbDigest = oid.Is(kOidSha1) ? os::SHA1_DIGEST_SIZE : os::SHA256_DIGEST_SIZE;
  if (!oid.Is(kOidSha1) && !oid.Is(kOidSha256)) return SignedDigest::kDigestUnknown;
  if (static_cast<size_t>(at.end - at.p) != cbDigest) return SignedDigest::kSignatureUnparsable;
  *alg = cbDigest == os::SHA1_DIGEST_SIZE ? os::CALG_SHA1 : os::CALG_SHA_256;
  *digest = at.p;
  return SignedDigest::kDigestFound;
}

