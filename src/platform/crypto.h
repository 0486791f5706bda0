// The seam's crypto area: a file's SHA-256 digest from the system's own CryptoAPI provider
// (advapi32), so that the setup carries no hash code of its own. One capability operation: the
// provider, hash and file handles never reach the logic, which only compares digests.
#pragma once

#include "platform/os.h"

namespace os {

const DWORD ERROR_NOT_SUPPORTED = 50;
const DWORD SHA256_DIGEST_SIZE = 32;

// The SHA-256 digest of the file at `path`, read whole in chunks through CryptHashData with a
// verification context of the AES provider (PROV_RSA_AES, CALG_SHA_256). advapi32's crypto
// entry points are looked up by name: the oldest systems lack some of them.
// 0 with `digest` filled; ERROR_NOT_SUPPORTED when no provider offers SHA-256 (an entry point
// is missing, the provider cannot be acquired, or it refuses CALG_SHA_256; the file is then
// not opened); ERROR_OUTOFMEMORY when no read buffer can be had; otherwise the nonzero error
// of opening or reading the file or of hashing its bytes.
DWORD HashFileSha256(const char* path, BYTE digest[SHA256_DIGEST_SIZE]);

}  // namespace os
