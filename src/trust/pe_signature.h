// Where a PE file's Authenticode signature lies and which digest it signs: portable reading of
// the headers and of the signature's DER, shared by the setup's check of its own file and by
// setupcfg, which judges a signed setup the same way. Types and constants only from the seam:
// nothing here calls it.
#pragma once

#include "platform/crypto.h"
#include "platform/os.h"

// The bytes of a file the layout is read from: the DOS header and the PE headers up to the data
// directories, wherever a linker puts them, fit.
const os::DWORD kCbPeHeader = 1024;

// Where a PE file keeps what Authenticode leaves out of its digest: the CheckSum field, the
// security data-directory entry (both offsets in the file) and the certificate table it names
// (its file offset and size; size 0 for an unsigned file).
struct PeSignatureLayout {
  os::DWORD checksumAt;
  os::DWORD directoryAt;
  os::DWORD tableAt;
  os::DWORD tableSize;
};

// Reads the layout from the first `cb` bytes of a file. False when they hold no PE headers
// with a security entry (no MZ or PE signature, another optional header, fewer than five data
// directories, or headers past `cb`): such a file carries no signature that can be found.
bool ReadPeLayout(const os::BYTE* header, os::DWORD cb, PeSignatureLayout* layout);

enum class SignedDigest { kDigestFound, kSignatureUnparsable, kDigestUnknown };

// The digest a certificate table's first WIN_CERTIFICATE (revision 0x0200, PKCS#7 SignedData)
// carries: the DigestInfo of its SpcIndirectDataContent. kDigestFound with `alg` (CALG_SHA1 or
// CALG_SHA_256) and `digest` pointing into `table` at its bytes (as many as the algorithm
// gives); kDigestUnknown for another algorithm; kSignatureUnparsable for anything else. The
// DER is read in one pass along one path, definite lengths only, never past `cb`.
SignedDigest FindSignedDigest(const os::BYTE* table, os::DWORD cb, os::ALG_ID* alg,
                              const os::BYTE** digest);

// The certificate table's largest size: a signature with its chain takes a few KB.
const os::DWORD kMaxCertificateTable = 64 * 1024;
