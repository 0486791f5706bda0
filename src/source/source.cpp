#include "source/source.h"

#include <string.h>

#include "common/exit_codes.h"
#include "common/paths.h"
#include "common/setup_rules.h"
#include "common/text.h"
#include "platform/files.h"
#include "source/extract.h"
#include "source/pin.h"
#include "config/props.h"
#include "res/ids.h"
#include "trust/verify.h"
#include "ui/messages.h"
#include "source/download.h"

namespace {

// The package as the resolvers below see it: the run it is for, what it is, and where the
// outcome goes.
struct Resolution {
  const RunContext& run;
  const char* szPackageName;
  bool fPatch;
  PackageSource* source;
};

// The package next to the executable: szPackageName taken relative to the executable's folder.
os::DWORD ResolveAdjacent(const Resolution& r) {
  HeapString szFull, szShown;
  os::DWORD rc = FullPathBesideExecutable(r.run.szSetupExe, r.szPackageName, &szFull, &szShown);
  if (rc != os::ERROR_SUCCESS) return r.run.failure->PathFailure(rc, szShown.get());
  if (os::GetFileAttributesA(szFull.get()) == os::INVALID_FILE_ATTRIBUTES)
    return r.run.failure->ErrorWithInsert(kExitNotFound, IDS_NOMSI, szFull.get());
  // The pinned SHA-256, when the setup has one, is checked before anything else is done with
  // the package.
  rc = CheckPackagePin(r.run, szFull.get(), szFull.get());
  if (rc != os::ERROR_SUCCESS) return rc;
  r.source->szInstallPath.Reset(szFull.Detach());
  return os::ERROR_SUCCESS;
}

os::DWORD ResolveEmbedded(const Resolution& r) {
  HeapString& path = r.source->szInstallPath;
  // The folder query's owner is no message's: a quiet run's deferred window stays unmade.
  os::DWORD result =
      ExtractEmbeddedPackage(r.run, r.run.progress->GetDialogWindow(), r.szPackageName, &path);
  if (result != os::ERROR_SUCCESS) return result;
  result = CheckPackagePin(r.run, path.get(), path.get());
  // A package the pin refused is not left in the folder for anything to run.
  if (result != os::ERROR_SUCCESS) os::DeleteFileA(path.get());
  return result;
}

// The package from BASEURL: downloaded into the run's own folder, held there, and taken only
// when it has the pinned SHA-256 or, without a pin, a trusted signature. The engine is given
// that very file.
os::DWORD ResolveDownloaded(const Resolution& r) {
  CachedDownload& download = r.source->packageDownload;
  os::DWORD rc = FetchToCache(r.run, r.fPatch ? DownloadKind::Patch : DownloadKind::Package,
                              r.source->szBaseUrl.get(), r.szPackageName, &download);
  if (rc != os::ERROR_SUCCESS) return rc;
  r.source->szInstallPath.Reset(DupString(download.szCacheFile.get()));
  if (r.source->szInstallPath == nullptr) return r.run.failure->OutOfMemory();
  bool fPinned = false;
  rc = CheckPackagePin(r.run, download.szCacheFile.get(), download.szUrl.get(), &fPinned);
  if (rc != os::ERROR_SUCCESS) return rc;
  // The pin lives in the setup's resources, which the setup's own signature covers: a package
  // that has it needs no signature of its own.
  if (fPinned) return os::ERROR_SUCCESS;

  if (r.run.progress->ShowStatus(r.run.hModule, IDS_VALIDATING_SIGNATURE, r.szPackageName, true))
    return r.run.failure->Cancelled();

  switch (CheckPackageTrust(r.run.szSetupExe, download.szCacheFile.get(),
                            r.run.progress->EnsureOwnerWindow(), MessagesGoToTrace())) {
    case TrustVerdict::NoProvider:
      return r.run.failure->Error(kExitNoTrustProvider, IDS_NOTRUSTPROVIDER);
    case TrustVerdict::Untrusted:
      return r.run.failure->ErrorWithInsert(kExitUntrusted, IDS_UNTRUSTED, download.szUrl.get());
    default:
      return os::ERROR_SUCCESS;
  }
}

}  // namespace

os::DWORD ResolvePackageSource(const RunContext& run, const char* szPackageName, bool fPatch,
                               PackageSource* source) {
  Resolution r = {run, szPackageName, fPatch, source};
  os::DWORD rc = ReadSetupProperty(run.hModule, "BASEURL", &source->szBaseUrl, 0);
  if (rc == os::ERROR_OUTOFMEMORY) return run.failure->OutOfMemory();
  switch (PackageSourceOf(rc == os::ERROR_SUCCESS ? source->szBaseUrl.get() : nullptr,
                          EqualsIgnoringCase)) {
    case PackageSourceRule::kSourceBeside:
      return ResolveAdjacent(r);
    case PackageSourceRule::kSourceEmbedded:
      return ResolveEmbedded(r);
    default:
      return ResolveDownloaded(r);
  }
}
