#include "config/extract.h"

#include <stdlib.h>
#include <string.h>

#include "common/owners.h"
#include "common/syslib.h"
#include "common/text.h"
#include "config/messages.h"
#include "config/trace.h"
#include "res/ids.h"

namespace {
FolderPathProvider g_provider;
bool g_fProviderCreated = false;
}  // namespace

void ReleaseFolderPathProvider() {
  if (!g_fProviderCreated) return;
  if (g_provider.hLibrary != nullptr) os::FreeLibrary(g_provider.hLibrary);
  g_provider = FolderPathProvider();
  g_fProviderCreated = false;
}

FolderPathProvider* GetFolderPathProvider() {
  if (!g_fProviderCreated) {
    static bool fReleaseRegistered = false;
    g_fProviderCreated = true;
    g_provider = FolderPathProvider();
    g_provider.hLibrary = LoadSystemLibrary("SHFolder.dll");
    if (g_provider.hLibrary != nullptr) {
      g_provider.pfnGetFolderPathA = reinterpret_cast<os::PFN_SHGetFolderPathA>(
          os::GetProcAddress(g_provider.hLibrary, "SHGetFolderPathA"));
      g_provider.pfnGetFolderPathW = os::GetProcAddress(g_provider.hLibrary, "SHGetFolderPathW");
    }
    if (!fReleaseRegistered) {
      fReleaseRegistered = true;
      atexit(ReleaseFolderPathProvider);
    }
  }
  return &g_provider;
}

os::DWORD WriteResourceToFile(os::HMODULE module, const char* type, const char* name,
                              const char* path) {
  os::HRSRC res = os::FindResourceA(module, name, type);
  os::HGLOBAL data = res != nullptr ? os::LoadResource(module, res) : nullptr;
  if (data == nullptr) {
    TraceOut("[Resource] szName = %s NOT FOUND\n", name);
    return os::ERROR_RESOURCE_NAME_NOT_FOUND;
  }
  const void* bytes = os::LockResource(data);
  if (bytes == nullptr) return os::ERROR_LOCK_FAILED;
  // A size the system cannot tell is data that cannot be obtained, not an empty package to
  // write and report as extracted.
  os::SetLastError(os::ERROR_SUCCESS);
  os::DWORD cbResource = os::SizeofResource(module, res);
  if (cbResource == 0 && os::GetLastError() != os::ERROR_SUCCESS) return os::ERROR_LOCK_FAILED;
  KernelHandle file(os::CreateFileForWriteA(path));
  if (!file.IsOpen()) return os::ERROR_CANNOT_MAKE;
  // One write straight from the mapped resource.
  os::DWORD cbWritten = 0;
  bool fWritten = os::WriteFile(file.get(), bytes, cbResource, &cbWritten, nullptr) &&
                  cbWritten == cbResource;
  file.Reset();
  // A short write (a full disk) would leave a package the engine cannot open.
  if (!fWritten) return os::ERROR_CANNOT_MAKE;
  TraceOut("[Resource] szName = %s\n", name);
  return os::ERROR_SUCCESS;
}

const char* PackageFileName(const char* packageName) {
  // Windows reads both slashes as separators. One forward pass by characters: a trail byte of
  // a double-byte character is never taken for one, and a long name costs linear time.
  const char* pName = packageName;
  for (const char* p = packageName; *p != '\0'; p = os::CharNextA(p))
    if (*p == '\\' || *p == '/') pName = p + 1;
  return pName;
}

namespace {

// A reserved device name, alone or with an extension ("NUL", "con.msi", "COM1.txt").
bool IsDeviceName(const char* name) {
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  size_t cchBase = 0;
  while (name[cchBase] != '\0' && name[cchBase] != '.') ++cchBase;
  char szBase[8];
  if (cchBase >= sizeof(szBase)) return false;
  for (size_t i = 0; i < cchBase; ++i) {
    char c = name[i];
    szBase[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  szBase[cchBase] = '\0';
  for (const char* device : kDevices)
    if (strcmp(szBase, device) == 0) return true;
  return cchBase == 4 && (strncmp(szBase, "COM", 3) == 0 || strncmp(szBase, "LPT", 3) == 0) &&
         szBase[3] >= '1' && szBase[3] <= '9';
}

}  // namespace

bool IsPlainFileName(const char* name) {
  if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
  // A colon makes a drive-relative name or a stream.
  for (const char* p = name; *p != '\0'; p = os::CharNextA(p))
    if (*p == ':') return false;
  return !IsDeviceName(name);
}

bool ExtractEmbeddedPackage(os::HMODULE module, os::HWND owner, const char* caption,
                            const char* packageName, char** pathSlot, os::DWORD* result) {
  char szFolder[os::MAX_PATH] = "";
  os::HRESULT hr = os::E_FAIL;
  FolderPathProvider* provider = GetFolderPathProvider();
  if (provider->pfnGetFolderPathA != nullptr)
    hr = provider->pfnGetFolderPathA(owner, os::CSIDL_COMMON_APPDATA | os::CSIDL_FLAG_CREATE,
                                     nullptr, 0, szFolder);
  if (hr != os::S_OK) {
    *result = static_cast<os::DWORD>(hr);
    ShowErrorWithInsert(module, owner, caption, IDS_EXTRACT_FAILED, "");
    return false;
  }
  szFolder[sizeof(szFolder) - 1] = '\0';

  // Appends are bounded by the buffer: a path that does not fit is cut and used as cut.
  if (*LastCharA(szFolder) != '\\') StrAppendBounded(szFolder, sizeof(szFolder), "\\");
  StrAppendBounded(szFolder, sizeof(szFolder), "Corvane\\");
  os::CreateDirectoryA(szFolder, nullptr);

  const char* pName = PackageFileName(packageName);
  StrAppendBounded(szFolder, sizeof(szFolder), pName);
  // Only a plain name stays inside the folder: nothing is written for any other.
  if (!IsPlainFileName(pName)) {
    TraceOut("[Error] The package name '%s' names no file inside the extraction folder\n",
             packageName);
    *result = os::ERROR_CANNOT_MAKE;
    ShowErrorWithInsert(module, owner, caption, IDS_EXTRACT_FAILED, szFolder);
    return false;
  }

  FreeSlot(pathSlot);
  *pathSlot = static_cast<char*>(os::Alloc(os::MAX_PATH));
  if (*pathSlot == nullptr) {
    ShowOutOfMemory(module, owner, caption);
    *result = os::ERROR_OUTOFMEMORY;
    return false;
  }
  StrCopyBounded(*pathSlot, os::MAX_PATH, szFolder);

  *result = WriteResourceToFile(module, os::MAKEINTRESOURCEA(os::RT_RCDATA), "MSI_RESOURCE",
                                *pathSlot);
  if (*result == os::ERROR_SUCCESS) return true;
  ShowErrorWithInsert(module, owner, caption, IDS_EXTRACT_FAILED, *pathSlot);
  return false;
}
