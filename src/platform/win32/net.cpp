// The real backend of the seam's network area: the download service's callback object and the
// checks of the WinINet entry points that the logic looks up.
#include "platform/net.h"

#include "common/owners.h"
#include "common/syslib.h"
#include "platform/win32/backend.h"

#define NET_CONSTANTS(X)                                                            \
  X(E_ABORT) X(E_NOINTERFACE) X(E_INVALIDARG) X(BINDSTATUS_BEGINDOWNLOADDATA)       \
  X(BINDSTATUS_DOWNLOADINGDATA) X(BINDSTATUS_ENDDOWNLOADDATA)
NET_CONSTANTS(SEAM_CAPTURE)

#include <windows.h>
#include <urlmon.h>
#include <wininet.h>

NET_CONSTANTS(SEAM_CHECK_CONSTANT)
SEAM_CHECK_SIZE(os::GUID, GUID)
SEAM_CHECK_FIELD(os::GUID, Data1, GUID, Data1)
SEAM_CHECK_FIELD(os::GUID, Data2, GUID, Data2)
SEAM_CHECK_FIELD(os::GUID, Data3, GUID, Data3)
SEAM_CHECK_FIELD(os::GUID, Data4, GUID, Data4)
static_assert(sizeof(os::ULONG) == sizeof(ULONG), "ULONG");
// Looked up by name in wininet.dll and urlmon.dll.
SEAM_CHECK_FUNCTION(os::PFN_InternetCanonicalizeUrlA, decltype(&::InternetCanonicalizeUrlA))
SEAM_CHECK_FUNCTION(os::PFN_DeleteUrlCacheEntryA, decltype(&::DeleteUrlCacheEntryA))
typedef HRESULT(WINAPI* PFN_URLDownloadToCacheFileA)(LPUNKNOWN, LPCSTR, LPSTR, DWORD, DWORD,
                                                     LPBINDSTATUSCALLBACK);
static_assert(std::is_same<PFN_URLDownloadToCacheFileA,
                           decltype(&::URLDownloadToCacheFileA)>::value,
              "URLDownloadToCacheFileA");

namespace {

// The callback the download service calls, on this thread, from inside the download. It
// derives from the platform's own interface, so that the compiler lays out its table in the
// interface's order and with its calling convention, and `override` checks each entry. It
// lives on the stack for the one call: the reference that its maker holds is never given up,
// so the count never reaches zero, and there is nothing for Release to destroy.
// COM interfaces declare no destructor: nothing is ever deleted through one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class CDownloadBindStatusCallback final : public ::IBindStatusCallback {
 public:
  CDownloadBindStatusCallback(os::PFN_OnDownloadProgress pfnProgress, void* context)
      : m_pfnProgress(pfnProgress), m_pContext(context), m_cRef(1) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    HRESULT hr = os::QueryBindStatusCallback(reinterpret_cast<const os::GUID*>(&riid), ppv,
                                             static_cast<::IBindStatusCallback*>(this));
    if (hr == S_OK) AddRef();
    return hr;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_cRef; }
  ULONG STDMETHODCALLTYPE Release() override { return --m_cRef; }
  HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD, IBinding*) override { return S_OK; }
  // Nothing written: the service keeps its own priority and bind information.
  HRESULT STDMETHODCALLTYPE GetPriority(LONG*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnLowResource(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnProgress(ULONG ulProgress, ULONG ulProgressMax, ULONG ulStatusCode,
                                       LPCWSTR) override {
    return m_pfnProgress(m_pContext, ulProgress, ulProgressMax, ulStatusCode);
  }
  HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD*, BINDINFO*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }

 private:
  os::PFN_OnDownloadProgress m_pfnProgress;
  void* m_pContext;
  LONG m_cRef;
};
#pragma GCC diagnostic pop

}  // namespace

namespace os {

HRESULT DownloadToCacheFile(const char* url, char* cacheFile, DWORD cchCacheFile,
                            PFN_OnDownloadProgress pfnProgress, void* context) {
  Library urlmon(LoadSystemLibrary("urlmon.dll"));
  if (!urlmon.IsOpen()) return HRESULT_FROM_WIN32(::GetLastError());
  PFN_URLDownloadToCacheFileA pfnDownload = reinterpret_cast<PFN_URLDownloadToCacheFileA>(
      GetProcAddress(urlmon.get(), "URLDownloadToCacheFileA"));
  if (pfnDownload == nullptr) return HRESULT_FROM_WIN32(::GetLastError());
  CDownloadBindStatusCallback callback(pfnProgress, context);
  return pfnDownload(nullptr, url, cacheFile, cchCacheFile, 0, &callback);
}

}  // namespace os
