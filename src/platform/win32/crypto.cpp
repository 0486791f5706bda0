// The real backend of the seam's crypto area: a file's SHA-256 through CryptoAPI's AES
// provider, with advapi32's entry points looked up by name.
#include "platform/crypto.h"

#include "platform/owners.h"
#include "platform/win32/backend.h"

#define CRYPTO_CONSTANTS(X) X(ERROR_NOT_SUPPORTED) X(ERROR_OUTOFMEMORY)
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

// Feeds the file's bytes to `hash` and reads the digest.
::DWORD HashFile(const CryptoApi& api, HCRYPTHASH hash, const char* path, BYTE* digest) {
  // Nobody may write the file while it is read.
  ::HANDLE file = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastFailure();
  ::DWORD rc = ERROR_SUCCESS;
  void* buffer = ::VirtualAlloc(nullptr, kChunk, MEM_COMMIT, PAGE_READWRITE);
  if (buffer == nullptr) rc = ERROR_OUTOFMEMORY;
  for (::DWORD got = kChunk; rc == ERROR_SUCCESS && got != 0;) {
    if (!::ReadFile(file, buffer, kChunk, &got, nullptr) ||
        (got != 0 && !api.pfnHashData(hash, static_cast<const BYTE*>(buffer), got, 0)))
      rc = LastFailure();
  }
  ::DWORD cb = os::SHA256_DIGEST_SIZE;
  if (rc == ERROR_SUCCESS && (!api.pfnGetHashParam(hash, HP_HASHVAL, digest, &cb, 0) ||
                              cb != os::SHA256_DIGEST_SIZE))
    rc = LastFailure();
  if (buffer != nullptr) ::VirtualFree(buffer, 0, MEM_RELEASE);
  ::CloseHandle(file);
  return rc;
}

}  // namespace

namespace os {

DWORD HashFileSha256(const char* path, BYTE digest[SHA256_DIGEST_SIZE]) {
  Library advapi(os::LoadSystemLibrary("advapi32.dll"));
  CryptoApi api;
  if (!advapi.IsOpen() || !api.Lookup(advapi.get())) return ERROR_NOT_SUPPORTED;
  HCRYPTPROV provider = 0;
  if (!api.pfnAcquire(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
    return ERROR_NOT_SUPPORTED;
  HCRYPTHASH hash = 0;
  DWORD rc = api.pfnCreateHash(provider, CALG_SHA_256, 0, 0, &hash)
                 ? HashFile(api, hash, path, digest)
                 : ERROR_NOT_SUPPORTED;
  if (hash != 0) api.pfnDestroyHash(hash);
  api.pfnRelease(provider, 0);
  return rc;
}

}  // namespace os
