// inetprobe: fetches the URL on its command line with WinINet as a setup does (the system's
// proxy settings, no cache write, no automatic redirect), so that the test servers (a redirect,
// a body cut short, a proxy asking for credentials, a refused certificate) are checked against
// Wine's WinINet itself. One debug string tells what came:
//   "[Info] status S, N bytes, read error E"   an answer (E is 0 when the body read through)
//   "[Info] open error E"                       no answer (InternetOpenUrlA failed)
// The exit code is 0 for an answer, else E.
#include <windows.h>
#include <wininet.h>

#include <stdio.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR lpCmdLine, int) {
  HINTERNET session = InternetOpenA("inetprobe", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  HINTERNET request =
      session ? InternetOpenUrlA(session, lpCmdLine, nullptr, 0,
                                 INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_RELOAD |
                                     INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_UI,
                                 0)
              : nullptr;
  char line[128];
  DWORD error = 0;
  if (request == nullptr) {
    error = GetLastError();
    snprintf(line, sizeof(line), "[Info] open error %lu", static_cast<unsigned long>(error));
  } else {
    DWORD status = 0, size = sizeof(status);
    HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                   nullptr);
    unsigned long total = 0;
    DWORD readError = 0;
    for (;;) {
      char buf[8192];
      DWORD got = 0;
      if (!InternetReadFile(request, buf, sizeof(buf), &got)) {
        readError = GetLastError();
        break;
      }
      if (got == 0) break;
      total += got;
    }
    snprintf(line, sizeof(line), "[Info] status %lu, %lu bytes, read error %lu",
             static_cast<unsigned long>(status), total, static_cast<unsigned long>(readError));
    InternetCloseHandle(request);
  }
  OutputDebugStringA(line);
  if (session) InternetCloseHandle(session);
  return static_cast<int>(error);
}
