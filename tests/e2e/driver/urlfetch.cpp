// urlfetch: downloads the URL on its command line into the cache with URLDownloadToCacheFileA,
// as a setup does, so that the test web server is checked against Wine's urlmon itself. The
// exit code is the call's HRESULT; one debug string tells the cached file's size
// ("[Info] size N" or "[Info] no file"). The cache entry is removed afterwards.
#include <windows.h>
#include <urlmon.h>
#include <wininet.h>

#include <stdio.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR lpCmdLine, int) {
  char path[MAX_PATH] = "";
  HRESULT hr = URLDownloadToCacheFileA(nullptr, lpCmdLine, path, MAX_PATH, 0, nullptr);
  char line[64] = "[Info] no file";
  HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f != INVALID_HANDLE_VALUE) {
    snprintf(line, sizeof(line), "[Info] size %lu", static_cast<unsigned long>(GetFileSize(f, nullptr)));
    CloseHandle(f);
  }
  OutputDebugStringA(line);
  DeleteUrlCacheEntryA(lpCmdLine);
  return static_cast<int>(hr);
}
