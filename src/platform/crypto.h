// The seam's crypto area: SHA-1 and SHA-256 digests of files from the system's own CryptoAPI
// provider (advapi32), so that the setup carries no hash code of its own. Two capability
// operations: the provider, hash and read buffers never reach the logic, which only compares
// digests.
#pragma once

#include "platform/os.h"

namespace os {

const DWORD ERROR_HANDLE_EOF = 38;
const DWORD ERROR_NOT_SUPPORTED = 50;
const DWORD SHA1_DIGEST_SIZE = 20;
const DWORD SHA256_DIGEST_SIZE = 32;
typedef UINT ALG_ID;
const ALG_ID CALG_SHA1 = 0x8004, CALG_SHA_256 = 0x800C;

// The SHA-256 digest of the file at `path`, read whole in chunks through CryptHashData with a
// verification context of the AES provider (PROV_RSA_AES, CALG_SHA_256; see HashFileRanges).
// advapi32's crypto entry points are looked up by name: the oldest systems lack some of them.
// 0 with `digest` filled; ERROR_NOT_SUPPORTED when no provider offers SHA-256 (an entry point
// is missing, the provider cannot be acquired, or it refuses CALG_SHA_256; the file is then
// not opened); ERROR_OUTOFMEMORY when no read buffer can be had; otherwise the nonzero error
// of opening or reading the file or of hashing its bytes.
DWORD HashFileSha256(const char* path, BYTE digest[SHA256_DIGEST_SIZE]);

// A stretch of a file: `cb` bytes from `offset`.
struct FILE_RANGE {
  DWORD offset;
  DWORD cb;
};
// The digest (`alg`: CALG_SHA1 or CALG_SHA_256, no other) of `count` ranges of the open
// `file`, hashed one after the other as one message, into `digest` (SHA1_DIGEST_SIZE or
// SHA256_DIGEST_SIZE bytes). The AES provider serves both; where it is missing, the base provider (PROV_RSA_FULL)
// still serves SHA-1. 0 with `digest` filled; ERROR_NOT_SUPPORTED when no provider offers
// `alg` (the file is then not read); ERROR_HANDLE_EOF when the file ends inside a range;
// ERROR_OUTOFMEMORY when no read buffer can be had; otherwise the nonzero error of moving in
// or reading the file or of hashing its bytes.
DWORD HashFileRanges(HANDLE file, ALG_ID alg, const FILE_RANGE* ranges, DWORD count,
                     BYTE* digest);

}  // namespace os
