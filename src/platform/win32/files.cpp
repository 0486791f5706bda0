// The real backend of the seam's files area.
#include "platform/files.h"

#include "platform/win32/backend.h"

#define FILES_CONSTANTS(X)                                                                \
  X(INVALID_FILE_ATTRIBUTES) X(FILE_ATTRIBUTE_DIRECTORY) X(CSIDL_COMMON_APPDATA)        \
  X(CSIDL_FLAG_CREATE)
FILES_CONSTANTS(SEAM_CAPTURE)

#include <windows.h>
#include <shlobj.h>

FILES_CONSTANTS(SEAM_CHECK_CONSTANT)
// Looked up by name in SHFolder.dll.
SEAM_CHECK_FUNCTION(os::PFN_SHGetFolderPathA, decltype(&::SHGetFolderPathA))

namespace os {

DWORD GetFullPathNameA(const char* path, DWORD cb, char* buf, char** filePart) {
  return ::GetFullPathNameA(path, cb, buf, filePart);
}
DWORD GetFileAttributesA(const char* path) { return ::GetFileAttributesA(path); }
BOOL CreateDirectoryA(const char* path, void* securityAttributes) {
  return ::CreateDirectoryA(path, static_cast<LPSECURITY_ATTRIBUTES>(securityAttributes));
}
HANDLE CreateFileForWriteA(const char* path) {
  return ::CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}
BOOL WriteFile(HANDLE file, const void* data, DWORD cb, DWORD* written, void* overlapped) {
  ::DWORD n = 0;
  BOOL ok = ::WriteFile(file, data, cb, &n, static_cast<LPOVERLAPPED>(overlapped));
  if (written != nullptr) *written = n;
  return ok;
}


}  // namespace os
