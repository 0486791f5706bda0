/*
 * Joins the system directory and the library's name into a full path, so that LoadLibraryA has no
 * search to make.
 */
#include "common/syslib.h"

#include "common/text.h"

os::HMODULE LoadSystemLibrary(const char* name) {
  char szPath[os::MAX_PATH];
  os::UINT cch = os::GetSystemDirectoryA(szPath, os::MAX_PATH);
  if (cch == 0 || cch >= os::MAX_PATH) return nullptr;
  if (*LastCharA(szPath) != '\\' && StrAppendBounded(szPath, sizeof(szPath), "\\") != 0)
    return nullptr;
  if (StrAppendBounded(szPath, sizeof(szPath), name) != 0) {
    os::SetLastError(os::ERROR_INSUFFICIENT_BUFFER);
    return nullptr;
  }
  return os::LoadLibraryA(szPath);
}
