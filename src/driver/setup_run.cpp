#include "driver/setup_run.h"

#include "common/exit_codes.h"
#include "common/setup_rules.h"
#include "common/text.h"
#include "ui/messages.h"
#include "config/props.h"
#include "config/trace.h"
#include "driver/install.h"
#include "source/source.h"
#include "engine/upgrade.h"
#include "engine/version.h"
#include "res/ids.h"
#include "platform/probes.h"
#include "platform/ui.h"
#include "trust/self_check.h"
#include "trust/verify.h"

namespace {

os::DWORD UILevelFromProperty(const char* value) {
  static const os::DWORD kLevels[] = {os::INSTALLUILEVEL_FULL, os::INSTALLUILEVEL_BASIC,
                                      os::INSTALLUILEVEL_NONE};
  bool fKnown;
  return kLevels[static_cast<int>(UiLevelOf(value, &fKnown))];
}

// Reads a property whose absence (or a value that cannot be read) has a default: *pfPresent
// says which. Running out of memory is its one failure: kExitOutOfMemory with its message.
[[nodiscard]] os::DWORD ReadOptional(SetupRun* run, const char* name, HeapString* slot,
                                     bool* pfPresent) {
  os::DWORD rc = ReadSetupProperty(run->context.hModule, name, slot, 0);
  *pfPresent = rc == os::ERROR_SUCCESS;
  return rc == os::ERROR_OUTOFMEMORY ? run->failure.OutOfMemory() : os::ERROR_SUCCESS;
}

// Every way out goes through the exit point's release; only the refusal beside another running
// setup leaves out the exit trace line.
enum class RunEnd { kToExitPoint, kEndSilently };

// Ends the run at the exit point with `code`.
RunEnd EndWith(SetupRun* run, os::DWORD code) {
  run->result = code;
  return RunEnd::kToExitPoint;
}

// Where no one can answer, nothing asks: in a window station nobody sees (a service's session),
// every run sends its messages to the trace; a quiet run does when QUIET_MESSAGES says "log".
// QUIET_MESSAGES is read only where it is set, so that a setup without it traces what it
// always did.
void SendMessagesWhereTheyAreSeen(SetupRun* run, bool fQuietDecided) {
  const char* szWhy = "window station unseen";
  if (!fQuietDecided) {
    if (os::IsWindowStationVisible()) return;
  } else {
    if (MessagesGoToTrace() || !run->IsSilent() ||
        os::FindResourceA(run->context.hModule, "QUIET_MESSAGES",
                          os::MAKEINTRESOURCEA(os::RT_SETUP_PROPERTY)) == nullptr)
      return;
    HeapString szValue;
    bool fKnown;
    if (ReadSetupProperty(run->context.hModule, "QUIET_MESSAGES", &szValue, 0) !=
            os::ERROR_SUCCESS ||
        QuietMessagesOf(szValue.get(), &fKnown) != QuietMessagesRule::kQuietMessagesLog)
      return;
    szWhy = "QUIET_MESSAGES=log";
  }
  TraceOut("[Info] No box, questions answered No: %s\n", szWhy);
  SendMessagesToTrace(true);
}

// Everything between the Caption and the exit point. run->result is the outcome.
RunEnd RunSequence(SetupRun* run, char* cmdLine) {
  run->eSetupMode = ClassifyCommandLine(cmdLine);
  SendMessagesWhereTheyAreSeen(run, false);
  if (run->eSetupMode == SetupMode::Verify) {
    run->result = RunVerificationMode(run->szSetupExe, cmdLine);
    if (run->result != kExitBadArguments) return RunEnd::kToExitPoint;
  }
  if (run->result == kExitBadArguments || run->eSetupMode == SetupMode::Usage) {
    run->failure.Usage(run->result);
    return RunEnd::kToExitPoint;
  }
  // A signed setup changed after signing ends here, before anything it carries is read. The
  // verification mode above runs in the child of a parent that checked the same file.
  run->result = CheckOwnSignature(run->szSetupExe, &run->failure);
  if (run->result != os::ERROR_SUCCESS) return RunEnd::kToExitPoint;

  TraceOut("[Info] Setting Internal UI level to FULL...\n");
  HeapString szUILevel;
  bool fPresent;
  os::DWORD rc = ReadOptional(run, "UI_LEVEL", &szUILevel, &fPresent);
  if (rc != os::ERROR_SUCCESS) return EndWith(run, rc);
  if (fPresent) run->dwUILevel = UILevelFromProperty(szUILevel.get());
  if (run->eSetupMode == SetupMode::Quiet) run->dwUILevel = os::INSTALLUILEVEL_NONE;
  SendMessagesWhereTheyAreSeen(run, true);

  run->progress.Create(run->context.hModule, nullptr, run->szCaption, run->IsSilent());

  run->fWin9X = os::IsWin9xFamily(&run->dwMajorVersion);
  run->fAdmin = os::IsAdministrator(run->fWin9X, run->dwMajorVersion);
  if (!os::ClaimSingleInstance(run->fWin9X, run->dwMajorVersion)) {
    run->result = kExitAlreadyRunning;
    return RunEnd::kEndSilently;
  }
  TraceOut("[Info] fWin9X = %s, fAdmin = %s\n", run->fWin9X ? "TRUE" : "FALSE",
           run->fAdmin ? "TRUE" : "FALSE");

  rc = ReadOptional(run, "OPERATION", &run->szOperation, &fPresent);
  if (rc != os::ERROR_SUCCESS) return EndWith(run, rc);
  if (!fPresent) {
    run->szOperation.Reset(DupString("DEFAULT"));
    if (run->szOperation == nullptr) return EndWith(run, run->failure.OutOfMemory());
  }

  rc = ReadOptional(run, "PRODUCTNAME", &run->szProductName, &fPresent);
  if (rc != os::ERROR_SUCCESS) return EndWith(run, rc);
  if (!fPresent) {
    // The default name gets a buffer of its own: what a failed read leaves in the slot is
    // the reader's business.
    const int kCchDefaultName = 256;
    run->szProductName.Reset(static_cast<char*>(os::Alloc(kCchDefaultName)));
    if (run->szProductName == nullptr) return EndWith(run, run->failure.OutOfMemory());
    run->szProductName.get()[0] = '\0';
    os::LoadStringA(run->context.hModule, IDS_DEFAULT_PRODUCT, run->szProductName.get(),
                    kCchDefaultName);
  }

  if (run->progress.ShowStatus(run->context.hModule, IDS_PREPARING_INSTALL,
                               run->szProductName.get(), false))
    return EndWith(run, run->failure.Cancelled());

  // The package is DATABASE, else PATCH; without either the run ends with PATCH's reason.
  rc = ReadSetupProperty(run->context.hModule, "DATABASE", &run->szPackageName, 0);
  if (rc != os::ERROR_SUCCESS && rc != os::ERROR_OUTOFMEMORY) {
    rc = ReadSetupProperty(run->context.hModule, "PATCH", &run->szPackageName, 0);
    run->fPatch = rc == os::ERROR_SUCCESS;
  }
  if (rc == os::ERROR_OUTOFMEMORY) return EndWith(run, run->failure.OutOfMemory());
  if (rc != os::ERROR_SUCCESS) return EndWith(run, run->failure.MissingResource(rc, "DATABASE"));

  run->result = ReadMinimumVersion(run->context.hModule, &run->dwMinimumMsi, &run->failure);
  if (run->result != os::ERROR_SUCCESS) return RunEnd::kToExitPoint;
  if (EngineUpgradeNeeded(run->dwMinimumMsi, &run->engineChecked)) {
    rc = OfferEngineUpgrade(run->context, run->fWin9X, run->fAdmin, run->dwMinimumMsi);
    if (rc == os::ERROR_SUCCESS_REBOOT_REQUIRED)
      run->fRestartRequired = true;
    else if (rc != os::ERROR_SUCCESS)
      return EndWith(run, rc);
  }
  TraceOut("[Info] Windows Installer has been upgraded, or was already correct version\n");

  run->result = ValidateOperation(run);
  if (run->result != os::ERROR_SUCCESS) return RunEnd::kToExitPoint;
  run->result =
      ResolvePackageSource(run->context, run->szPackageName.get(), run->fPatch, &run->source);
  if (run->result != os::ERROR_SUCCESS) return RunEnd::kToExitPoint;
  run->result = RunInstallation(run);
  return RunEnd::kToExitPoint;
}

}  // namespace

