#include "driver/install.h"

#include <string.h>

#include "common/exit_codes.h"
#include "common/setup_rules.h"
#include "common/text.h"
#include "platform/net.h"
#include "ui/messages.h"
#include "config/props.h"
#include "config/trace.h"
#include "engine/upgrade.h"
#include "res/ids.h"

namespace {

const char kReinstallCommandLine[] = "REINSTALL=ALL REINSTALLMODE=vomus LAUNCHPROGRAM=0 REBOOT=R";
const char kAddLocalCommandLine[] = "ADDLOCAL=ALL REBOOT=R";
const char kPatchCommandLine[] = "REINSTALL=ALL REINSTALLMODE=omus";
const char kProductCodeQuery[] = "SELECT `Value` FROM `Property` WHERE `Property`='ProductCode'";
const char kProductVersionQuery[] =
    "SELECT `Value` FROM `Property` WHERE `Property`='ProductVersion'";
const os::DWORD kCchPropertyValue = 40;
const os::DWORD kEngineLogModes =
    os::INSTALLLOGMODE_FATALEXIT | os::INSTALLLOGMODE_ERROR | os::INSTALLLOGMODE_WARNING |
    os::INSTALLLOGMODE_USER | os::INSTALLLOGMODE_INFO | os::INSTALLLOGMODE_RESOLVESOURCE |
    os::INSTALLLOGMODE_OUTOFDISKSPACE | os::INSTALLLOGMODE_ACTIONSTART |
    os::INSTALLLOGMODE_ACTIONDATA | os::INSTALLLOGMODE_PROPERTYDUMP |
    os::INSTALLLOGMODE_COMMONDATA | os::INSTALLLOGMODE_VERBOSE;

const char* OrNull(const char* text) { return text != nullptr ? text : "{null}"; }

void ShowEngineResult(SetupRun* run, os::DWORD result) {
  if (result != os::ERROR_SUCCESS)
    ShowInstallerError(run->context.hModule, run->engine.hModule.get(), nullptr, run->szCaption,
                       result);
}

// A minor upgrade keeps the reinstall handling; a major one falls back to a first-time install.
// Only the first byte of ProductVersion decides, taken as a signed number and compared with 6
// (the number, not the digit): every version that begins with a digit counts as minor, and
// only an empty text or a first byte below 6 or above 127 gives a major upgrade.
bool IsMinorUpgrade(const char* szVersion) { return static_cast<signed char>(szVersion[0]) >= 6; }

// Clears run->fUpdate unless the package's product is installed and the upgrade is minor.
void CheckProductForUpdate(SetupRun* run) {
  const char* szDatabase = run->source.LocalPackagePath();
  char szValue[kCchPropertyValue];
  if (QueryPackageProperty(&run->engine, szDatabase, kProductCodeQuery, szValue) != 0) {
    TraceOut("[Info] Unable to process product code. Will treat as first time install...\n");
    run->fUpdate = false;
    return;
  }
  int state = run->engine.MsiQueryProductStateA(szValue);
  TraceOut("[Info] MsiQueryProductState returned %d\n", state);
  if (state != os::INSTALLSTATE_ADVERTISED && state != os::INSTALLSTATE_DEFAULT) {
    TraceOut("[Info] The product code '%s' is unknown. Will use first time install logic...\n",
             szValue);
    run->fUpdate = false;
    return;
  }
  TraceOut(
      "[Info] The product code '%s' is known. Will use QFE recache and reinstall upgrade "
      "logic...\n",
      szValue);

  if (QueryPackageProperty(&run->engine, szDatabase, kProductVersionQuery, szValue) != 0) {
    TraceOut("[Info] Unable to process product version. Will treat as first time install...\n");
    run->fUpdate = false;
    return;
  }
  if (IsMinorUpgrade(szValue)) {
    TraceOut("[Info] The product version is '%s'. Minor upgrade will take place.", szValue);
  } else {
    TraceOut("[Info] The product version is '%s'. Major upgrade will take place.", szValue);
    run->fUpdate = false;
  }
}

// What the engine answered, or the failure ("Out of Memory") that kept it from being asked.
struct EngineAnswer {
  os::DWORD result;
  bool asked;
};

[[nodiscard]] EngineAnswer InstallProduct(SetupRun* run) {
  TraceOut("[Info] Calling MsiInstallProduct with szInstallPath = %s",
           run->source.szInstallPath.get());
  TraceOut(" and szCommandLine = %s\n", OrNull(run->szProperties.get()));

  if (run->fUpdate) CheckProductForUpdate(run);

  const char* szChosen = run->fUpdate && run->szProperties == nullptr ? kReinstallCommandLine
                         : run->szProperties != nullptr                 ? run->szProperties.get()
                                                                       : "";
  HeapString szCommandLine(DupString(szChosen));
  if (szCommandLine == nullptr) return {run->failure.OutOfMemory(), false};

  os::DWORD result =
      run->engine.MsiInstallProductA(run->source.szInstallPath.get(), szCommandLine.get());
  ShowEngineResult(run, result);
  TraceOut("[Info] MsiInstallProduct returned %d\n", static_cast<int>(result));

  if (run->fUpdate && (run->IsSilent() || run->IsPassive()) && run->szProperties == nullptr) {
    result = run->engine.MsiInstallProductA(run->source.szInstallPath.get(), kAddLocalCommandLine);
    ShowEngineResult(run, result);
  }
  TraceOut("[Info] MsiInstallProduct phase 2 returned %d\n", static_cast<int>(result));
  return {result, true};
}

// A downloaded package was installed from the run's own copy, which goes with the run: the
// product's sources gain the URL's folder, so that a repair that needs the package fetches it
// there again. Whether the product went per machine or per user is not known here: each
// context is tried in turn, and the first that knows the product takes the source.
void AddUrlSource(SetupRun* run, os::DWORD installed) {
  const char* szUrl = run->source.packageDownload.szUrl.get();
  if (szUrl == nullptr || run->engine.MsiSourceListAddSourceExA == nullptr ||
      (installed != os::ERROR_SUCCESS && installed != os::ERROR_SUCCESS_REBOOT_REQUIRED))
    return;
  char szCode[kCchPropertyValue];
  char szFolder[os::kCchMaxUrl + 1];
  if (StrCopyBounded(szFolder, sizeof(szFolder), szUrl) != os::ERROR_SUCCESS ||
      QueryPackageProperty(&run->engine, run->source.LocalPackagePath(), kProductCodeQuery,
                           szCode) != 0)
    return;
  char* pLastSlash = strrchr(szFolder, '/');
  if (pLastSlash != nullptr) pLastSlash[1] = '\0';
  static const os::DWORD kContexts[] = {os::MSIINSTALLCONTEXT_MACHINE,
                                        os::MSIINSTALLCONTEXT_USERUNMANAGED,
                                        os::MSIINSTALLCONTEXT_USERMANAGED};
  os::UINT rc = os::ERROR_UNKNOWN_PRODUCT;
  for (os::DWORD context : kContexts) {
    rc = run->engine.MsiSourceListAddSourceExA(szCode, nullptr, context,
                                               os::MSICODE_PRODUCT | os::MSISOURCETYPE_URL,
                                               szFolder, 0);
    if (rc != os::ERROR_UNKNOWN_PRODUCT) break;
  }
  TraceOut("[Info] Adding %s to the product's sources returned %u\n", szFolder,
           static_cast<unsigned>(rc));
}

[[nodiscard]] EngineAnswer ApplyPatch(SetupRun* run) {
  if (run->szProperties == nullptr && run->fUpdate) {
    TraceOut(
        "[Info] Patch is a MINPATCH (small or minor update patch) so using default command line "
        "'%s'\n",
        kPatchCommandLine);
    run->szProperties.Reset(DupString(kPatchCommandLine));
    if (run->szProperties == nullptr) return {run->failure.OutOfMemory(), false};
  }
  TraceOut("[Info] Calling MsiApplyPatch with szPatchPackage = %s",
           run->source.szInstallPath.get());
  TraceOut(" and szInstallPackage = {null} and eInstallType = INSTALLTYPE_DEFAULT");
  TraceOut(" and szCommandLine = %s\n", OrNull(run->szProperties.get()));
  os::DWORD result = run->engine.MsiApplyPatchA(run->source.szInstallPath.get(), nullptr,
                                                os::INSTALLTYPE_DEFAULT, run->szProperties.get());
  ShowEngineResult(run, result);
  TraceOut("[Info] MsiApplyPatch returned %d\n", static_cast<int>(result));
  return {result, true};
}

}  // namespace

