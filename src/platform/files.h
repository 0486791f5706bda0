// The seam's files area: paths, folders, writing a file, and the shell folder service.
#pragma once

#include "platform/os.h"

namespace os {

// ---- Files --------------------------------------------------------------------------------
const DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
const DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10, FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  void* lpSecurityDescriptor;
  BOOL bInheritHandle;
};
DWORD GetFullPathNameA(const char* path, DWORD cb, char* buf, char** filePart);
DWORD GetFileAttributesA(const char* path);
BOOL DeleteFileA(const char* path);
BOOL DeleteFileW(const WCHAR* path);
BOOL CreateDirectoryA(const char* path, SECURITY_ATTRIBUTES* securityAttributes);
BOOL RemoveDirectoryA(const char* path);
// Creates a new file at `path` for writing; fails (ERROR_FILE_EXISTS) when anything is there,
// so that nothing is ever written through a name, a link or a second name of another file.
HANDLE CreateNewFile(const char* path);
// Opens the file at `path` for reading and holds it: others may read it, none may write,
// rename or delete it while the handle is open, and the open fails (ERROR_SHARING_VIOLATION)
// while anyone has it open for writing. What a check read through such a hold is what a later
// reader gets.
HANDLE OpenHeld(const char* path);
// Opens `path` for appending, creating the file when it is missing: each write lands whole at
// the end of the file, after whatever another process wrote meanwhile, and nothing already in
// the file is ever overwritten or cut.
HANDLE OpenForAppend(const WCHAR* path);
BOOL WriteFile(HANDLE file, const void* data, DWORD cb, DWORD* written, void* overlapped);
// Opens the existing file at `path` for reading, shared with readers and with a rename or
// delete, as the loader shares the running executable's own file.
HANDLE OpenForRead(const char* path);
// At the end of the file ReadFile succeeds with *read 0.
BOOL ReadFile(HANDLE file, void* buffer, DWORD cb, DWORD* read, void* overlapped);
const DWORD FILE_BEGIN = 0;
const DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method);
// Puts the file `from` in the place of `to`, replacing what is there: a file, or a link or a
// second name itself, never what it leads to. Where the system cannot replace in one step
// (the 9x family), `to` is deleted first.
BOOL MoveOver(const char* from, const char* to);
// Writes the `cb` bytes at `data`, which lie in `module`'s image, to `file`: WriteFile's
// result, with the bytes written in *written. Where the module's file holds them as they are,
// they are read from it through a small buffer: touching the mapped pages for the first time
// costs more than reading the file.
BOOL WriteModuleBytes(HANDLE file, HMODULE module, const void* data, DWORD cb, DWORD* written);

// ---- File security (advapi32, looked up by name: the 9x family has none) ------------------
const int SE_FILE_OBJECT = 1;
const DWORD OWNER_SECURITY_INFORMATION = 0x1;
const DWORD SDDL_REVISION_1 = 1;
// The owner SID points into the descriptor, which the caller frees with LocalFree.
typedef DWORD(OS_STDCALL* PFN_GetNamedSecurityInfoA)(const char* name, int type, DWORD info,
                                                     PSID* owner, PSID* group, void** dacl,
                                                     void** sacl, void** descriptor);
// The descriptor is freed with LocalFree.
typedef BOOL(OS_STDCALL* PFN_ConvertStringSecurityDescriptorToSecurityDescriptorA)(
    const char* sddl, DWORD revision, void** descriptor, DWORD* cbDescriptor);

// ---- Version resources (version.dll, looked up by name) ---------------------------------
// What a block without its fixed part counts as.
const DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
struct VS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
typedef DWORD(OS_STDCALL* PFN_GetFileVersionInfoSizeA)(const char* file, DWORD* handle);
typedef BOOL(OS_STDCALL* PFN_GetFileVersionInfoA)(const char* file, DWORD handle, DWORD cb,
                                                   void* block);
// `*value` points into `block`.
typedef BOOL(OS_STDCALL* PFN_VerQueryValueA)(const void* block, const char* subBlock,
                                              void** value, UINT* cb);

// ---- Shell folder service (SHFolder.dll) --------------------------------------------------
typedef HRESULT(OS_STDCALL* PFN_SHGetFolderPathA)(HWND, int, HANDLE, DWORD, char*);
const int CSIDL_COMMON_APPDATA = 0x23, CSIDL_FLAG_CREATE = 0x8000;

}  // namespace os
