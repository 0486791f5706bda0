// The real backend of the seam's network area: the download on a thread of its own with the
// service's callback object, its reports answered on the caller's thread, and the checks of
// the WinINet entry points that the logic looks up.
#include "platform/net.h"

#include "platform/owners.h"
#include "platform/win32/backend.h"

#include <new>

#define NET_CONSTANTS(X)                                                                  \
  X(E_ABORT) X(E_NOINTERFACE) X(E_INVALIDARG) X(BINDSTATUS_REDIRECTING)                   \
  X(BINDSTATUS_BEGINDOWNLOADDATA) X(BINDSTATUS_DOWNLOADINGDATA) X(BINDSTATUS_ENDDOWNLOADDATA) \
  X(BINDSTATUS_SENDINGREQUEST) X(BINDSTATUS_CACHEFILENAMEAVAILABLE)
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
// The ids the callback object answers to.
SEAM_CHECK_IID(os::IID_IUnknown, ::IUnknown)
SEAM_CHECK_IID(os::IID_IBindStatusCallback, ::IBindStatusCallback)
SEAM_CHECK_IID(os::IID_IHttpNegotiate, ::IHttpNegotiate)
static_assert(sizeof(os::ULONG) == sizeof(ULONG), "ULONG");
static_assert(sizeof(os::WCHAR) == sizeof(WCHAR), "WCHAR");
// Looked up by name in wininet.dll and urlmon.dll.
SEAM_CHECK_FUNCTION(os::PFN_InternetCanonicalizeUrlA, decltype(&::InternetCanonicalizeUrlA))
SEAM_CHECK_FUNCTION(os::PFN_DeleteUrlCacheEntryA, decltype(&::DeleteUrlCacheEntryA))
SEAM_CHECK_FUNCTION(os::PFN_DeleteUrlCacheEntryW, decltype(&::DeleteUrlCacheEntryW))
typedef HRESULT(WINAPI* PFN_URLDownloadToFileA)(LPUNKNOWN, LPCSTR, LPCSTR, DWORD,
                                                LPBINDSTATUSCALLBACK);
static_assert(std::is_same<PFN_URLDownloadToFileA, decltype(&::URLDownloadToFileA)>::value,
              "URLDownloadToFileA");
typedef BOOL(WINAPI* PFN_CreateUrlCacheEntryW)(LPCWSTR, DWORD, LPCWSTR, LPWSTR, DWORD);
static_assert(std::is_same<PFN_CreateUrlCacheEntryW, decltype(&::CreateUrlCacheEntryW)>::value,
              "CreateUrlCacheEntryW");

namespace {

// How long an aborted download may take to end before the caller goes on without it.
const DWORD kAbortGraceMs = 1000;
// The longest status text passed on (a URL of the longest kind the Internet services take).
const size_t kCchStatusText = 2084;

// What the thread that downloads and the caller's thread share. The worker fills in one
// report at a time, signals it, and waits for the caller's answer; a caller that has given up
// on the download (detached) answers every later report with E_ABORT. It lives until both
// threads, and the callback object, have let it go.
struct Exchange {
  LONG cRef;
  HANDLE hReport;  // auto-reset: a report is waiting for its answer
  HANDLE hAnswer;  // auto-reset: the answer is there
  LONG fDetached;
  IBinding* binding;  // the service's binding, held from OnStartBinding until the download
                      // call returns or the caller takes it to abort it
  // The report.
  bool fResponse;
  ULONG ulProgress, ulProgressMax, ulStatusCode;
  DWORD dwHttpStatus;
  bool fText;
  WCHAR szText[kCchStatusText + 1];
  HRESULT answer;
  // The job.
  PFN_URLDownloadToFileA pfnDownload;
  const char* url;
  char path[MAX_PATH];
  HRESULT result;

