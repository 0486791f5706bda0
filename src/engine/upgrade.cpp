/*
 * Brings a newer Windows Installer onto the system by running its redistributable.
 * OfferEngineUpgrade settles rights, consent and the file's name, then takes the download route,
 * where a child process must approve the file, or the local route. Both meet in RunEngineUpgrade,
 * which checks the version before it starts anything. The two functions that start a child return
 * bare codes, and their callers turn these into messages in the run's Failure.
 */
#include "engine/upgrade.h"

#include <string.h>

#include "common/exit_codes.h"
#include "platform/owners.h"
#include "common/paths.h"
#include "common/text.h"
#include "ui/messages.h"
#include "config/props.h"
#include "config/trace.h"
#include "engine/version.h"
#include "platform/files.h"
#include "platform/probes.h"
#include "platform/trust.h"
#include "res/ids.h"
#include "source/download.h"

namespace {

const char kRedistributableSwitches[] = " /c:\"msiinst /delayreboot\"";
// Begins with the quote that closes the program's path and ends with the one that opens the
// argument: "C:\s.exe" /v "C:\f.exe". The switches above need no such quote, because
// BuildCommandLine closes the path itself when there is no argument.
const char kVerifySwitch[] = "\" /v \"";

// A command line of quoted `szProgram`, then `szTail`, then (when given) `szArgument` and a
// closing quote, in a buffer of exactly `cb` bytes. 0, kExitOutOfMemory, or kExitInstallFailure
// when it does not fit.
os::DWORD BuildCommandLine(size_t cb, const char* szProgram, const char* szTail,
                           const char* szArgument, HeapString* pszCommandLine) {
  pszCommandLine->Reset(static_cast<char*>(os::Alloc(cb)));
  if (*pszCommandLine == nullptr) return os::ERROR_OUTOFMEMORY;
  char* p = pszCommandLine->get();
  // Each step runs only while rc is 0, so the first piece that does not fit stops the rest and a
  // cut-off command line is never reported as success.
  os::DWORD rc = StrCopyBounded(p, cb, "\"");
  if (rc == 0) rc = StrAppendBounded(p, cb, szProgram);
  if (rc == 0 && szArgument == nullptr) rc = StrAppendBounded(p, cb, "\"");
  if (rc == 0) rc = StrAppendBounded(p, cb, szTail);
  if (rc == 0 && szArgument != nullptr) rc = StrAppendBounded(p, cb, szArgument);
  if (rc == 0 && szArgument != nullptr) rc = StrAppendBounded(p, cb, "\"");
  return rc == 0 ? os::ERROR_SUCCESS : kExitInstallFailure;
}

}  // namespace

os::DWORD OfferEngineUpgrade(const RunContext& run, bool fWin9X, bool fAdmin, os::DWORD dwMinimum) {
  Failure* failure = run.failure;
  TraceOut("[Info] Upgrade of Windows Installer is requested\n");
  // Comes before the question, so that a user without the rights is not asked to agree to
  // something that cannot be done.
  if (!fAdmin) return failure->Error(kExitInstallFailure, IDS_REQUIRES_ADMIN_PRIV);
  if (!AskYesNo(run.hModule, run.progress->EnsureOwnerWindow(), run.szCaption, IDS_UPGRADE_MSI))
    return failure->Cancelled();
  const char* szProperty = fWin9X ? "INSTMSIA" : "INSTMSIW";
  HeapString szRelativePath;
  os::DWORD rc = ReadSetupProperty(run.hModule, szProperty, &szRelativePath, 0);
  if (rc == os::ERROR_OUTOFMEMORY) return failure->OutOfMemory();
  if (rc != os::ERROR_SUCCESS) return failure->MissingResource(rc, szProperty);
  HeapString szBaseUrl;
  rc = ReadSetupProperty(run.hModule, "INSTLOCATION", &szBaseUrl, 0);
  if (rc == os::ERROR_OUTOFMEMORY) return failure->OutOfMemory();
  // INSTLOCATION is optional, unlike the file name read before it: when it cannot be read for a
  // reason other than memory, the redistributable is looked for beside the setup.
  if (rc == os::ERROR_SUCCESS)
    return UpgradeFromDownload(run, szBaseUrl.get(), szRelativePath.get(), dwMinimum);
  return UpgradeFromLocalFile(run, szRelativePath.get(), dwMinimum);
}

