// The run state: lives in the entry point for the whole run. Everything in it has an owner,
// so that the run's end releases it all: strings, the downloaded file and its folder, the
// engine, the progress window.
#pragma once

#include "common/failure.h"
#include "driver/cmdline.h"
#include "engine/msiapi.h"
#include "platform/os.h"
#include "platform/owners.h"
#include "source/source.h"
#include "ui/progress.h"
#include "ui/run_context.h"

// Not copyable: its strings are owned, and the progress dialog keeps its own address in the
// window.
struct SetupRun : NonCopyable {
  char szCaption[256] = {};
  char szSetupExe[os::MAX_PATH] = {};
  SetupMode eSetupMode = SetupMode::Normal;
  os::DWORD dwUILevel = os::INSTALLUILEVEL_FULL;
  CProgressDialog progress;
  bool fWin9X = false;
  os::DWORD dwMajorVersion = 0;
  bool fAdmin = false;
  HeapString szOperation;
  HeapString szProductName;
  HeapString szPackageName;
  bool fPatch = false;
  os::DWORD dwMinimumMsi = 0;
  bool fRestartRequired = false;
  bool fUpdate = false;
  HeapString szProperties;
  InstallerApi engine;
  Library engineChecked;  // the engine library the version gate loaded, held for the engine
  os::DWORD result = os::ERROR_SUCCESS;
  Failure failure;  // what ends the run, shown once at its exit point
  PackageSource source;  // where the package was found, and the download the run holds
  // What the steps are handed: the setup's module, and its path, caption, window and failure
  // above.
  RunContext context = {nullptr, szSetupExe, szCaption, &progress, &failure};

  // The Silent and Basic levels, derived from the one level the run keeps.
  bool IsSilent() const { return dwUILevel == os::INSTALLUILEVEL_NONE; }
  bool IsPassive() const { return dwUILevel == os::INSTALLUILEVEL_BASIC; }
};

// The whole run, from the command line to the exit code. `cmdLine` is the command line
// without the program name; the verification mode changes it in place.
[[nodiscard]]
os::DWORD RunSetup(os::HMODULE hModule, char* cmdLine);
