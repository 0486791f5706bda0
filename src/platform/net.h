// The seam's network area: the URL download into the Internet cache with its progress
// callback, and the WinINet URL services. urlmon.dll and wininet.dll are no known system
// DLLs: the backend and the logic load them from the system directory, never by bare name.
#pragma once

#include <string.h>

#include "platform/os.h"

namespace os {

typedef uint32_t ULONG;

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};

const HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
const HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
const HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

const ULONG BINDSTATUS_BEGINDOWNLOADDATA = 4, BINDSTATUS_DOWNLOADINGDATA = 5,
            BINDSTATUS_ENDDOWNLOADDATA = 6;

// {00000000-0000-0000-C000-000000000046} and {79EAC9C1-BAF9-11CE-8C82-00AA004BA90B}.
constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000,
                               {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID IID_IBindStatusCallback = {0x79EAC9C1, 0xBAF9, 0x11CE,
                                          {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};

// What the download service reports, status by status, to the logic: called on the calling
// thread from inside the download; a failure result (E_ABORT) stops the download.
typedef HRESULT (*PFN_OnDownloadProgress)(void* context, ULONG ulProgress, ULONG ulProgressMax,
                                          ULONG ulStatusCode);

// URLDownloadToCacheFileA (no caller object, reserved 0) with the backend's
// CDownloadBindStatusCallback, which forwards OnProgress to `pfnProgress`. Synchronous: it
// returns when the file is in the cache (0), the download failed, or the callback aborted it.
// A failure to reach urlmon.dll is a failure result of its own (HRESULT_FROM_WIN32).
HRESULT DownloadToCacheFile(const char* url, char* cacheFile, DWORD cchCacheFile,
                            PFN_OnDownloadProgress pfnProgress, void* context);

// The COM object's interface rule, here so that the host tests reach it: a null `ppv` is
// E_INVALIDARG; IID_IUnknown (tested first) or IID_IBindStatusCallback stores `object` and is
// S_OK (the caller then adds its reference); any other id stores null, E_NOINTERFACE. All 16
// bytes of the identifier count.
inline HRESULT QueryBindStatusCallback(const GUID* riid, void** ppv, void* object) {
  if (ppv == nullptr) return E_INVALIDARG;
  if (memcmp(riid, &IID_IUnknown, sizeof(GUID)) == 0 ||
      memcmp(riid, &IID_IBindStatusCallback, sizeof(GUID)) == 0) {
    *ppv = object;
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// WinINet, looked up by name in the system directory's wininet.dll.
typedef BOOL(OS_STDCALL* PFN_InternetCanonicalizeUrlA)(const char* url, char* buffer,
                                                        DWORD* cch, DWORD flags);
typedef BOOL(OS_STDCALL* PFN_DeleteUrlCacheEntryA)(const char* url);

}  // namespace os
