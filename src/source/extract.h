// Extraction of the package embedded as the RT_RCDATA resource MSI_RESOURCE into the Corvane
// folder under the common application data folder.
#pragma once

#include "common/failure.h"
#include "platform/files.h"
#include "platform/owners.h"
#include "ui/run_context.h"

// SHFolder.dll, loaded from the system directory, and its two entry points; the library goes
// with the provider.
struct FolderPathProvider : NonCopyable {
  Library hLibrary;
  os::PFN_SHGetFolderPathA pfnGetFolderPathA = nullptr;
  os::FARPROC pfnGetFolderPathW = nullptr;
};

// The process's provider, created (SHFolder.dll loaded) on the first call; it lives until the
// process ends.
FolderPathProvider* GetFolderPathProvider();
// Forgets the provider, freeing its library, so that the next call makes it anew: a test's
// fresh machine.
void ReleaseFolderPathProvider();

// Copies one resource of the module into a file: 0, kExitResourceMissing,
// kExitEmbeddedUnreadable or kExitCannotWritePackage.
[[nodiscard]]
os::DWORD WriteResourceToFile(os::HMODULE module, const char* type, const char* name,
                              const char* path);

// The file-name part of a package name: the text after its last backslash or forward slash.
const char* PackageFileName(const char* packageName);
// Whether a file-name part names a file inside the folder it is appended to: not empty, "."
// or "..", no colon (a drive-relative name or a stream), no reserved device name.
bool IsPlainFileName(const char* name);

// Finds the Corvane folder under the common application data folder, makes it when missing
// (SYSTEM, Administrators and the user in full control, other users reading) and checks that
// it can be trusted with a package; why not is traced. `szFolder` (MAX_PATH bytes) gets its
// path with a trailing backslash, as far as it fits. 0 when it can be trusted;
// ERROR_OUTOFMEMORY; kExitCannotWritePackage; or, with *pfServiceFailed set, the folder service's
// failure (its HRESULT as the code).
[[nodiscard]]
os::DWORD PrepareCorvaneFolder(os::HWND owner, char* szFolder, bool* pfServiceFailed);

// Makes the folder `path` for this run alone: SYSTEM, Administrators and the user running the
// setup in full control, nobody else let in. Fails (ERROR_ALREADY_EXISTS) when anything is
// there already, so that the run never uses a folder someone else made. 0 or the error.
[[nodiscard]]
os::DWORD CreateRunFolder(const char* path);

// 0 when the package of the run's module has been written; *path then holds its full path (a
// 260-byte buffer). Otherwise the failure's code, with its message in the run's failure.
// `owner` is the window the folder query may show its own dialogs over.
[[nodiscard]] os::DWORD ExtractEmbeddedPackage(const RunContext& run, os::HWND owner,
                                               const char* packageName, HeapString* path);
