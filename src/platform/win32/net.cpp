// The real backend of the seam's network area: one WinINet GET on a thread of its own, its
// answer and body handed one piece at a time to the caller's thread, and the checks of the
// WinINet entry points that the logic looks up.
#include "platform/net.h"

#include "platform/owners.h"
#include "platform/win32/backend.h"

#define NET_CONSTANTS(X)                                                                       \
  X(E_ABORT) X(ERROR_INTERNET_SEC_CERT_DATE_INVALID) X(ERROR_INTERNET_SEC_CERT_CN_INVALID)     \
  X(ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED) X(ERROR_INTERNET_INVALID_CA)                       \
  X(ERROR_INTERNET_SEC_CERT_ERRORS) X(ERROR_INTERNET_SEC_CERT_NO_REV)                          \
  X(ERROR_INTERNET_SEC_CERT_REV_FAILED) X(ERROR_INTERNET_SEC_INVALID_CERT)                     \
  X(ERROR_INTERNET_SEC_CERT_REVOKED)
NET_CONSTANTS(SEAM_CAPTURE)

#include <windows.h>
#include <wininet.h>

NET_CONSTANTS(SEAM_CHECK_CONSTANT)
// Looked up by name in wininet.dll, by the logic and here.
SEAM_CHECK_FUNCTION(os::PFN_InternetCanonicalizeUrlA, decltype(&::InternetCanonicalizeUrlA))
SEAM_CHECK_FUNCTION(os::PFN_InternetCombineUrlA, decltype(&::InternetCombineUrlA))
typedef HINTERNET(WINAPI* PFN_InternetOpenA)(LPCSTR, DWORD, LPCSTR, LPCSTR, DWORD);
typedef HINTERNET(WINAPI* PFN_InternetOpenUrlA)(HINTERNET, LPCSTR, LPCSTR, DWORD, DWORD,
                                                DWORD_PTR);
typedef BOOL(WINAPI* PFN_HttpQueryInfoA)(HINTERNET, DWORD, LPVOID, LPDWORD, LPDWORD);
typedef BOOL(WINAPI* PFN_InternetReadFile)(HINTERNET, LPVOID, DWORD, LPDWORD);
typedef BOOL(WINAPI* PFN_InternetCloseHandle)(HINTERNET);
typedef BOOL(WINAPI* PFN_InternetQueryDataAvailable)(HINTERNET, LPDWORD, DWORD, DWORD_PTR);
typedef BOOL(WINAPI* PFN_InternetQueryOptionA)(HINTERNET, DWORD, LPVOID, LPDWORD);
typedef BOOL(WINAPI* PFN_InternetSetOptionA)(HINTERNET, DWORD, LPVOID, DWORD);
static_assert(std::is_same<PFN_InternetOpenA, decltype(&::InternetOpenA)>::value, "InternetOpenA");
static_assert(std::is_same<PFN_InternetOpenUrlA, decltype(&::InternetOpenUrlA)>::value,
              "InternetOpenUrlA");
static_assert(std::is_same<PFN_HttpQueryInfoA, decltype(&::HttpQueryInfoA)>::value,
              "HttpQueryInfoA");
static_assert(std::is_same<PFN_InternetReadFile, decltype(&::InternetReadFile)>::value,
              "InternetReadFile");
static_assert(std::is_same<PFN_InternetCloseHandle, decltype(&::InternetCloseHandle)>::value,
              "InternetCloseHandle");
static_assert(std::is_same<PFN_InternetQueryDataAvailable,
                           decltype(&::InternetQueryDataAvailable)>::value,
              "InternetQueryDataAvailable");
static_assert(std::is_same<PFN_InternetQueryOptionA, decltype(&::InternetQueryOptionA)>::value,
              "InternetQueryOptionA");
static_assert(std::is_same<PFN_InternetSetOptionA, decltype(&::InternetSetOptionA)>::value,
              "InternetSetOptionA");

