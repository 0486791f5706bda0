// The run state: lives in the entry point for the whole run; every string in it is a heap
// string owned by the run and released at the single exit point.
#pragma once

#include "common/owners.h"
#include "driver/cmdline.h"
#include "engine/msiapi.h"
#include "platform/os.h"
#include "ui/download.h"
#include "ui/progress.h"

// Not copyable: its strings are owned, and the progress dialog keeps its own address in the
// window.
struct SetupRun : NonCopyable {
  os::HMODULE hModule = nullptr;
  char szCaption[256] = {};
  char szSetupExe[os::MAX_PATH] = {};
  SetupMode eSetupMode = Normal;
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
  HeapString szBaseUrl;
  HeapString szInstallPath;
  CachedDownload packageDownload;
  HeapString szProperties;
  InstallerApi engine = {};
  Library engineChecked;  // the engine library the version gate loaded, held for the engine
  os::DWORD result = os::ERROR_SUCCESS;

  // The Silent and Basic levels, derived from the one level the run keeps.
  bool IsSilent() const { return dwUILevel == os::INSTALLUILEVEL_NONE; }
  bool IsPassive() const { return dwUILevel == os::INSTALLUILEVEL_BASIC; }
  // The package as a local file, for reading its properties: a download's cache file, else
  // the path the engine is given.
  const char* LocalPackagePath() const {
    return packageDownload.szCacheFile != nullptr ? packageDownload.szCacheFile.get()
                                                  : szInstallPath.get();
  }

  // The exit point's release: every string, the download's cache entry, then the engine. Runs on every way out.
  void Release();
  ~SetupRun() { Release(); }
};

// Shows "Out of Memory", owned by the progress window while it exists, and yields 14.
os::DWORD ShowRunOutOfMemory(SetupRun* run);

// Shows string `id` formatted with `szInsert` (at most 1023 characters) in the upper status
// line, or the lower one with fDetail. 0, or 1602 after "Setup was cancelled" when the user
// has pressed Cancel.
os::DWORD ShowRunStatus(SetupRun* run, os::UINT id, const char* szInsert, bool fDetail);

// The whole run, from the command line to the exit code. `cmdLine` is the command line
// without the program name; the verification mode changes it in place.
os::DWORD RunSetup(os::HMODULE hModule, char* cmdLine);
