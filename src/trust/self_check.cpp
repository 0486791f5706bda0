#include "trust/self_check.h"

#include <string.h>

#include "config/trace.h"
#include "platform/files.h"
#include "platform/owners.h"
#include "res/ids.h"

namespace {

// The headers read: the DOS header and the PE headers up to the data directories, wherever
// a linker puts them, fit.
const os::DWORD kCbHeader = 1024;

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
  if (cb < 8) return kSignatureUnparsable;
  os::DWORD cbEntry = Le32(table);
  if (cbEntry < 8 || cbEntry > cb || Le32(table + 4) != 0x00020200) return kSignatureUnparsable;
  Der at = {table + 8, table + cbEntry}, algorithm = {}, element, oid;
  for (const os::BYTE* step : kPath) {
    if (!at.Take(step[0], &element)) return kSignatureUnparsable;
    if (step[1] == kInto)
      at = element;
    else if (step[1] == kKeep)
      algorithm = element;
    else if (step[1] != kOver &&
             !element.Is(step[1] == kIsSignedData ? kOidSignedData : kOidIndirectData))
      return kSignatureUnparsable;
  }
  // `at` is the digest.
  if (!algorithm.Take(0x06, &oid)) return kSignatureUnparsable;
  size_t cbDigest = oid.Is(kOidSha1) ? os::SHA1_DIGEST_SIZE : os::SHA256_DIGEST_SIZE;
  if (!oid.Is(kOidSha1) && !oid.Is(kOidSha256)) return kDigestUnknown;
  if (static_cast<size_t>(at.end - at.p) != cbDigest) return kSignatureUnparsable;
  *alg = cbDigest == os::SHA1_DIGEST_SIZE ? os::CALG_SHA1 : os::CALG_SHA_256;
  *digest = at.p;
  return kDigestFound;
}

// Compares the digest the signature carries with the one of the file's bytes, in `pe`'s
// layout. 0 with *why null when they match, or with the reason for refusing the file;
// ERROR_NOT_SUPPORTED and ERROR_OUTOFMEMORY as hashing gives them; otherwise the error of
// reading the file. Kept out of line: inlined, -Os makes its caller larger than both.
__attribute__((noinline)) static os::DWORD CompareDigests(os::HANDLE file,
                                                          const PeSignatureLayout& pe,
                                                          const char** why) {
  // The table lies after the headers and ends the file: one byte more is asked for, to see
  // that none follows.
  *why = "cannot be parsed";
  if (pe.tableSize < 8 || pe.tableSize > kMaxCertificateTable ||
      pe.tableAt < pe.directoryAt + 8)
    return os::ERROR_SUCCESS;
  HeapPtr<os::BYTE> table(static_cast<os::BYTE*>(os::Alloc(pe.tableSize + 1)));
  if (table == nullptr) return os::ERROR_OUTOFMEMORY;
  os::LONG high = 0;
  os::DWORD got = 0;
  if (os::SetFilePointer(file, static_cast<os::LONG>(pe.tableAt), &high, os::FILE_BEGIN) !=
          pe.tableAt ||
      !os::ReadFile(file, table, pe.tableSize + 1, &got, nullptr))
    return os::GetLastError();
  if (got > pe.tableSize) *why = "is followed by bytes";
  if (got != pe.tableSize) return os::ERROR_SUCCESS;
  os::ALG_ID alg = 0;
  const os::BYTE* signedDigest = nullptr;
  SignedDigest found = FindSignedDigest(table, got, &alg, &signedDigest);
  if (found == kDigestUnknown) *why = "has a digest other than SHA-1 and SHA-256";
  if (found != kDigestFound) return os::ERROR_SUCCESS;

  const os::FILE_RANGE ranges[] = {
      {0, pe.checksumAt},
      {pe.checksumAt + 4, pe.directoryAt - pe.checksumAt - 4},
      {pe.directoryAt + 8, pe.tableAt - pe.directoryAt - 8},
  };
  os::BYTE actual[os::SHA256_DIGEST_SIZE];
  os::DWORD rc = os::HashFileRanges(file, alg, ranges, 3, actual);
  *why = rc == os::ERROR_SUCCESS &&
                 memcmp(actual, signedDigest, alg == os::CALG_SHA1 ? os::SHA1_DIGEST_SIZE
                                                                  : os::SHA256_DIGEST_SIZE) == 0
             ? nullptr
             : "does not match its bytes";
  return rc;
}

os::DWORD CheckOwnSignature(const char* szSetupExe, Failure* failure) {
  KernelHandle file(os::OpenForReadA(szSetupExe));
  os::BYTE header[kCbHeader];
  os::DWORD got = 0, rc;
  if (!file.IsOpen() || !os::ReadFile(file.get(), header, kCbHeader, &got, nullptr)) {
    // Whether it is signed cannot be known: it runs as it always did.
    rc = os::GetLastError();
  } else {
    PeSignatureLayout pe;
    if (!ReadPeLayout(header, got, &pe) || pe.tableSize == 0) return os::ERROR_SUCCESS;
    // Signed: whatever keeps the digests from being compared refuses the file, but for a
    // system that cannot hash it at all (ERROR_NOT_SUPPORTED).
    const char* why = nullptr;
    rc = CompareDigests(file.get(), pe, &why);
    if (rc == os::ERROR_OUTOFMEMORY) return failure->OutOfMemory();
    if (rc != os::ERROR_NOT_SUPPORTED) {
      if (rc != os::ERROR_SUCCESS)
        TraceOut("[Error] The setup's own signature cannot be read: error %u\n",
                 static_cast<unsigned>(rc));
      else
        TraceOut("[%s] The setup's own signature %s\n", why != nullptr ? "Error" : "Info",
                 why != nullptr ? why : "matches its bytes");
      if (rc == os::ERROR_SUCCESS && why == nullptr) return os::ERROR_SUCCESS;
      return failure->ErrorWithInsert(os::ERROR_TOO_MANY_OPEN_FILES, IDS_UNTRUSTED, szSetupExe);
    }
  }
  TraceOut("[Info] The setup's own signature is not checked: error %u\n",
           static_cast<unsigned>(rc));
  return os::ERROR_SUCCESS;
}
