// inetfetch: one WinINet GET of the URL on its command line, made the way the setup's download
// makes it (src/platform/win32/net.cpp: the same session, options, open flags, header queries,
// and the same QueryDataAvailable/ReadFile loop into a 64 KiB buffer), but on one thread and
// with nothing between the reads and the writes. It is the setup's transport alone: the bench
// sets the setup's download against it.
//
//     inetfetch.exe URL PATH     the body into PATH (made anew)
//     inetfetch.exe URL -        the body read and thrown away
//
// One debug string tells what happened, timed by the program's own clock from the file's
// creation to its close (the Internet session's opening and closing included):
//     [Info] inetfetch status S bytes N pieces P seconds T error E
// The exit code is E (the Win32 error of the call that failed) when there was one, else S when
// it is outside 2xx, else 0.
#include <windows.h>
#include <wininet.h>

#include <stdio.h>
#include <string.h>

namespace {

// As in the setup's backend.
const DWORD kCbPiece = 64 * 1024;
const DWORD kNetTimeoutMs = 60000;
BYTE g_data[kCbPiece];

struct Outcome {
  DWORD status = 0;
  DWORD error = 0;
  unsigned long long bytes = 0;
  unsigned long pieces = 0;
};

void QueryHeader(HINTERNET request, DWORD query, char* text, DWORD cch) {
  DWORD cb = cch;
  if (!HttpQueryInfoA(request, query, text, &cb, nullptr) || cb >= cch) cb = 0;
  text[cb] = '\0';
}

void Fetch(const char* url, HANDLE file, Outcome* out) {
  HINTERNET session = InternetOpenA("Corvane Setup", INTERNET_OPEN_TYPE_PRECONFIG, nullptr,
                                    nullptr, 0);
  if (session == nullptr) {
    out->error = GetLastError();
    return;
  }
  DWORD timeout = kNetTimeoutMs;
  InternetSetOptionA(session, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof(timeout));
  InternetSetOptionA(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof(timeout));
  InternetSetOptionA(session, INTERNET_OPTION_SEND_TIMEOUT, &timeout, sizeof(timeout));
  const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                      INTERNET_FLAG_PRAGMA_NOCACHE | INTERNET_FLAG_NO_AUTO_REDIRECT |
                      INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI;
  HINTERNET request = InternetOpenUrlA(session, url, nullptr, static_cast<DWORD>(-1L), flags, 0);
  if (request == nullptr) {
    out->error = GetLastError();
    InternetCloseHandle(session);
    return;
  }
  // The same questions the setup asks of the answer's head.
  DWORD cb = sizeof(out->status);
  if (!HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &out->status,
                      &cb, nullptr))
    out->status = 0;
  char location[INTERNET_MAX_URL_LENGTH + 1], length[24], range[96];
  QueryHeader(request, HTTP_QUERY_LOCATION, location, sizeof(location));
  QueryHeader(request, HTTP_QUERY_CONTENT_LENGTH, length, sizeof(length));
  QueryHeader(request, HTTP_QUERY_CONTENT_RANGE, range, sizeof(range));
  if (out->status >= 200 && out->status <= 299) {
    for (;;) {
      DWORD cbAvailable = 0, cbRead = 0;
      if (!InternetQueryDataAvailable(request, &cbAvailable, 0, 0)) {
        out->error = GetLastError();
        break;
      }
      if (cbAvailable == 0) break;
      if (!InternetReadFile(request, g_data, cbAvailable < kCbPiece ? cbAvailable : kCbPiece,
                            &cbRead)) {
        out->error = GetLastError();
        break;
      }
      if (cbRead == 0) break;
      ++out->pieces;
      out->bytes += cbRead;
      DWORD cbPut = 0;
      if (file != nullptr &&
          (!WriteFile(file, g_data, cbRead, &cbPut, nullptr) || cbPut != cbRead)) {
        out->error = GetLastError() != 0 ? GetLastError() : ERROR_DISK_FULL;
        break;
      }
    }
  }
  InternetCloseHandle(request);
  InternetCloseHandle(session);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fputs("usage: inetfetch URL PATH|-\n", stderr);
    return 2;
  }
  bool discard = strcmp(argv[2], "-") == 0;
  LARGE_INTEGER frequency, started, ended;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&started);
  Outcome out;
  HANDLE file = nullptr;
  if (!discard) {
    file = CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
    if (file == INVALID_HANDLE_VALUE) out.error = GetLastError();
  }
  if (out.error == 0) Fetch(argv[1], file, &out);
  if (file != nullptr && file != INVALID_HANDLE_VALUE) CloseHandle(file);
  QueryPerformanceCounter(&ended);
  char line[160];
  snprintf(line, sizeof(line),
           "[Info] inetfetch status %lu bytes %llu pieces %lu seconds %.6f error %lu",
           static_cast<unsigned long>(out.status), out.bytes, out.pieces,
           static_cast<double>(ended.QuadPart - started.QuadPart) /
               static_cast<double>(frequency.QuadPart),
           static_cast<unsigned long>(out.error));
  OutputDebugStringA(line);
  if (out.error != 0) return static_cast<int>(out.error);
  return out.status >= 200 && out.status <= 299 ? 0 : static_cast<int>(out.status);
}
