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

const ULONG BINDSTATUS_REDIRECTING = 3, BINDSTATUS_BEGINDOWNLOADDATA = 4,
            BINDSTATUS_DOWNLOADINGDATA = 5, BINDSTATUS_ENDDOWNLOADDATA = 6,
            BINDSTATUS_SENDINGREQUEST = 11, BINDSTATUS_CACHEFILENAMEAVAILABLE = 14;

// {00000000-0000-0000-C000-000000000046}, {79EAC9C1-BAF9-11CE-8C82-00AA004BA90B} and
// {79EAC9D2-BAF9-11CE-8C82-00AA004BA90B}.
constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000,
                               {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID IID_IBindStatusCallback = {0x79EAC9C1, 0xBAF9, 0x11CE,
                                          {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};
constexpr GUID IID_IHttpNegotiate = {0x79EAC9D2, 0xBAF9, 0x11CE,
                                     {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};

// What a download tells the logic, always on the thread that called DownloadToCacheFile (the
// window's): the service itself runs on a thread of its own, so that a network that stalls
// never stops the window. A failure result (E_ABORT) from any of them stops the download.
struct DownloadCallbacks {
  // One status report of the service. `statusText` is the service's text for it (the cache
  // file's path for BINDSTATUS_CACHEFILENAMEAVAILABLE, the new URL for BINDSTATUS_REDIRECTING),
  // or null.
  HRESULT (*pfnProgress)(void* context, ULONG ulProgress, ULONG ulProgressMax,
                         ULONG ulStatusCode, const WCHAR* statusText);
  // The server's HTTP status, once its answer has come (0 when the answer was no HTTP
  // response).
  HRESULT (*pfnResponse)(void* context, DWORD dwHttpStatus);
  // Called while the download waits for the network: at least every kDownloadWaitMs, and
  // whenever the thread has messages. A failure ends the download at once, whatever the
  // network is doing.
  HRESULT (*pfnWait)(void* context);
  void* context;
};
const DWORD kDownloadWaitMs = 100;

// URLDownloadToCacheFileA (no caller object, reserved 0) with the backend's
// CDownloadBindStatusCallback, which forwards what the service reports to `callbacks`.
// Returns when the file is in the cache (0), the download failed, or a callback aborted it.
// A failure to reach urlmon.dll is a failure result of its own (HRESULT_FROM_WIN32).
HRESULT DownloadToCacheFile(const char* url, char* cacheFile, DWORD cchCacheFile,
                            const DownloadCallbacks* callbacks);

// The COM object's interface rule, here so that the host tests reach it: a null `ppv` is
// E_INVALIDARG; IID_IUnknown (tested first) or IID_IBindStatusCallback stores `object`,
// IID_IHttpNegotiate stores `negotiate`, and each is S_OK (the caller then adds its
// reference); any other id stores null, E_NOINTERFACE. All 16 bytes of the identifier count.
inline HRESULT QueryBindStatusCallback(const GUID* riid, void** ppv, void* object,
                                       void* negotiate) {
  if (ppv == nullptr) return E_INVALIDARG;
  if (memcmp(riid, &IID_IUnknown, sizeof(GUID)) == 0 ||
      memcmp(riid, &IID_IBindStatusCallback, sizeof(GUID)) == 0) {
    *ppv = object;
    return S_OK;
  }
  if (memcmp(riid, &IID_IHttpNegotiate, sizeof(GUID)) == 0) {
    *ppv = negotiate;
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// WinINet, looked up by name in the system directory's wininet.dll.
typedef BOOL(OS_STDCALL* PFN_InternetCanonicalizeUrlA)(const char* url, char* buffer,
                                                        DWORD* cch, DWORD flags);
typedef BOOL(OS_STDCALL* PFN_DeleteUrlCacheEntryA)(const char* url);
typedef BOOL(OS_STDCALL* PFN_DeleteUrlCacheEntryW)(const WCHAR* url);

}  // namespace os
