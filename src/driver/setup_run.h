// The run state: lives in the entry point for the whole run; every string in it is a heap
// string owned by the run and released at the single exit point.
#pragma once

#include "driver/cmdline.h"
#include "engine/msiapi.h"
#include "platform/os.h"
#include "ui/progress.h"

struct SetupRun {
  os::HMODULE hModule = nullptr;
  char szCaption[256] = {};
  char szSetupExe[os::MAX_PATH] = {};
  SetupMode eSetupMode = Normal;
  os::DWORD dwUILevel = INSTALLUILEVEL_FULL;
  bool fSilent = false;
  bool fPassive = false;
  CProgressDialog progress;
  bool fWin9X = false;
  os::DWORD dwMajorVersion = 0;
  bool fAdmin = false;
  char* szOperation = nullptr;
  char* szProductName = nullptr;
  char* szPackageName = nullptr;
  bool fPatch = false;
  bool fRestartRequired = false;
  bool fUpdate = false;
  char* szBaseUrl = nullptr;
  char* szInstallPath = nullptr;
  char* szProperties = nullptr;
  InstallerApi engine = {};
  os::DWORD result = os::ERROR_SUCCESS;
};

// Shows "Out of Memory", owned by the progress window while it exists, and yields 14.
os::DWORD ShowRunOutOfMemory(SetupRun* run);

// The whole run, from the command line to the exit code. `cmdLine` is the command line
// without the program name; the verification mode changes it in place.
os::DWORD RunSetup(os::HMODULE hModule, char* cmdLine);
