// Prints a file's version resource as Windows' version functions read it, for checking what
// setupcfg wrote: GetFileVersionInfoSizeW, GetFileVersionInfoW, then VerQueryValueW on the
// fixed info ("\") and on \StringFileInfo\040904b0\<name> for each standard name. Output, in
// UTF-8, one line each:
//   fixed <file version> <product version> <file type> <file OS>    (A.B.C.D, hexadecimal)
//   translation <language>/<code page>                              (hexadecimal, decimal)
//   <name>=<value>                                                   for each name present
//   verread.exe FILE
// Exit status: 0 when the file has a version resource, 1 when GetFileVersionInfoSizeW finds
// none (its GetLastError follows), 2 on bad usage, 3 when a query that must succeed failed.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

void PrintUtf8(const wchar_t* text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return;
  char* utf8 = new char[size];
  WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, size, nullptr, nullptr);
  std::fwrite(utf8, 1, static_cast<size_t>(size - 1), stdout);
  delete[] utf8;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: verread FILE\n");
    return 2;
  }
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(argv[1], &handle);
  if (size == 0) {
    std::printf("none %lu\n", GetLastError());
    return 1;
  }
  unsigned char* data = new unsigned char[size];
  if (!GetFileVersionInfoW(argv[1], 0, size, data)) {
    std::fprintf(stderr, "verread: GetFileVersionInfoW failed, error %lu\n", GetLastError());
    return 3;
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data, L"\\", reinterpret_cast<void**>(&fixed), &length) ||
      length < sizeof(VS_FIXEDFILEINFO) || fixed->dwSignature != 0xFEEF04BD) {
    std::fprintf(stderr, "verread: no fixed file info\n");
    return 3;
  }
  std::printf("fixed %u.%u.%u.%u %u.%u.%u.%u %lx %lx\n",
              HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
              HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS),
              HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
              HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS),
              fixed->dwFileType, fixed->dwFileOS);
  WORD* translation = nullptr;
  if (VerQueryValueW(data, L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                     &length) && length >= 4)
    std::printf("translation %04x/%u\n", translation[0], translation[1]);
  static const wchar_t* const kNames[] = {
      L"Comments", L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName",
      L"LegalCopyright", L"LegalTrademarks", L"OriginalFilename", L"PrivateBuild",
      L"ProductName", L"ProductVersion", L"SpecialBuild"};
  for (const wchar_t* name : kNames) {
    wchar_t path[64] = L"\\StringFileInfo\\040904b0\\";
    std::wcscat(path, name);  // the longest name leaves room
    wchar_t* value = nullptr;
    if (!VerQueryValueW(data, path, reinterpret_cast<void**>(&value), &length)) continue;
    PrintUtf8(name);
    std::printf("=");
    PrintUtf8(value);
    std::printf("\n");
  }
  std::fflush(stdout);
  delete[] data;
  return 0;
}