os::DWORD UpgradeFromDownload(const RunContext& run, const char* szBaseUrl,
                              const char* szRelativePath, os::DWORD dwMinimum) {
  Failure* failure = run.failure;
  // Held from its last byte until it has run, so that the file the child verified is the one
  // started; it goes once the redistributable has run.
  CachedDownload download;
  os::DWORD rc =
      FetchToCache(run, DownloadKind::EngineRedistributable, szBaseUrl, szRelativePath, &download);
  if (rc != os::ERROR_SUCCESS) return rc;
  os::DWORD verdict = VerifyInChildProcess(run.szSetupExe, download.szCacheFile.get());
  if (verdict == kExitVerifyNoProvider)
    return failure->Error(kExitNoTrustProvider, IDS_NOTRUSTPROVIDER);
  // Only 0 lets the file run. A child that could not be started, or a command line that could not
  // be built, also gives a nonzero code and ends here as untrusted.
  if (verdict != os::ERROR_SUCCESS)
    return failure->ErrorWithInsert(kExitUntrusted, IDS_UNTRUSTED, download.szCacheFile.get());
  return RunEngineUpgrade(download.szCacheFile.get(), dwMinimum, failure);
}

os::DWORD UpgradeFromLocalFile(const RunContext& run, const char* szRelativePath,
                               os::DWORD dwMinimum) {
  Failure* failure = run.failure;
  HeapString szFull, szShown;
  // szFull is the path to use; szShown serves only the message when no full path could be made.
  os::DWORD rc = FullPathBesideExecutable(run.szSetupExe, szRelativePath, &szFull, &szShown);
  if (rc != os::ERROR_SUCCESS) return failure->PathFailure(rc, szShown.get());
  if (os::GetFileAttributesA(szFull.get()) == os::INVALID_FILE_ATTRIBUTES)
    return failure->ErrorWithInsert(kExitNotFound, IDS_NOINSTMSI, szFull.get());
  // A redistributable beside the setup came with it: no signature check.
  return RunEngineUpgrade(szFull.get(), dwMinimum, failure);
}

os::DWORD RunEngineUpgrade(const char* szPath, os::DWORD dwMinimum, Failure* failure) {
  if (!RedistributableVersionOk(szPath, dwMinimum))
    return failure->ErrorWithInsert(kExitInvalidSetting, IDS_INVALID_INSTMSI, szPath);
  os::DWORD rc = LaunchRedistributable(szPath);
  switch (rc) {
    // Success and both restart codes go back unchanged and record no failure, so the caller can
    // still see that a restart is involved.
    case os::ERROR_SUCCESS:
    case os::ERROR_SUCCESS_REBOOT_INITIATED:
    case os::ERROR_SUCCESS_REBOOT_REQUIRED:
      return rc;
    case os::ERROR_INSTALL_USEREXIT:
      return failure->Cancelled(rc);
    case os::ERROR_FILE_NOT_FOUND:
      return failure->ErrorWithInsert(rc, IDS_NOINSTMSI, szPath);
    // Also takes the codes LaunchRedistributable returns when it could not build the command line
    // or ran out of memory.
    default:
      return failure->Error(rc, IDS_FAILED_INSTMSI);
  }
}

os::DWORD LaunchRedistributable(const char* szPath) {
  TraceOut("[Info] Running instmsi from --> %s\n", szPath);
  HeapString szCommandLine;
  // 29 is the 26 characters of the switches, the two quotes around the path and the NUL. It must
  // change along with kRedistributableSwitches, or the line no longer fits.
  os::DWORD rc = BuildCommandLine(strlen(szPath) + 29, szPath, kRedistributableSwitches, nullptr,
                                  &szCommandLine);
  return rc != os::ERROR_SUCCESS ? rc : os::RunChildWhilePumping(szCommandLine.get());
}

os::DWORD VerifyInChildProcess(const char* szSetupExe, const char* szFile) {
  HeapString szCommandLine;
  // 9 is the 6 characters of kVerifySwitch, the opening and closing quotes and the NUL.
  os::DWORD rc = BuildCommandLine(strlen(szSetupExe) + strlen(szFile) + 9, szSetupExe,
                                  kVerifySwitch, szFile, &szCommandLine);
  if (rc != os::ERROR_SUCCESS) return rc;
  rc = os::RunChildWhilePumping(szCommandLine.get());
  TraceOut("[Info] Verification of InstMsi returned %d\n", static_cast<int>(rc));
  return rc;
}

void OfferRestart(const RunContext& run, bool fWin9X) {
  if (AskYesNo(run.hModule, nullptr, run.szCaption, IDS_REBOOT_REQUIRED)) os::RestartSystem(fWin9X);
}
