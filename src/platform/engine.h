// The seam's engine area: the types, values and entry points of the Windows Installer engine
// (msi.dll), which the setup loads at run time and calls through these pointers.
#pragma once

#include "platform/os.h"

namespace os {

typedef DWORD MSIHANDLE;

const UINT INSTALLUILEVEL_NONE = 2, INSTALLUILEVEL_BASIC = 3, INSTALLUILEVEL_FULL = 5;
const int INSTALLSTATE_UNKNOWN = -1, INSTALLSTATE_ADVERTISED = 1, INSTALLSTATE_ABSENT = 2,
          INSTALLSTATE_DEFAULT = 5;
const int INSTALLTYPE_DEFAULT = 0, INSTALLTYPE_NETWORK_IMAGE = 1;
constexpr const char* MSIDBOPEN_READONLY = nullptr;

typedef UINT(OS_STDCALL* PFN_MsiSetInternalUI)(UINT level, HWND* window);
typedef UINT(OS_STDCALL* PFN_MsiInstallProductA)(const char* package, const char* cmdLine);
typedef UINT(OS_STDCALL* PFN_MsiApplyPatchA)(const char* patch, const char* installPackage,
                                                  int installType, const char* cmdLine);
typedef UINT(OS_STDCALL* PFN_MsiReinstallProductA)(const char* product, DWORD mode);
typedef int(OS_STDCALL* PFN_MsiQueryProductStateA)(const char* product);
typedef UINT(OS_STDCALL* PFN_MsiOpenDatabaseA)(const char* path, const char* persist,
                                                    MSIHANDLE* database);
typedef UINT(OS_STDCALL* PFN_MsiDatabaseOpenViewA)(MSIHANDLE database, const char* query,
                                                        MSIHANDLE* view);
typedef UINT(OS_STDCALL* PFN_MsiViewExecute)(MSIHANDLE view, MSIHANDLE record);
typedef UINT(OS_STDCALL* PFN_MsiViewFetch)(MSIHANDLE view, MSIHANDLE* record);
typedef UINT(OS_STDCALL* PFN_MsiRecordGetStringA)(MSIHANDLE record, UINT field,
                                                       char* buf, DWORD* cch);
typedef UINT(OS_STDCALL* PFN_MsiCloseHandle)(MSIHANDLE handle);

// The engine's own log, as msiexec's /l*v keeps it: every kind of entry, verbose, appended and
// written through line by line.
const DWORD INSTALLLOGMODE_FATALEXIT = 0x1, INSTALLLOGMODE_ERROR = 0x2,
            INSTALLLOGMODE_WARNING = 0x4, INSTALLLOGMODE_USER = 0x8, INSTALLLOGMODE_INFO = 0x10,
            INSTALLLOGMODE_RESOLVESOURCE = 0x40, INSTALLLOGMODE_OUTOFDISKSPACE = 0x80,
            INSTALLLOGMODE_ACTIONSTART = 0x100, INSTALLLOGMODE_ACTIONDATA = 0x200,
            INSTALLLOGMODE_PROPERTYDUMP = 0x400, INSTALLLOGMODE_COMMONDATA = 0x800,
            INSTALLLOGMODE_VERBOSE = 0x1000;
const DWORD INSTALLLOGATTRIBUTES_APPEND = 0x1, INSTALLLOGATTRIBUTES_FLUSHEACHLINE = 0x2;
typedef UINT(OS_STDCALL* PFN_MsiEnableLogW)(DWORD mode, const WCHAR* file, DWORD attributes);

// Whether a file is a package the engine can open: ERROR_SUCCESS, or why not.
typedef UINT(OS_STDCALL* PFN_MsiVerifyPackageA)(const char* package);

// A source the engine may fetch the product from again (a repair that needs its files): the
// installed product's source list gains `source`, a folder of the URL kind.
const DWORD MSIINSTALLCONTEXT_USERMANAGED = 1, MSIINSTALLCONTEXT_USERUNMANAGED = 2,
            MSIINSTALLCONTEXT_MACHINE = 4;
const DWORD MSICODE_PRODUCT = 0, MSISOURCETYPE_URL = 2;
const UINT ERROR_UNKNOWN_PRODUCT = 1605;
typedef UINT(OS_STDCALL* PFN_MsiSourceListAddSourceExA)(const char* product, const char* userSid,
                                                         DWORD context, DWORD options,
                                                         const char* source, DWORD index);

}  // namespace os
