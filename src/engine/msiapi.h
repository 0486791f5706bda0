// The Windows Installer engine (msi.dll), loaded at run time with its eleven entry points.
#pragma once

#include "platform/engine.h"
#include "platform/owners.h"

// The engine's eleven entry points.
struct InstallerEntryPoints {
  os::PFN_MsiSetInternalUI MsiSetInternalUI;
  os::PFN_MsiInstallProductA MsiInstallProductA;
  os::PFN_MsiApplyPatchA MsiApplyPatchA;
  os::PFN_MsiReinstallProductA MsiReinstallProductA;
  os::PFN_MsiQueryProductStateA MsiQueryProductStateA;
  os::PFN_MsiOpenDatabaseA MsiOpenDatabaseA;
  os::PFN_MsiDatabaseOpenViewA MsiDatabaseOpenViewA;
  os::PFN_MsiViewExecute MsiViewExecute;
  os::PFN_MsiViewFetch MsiViewFetch;
  os::PFN_MsiRecordGetStringA MsiRecordGetStringA;
  os::PFN_MsiCloseHandle MsiCloseHandle;
};

// The entry points and the library they live in, which goes with its holder.
struct InstallerApi : InstallerEntryPoints, NonCopyable {
  InstallerApi()
      : InstallerEntryPoints(), MsiEnableLogW(nullptr), MsiSourceListAddSourceExA(nullptr) {}
  // Not among the eleven: an engine without them installs all the same, without its own log,
  // respectively without the download's URL among the product's sources.
  os::PFN_MsiEnableLogW MsiEnableLogW;
  os::PFN_MsiSourceListAddSourceExA MsiSourceListAddSourceExA;
  Library hModule;
};

// 0 when the engine library and all eleven entry points were found; ERROR_INSTALL_FAILURE when
// the engine is not usable, ERROR_OUTOFMEMORY when memory ran out. On failure nothing is left
// loaded and *api is empty.
[[nodiscard]]
os::DWORD LoadInstallerApi(InstallerApi* api);
