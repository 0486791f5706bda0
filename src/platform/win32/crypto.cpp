// The real backend of the seam's crypto area: digests of files through CryptoAPI's AES
// provider (or its base provider, for SHA-1), with advapi32's entry points looked up by name.
#include "platform/crypto.h"

#include "platform/owners.h"
#include "platform/win32/backend.h"

#define CRYPTO_CONSTANTS(X)                                                          \
  X(ERROR_NOT_SUPPORTED) X(ERROR_OUTOFMEMORY) X(ERROR_HANDLE_EOF) X(CALG_SHA1) X(CALG_SHA_256)
CRYPTO_CONSTANTS(SEAM_CAPTURE)

// The headers name SHA-256's algorithm only from XP SP3 on, which is still _WIN32_WINNT 0x0501;
// whether the provider has it is found out at run time.
#define NTDDI_VERSION 0x05010300
#include <windows.h>
#include <wincrypt.h>

CRYPTO_CONSTANTS(SEAM_CHECK_CONSTANT)

namespace {

typedef BOOL(WINAPI* PFN_CryptAcquireContextA)(HCRYPTPROV*, LPCSTR, LPCSTR, DWORD, DWORD);
typedef BOOL(WINAPI* PFN_CryptReleaseContext)(HCRYPTPROV, DWORD);
typedef BOOL(WINAPI* PFN_CryptCreateHash)(HCRYPTPROV, ALG_ID, HCRYPTKEY, DWORD, HCRYPTHASH*);
typedef BOOL(WINAPI* PFN_CryptHashData)(HCRYPTHASH, const BYTE*, DWORD, DWORD);
typedef BOOL(WINAPI* PFN_CryptGetHashParam)(HCRYPTHASH, DWORD, BYTE*, DWORD*, DWORD);
typedef BOOL(WINAPI* PFN_CryptDestroyHash)(HCRYPTHASH);
SEAM_CHECK_FUNCTION(PFN_CryptAcquireContextA, decltype(&::CryptAcquireContextA))
SEAM_CHECK_FUNCTION(PFN_CryptReleaseContext, decltype(&::CryptReleaseContext))
SEAM_CHECK_FUNCTION(PFN_CryptCreateHash, decltype(&::CryptCreateHash))
SEAM_CHECK_FUNCTION(PFN_CryptHashData, decltype(&::CryptHashData))
SEAM_CHECK_FUNCTION(PFN_CryptGetHashParam, decltype(&::CryptGetHashParam))
SEAM_CHECK_FUNCTION(PFN_CryptDestroyHash, decltype(&::CryptDestroyHash))

// Bytes hashed per read: few calls for a large package, and a buffer that is given back.
const ::DWORD kChunk = 1 << 20;

struct CryptoApi {
  PFN_CryptAcquireContextA pfnAcquire;
  PFN_CryptReleaseContext pfnRelease;
  PFN_CryptCreateHash pfnCreateHash;
  PFN_CryptHashData pfnHashData;
  PFN_CryptGetHashParam pfnGetHashParam;
  PFN_CryptDestroyHash pfnDestroyHash;

