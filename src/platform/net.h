// The seam's network area: one HTTP request at a time through the system's Internet services
// (WinINet), its answer and body handed to the logic, and WinINet's URL services. The logic
// follows redirects, counts bytes and writes the file itself, so that what it checks is what
// came. wininet.dll is no known system DLL: the backend and the logic load it from the system
// directory, never by bare name.
#pragma once

#include "platform/os.h"

namespace os {

const HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);

// The Internet services' refusals of a server's certificate, or its demand for one of the
// client's (HRESULT_FROM_WIN32 of them arrives): no retry changes them.
const DWORD ERROR_INTERNET_SEC_CERT_DATE_INVALID = 12037,
            ERROR_INTERNET_SEC_CERT_CN_INVALID = 12038,
            ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED = 12044, ERROR_INTERNET_INVALID_CA = 12045,
            ERROR_INTERNET_SEC_CERT_ERRORS = 12055, ERROR_INTERNET_SEC_CERT_NO_REV = 12056,
            ERROR_INTERNET_SEC_CERT_REV_FAILED = 12057,
            ERROR_INTERNET_SEC_INVALID_CERT = 12169, ERROR_INTERNET_SEC_CERT_REVOKED = 12170;

// The longest URL the Internet services take, and so the longest Location passed on.
const DWORD kCchMaxUrl = 2084;

// The head of the server's answer, as far as the logic needs it. A header the server did not
// send is an empty text; one too long for its field is cut to nothing (a cut URL or range
// names something else).
struct HttpAnswer {
  DWORD dwStatus;                 // the HTTP status (the proxy's own, for a 407)
  char szLocation[kCchMaxUrl + 1];
  char szContentLength[24];
  char szContentRange[96];
  char szProxy[256];              // the proxy the request went through, "" when none
};

// What one request tells the logic, always on the thread that called HttpGet (the window's):
// the request itself runs on a thread of its own, so that a network that stalls never stops
// the window. A failure result (E_ABORT) from any of them ends the request.
struct HttpCallbacks {
  // Once, when the answer's head has come; a failure ends the request before its body.
  HRESULT (*pfnAnswer)(void* context, const HttpAnswer* answer);
  // Each piece of the body, in order.
  HRESULT (*pfnData)(void* context, const void* data, DWORD cb);
  // While the request waits for the network: at least every kHttpWaitMs, and whenever the
  // thread has messages. A failure ends the request at once, whatever the network is doing.
  HRESULT (*pfnWait)(void* context);
  void* context;
};
const DWORD kHttpWaitMs = 100;

// One GET of `url` with the system's proxy settings, `headers` added ("" for none; lines
// ended by "\r\n"): no cache read or written, no cookies, no dialog, no redirect followed, and
// a server certificate the system does not trust refused. S_OK when the body has ended as the
// connection saw it; E_ABORT when a callback ended it; otherwise HRESULT_FROM_WIN32 of the
// error that ended it (the Internet services' ERROR_INTERNET_*, or the failure to reach them).
HRESULT HttpGet(const char* url, const char* headers, const HttpCallbacks* callbacks);

// WinINet, looked up by name in the system directory's wininet.dll.
typedef BOOL(OS_STDCALL* PFN_InternetCanonicalizeUrlA)(const char* url, char* buffer,
                                                        DWORD* cch, DWORD flags);
// `relative` resolved against `base` (a redirect's Location against the URL it answered).
typedef BOOL(OS_STDCALL* PFN_InternetCombineUrlA)(const char* base, const char* relative,
                                                   char* buffer, DWORD* cch, DWORD flags);

}  // namespace os
