// The setup's own Authenticode digest: a setup that carries a signature is checked against its
// own bytes before anything it carries (a setup property, the package) is read, so that a
// signed setup changed after signing refuses to run. Only the digest is checked: who signed,
// the chain and revocation are WinVerifyTrust's business and play no part here. The PE and DER
// reading is portable (trust/pe_signature.h); the file is read and hashed through the seam.
#pragma once

#include "common/failure.h"
#include "platform/os.h"
#include "trust/pe_signature.h"

// Checks the signature of the executable at `szSetupExe`, if it carries one. 0 when it carries
// none, when its digest matches the file (all of it but the CheckSum field, the security entry
// and the certificate table, which must end the file), and, traced, when it cannot be checked
// at all: the file cannot be opened or its headers read (whether it is signed is then unknown)
// or no provider offers the digest's algorithm (Windows 9x). Otherwise `failure` holds the
// message and the result ends the run: 4 ("'<szSetupExe>' is not trusted") for another digest,
// a signature or table that cannot be read or parsed, an algorithm other than SHA-1 and
// SHA-256, bytes after the table; 14 when memory ran out.
[[nodiscard]]
os::DWORD CheckOwnSignature(const char* szSetupExe, Failure* failure);