os::DWORD ValidateOperation(SetupRun* run) {
  const char* szOperation = run->szOperation.get();
  OperationRule operation = JudgeOperation(szOperation, run->fPatch, EqualsIgnoringCase);
  if (!operation.valid) {
    TraceOut("[Error] Operation %s is not valid for a %s\n", szOperation,
             run->fPatch ? "patch" : "package");
    return run->failure.Printf(kExitInvalidSetting, IDS_INVALID_OPERATION, szOperation);
  }
  run->fUpdate = operation.update;
  return os::ERROR_SUCCESS;
}

os::DWORD RunInstallation(SetupRun* run) {
  os::DWORD rc = ReadSetupProperty(run->context.hModule, "PROPERTIES", &run->szProperties, 0);
  if (rc == os::ERROR_OUTOFMEMORY) return run->failure.OutOfMemory();
  if (rc != os::ERROR_SUCCESS) run->szProperties.Reset();

  // From here on the engine's own interface has the screen; later messages have no owner.
  run->progress.Close();

  rc = LoadInstallerApi(&run->engine);
  if (rc == os::ERROR_OUTOFMEMORY) return run->failure.OutOfMemory();
  if (rc != os::ERROR_SUCCESS)
    return run->failure.Error(kExitInstallFailure, IDS_FAILED_INSTMSI);
  run->engine.MsiSetInternalUI(run->dwUILevel, nullptr);
  // Beside the setup's log file, the engine keeps its own, as msiexec's /l*v would.
  const os::WCHAR* szEngineLog = EngineLogName();
  if (szEngineLog != nullptr && run->engine.MsiEnableLogW != nullptr) {
    TraceOut("[Info] MsiEnableLog returned %u\n",
             run->engine.MsiEnableLogW(
                 kEngineLogModes, szEngineLog,
                 os::INSTALLLOGATTRIBUTES_APPEND | os::INSTALLLOGATTRIBUTES_FLUSHEACHLINE));
  }

  EngineAnswer answer = run->fPatch ? ApplyPatch(run) : InstallProduct(run);
  if (answer.asked && !run->fPatch) AddUrlSource(run, answer.result);
  // The restart the engine upgrade asked for, once the package has had its turn.
  if (answer.asked && run->fRestartRequired) OfferRestart(run->context, run->fWin9X);
  return answer.result;
}

os::DWORD QueryPackageProperty(const InstallerApi* engine, const char* szDatabase,
                               const char* szQuery, char* szValue) {
  // Declared in the order they are opened, so that they close record, view, database.
  EngineHandle hDatabase(engine->MsiCloseHandle), hView(engine->MsiCloseHandle),
      hRecord(engine->MsiCloseHandle);
  os::UINT rc = engine->MsiOpenDatabaseA(szDatabase, os::MSIDBOPEN_READONLY, hDatabase.Out());
  if (rc == 0) rc = engine->MsiDatabaseOpenViewA(hDatabase.get(), szQuery, hView.Out());
  if (rc == 0) rc = engine->MsiViewExecute(hView.get(), 0);
  if (rc == 0) rc = engine->MsiViewFetch(hView.get(), hRecord.Out());
  if (rc == 0) {
    os::DWORD cch = kCchPropertyValue;
    rc = engine->MsiRecordGetStringA(hRecord.get(), 1, szValue, &cch);
  }
  return rc;
}