namespace {

// How long an ended request may take to let go before the caller goes on without it.
const DWORD kAbortGraceMs = 1000;
// The longest silence of a connection before the Internet services give up on it themselves:
// a request the caller left behind ends by then.
const DWORD kNetTimeoutMs = 60000;
const DWORD kCbPiece = 64 * 1024;

struct WinInet {
  PFN_InternetOpenA open;
  PFN_InternetOpenUrlA openUrl;
  PFN_HttpQueryInfoA queryInfo;
  PFN_InternetReadFile read;
  PFN_InternetCloseHandle close;
  PFN_InternetQueryDataAvailable available;
  PFN_InternetQueryOptionA queryOption;
  PFN_InternetSetOptionA setOption;
};

// What the thread that requests and the caller's thread share. The worker fills in one report
// at a time, signals it, and waits for the caller's answer; a caller that has given up on the
// request (detached) answers every later report with E_ABORT. The worker owns its Internet
// handles alone and closes them itself: no handle of it is ever closed from outside, so none
// can be taken for a later request's. It lives until both threads have let it go.
struct Exchange {
  LONG cRef;
  HANDLE hReport;  // auto-reset: a report is waiting for its answer
  HANDLE hAnswer;  // auto-reset: the answer is there
  LONG fDetached;
  // The report: the answer's head, or a piece of the body.
  bool fAnswer;
  os::HttpAnswer answer;
  DWORD cbData;
  HRESULT reply;
  // The job.
  WinInet api;
  char* url;
  char* headers;
  HRESULT result;
  BYTE data[kCbPiece];