os::DWORD RunSetup(os::HMODULE hModule, char* cmdLine) {
  SendMessagesToTrace(false);  // each run decides for itself
  os::DWORD result;
  RunEnd end;
  {
    SetupRun run;
    run.context.hModule = hModule;

    os::LoadStringA(hModule, IDS_CAPTION, run.szCaption, sizeof(run.szCaption));
    os::DWORD cch = os::GetModuleFileNameA(hModule, run.szSetupExe, sizeof(run.szSetupExe));
    if (cch == 0) return os::GetLastError();
    run.szSetupExe[sizeof(run.szSetupExe) - 1] = '\0';
    TraceOut("[Info] we are running from --> %s\n", run.szSetupExe);

    end = RunSequence(&run, cmdLine);
    // The single exit point: the failure that ended the run, if any, is shown here and only
    // here, owned by the progress window while that exists. The run's end then releases
    // everything it holds.
    if (run.failure.IsSet())
      ShowFailure(hModule, run.progress.EnsureOwnerWindow(), run.szCaption, run.failure);
    result = run.result;
  }
  if (end == RunEnd::kToExitPoint)
    TraceOut("[Info] Setup exit code is %d\n", static_cast<int>(result));
  EndTraceLog();
  SendMessagesToTrace(false);
  return result;
}
