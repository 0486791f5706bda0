// The real backend of the seam's files area.
#include "platform/files.h"

#include "platform/win32/backend.h"

#define FILES_CONSTANTS(X)                                                                \
  X(INVALID_FILE_ATTRIBUTES) X(FILE_ATTRIBUTE_DIRECTORY) X(FILE_ATTRIBUTE_REPARSE_POINT)  \
  X(CSIDL_COMMON_APPDATA) X(CSIDL_FLAG_CREATE) X(SE_FILE_OBJECT)                          \
  X(OWNER_SECURITY_INFORMATION) X(SDDL_REVISION_1)
FILES_CONSTANTS(SEAM_CAPTURE)

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>
#include <winver.h>

FILES_CONSTANTS(SEAM_CHECK_CONSTANT)
SEAM_CHECK_SIZE(os::SECURITY_ATTRIBUTES, SECURITY_ATTRIBUTES)
SEAM_CHECK_FIELD(os::SECURITY_ATTRIBUTES, nLength, SECURITY_ATTRIBUTES, nLength)
SEAM_CHECK_FIELD(os::SECURITY_ATTRIBUTES, lpSecurityDescriptor, SECURITY_ATTRIBUTES,
                 lpSecurityDescriptor)
SEAM_CHECK_FIELD(os::SECURITY_ATTRIBUTES, bInheritHandle, SECURITY_ATTRIBUTES, bInheritHandle)
// Looked up by name in SHFolder.dll and advapi32.dll.
SEAM_CHECK_FUNCTION(os::PFN_SHGetFolderPathA, decltype(&::SHGetFolderPathA))
SEAM_CHECK_FUNCTION(os::PFN_GetNamedSecurityInfoA, decltype(&::GetNamedSecurityInfoA))
SEAM_CHECK_FUNCTION(os::PFN_ConvertStringSecurityDescriptorToSecurityDescriptorA,
                    decltype(&::ConvertStringSecurityDescriptorToSecurityDescriptorA))

// Looked up by name in version.dll.
SEAM_CHECK_SIZE(os::VS_FIXEDFILEINFO, VS_FIXEDFILEINFO)
SEAM_CHECK_FIELD(os::VS_FIXEDFILEINFO, dwFileVersionMS, VS_FIXEDFILEINFO, dwFileVersionMS)
SEAM_CHECK_FIELD(os::VS_FIXEDFILEINFO, dwFileVersionLS, VS_FIXEDFILEINFO, dwFileVersionLS)
SEAM_CHECK_FUNCTION(os::PFN_GetFileVersionInfoSizeA, decltype(&::GetFileVersionInfoSizeA))
SEAM_CHECK_FUNCTION(os::PFN_GetFileVersionInfoA, decltype(&::GetFileVersionInfoA))
SEAM_CHECK_FUNCTION(os::PFN_VerQueryValueA, decltype(&::VerQueryValueA))

namespace os {

DWORD GetFullPathNameA(const char* path, DWORD cb, char* buf, char** filePart) {
  return ::GetFullPathNameA(path, cb, buf, filePart);
}
DWORD GetFileAttributesA(const char* path) { return ::GetFileAttributesA(path); }
BOOL CreateDirectoryA(const char* path, SECURITY_ATTRIBUTES* securityAttributes) {
  return ::CreateDirectoryA(path, reinterpret_cast<LPSECURITY_ATTRIBUTES>(securityAttributes));
}
HANDLE CreateFileForWriteA(const char* path) {
  return ::CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}
BOOL WriteFile(HANDLE file, const void* data, DWORD cb, DWORD* written, void* overlapped) {
  ::DWORD n = 0;
  BOOL ok = ::WriteFile(file, data, cb, &n, static_cast<LPOVERLAPPED>(overlapped));
  if (written != nullptr) *written = n;
  return ok;
}


}  // namespace os