  void Release() {
    if (__atomic_sub_fetch(&cRef, 1, __ATOMIC_SEQ_CST) != 0) return;
    if (hReport != nullptr) ::CloseHandle(hReport);
    if (hAnswer != nullptr) ::CloseHandle(hAnswer);
    os::Free(url);
    os::Free(headers);
    os::Free(this);
  }
  bool Detached() const { return __atomic_load_n(&fDetached, __ATOMIC_SEQ_CST) != 0; }
  // On the worker: hands the report filled in to the caller and waits for its answer.
  HRESULT Post() {
    if (Detached()) return E_ABORT;
    ::SetEvent(hReport);
    ::WaitForSingleObject(hAnswer, INFINITE);
    return reply;
  }
  // On the caller: no more reports wanted; a report waiting now, or posted later, is aborted.
  void Detach() {
    reply = E_ABORT;
    __atomic_store_n(&fDetached, 1, __ATOMIC_SEQ_CST);
    ::SetEvent(hAnswer);
  }
};

HRESULT LastResult() {
  DWORD err = ::GetLastError();
  return HRESULT_FROM_WIN32(err != 0 ? err : ERROR_INTERNET_INTERNAL_ERROR);
}

// A header of the answer as text into `text` (cch characters with the terminator); empty when
// it was not sent or does not fit.
void QueryHeader(const WinInet& api, HINTERNET request, DWORD query, char* text, DWORD cch) {
  DWORD cb = cch;
  if (!api.queryInfo(request, query, text, &cb, nullptr) || cb >= cch) cb = 0;
  text[cb] = '\0';
}

// The proxy the session's settings name, for a message that must name it.
void QueryProxy(const WinInet& api, HINTERNET session, char* text, DWORD cch) {
  text[0] = '\0';
  union {
    INTERNET_PROXY_INFO info;
    char bytes[1024];
  } buffer;
  DWORD cb = sizeof(buffer);
  if (!api.queryOption(session, INTERNET_OPTION_PROXY, &buffer, &cb) ||
      buffer.info.dwAccessType != INTERNET_OPEN_TYPE_PROXY || buffer.info.lpszProxy == nullptr)
    return;
  // The texts lie inside the buffer the option was written to; bounded by it.
  const char* proxy = buffer.info.lpszProxy;
  const char* end = buffer.bytes + (cb <= sizeof(buffer) ? cb : sizeof(buffer));
  if (proxy < buffer.bytes || proxy >= end) return;
  DWORD i = 0;
  for (; i + 1 < cch && proxy + i < end && proxy[i] != '\0'; ++i) text[i] = proxy[i];
  text[i] = '\0';
}

HRESULT Request(Exchange* x, HINTERNET session) {
  const WinInet& api = x->api;
  DWORD timeout = kNetTimeoutMs;
  api.setOption(session, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof(timeout));
  api.setOption(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof(timeout));
  api.setOption(session, INTERNET_OPTION_SEND_TIMEOUT, &timeout, sizeof(timeout));
  // Nothing from or into the cache, no cookies, no dialog, no redirect: the caller follows
  // redirects itself, one checked hop at a time.
  const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                      INTERNET_FLAG_PRAGMA_NOCACHE | INTERNET_FLAG_NO_AUTO_REDIRECT |
                      INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI;
  HINTERNET request = api.openUrl(session, x->url, x->headers[0] != '\0' ? x->headers : nullptr,
                                  static_cast<DWORD>(-1L), flags, 0);
  if (request == nullptr) return LastResult();

  x->fAnswer = true;
  DWORD cb = sizeof(x->answer.dwStatus);
  if (!api.queryInfo(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER,
                     &x->answer.dwStatus, &cb, nullptr))
    x->answer.dwStatus = 0;
  QueryHeader(api, request, HTTP_QUERY_LOCATION, x->answer.szLocation,
              sizeof(x->answer.szLocation));
  QueryHeader(api, request, HTTP_QUERY_CONTENT_LENGTH, x->answer.szContentLength,
              sizeof(x->answer.szContentLength));
  QueryHeader(api, request, HTTP_QUERY_CONTENT_RANGE, x->answer.szContentRange,
              sizeof(x->answer.szContentRange));
  x->answer.szProxy[0] = '\0';
  if (x->answer.dwStatus == HTTP_STATUS_PROXY_AUTH_REQ)
    QueryProxy(api, session, x->answer.szProxy, sizeof(x->answer.szProxy));
  HRESULT hr = x->Post();

  x->fAnswer = false;
  bool fEnd = false;
  while (hr >= 0 && !fEnd) {
    // What has come is read as soon as it has (a read of a whole buffer would wait for it to
    // fill, and a slow server's bytes would reach the bar and the stall check only at the
    // end), and handed over once the buffer is full or has held bytes for a wait's length:
    // the services give a few KiB a read, and a hand-off for each would cost more than the
    // transfer.
    HRESULT hrRead = S_OK;
    DWORD cbHeld = 0, dwFirst = 0;
    while (cbHeld < kCbPiece) {
      DWORD cbAvailable = 0, cbRead = 0;
      if (!api.available(request, &cbAvailable, 0, 0)) {
        hrRead = LastResult();
        break;
      }
      if (cbAvailable > kCbPiece - cbHeld) cbAvailable = kCbPiece - cbHeld;
      if (cbAvailable == 0 || !api.read(request, x->data + cbHeld, cbAvailable, &cbRead)) {
        if (cbAvailable != 0) hrRead = LastResult();
        fEnd = cbAvailable == 0;
        break;
      }
      if (cbRead == 0) {
        fEnd = true;
        break;
      }
      if (cbHeld == 0) dwFirst = ::GetTickCount();
      cbHeld += cbRead;
      if (::GetTickCount() - dwFirst >= os::kHttpWaitMs) break;
    }
    if (cbHeld != 0) {
      x->cbData = cbHeld;
      hr = x->Post();
    }
    if (hr >= 0) hr = hrRead;
  }
  api.close(request);
  return hr;
}

DWORD WINAPI RequestThread(void* parameter) {
  Exchange* x = static_cast<Exchange*>(parameter);
  HINTERNET session = x->api.open("Corvane Setup", INTERNET_OPEN_TYPE_PRECONFIG, nullptr,
                                  nullptr, 0);
  if (session == nullptr) {
    x->result = LastResult();
  } else {
    x->result = Request(x, session);
    x->api.close(session);
  }
  x->Release();
  return 0;
}

// The reports of the worker, answered on this thread, with the waits between them, until the
// worker ends; or until a callback asked for the end and the worker has had its grace.
// True when the worker ended.
bool Converse(Exchange* x, HANDLE thread, const os::HttpCallbacks* callbacks) {
  bool fAborting = false;
  DWORD dwAbortStart = 0, dwLastWait = ::GetTickCount();
  for (;;) {
    HANDLE handles[2] = {x->hReport, thread};
    DWORD w = ::MsgWaitForMultipleObjects(2, handles, FALSE, os::kHttpWaitMs, QS_ALLINPUT);
    if (w == WAIT_OBJECT_0 + 1) return true;
    HRESULT hr = S_OK;
    if (w == WAIT_OBJECT_0) {
      if (fAborting)
        hr = E_ABORT;
      else if (x->fAnswer)
        hr = callbacks->pfnAnswer(callbacks->context, &x->answer);
      else
        hr = callbacks->pfnData(callbacks->context, x->data, x->cbData);
      x->reply = hr;
      ::SetEvent(x->hAnswer);
    }
    DWORD now = ::GetTickCount();
    if (w != WAIT_OBJECT_0 || now - dwLastWait >= os::kHttpWaitMs) {
      dwLastWait = now;
      HRESULT hrWait = callbacks->pfnWait(callbacks->context);
      if (hr >= 0) hr = hrWait;
    }
    if (hr < 0 && !fAborting) {
      fAborting = true;
      dwAbortStart = now;
    }
    if (fAborting && now - dwAbortStart >= kAbortGraceMs) return false;
  }
}

char* Copy(const char* text) {
  size_t cb = strlen(text) + 1;
  char* copy = static_cast<char*>(os::Alloc(cb));
  if (copy != nullptr) memcpy(copy, text, cb);
  return copy;
}

}  // namespace

