/*
 * Resolves a path in two passes of GetFullPathNameA: the first yields the executable's folder, the
 * second normalizes that folder joined with the relative name.
 */
#include "common/paths.h"

#include <string.h>

#include "common/exit_codes.h"
#include "common/text.h"
#include "platform/files.h"

os::DWORD FullPathBesideExecutable(const char* szSetupExe, const char* szRelative,
                                   HeapString* pszFull, HeapString* pszShown) {
  size_t cb = strlen(szSetupExe) + strlen(szRelative) + 2;
  HeapString szJoined(static_cast<char*>(os::AllocZero(cb)));
  if (szJoined == nullptr) return os::ERROR_OUTOFMEMORY;
  char* pFilePart = nullptr;
  if (os::GetFullPathNameA(szSetupExe, static_cast<os::DWORD>(cb), szJoined.get(), &pFilePart) ==
      0) {
    // Read before Reset, whose heap call may change the last error.
    os::DWORD err = os::GetLastError();
    szJoined.get()[0] = '\0';
    pszShown->Reset(szJoined.Detach());
    return err;
  }
  // Cutting at the file part keeps the backslash before it: C:\d\setup.exe and a.msi join as
  // C:\d\a.msi.
  if (pFilePart != nullptr) *pFilePart = '\0';
  os::DWORD rc = StrAppendBounded(szJoined.get(), cb, szRelative);
  if (rc != os::ERROR_SUCCESS) {
    pszShown->Reset(szJoined.Detach());
    return rc;
  }

  os::DWORD cbFull = static_cast<os::DWORD>(2 * cb);
  HeapString szFull(static_cast<char*>(os::Alloc(cbFull)));
  os::DWORD cch = 0;
  if (szFull != nullptr) {
    cch = os::GetFullPathNameA(szJoined.get(), cbFull, szFull.get(), &pFilePart);
    // For a buffer too small the call returns the size needed, terminator included, so the retry
    // allocates exactly that; on success it returns the length without the terminator.
    if (cch > cbFull) {
      cbFull = cch;
      szFull.Reset(static_cast<char*>(os::Alloc(cbFull)));
      if (szFull != nullptr)
        cch = os::GetFullPathNameA(szJoined.get(), cbFull, szFull.get(), &pFilePart);
    }
  }
  if (szFull == nullptr) return os::ERROR_OUTOFMEMORY;
  // A result that still does not fit counts as a failure, never as a path.
  if (cch == 0 || cch >= cbFull) {
    os::DWORD err = cch == 0 ? os::GetLastError() : kExitPathTooLong;
    pszShown->Reset(szJoined.Detach());
    return err;
  }
  pszFull->Reset(szFull.Detach());
  return os::ERROR_SUCCESS;
}
