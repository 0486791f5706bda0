/* The download floor under Wine: URLDownloadToCacheFileA alone, without a callback. Prints the
   seconds the call took (its own clock) and the result, and removes the cache entry. */
#include <windows.h>
#include <urlmon.h>
#include <wininet.h>
#include <stdio.h>

int main(int argc, char** argv) {
  char file[MAX_PATH];
  LARGE_INTEGER f, a, b;
  HRESULT hr;
  if (argc != 2) return 2;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&a);
  hr = URLDownloadToCacheFileA(NULL, argv[1], file, sizeof(file), 0, NULL);
  QueryPerformanceCounter(&b);
  printf("%.6f 0x%08lx\n", (double)(b.QuadPart - a.QuadPart) / f.QuadPart, (unsigned long)hr);
  DeleteUrlCacheEntryA(argv[1]);
  return hr == S_OK ? 0 : 1;
}
