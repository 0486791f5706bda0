// The seam's engine area has no calls of its own: the engine is loaded at run time and called
// through the entry points it exports. This file checks those entry points, types and values
// against the platform's declarations.
#include "platform/engine.h"

#include "platform/win32/backend.h"

#define ENGINE_CONSTANTS(X)                                                               \
  X(INSTALLUILEVEL_NONE) X(INSTALLUILEVEL_BASIC) X(INSTALLUILEVEL_FULL)                 \
  X(INSTALLSTATE_UNKNOWN) X(INSTALLSTATE_ADVERTISED) X(INSTALLSTATE_ABSENT)             \
  X(INSTALLSTATE_DEFAULT) X(INSTALLTYPE_DEFAULT) X(INSTALLTYPE_NETWORK_IMAGE)           \
  X(MSIDBOPEN_READONLY) X(INSTALLLOGMODE_FATALEXIT) X(INSTALLLOGMODE_ERROR)               \
  X(INSTALLLOGMODE_WARNING) X(INSTALLLOGMODE_USER) X(INSTALLLOGMODE_INFO)                 \
  X(INSTALLLOGMODE_RESOLVESOURCE) X(INSTALLLOGMODE_OUTOFDISKSPACE)                        \
  X(INSTALLLOGMODE_ACTIONSTART) X(INSTALLLOGMODE_ACTIONDATA) X(INSTALLLOGMODE_PROPERTYDUMP) \
  X(INSTALLLOGMODE_COMMONDATA) X(INSTALLLOGMODE_VERBOSE) X(INSTALLLOGATTRIBUTES_APPEND)    \
  X(INSTALLLOGATTRIBUTES_FLUSHEACHLINE) X(MSIINSTALLCONTEXT_USERMANAGED)                \
  X(MSIINSTALLCONTEXT_USERUNMANAGED) X(MSIINSTALLCONTEXT_MACHINE) X(MSICODE_PRODUCT)      \
  X(MSISOURCETYPE_URL) X(ERROR_UNKNOWN_PRODUCT)
ENGINE_CONSTANTS(SEAM_CAPTURE)

// The source-list calls come with engine 3.0; the build's Windows XP baseline would hide them.
#define _WIN32_MSI 300
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

ENGINE_CONSTANTS(SEAM_CHECK_CONSTANT)
static_assert(sizeof(os::MSIHANDLE) == sizeof(MSIHANDLE), "MSIHANDLE");
SEAM_CHECK_FUNCTION(os::PFN_MsiSetInternalUI, decltype(&::MsiSetInternalUI))
SEAM_CHECK_FUNCTION(os::PFN_MsiInstallProductA, decltype(&::MsiInstallProductA))
SEAM_CHECK_FUNCTION(os::PFN_MsiApplyPatchA, decltype(&::MsiApplyPatchA))
SEAM_CHECK_FUNCTION(os::PFN_MsiReinstallProductA, decltype(&::MsiReinstallProductA))
SEAM_CHECK_FUNCTION(os::PFN_MsiQueryProductStateA, decltype(&::MsiQueryProductStateA))
SEAM_CHECK_FUNCTION(os::PFN_MsiOpenDatabaseA, decltype(&::MsiOpenDatabaseA))
SEAM_CHECK_FUNCTION(os::PFN_MsiDatabaseOpenViewA, decltype(&::MsiDatabaseOpenViewA))
SEAM_CHECK_FUNCTION(os::PFN_MsiViewExecute, decltype(&::MsiViewExecute))
SEAM_CHECK_FUNCTION(os::PFN_MsiViewFetch, decltype(&::MsiViewFetch))
SEAM_CHECK_FUNCTION(os::PFN_MsiRecordGetStringA, decltype(&::MsiRecordGetStringA))
SEAM_CHECK_FUNCTION(os::PFN_MsiCloseHandle, decltype(&::MsiCloseHandle))
SEAM_CHECK_FUNCTION(os::PFN_MsiEnableLogW, decltype(&::MsiEnableLogW))
SEAM_CHECK_FUNCTION(os::PFN_MsiVerifyPackageA, decltype(&::MsiVerifyPackageA))
SEAM_CHECK_FUNCTION(os::PFN_MsiSourceListAddSourceExA, decltype(&::MsiSourceListAddSourceExA))