  void AddRef() { __atomic_add_fetch(&cRef, 1, __ATOMIC_SEQ_CST); }
  void Release() {
    if (__atomic_sub_fetch(&cRef, 1, __ATOMIC_SEQ_CST) != 0) return;
    ::CloseHandle(hReport);
    ::CloseHandle(hAnswer);
    ReleaseBinding();
    os::Free(const_cast<char*>(url));
    os::Free(this);
  }
  // The binding holds the callback, and so this exchange: it must be let go, or the service's
  // file stays open (and undeletable) for the life of the process.
  void ReleaseBinding() {
    IBinding* b = __atomic_exchange_n(&binding, nullptr, __ATOMIC_SEQ_CST);
    if (b != nullptr) b->Release();
  }
  bool Detached() const { return __atomic_load_n(&fDetached, __ATOMIC_SEQ_CST) != 0; }
  // On the worker: hands a status report to the caller and waits for its answer.
  HRESULT PostProgress(ULONG progress, ULONG progressMax, ULONG status, const WCHAR* text) {
    fResponse = false;
    ulProgress = progress;
    ulProgressMax = progressMax;
    ulStatusCode = status;
    size_t cch = 0;
    if (text != nullptr)
      while (cch <= kCchStatusText && text[cch] != 0) ++cch;
    // A text too long to pass on whole is not passed on: a cut path or URL names another.
    fText = text != nullptr && cch <= kCchStatusText;
    if (fText) {
      memcpy(szText, text, cch * sizeof(WCHAR));
      szText[cch] = 0;
    }
    return Post();
  }
  // On the worker: hands the report filled in to the caller and waits for its answer.
  HRESULT Post() {
    if (Detached()) return E_ABORT;
    ::SetEvent(hReport);
    ::WaitForSingleObject(hAnswer, INFINITE);
    return answer;
  }
  // On the caller: no more reports wanted; a report waiting now, or posted later, is aborted.
  void Detach() {
    answer = E_ABORT;
    __atomic_store_n(&fDetached, 1, __ATOMIC_SEQ_CST);
    ::SetEvent(hAnswer);
  }
};

// The callback the download service calls from inside the download, on the worker thread. It
// derives from the platform's own interfaces, so that the compiler lays out their tables in
// the interfaces' order and with their calling convention, and `override` checks each entry.
// It asks the service for the HTTP negotiation too, for the server's status.
//
// It lives on the heap and dies with its last reference: Wine's urlmon still holds one when
// the download call has returned, and may call it later.
// COM interfaces declare no destructor: nothing is ever deleted through one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class CDownloadBindStatusCallback final : public ::IBindStatusCallback,
                                          public ::IHttpNegotiate {
 public:
  explicit CDownloadBindStatusCallback(Exchange* exchange) : m_pExchange(exchange), m_cRef(1) {
    exchange->AddRef();
  }

  static CDownloadBindStatusCallback* Create(Exchange* exchange) {
    void* block = os::Alloc(sizeof(CDownloadBindStatusCallback));
    return block != nullptr ? new (block) CDownloadBindStatusCallback(exchange) : nullptr;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    HRESULT hr = os::QueryBindStatusCallback(reinterpret_cast<const os::GUID*>(&riid), ppv,
                                             static_cast<::IBindStatusCallback*>(this),
                                             static_cast<::IHttpNegotiate*>(this));
    if (hr == S_OK) AddRef();
    return hr;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    return static_cast<ULONG>(__atomic_add_fetch(&m_cRef, 1, __ATOMIC_SEQ_CST));
  }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG cRef = __atomic_sub_fetch(&m_cRef, 1, __ATOMIC_SEQ_CST);
    if (cRef == 0) {
      m_pExchange->Release();
      os::Free(this);  // nothing else to destroy
    }
    return static_cast<ULONG>(cRef);
  }
  HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD, IBinding* binding) override {
    if (binding != nullptr) {
      binding->AddRef();
      IBinding* none = nullptr;
      if (!__atomic_compare_exchange_n(&m_pExchange->binding, &none, binding, false,
                                       __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
        binding->Release();
    }
    return S_OK;
  }
  // Nothing written: the service keeps its own priority and bind information.
  HRESULT STDMETHODCALLTYPE GetPriority(LONG*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnLowResource(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnProgress(ULONG ulProgress, ULONG ulProgressMax, ULONG ulStatusCode,
                                       LPCWSTR szStatusText) override {
    return m_pExchange->PostProgress(ulProgress, ulProgressMax, ulStatusCode, szStatusText);
  }
  HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD*, BINDINFO*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE BeginningTransaction(LPCWSTR, LPCWSTR, DWORD,
                                                 LPWSTR* pszAdditionalHeaders) override {
    if (pszAdditionalHeaders != nullptr) *pszAdditionalHeaders = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnResponse(DWORD dwResponseCode, LPCWSTR, LPCWSTR,
                                       LPWSTR* pszAdditionalRequestHeaders) override {
    if (pszAdditionalRequestHeaders != nullptr) *pszAdditionalRequestHeaders = nullptr;
    m_pExchange->fResponse = true;
    m_pExchange->dwHttpStatus = dwResponseCode;
    HRESULT hr = m_pExchange->Post();
    // The service has made its cache file by now, but names it only once data comes: a server
    // that stalls before then would leave it unknown, so it is asked for here. Some services
    // tell a redirect only by the requests they send: the URL the answer came from is asked
    // for too, whose cache entry the engine's own download of it would fill.
    WCHAR szText[kCchStatusText + 1];
    if (hr >= 0 && QueryBinding(INTERNET_OPTION_DATAFILE_NAME, szText, MAX_PATH))
      hr = m_pExchange->PostProgress(0, 0, BINDSTATUS_CACHEFILENAMEAVAILABLE, szText);
    if (hr >= 0 && QueryBinding(INTERNET_OPTION_URL, szText, kCchStatusText + 1) &&
        !SameText(szText, m_pExchange->url))
      hr = m_pExchange->PostProgress(0, 0, BINDSTATUS_REDIRECTING, szText);
    return hr;
  }

 private:
  // A text option of the request behind the binding, as its Internet-services handle tells it.
  bool QueryBinding(DWORD option, WCHAR* szText, DWORD cch) {
    IBinding* binding = __atomic_load_n(&m_pExchange->binding, __ATOMIC_SEQ_CST);
    IWinInetInfo* info = nullptr;
    if (binding == nullptr ||
        FAILED(binding->QueryInterface(IID_IWinInetInfo, reinterpret_cast<void**>(&info))))
      return false;
    // Some services answer in UTF-16, others in the code page: both texts begin with an ASCII
    // character, whose second byte in UTF-16 is 0.
    memset(szText, 0, cch * sizeof(WCHAR));
    DWORD cb = (cch - 1) * sizeof(WCHAR);
    bool ok = SUCCEEDED(info->QueryOption(option, szText, &cb));
    info->Release();
    const char* a = reinterpret_cast<const char*>(szText);
    if (!ok || a[0] == 0) return false;
    if (a[1] == 0) return true;
    char szNarrow[kCchStatusText + 1];
    size_t cbNarrow = cch < sizeof(szNarrow) ? cch : sizeof(szNarrow);
    memcpy(szNarrow, a, cbNarrow - 1);
    szNarrow[cbNarrow - 1] = 0;
    return ::MultiByteToWideChar(CP_ACP, 0, szNarrow, -1, szText, static_cast<int>(cch)) != 0;
  }
  static bool SameText(const WCHAR* w, const char* a) {
    for (; *w != 0 && static_cast<WCHAR>(static_cast<unsigned char>(*a)) == *w; ++w, ++a) {
    }
    return *w == 0 && *a == 0;
  }

  Exchange* m_pExchange;
  LONG m_cRef;
};
#pragma GCC diagnostic pop

DWORD WINAPI DownloadThread(void* parameter) {
  Exchange* x = static_cast<Exchange*>(parameter);
  CDownloadBindStatusCallback* callback = CDownloadBindStatusCallback::Create(x);
  x->result = callback == nullptr ? E_OUTOFMEMORY
                                  : x->pfnDownload(nullptr, x->url, x->path, 0, callback);
  x->ReleaseBinding();
  if (callback != nullptr) callback->Release();
  x->Release();
  return 0;
}

// The reports of the worker, answered on this thread, with the waits between them, until the
// worker ends; or until a callback asked for the end and the worker has had its grace.
// True when the worker ended.
bool Converse(Exchange* x, HANDLE thread, const os::DownloadCallbacks* callbacks) {
  bool fAborting = false;
  DWORD dwAbortStart = 0, dwLastWait = ::GetTickCount();
  for (;;) {
    HANDLE handles[2] = {x->hReport, thread};
    DWORD w = ::MsgWaitForMultipleObjects(2, handles, FALSE, os::kDownloadWaitMs, QS_ALLINPUT);
    if (w == WAIT_OBJECT_0 + 1) return true;
    HRESULT hr = S_OK;
    if (w == WAIT_OBJECT_0) {
      if (fAborting)
        hr = E_ABORT;
      else if (x->fResponse)
        hr = callbacks->pfnResponse(callbacks->context, x->dwHttpStatus);
      else
        hr = callbacks->pfnProgress(callbacks->context, x->ulProgress, x->ulProgressMax,
                                    x->ulStatusCode, x->fText ? reinterpret_cast<const os::WCHAR*>(x->szText) : nullptr);
      x->answer = hr;
      ::SetEvent(x->hAnswer);
    }
    DWORD now = ::GetTickCount();
    if (w != WAIT_OBJECT_0 || now - dwLastWait >= os::kDownloadWaitMs) {
      dwLastWait = now;
      HRESULT hrWait = callbacks->pfnWait(callbacks->context);
      if (hr >= 0) hr = hrWait;
    }
    if (hr < 0 && !fAborting) {
      fAborting = true;
      dwAbortStart = now;
    }
    if (!fAborting) continue;
    // A stalled service sends no report to refuse: its binding is told to stop.
    IBinding* binding = __atomic_exchange_n(&x->binding, nullptr, __ATOMIC_SEQ_CST);
    if (binding != nullptr) {
      binding->Abort();
      binding->Release();
    }
    if (now - dwAbortStart >= kAbortGraceMs) return false;
  }
}

}  // namespace

namespace os {

HRESULT DownloadToCacheFile(const char* url, char* cacheFile, DWORD cchCacheFile,
                            const DownloadCallbacks* callbacks) {
  // Loaded once and never freed: the service's own threads may outlive an aborted download,
  // and would run on in a library that is gone.
  static HMODULE urlmon = nullptr;
  if (urlmon == nullptr) urlmon = os::LoadSystemLibrary("urlmon.dll");
  if (urlmon == nullptr) return HRESULT_FROM_WIN32(::GetLastError());
  PFN_URLDownloadToFileA pfnDownload =
      os::LookupProc<PFN_URLDownloadToFileA>(urlmon, "URLDownloadToFileA");
  if (pfnDownload == nullptr) return HRESULT_FROM_WIN32(::GetLastError());
  // The cache file is made here, before the download, so that its name is known whatever
  // becomes of the download (the caller deletes it on every way out). It lies in the user's
  // profile, whose name the code page may not hold: it is made by its wide name and handed
  // back by a name every ANSI call opens.
  Library wininet(os::LoadSystemLibrary("wininet.dll"));
  PFN_CreateUrlCacheEntryW pfnCreate =
      wininet.IsOpen() ? os::LookupProc<PFN_CreateUrlCacheEntryW>(wininet.get(), "CreateUrlCacheEntryW")
                       : nullptr;
  ::WCHAR szWideUrl[kCchStatusText + 1], szWideFile[MAX_PATH];
  if (pfnCreate == nullptr ||
      ::MultiByteToWideChar(CP_ACP, 0, url, -1, szWideUrl, kCchStatusText + 1) == 0 ||
      !pfnCreate(szWideUrl, 0, nullptr, szWideFile, 0))
    return HRESULT_FROM_WIN32(::GetLastError());
  if (!AnsiPathOf(szWideFile, cacheFile, cchCacheFile)) {
    ::DeleteFileW(szWideFile);
    return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
  }

  size_t cbUrl = strlen(url) + 1;
  void* block = os::AllocZero(sizeof(Exchange));
  char* urlCopy = static_cast<char*>(os::Alloc(cbUrl));
  if (block == nullptr || urlCopy == nullptr) {
    os::Free(block);
    os::Free(urlCopy);
    return E_OUTOFMEMORY;
  }
  memcpy(urlCopy, url, cbUrl);
  Exchange* x = static_cast<Exchange*>(block);
  x->cRef = 2;  // this thread's and the worker's
  x->hReport = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  x->hAnswer = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  x->pfnDownload = pfnDownload;
  x->url = urlCopy;
  memcpy(x->path, cacheFile, MAX_PATH);
  HANDLE thread = x->hReport != nullptr && x->hAnswer != nullptr
                      ? ::CreateThread(nullptr, 0, DownloadThread, x, 0, nullptr)
                      : nullptr;
  if (thread == nullptr) {
    HRESULT hr = HRESULT_FROM_WIN32(::GetLastError());
    x->cRef = 1;
    x->Release();
    return hr;
  }
  HRESULT hr = E_ABORT;
  if (Converse(x, thread, callbacks))
    hr = x->result;
  else
    x->Detach();  // it ends on its own, whenever the service lets it
  ::CloseHandle(thread);
  x->Release();
  return hr;
}

}  // namespace os
