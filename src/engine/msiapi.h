// The Windows Installer engine (msi.dll), loaded at run time with its eleven entry points.
#pragma once

#include "platform/os.h"

typedef os::DWORD MSIHANDLE;

const os::UINT INSTALLUILEVEL_NONE = 2, INSTALLUILEVEL_BASIC = 3, INSTALLUILEVEL_FULL = 5;
const int INSTALLSTATE_UNKNOWN = -1, INSTALLSTATE_ADVERTISED = 1, INSTALLSTATE_ABSENT = 2,
          INSTALLSTATE_DEFAULT = 5;
const int INSTALLTYPE_DEFAULT = 0, INSTALLTYPE_NETWORK_IMAGE = 1;
#define MSIDBOPEN_READONLY (reinterpret_cast<const char*>(0))

typedef os::UINT(OS_STDCALL* PFN_MsiSetInternalUI)(os::UINT level, os::HWND* window);
typedef os::UINT(OS_STDCALL* PFN_MsiInstallProductA)(const char* package, const char* cmdLine);
typedef os::UINT(OS_STDCALL* PFN_MsiApplyPatchA)(const char* patch, const char* installPackage,
                                                  int installType, const char* cmdLine);
typedef os::UINT(OS_STDCALL* PFN_MsiReinstallProductA)(const char* product, os::DWORD mode);
typedef int(OS_STDCALL* PFN_MsiQueryProductStateA)(const char* product);
typedef os::UINT(OS_STDCALL* PFN_MsiOpenDatabaseA)(const char* path, const char* persist,
                                                    MSIHANDLE* database);
typedef os::UINT(OS_STDCALL* PFN_MsiDatabaseOpenViewA)(MSIHANDLE database, const char* query,
                                                        MSIHANDLE* view);
typedef os::UINT(OS_STDCALL* PFN_MsiViewExecute)(MSIHANDLE view, MSIHANDLE record);
typedef os::UINT(OS_STDCALL* PFN_MsiViewFetch)(MSIHANDLE view, MSIHANDLE* record);
typedef os::UINT(OS_STDCALL* PFN_MsiRecordGetStringA)(MSIHANDLE record, os::UINT field,
                                                       char* buf, os::DWORD* cch);
typedef os::UINT(OS_STDCALL* PFN_MsiCloseHandle)(MSIHANDLE handle);

struct InstallerApi {
  os::HMODULE hModule;
  PFN_MsiSetInternalUI MsiSetInternalUI;
  PFN_MsiInstallProductA MsiInstallProductA;
  PFN_MsiApplyPatchA MsiApplyPatchA;
  PFN_MsiReinstallProductA MsiReinstallProductA;
  PFN_MsiQueryProductStateA MsiQueryProductStateA;
  PFN_MsiOpenDatabaseA MsiOpenDatabaseA;
  PFN_MsiDatabaseOpenViewA MsiDatabaseOpenViewA;
  PFN_MsiViewExecute MsiViewExecute;
  PFN_MsiViewFetch MsiViewFetch;
  PFN_MsiRecordGetStringA MsiRecordGetStringA;
  PFN_MsiCloseHandle MsiCloseHandle;
};

// 0 when the engine library and all eleven entry points were found; ERROR_INSTALL_FAILURE when
// the engine is not usable, ERROR_OUTOFMEMORY when memory ran out. On failure nothing is left
// loaded and *api is empty.
os::DWORD LoadInstallerApi(InstallerApi* api);
// Unloads the engine if it was loaded; *api is empty afterwards.
void FreeInstallerApi(InstallerApi* api);