namespace os {

HRESULT HttpGet(const char* url, const char* headers, const HttpCallbacks* callbacks) {
  // Loaded once and never freed: a request left behind may outlive its call, and would run on
  // in a library that is gone.
  static HMODULE wininet = nullptr;
  if (wininet == nullptr) wininet = os::LoadSystemLibrary("wininet.dll");
  if (wininet == nullptr) return LastResult();
  WinInet api = {os::LookupProc<PFN_InternetOpenA>(wininet, "InternetOpenA"),
                 os::LookupProc<PFN_InternetOpenUrlA>(wininet, "InternetOpenUrlA"),
                 os::LookupProc<PFN_HttpQueryInfoA>(wininet, "HttpQueryInfoA"),
                 os::LookupProc<PFN_InternetReadFile>(wininet, "InternetReadFile"),
                 os::LookupProc<PFN_InternetCloseHandle>(wininet, "InternetCloseHandle"),
                 os::LookupProc<PFN_InternetQueryDataAvailable>(wininet,
                                                                "InternetQueryDataAvailable"),
                 os::LookupProc<PFN_InternetQueryOptionA>(wininet, "InternetQueryOptionA"),
                 os::LookupProc<PFN_InternetSetOptionA>(wininet, "InternetSetOptionA")};
  if (api.open == nullptr || api.openUrl == nullptr || api.queryInfo == nullptr ||
      api.read == nullptr || api.close == nullptr || api.available == nullptr ||
      api.queryOption == nullptr ||
      api.setOption == nullptr)
    return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);

  Exchange* x = static_cast<Exchange*>(os::AllocZero(sizeof(Exchange)));
  if (x == nullptr) return E_OUTOFMEMORY;
  x->cRef = 1;
  x->api = api;
  x->url = Copy(url);
  x->headers = Copy(headers);
  x->hReport = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  x->hAnswer = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (x->url == nullptr || x->headers == nullptr) {
    x->Release();
    return E_OUTOFMEMORY;
  }
  x->cRef = 2;  // this thread's and the worker's
  HANDLE thread = x->hReport != nullptr && x->hAnswer != nullptr
                      ? ::CreateThread(nullptr, 0, RequestThread, x, 0, nullptr)
                      : nullptr;
  if (thread == nullptr) {
    HRESULT hr = LastResult();
    x->cRef = 1;
    x->Release();
    return hr;
  }
  HRESULT hr = E_ABORT;
  if (Converse(x, thread, callbacks))
    hr = x->result;
  else
    x->Detach();  // it ends on its own, within the Internet services' time-outs
  ::CloseHandle(thread);
  x->Release();
  return hr;
}

}  // namespace os
