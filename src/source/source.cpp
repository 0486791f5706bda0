#include "driver/source.h"

#include <string.h>

#include "common/paths.h"
#include "common/setup_rules.h"
#include "common/text.h"
#include "platform/files.h"
#include "config/extract.h"
#include "config/messages.h"
#include "config/pin.h"
#include "config/props.h"
#include "res/ids.h"
#include "trust/verify.h"
#include "ui/download.h"

namespace {

// The pinned SHA-256, when the setup has one, is checked before anything else is done with the
// package; `shown` names the package in the message.
os::DWORD CheckPin(SetupRun* run, const char* path, const char* shown) {
  return CheckPackagePin(run->hModule, run->progress.GetOwnerWindow(), run->szCaption, path,
                         shown);
}

// The package next to the executable: szPackageName taken relative to the executable's folder.
os::DWORD ResolveAdjacent(SetupRun* run) {
  os::HWND owner = run->progress.GetOwnerWindow();
  HeapString szFull, szShown;
  os::DWORD rc = FullPathBesideExecutable(run->szSetupExe, run->szPackageName, &szFull, &szShown);
  if (rc != os::ERROR_SUCCESS)
    return ShowPathFailure(run->hModule, owner, run->szCaption, rc, szShown);
  if (os::GetFileAttributesA(szFull) == os::INVALID_FILE_ATTRIBUTES) {
    ShowErrorWithInsert(run->hModule, owner, run->szCaption, IDS_NOMSI, szFull);
    return os::ERROR_FILE_NOT_FOUND;
  }
  rc = CheckPin(run, szFull, szFull);
  if (rc != os::ERROR_SUCCESS) return rc;
  run->szInstallPath.Reset(szFull.Detach());
  return os::ERROR_SUCCESS;
}

os::DWORD ResolveEmbedded(SetupRun* run) {
  os::DWORD result = os::ERROR_SUCCESS;
  if (!ExtractEmbeddedPackage(run->hModule, run->progress.GetOwnerWindow(), run->szCaption,
                              run->szPackageName, run->szInstallPath.Slot(), &result))
    return result;
  result = CheckPin(run, run->szInstallPath, run->szInstallPath);
  // A package the pin refused is not left in the folder for anything to run.
  if (result != os::ERROR_SUCCESS) os::DeleteFileA(run->szInstallPath);
  return result;
}

// The package from BASEURL: downloaded into the Internet cache and taken only when it has the
// pinned SHA-256, if any, and its signature is trusted. The engine is given the URL; the cache
// file serves the checks.
os::DWORD ResolveDownloaded(SetupRun* run) {
  os::DWORD rc = FetchToCache(run->hModule, &run->progress, run->szCaption, DownloadKind::Package,
                              run->szBaseUrl, run->szPackageName, &run->packageDownload);
  if (rc != os::ERROR_SUCCESS) return rc;
  run->szInstallPath.Reset(DupString(run->packageDownload.szUrl));
  if (run->szInstallPath == nullptr) return ShowRunOutOfMemory(run);
  rc = CheckPin(run, run->packageDownload.szCacheFile, run->packageDownload.szUrl);
  if (rc != os::ERROR_SUCCESS) return rc;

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
  if (rc == os::ERROR_OUTOFMEMORY) return ShowRunOutOfMemory(run);
  switch (PackageSourceOf(rc == os::ERROR_SUCCESS ? run->szBaseUrl.get() : nullptr,
                          EqualsIgnoringCase)) {
    case kSourceBeside:
      return ResolveAdjacent(run);
    case kSourceEmbedded:
      return ResolveEmbedded(run);
    default:
      return ResolveDownloaded(run);
  }
}
