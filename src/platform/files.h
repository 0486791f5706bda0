// The seam's files area: paths, folders, writing a file, and the shell folder service.
#pragma once

#include "platform/os.h"

namespace os {

// ---- Files --------------------------------------------------------------------------------
const DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
const DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
DWORD GetFullPathNameA(const char* path, DWORD cb, char* buf, char** filePart);
DWORD GetFileAttributesA(const char* path);
BOOL CreateDirectoryA(const char* path, void* securityAttributes);
// Opens `path` for writing in binary mode: creates it, or cuts an existing file to length 0.
HANDLE CreateFileForWriteA(const char* path);
BOOL WriteFile(HANDLE file, const void* data, DWORD cb, DWORD* written, void* overlapped);

// ---- Shell folder service (SHFolder.dll) --------------------------------------------------
typedef HRESULT(OS_STDCALL* PFN_SHGetFolderPathA)(HWND, int, HANDLE, DWORD, char*);
const int CSIDL_COMMON_APPDATA = 0x23, CSIDL_FLAG_CREATE = 0x8000;

}  // namespace os
