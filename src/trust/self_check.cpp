#include "trust/self_check.h"

#include <string.h>

#include "common/exit_codes.h"
#include "config/trace.h"
#include "platform/files.h"
#include "platform/owners.h"
#include "res/ids.h"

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
      !os::ReadFile(file, table.get(), pe.tableSize + 1, &got, nullptr))
    return os::GetLastError();
  if (got > pe.tableSize) *why = "is followed by bytes";
  if (got != pe.tableSize) return os::ERROR_SUCCESS;
  os::ALG_ID alg = 0;
  const os::BYTE* signedDigest = nullptr;
  SignedDigest found = FindSignedDigest(table.get(), got, &alg, &signedDigest);
  if (found == SignedDigest::kDigestUnknown) *why = "has a digest other than SHA-1 and SHA-256";
  if (found != SignedDigest::kDigestFound) return os::ERROR_SUCCESS;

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
  KernelHandle file(os::OpenForRead(szSetupExe));
  os::BYTE header[kCbPeHeader];
  os::DWORD got = 0, rc;
  if (!file.IsOpen() || !os::ReadFile(file.get(), header, kCbPeHeader, &got, nullptr)) {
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
      return failure->ErrorWithInsert(kExitUntrusted, IDS_UNTRUSTED, szSetupExe);
    }
  }
  TraceOut("[Info] The setup's own signature is not checked: error %u\n",
           static_cast<unsigned>(rc));
  return os::ERROR_SUCCESS;
}
