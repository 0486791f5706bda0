// Extraction of the package embedded as the RT_RCDATA resource MSI_RESOURCE into the Corvane
// folder under the common application data folder.
#pragma once

#include "common/failure.h"
#include "platform/files.h"

struct FolderPathProvider {
  os::HMODULE hLibrary;
  os::PFN_SHGetFolderPathA pfnGetFolderPathA;
  os::FARPROC pfnGetFolderPathW;
};

// The process's provider, created (SHFolder.dll loaded) on the first call.
FolderPathProvider* GetFolderPathProvider();
// Frees the library and forgets the provider; runs at process exit, and lets tests start over.
void ReleaseFolderPathProvider();

// Copies one resource of the module into a file: 0, ERROR_RESOURCE_NAME_NOT_FOUND,
// ERROR_LOCK_FAILED or ERROR_CANNOT_MAKE.
os::DWORD WriteResourceToFile(os::HMODULE module, const char* type, const char* name,
                              const char* path);

// The file-name part of a package name: the text after its last backslash or forward slash.
const char* PackageFileName(const char* packageName);
// Whether a file-name part names a file inside the folder it is appended to: not empty, "."
// or "..", no colon (a drive-relative name or a stream), no reserved device name.
bool IsPlainFileName(const char* name);

// True when the package file has been written; *pathSlot then holds its full path (a 260-byte
// buffer owned by the caller). On failure `failure` holds the message and *result says why.
// `owner` is the window the folder query may show its own dialogs over.
bool ExtractEmbeddedPackage(os::HMODULE module, os::HWND owner, const char* packageName,
                            char** pathSlot, os::DWORD* result, Failure* failure);
