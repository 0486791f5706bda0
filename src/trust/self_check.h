// The setup's own Authenticode digest: a setup that carries a signature is checked against its
// own bytes before anything it carries (a setup property, the package) is read, so that a
// signed setup changed after signing refuses to run. Only the digest is checked: who signed,
// the chain and revocation are WinVerifyTrust's business and play no part here. The PE and DER
// reading is portable; the file is read and hashed through the seam.
#pragma once

#include "common/failure.h"
#include "platform/crypto.h"
#include "platform/os.h"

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

enum SignedDigest { kDigestFound, kSignatureUnparsable, kDigestUnknown };

// The digest a certificate table's first WIN_CERTIFICATE (revision 0x0200, PKCS#7 SignedData)
// carries: the DigestInfo of its SpcIndirectDataContent. kDigestFound with `alg` (CALG_SHA1 or
// CALG_SHA_256) and `digest` pointing into `table` at its bytes (as many as the algorithm
// gives); kDigestUnknown for another algorithm; kSignatureUnparsable for anything else. The
// DER is read in one pass along one path, definite lengths only, never past `cb`.
SignedDigest FindSignedDigest(const os::BYTE* table, os::DWORD cb, os::ALG_ID* alg,
                              const os::BYTE** digest);

// The certificate table's largest size: a signature with its chain takes a few KB.
const os::DWORD kMaxCertificateTable = 64 * 1024;

// Checks the signature of the executable at `szSetupExe`, if it carries one. 0 when it carries
// none, when its digest matches the file (all of it but the CheckSum field, the security entry
// and the certificate table, which must end the file), and, traced, when it cannot be checked
// at all: the file cannot be opened or its headers read (whether it is signed is then unknown)
// or no provider offers the digest's algorithm (Windows 9x). Otherwise `failure` holds the
// message and the result ends the run: 4 ("'<szSetupExe>' is not trusted") for another digest,
// a signature or table that cannot be read or parsed, an algorithm other than SHA-1 and
// SHA-256, bytes after the table; 14 when memory ran out.
os::DWORD CheckOwnSignature(const char* szSetupExe, Failure* failure);
