#include "engine/msiapi.h"

#include <string.h>

#include "common/syslib.h"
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
  os::HKEY key = nullptr;
  if (os::RegOpenKeyExA(os::HKEY_LOCAL_MACHINE, kInstallerKey, 0, os::KEY_READ, &key) != 0) {
    *module = LoadSystemLibrary("msi.dll");
    return os::ERROR_SUCCESS;
  }

  char szValue[os::MAX_PATH];
  char* value = szValue;
  os::DWORD cb = sizeof(szValue);
  os::DWORD type = 0;
  os::LONG rc = os::RegQueryValueExA(key, "InstallerLocation", nullptr, &type,
                                     reinterpret_cast<os::BYTE*>(value), &cb);
  if (rc == static_cast<os::LONG>(os::ERROR_MORE_DATA)) {
    value = static_cast<char*>(os::Alloc(cb));
    if (value == nullptr) {
      os::RegCloseKey(key);
      return os::ERROR_OUTOFMEMORY;
    }
    rc = os::RegQueryValueExA(key, "InstallerLocation", nullptr, &type,
                              reinterpret_cast<os::BYTE*>(value), &cb);
  }
  os::RegCloseKey(key);

  os::DWORD result = os::ERROR_SUCCESS;
  bool fFromLocation = false;
  if (rc == 0 && type == os::REG_SZ && cb > 0) {
    // The text ends at its first NUL, and never past the bytes the registry returned.
    size_t cch = strnlen(value, cb);
    const char kName[] = "\\msi.dll";
    size_t cbPath = cch + sizeof(kName);
    char* path = static_cast<char*>(os::Alloc(cbPath));
    if (path == nullptr) {
      result = os::ERROR_OUTOFMEMORY;
    } else {
      memcpy(path, value, cch);
      path[cch] = '\0';
      // Only an absolute folder is taken as it stands; a relative one would be searched for
      // beside the executable.
      if (IsAbsolutePath(path)) {
        fFromLocation = true;
        StrAppendBounded(path, cbPath, kName);
        *module = os::LoadLibraryA(path);
      }
      os::Free(path);
    }
  }
  if (value != szValue) os::Free(value);
  if (result == os::ERROR_SUCCESS && !fFromLocation) *module = LoadSystemLibrary("msi.dll");
  return result;
}

template <typename T>
bool Resolve(os::HMODULE module, const char* name, T* entry) {
  *entry = reinterpret_cast<T>(os::GetProcAddress(module, name));
  return *entry != nullptr;
}

}  // namespace

os::DWORD LoadInstallerApi(InstallerApi* api) {
  memset(api, 0, sizeof(*api));
  os::HMODULE module = nullptr;
  if (LoadEngineLibrary(&module) != os::ERROR_SUCCESS) return os::ERROR_OUTOFMEMORY;
  if (module == nullptr) return os::ERROR_INSTALL_FAILURE;
  InstallerApi loaded;
  loaded.hModule = module;
  // Every entry point is resolved, so that a missing one never leaves a half-filled record.
  bool ok = Resolve(module, "MsiSetInternalUI", &loaded.MsiSetInternalUI);
  ok &= Resolve(module, "MsiInstallProductA", &loaded.MsiInstallProductA);
  ok &= Resolve(module, "MsiApplyPatchA", &loaded.MsiApplyPatchA);
  ok &= Resolve(module, "MsiReinstallProductA", &loaded.MsiReinstallProductA);
  ok &= Resolve(module, "MsiQueryProductStateA", &loaded.MsiQueryProductStateA);
  ok &= Resolve(module, "MsiOpenDatabaseA", &loaded.MsiOpenDatabaseA);
  ok &= Resolve(module, "MsiDatabaseOpenViewA", &loaded.MsiDatabaseOpenViewA);
  ok &= Resolve(module, "MsiViewExecute", &loaded.MsiViewExecute);
  ok &= Resolve(module, "MsiViewFetch", &loaded.MsiViewFetch);
  ok &= Resolve(module, "MsiRecordGetStringA", &loaded.MsiRecordGetStringA);
  ok &= Resolve(module, "MsiCloseHandle", &loaded.MsiCloseHandle);
  if (!ok) {
    os::FreeLibrary(module);
    return os::ERROR_INSTALL_FAILURE;
  }
  *api = loaded;
  return os::ERROR_SUCCESS;
}

void FreeInstallerApi(InstallerApi* api) {
  if (api->hModule != nullptr) os::FreeLibrary(api->hModule);
  memset(api, 0, sizeof(*api));
}