  bool Lookup(os::HMODULE advapi) {
    pfnAcquire = os::LookupProc<PFN_CryptAcquireContextA>(advapi, "CryptAcquireContextA");
    pfnRelease = os::LookupProc<PFN_CryptReleaseContext>(advapi, "CryptReleaseContext");
    pfnCreateHash = os::LookupProc<PFN_CryptCreateHash>(advapi, "CryptCreateHash");
    pfnHashData = os::LookupProc<PFN_CryptHashData>(advapi, "CryptHashData");
    pfnGetHashParam = os::LookupProc<PFN_CryptGetHashParam>(advapi, "CryptGetHashParam");
    pfnDestroyHash = os::LookupProc<PFN_CryptDestroyHash>(advapi, "CryptDestroyHash");
    return pfnAcquire != nullptr && pfnRelease != nullptr && pfnCreateHash != nullptr &&
           pfnHashData != nullptr && pfnGetHashParam != nullptr && pfnDestroyHash != nullptr;
  }
};

// A failure never reads as success, even where the system set no error.
::DWORD LastFailure() {
  ::DWORD err = ::GetLastError();
  return err != ERROR_SUCCESS ? err : ERROR_GEN_FAILURE;
}

// A range's length that means "to the end of the file", for the whole file's digest.
const ::DWORD kToEnd = 0xFFFFFFFFu;

// Feeds the ranges of `file` to `hash` and reads the digest.
::DWORD HashRanges(const CryptoApi& api, HCRYPTHASH hash, ::HANDLE file,
                   const os::FILE_RANGE* ranges, ::DWORD count, BYTE* digest, ::DWORD cbDigest) {
  ::DWORD rc = ERROR_SUCCESS;
  void* buffer = ::VirtualAlloc(nullptr, kChunk, MEM_COMMIT, PAGE_READWRITE);
  if (buffer == nullptr) rc = ERROR_OUTOFMEMORY;
  for (::DWORD i = 0; rc == ERROR_SUCCESS && i < count; ++i) {
    ::LONG high = 0;
    if (::SetFilePointer(file, static_cast<::LONG>(ranges[i].offset), &high, FILE_BEGIN) !=
        ranges[i].offset)
      rc = LastFailure();
    for (::DWORD left = ranges[i].cb; rc == ERROR_SUCCESS && left != 0;) {
      ::DWORD got = 0;
      if (!::ReadFile(file, buffer, left < kChunk ? left : kChunk, &got, nullptr)) {
        rc = LastFailure();
      } else if (got == 0) {
        if (left != kToEnd) rc = ERROR_HANDLE_EOF;
        break;
      } else if (!api.pfnHashData(hash, static_cast<const BYTE*>(buffer), got, 0)) {
        rc = LastFailure();
      } else if (left != kToEnd) {
        left -= got;
      }
    }
  }
  ::DWORD cb = cbDigest;
  if (rc == ERROR_SUCCESS &&
      (!api.pfnGetHashParam(hash, HP_HASHVAL, digest, &cb, 0) || cb != cbDigest))
    rc = LastFailure();
  if (buffer != nullptr) ::VirtualFree(buffer, 0, MEM_RELEASE);
  return rc;
}

// The digest of `alg` over the ranges of `file`, or of the whole file at `path` when that is
// given (opened only once a provider offers `alg`).
::DWORD HashWith(::ALG_ID alg, const char* path, ::HANDLE file, const os::FILE_RANGE* ranges,
                 ::DWORD count, BYTE* digest) {
  Library advapi(os::LoadSystemLibrary("advapi32.dll"));
  CryptoApi api;
  if (!advapi.IsOpen() || !api.Lookup(advapi.get())) return ERROR_NOT_SUPPORTED;
  HCRYPTPROV provider = 0;
  // The base provider, which every system with CryptoAPI has, offers SHA-1 only.
  if (!api.pfnAcquire(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) &&
      !api.pfnAcquire(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
    return ERROR_NOT_SUPPORTED;
  HCRYPTHASH hash = 0;
  ::DWORD rc = ERROR_NOT_SUPPORTED;
  if (api.pfnCreateHash(provider, alg, 0, 0, &hash)) {
    const os::FILE_RANGE whole = {0, kToEnd};
    // Nobody may write the file while it is read.
    if (path != nullptr)
      file = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    ::DWORD cbDigest = alg == CALG_SHA1 ? os::SHA1_DIGEST_SIZE : os::SHA256_DIGEST_SIZE;
    if (file == INVALID_HANDLE_VALUE)
      rc = LastFailure();
    else
      rc = HashRanges(api, hash, file, path != nullptr ? &whole : ranges,
                      path != nullptr ? 1 : count, digest, cbDigest);
    if (path != nullptr && file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    api.pfnDestroyHash(hash);
  }
  api.pfnRelease(provider, 0);
  return rc;
}

}  // namespace

namespace os {

DWORD HashFileSha256(const char* path, BYTE digest[SHA256_DIGEST_SIZE]) {
  return HashWith(CALG_SHA_256, path, INVALID_HANDLE_VALUE, nullptr, 0, digest);
}

DWORD HashFileRanges(HANDLE file, ALG_ID alg, const FILE_RANGE* ranges, DWORD count,
                     BYTE* digest) {
  return HashWith(alg, nullptr, file, ranges, count, digest);
}

}  // namespace os
