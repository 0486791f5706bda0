#include "engine/msiapi.h"

#include <string.h>

#include "platform/owners.h"
#include "common/text.h"

namespace {

const char kInstallerKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Installer";

// A drive-letter path ("C:\...") or a UNC path ("\\server\..."); anything else would be
// searched for relative to the executable's folder or the current directory.
bool IsAbsolutePath(const char* path) {
  if (path[0] == '\\' && path[1] == '\\') return true;
  char c = path[0];
  return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && path[1] == ':' &&
         path[2] == '\\';
}

// Loads msi.dll from the folder named by InstallerLocation, else from the system directory.
// ERROR_OUTOFMEMORY when a long value cannot be read for want of memory.
os::DWORD LoadEngineLibrary(os::HMODULE* module) {
  *module = nullptr;
  RegKey key;
  if (os::RegOpenKeyExA(os::HKEY_LOCAL_MACHINE, kInstallerKey, 0, os::KEY_READ, key.Out()) != 0) {
    *module = os::LoadSystemLibrary("msi.dll");
    return os::ERROR_SUCCESS;
  }

  char szValue[os::MAX_PATH];
  HeapString longValue;
  char* value = szValue;
  os::DWORD cb = sizeof(szValue);
  os::DWORD type = 0;
  os::LONG rc = os::RegQueryValueExA(key.get(), "InstallerLocation", nullptr, &type,
                                     reinterpret_cast<os::BYTE*>(value), &cb);
  if (rc == static_cast<os::LONG>(os::ERROR_MORE_DATA)) {
    longValue.Reset(static_cast<char*>(os::Alloc(cb)));
    if (longValue == nullptr) return os::ERROR_OUTOFMEMORY;
    value = longValue.get();
    rc = os::RegQueryValueExA(key.get(), "InstallerLocation", nullptr, &type,
                              reinterpret_cast<os::BYTE*>(value), &cb);
  }
  key.Reset();

  if (rc == 0 && type == os::REG_SZ && cb > 0) {
    // The text ends at its first NUL, and never past the bytes the registry returned.
    size_t cch = BoundedLength(value, cb);
    const char kName[] = "\\msi.dll";
    size_t cbPath = cch + sizeof(kName);
    HeapString path(static_cast<char*>(os::Alloc(cbPath)));
    if (path == nullptr) return os::ERROR_OUTOFMEMORY;
    memcpy(path.get(), value, cch);
    path.get()[cch] = '\0';
    // Only an absolute folder is taken as it stands; a relative one would be searched for
    // beside the executable.
    if (IsAbsolutePath(path.get())) {
      StrAppendBounded(path.get(), cbPath, kName);
      *module = os::LoadLibraryA(path.get());
      return os::ERROR_SUCCESS;
    }
  }
  *module = os::LoadSystemLibrary("msi.dll");
  return os::ERROR_SUCCESS;
}

// The entry points' names, in the record's order, one after another.
const char kEntryNames[] =
    "MsiSetInternalUI\0MsiInstallProductA\0MsiApplyPatchA\0MsiReinstallProductA\0"
    "MsiQueryProductStateA\0MsiOpenDatabaseA\0MsiDatabaseOpenViewA\0MsiViewExecute\0"
    "MsiViewFetch\0MsiRecordGetStringA\0MsiCloseHandle\0";
static_assert(sizeof(InstallerEntryPoints) == 11 * sizeof(os::FARPROC),
              "the record is the eleven entry points and nothing else");

}  // namespace

os::DWORD LoadInstallerApi(InstallerApi* api) {
  InstallerEntryPoints& entries = *api;
  entries = InstallerEntryPoints();
  api->MsiEnableLogW = nullptr;
  api->MsiSourceListAddSourceExA = nullptr;
  api->hModule.Reset();
  os::HMODULE hLoaded = nullptr;
  if (LoadEngineLibrary(&hLoaded) != os::ERROR_SUCCESS) return os::ERROR_OUTOFMEMORY;
  Library module(hLoaded);
  if (module.get() == nullptr) return os::ERROR_INSTALL_FAILURE;
  InstallerEntryPoints loaded;
  // Every entry point is resolved, so that a missing one never leaves a half-filled record.
  if (!LookupProcs(hLoaded, kEntryNames, &loaded)) return os::ERROR_INSTALL_FAILURE;
  entries = loaded;
  api->MsiEnableLogW = os::LookupProc<os::PFN_MsiEnableLogW>(hLoaded, "MsiEnableLogW");
  api->MsiSourceListAddSourceExA = os::LookupProc<os::PFN_MsiSourceListAddSourceExA>(
      hLoaded, "MsiSourceListAddSourceExA");
  api->hModule.Reset(module.Detach());
  return os::ERROR_SUCCESS;
}
