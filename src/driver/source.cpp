/*
 * Finds the package to install and leaves its path or URL in run->szInstallPath. The BASEURL
 * property decides: without it the package is looked for beside the executable, the value "local"
 * means one embedded in the module, and other text is a base to download from. szSetupExe and
 * szPackageName must be set before the call. The result is 0 or the code of the step that failed.
 */
#include "driver/source.h"

#include <string.h>

#include "common/text.h"
#include "platform/files.h"
#include "config/extract.h"
#include "config/messages.h"
#include "config/props.h"
#include "res/ids.h"
#include "trust/verify.h"
#include "ui/download.h"

namespace {

// The package next to the executable: szPackageName taken relative to the executable's folder.
os::DWORD ResolveAdjacent(SetupRun* run) {
  os::HWND owner = run->progress.GetOwnerWindow();
  // Room for the executable's path and the package name, plus the NUL and a spare byte. For
  // C:\a\setup.exe (14 characters) and p.msi (5) that is 21 bytes.
  size_t cb = strlen(run->szSetupExe) + strlen(run->szPackageName) + 2;
  HeapString szJoined(static_cast<char*>(os::AllocZero(cb)));
  if (szJoined == nullptr) return ShowRunOutOfMemory(run);
  char* pFilePart = nullptr;
  if (os::GetFullPathNameA(run->szSetupExe, static_cast<os::DWORD>(cb), szJoined, &pFilePart) ==
      0) {
    os::DWORD err = os::GetLastError();
    ShowErrorWithInsert(run->hModule, owner, run->szCaption, IDS_INVALID_PATH, "");
    return err;
  }
  if (pFilePart != nullptr) *pFilePart = '\0';
  StrAppendBounded(szJoined, cb, run->szPackageName);

  os::DWORD cbFull = static_cast<os::DWORD>(2 * cb);
  HeapString szFull(static_cast<char*>(os::Alloc(cbFull)));
  os::DWORD cch = 0;
  if (szFull != nullptr) {
    cch = os::GetFullPathNameA(szJoined, cbFull, szFull, &pFilePart);
    // A count that fits leaves out the NUL; one for a buffer too small is the size needed, NUL
    // included. A larger count is therefore the size for the second try.
    if (cch > cbFull) {
      cbFull = cch;
      szFull.Reset(static_cast<char*>(os::Alloc(cbFull)));
      if (szFull != nullptr) cch = os::GetFullPathNameA(szJoined, cbFull, szFull, &pFilePart);
    }
  }
  if (szFull == nullptr) return ShowRunOutOfMemory(run);
  // A result that still does not fit counts as a failure, never as a path.
  if (cch == 0 || cch >= cbFull) {
    os::DWORD err = cch == 0 ? os::GetLastError() : os::ERROR_INSUFFICIENT_BUFFER;
    ShowErrorWithInsert(run->hModule, owner, run->szCaption, IDS_INVALID_PATH, szJoined);
    return err;
  }

  if (os::GetFileAttributesA(szFull) == os::INVALID_FILE_ATTRIBUTES) {
    ShowErrorWithInsert(run->hModule, owner, run->szCaption, IDS_NOMSI, szFull);
    return os::ERROR_FILE_NOT_FOUND;
  }
  run->szInstallPath.Reset(szFull.Detach());
  return os::ERROR_SUCCESS;
}

os::DWORD ResolveEmbedded(SetupRun* run) {
  os::DWORD result = os::ERROR_SUCCESS;
  ExtractEmbeddedPackage(run->hModule, run->progress.GetOwnerWindow(), run->szCaption,
                         run->szPackageName, run->szInstallPath.Slot(), &result);
  return result;
}

// The package from BASEURL: downloaded into the Internet cache and taken only when its
// signature is trusted. The engine is given the URL; the cache file serves the checks.
os::DWORD ResolveDownloaded(SetupRun* run) {
  os::DWORD rc = FetchToCache(run->hModule, &run->progress, run->szCaption, DownloadKind::Package,
                              run->szBaseUrl, run->szPackageName, &run->packageDownload);
  if (rc != os::ERROR_SUCCESS) return rc;
  // A copy, since packageDownload keeps its own szUrl for the message about an untrusted package.
  run->szInstallPath.Reset(DupString(run->packageDownload.szUrl));
  if (run->szInstallPath == nullptr) return ShowRunOutOfMemory(run);

  rc = ShowRunStatus(run, IDS_VALIDATING_SIGNATURE, run->szPackageName, true);
  if (rc != os::ERROR_SUCCESS) return rc;

  os::HWND owner = run->progress.GetOwnerWindow();
  switch (CheckPackageTrust(run->szSetupExe, run->packageDownload.szCacheFile, owner)) {
    case NoProvider:
      ShowError(run->hModule, owner, run->szCaption, IDS_NOTRUSTPROVIDER);
      return os::ERROR_CALL_NOT_IMPLEMENTED;
    case Untrusted:
      ShowErrorWithInsert(run->hModule, owner, run->szCaption, IDS_UNTRUSTED,
                          run->packageDownload.szUrl);
      return os::ERROR_TOO_MANY_OPEN_FILES;
    default:
      return os::ERROR_SUCCESS;
  }
}

}  // namespace

os::DWORD ResolvePackageSource(SetupRun* run) {
  os::DWORD rc = ReadSetupProperty(run->hModule, "BASEURL", run->szBaseUrl.Slot(), 0);
  // Told apart from other failures, or a lack of memory would pass for a missing BASEURL and
  // switch the run to the package beside the executable.
  if (rc == os::ERROR_OUTOFMEMORY) return ShowRunOutOfMemory(run);
  if (rc != os::ERROR_SUCCESS) return ResolveAdjacent(run);
  if (EqualsIgnoringCase(run->szBaseUrl, "local")) return ResolveEmbedded(run);
  return ResolveDownloaded(run);
}
