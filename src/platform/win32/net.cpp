// The real backend of the seam's network area: the download service's callback object and the
// checks of the WinINet entry points that the logic looks up.
#include "platform/net.h"

#include "common/owners.h"
#include "common/syslib.h"
#include "platform/win32/backend.h"

#include <new>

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

// The callback the download service calls from inside the download. It derives from the
// platform's own interface, so that the compiler lays out its table in the interface's order
// and with its calling convention, and `override` checks each entry.
//
// It lives on the heap and dies with its last reference: after a download that the callback
// aborted, Wine's urlmon still works on (on a thread of its own) once the download call has
// returned, and may call it then, which would find a stack object gone. Once the call has returned, the object is
// detached from the caller's progress state: a late report reaches nobody and aborts.
// COM interfaces declare no destructor: nothing is ever deleted through one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class CDownloadBindStatusCallback final : public ::IBindStatusCallback {
 public:
  CDownloadBindStatusCallback(os::PFN_OnDownloadProgress pfnProgress, void* context)
      : m_pfnProgress(pfnProgress), m_pContext(context), m_cRef(1) {}

  static CDownloadBindStatusCallback* Create(os::PFN_OnDownloadProgress pfnProgress,
                                             void* context) {
    void* block = os::Alloc(sizeof(CDownloadBindStatusCallback));
    return block != nullptr ? new (block) CDownloadBindStatusCallback(pfnProgress, context)
                            : nullptr;
  }
  // The caller's reference, given up once it no longer wants reports.
  void Detach() {
    __atomic_store_n(&m_pfnProgress, nullptr, __ATOMIC_SEQ_CST);
    Release();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    HRESULT hr = os::QueryBindStatusCallback(reinterpret_cast<const os::GUID*>(&riid), ppv,
                                             static_cast<::IBindStatusCallback*>(this));
    if (hr == S_OK) AddRef();
    return hr;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    return static_cast<ULONG>(__atomic_add_fetch(&m_cRef, 1, __ATOMIC_SEQ_CST));
  }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG cRef = __atomic_sub_fetch(&m_cRef, 1, __ATOMIC_SEQ_CST);
    if (cRef == 0) os::Free(this);  // nothing to destroy but the block
    return static_cast<ULONG>(cRef);
  }
  HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD, IBinding*) override { return S_OK; }
  // Nothing written: the service keeps its own priority and bind information.
  HRESULT STDMETHODCALLTYPE GetPriority(LONG*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnLowResource(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnProgress(ULONG ulProgress, ULONG ulProgressMax, ULONG ulStatusCode,
                                       LPCWSTR) override {
    os::PFN_OnDownloadProgress pfn = __atomic_load_n(&m_pfnProgress, __ATOMIC_SEQ_CST);
    return pfn != nullptr ? pfn(m_pContext, ulProgress, ulProgressMax, ulStatusCode) : E_ABORT;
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
  // Loaded once and never freed: the service's own threads may outlive an aborted download,
  // and would run on in a library that is gone.
  static HMODULE urlmon = nullptr;
  if (urlmon == nullptr) urlmon = LoadSystemLibrary("urlmon.dll");
  if (urlmon == nullptr) return HRESULT_FROM_WIN32(::GetLastError());
  PFN_URLDownloadToCacheFileA pfnDownload = reinterpret_cast<PFN_URLDownloadToCacheFileA>(
      GetProcAddress(urlmon, "URLDownloadToCacheFileA"));
  if (pfnDownload == nullptr) return HRESULT_FROM_WIN32(::GetLastError());
  CDownloadBindStatusCallback* callback = CDownloadBindStatusCallback::Create(pfnProgress, context);
  if (callback == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = pfnDownload(nullptr, url, cacheFile, cchCacheFile, 0, callback);
  callback->Detach();
  return hr;
}

}  // namespace os
