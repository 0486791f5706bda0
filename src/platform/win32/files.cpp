// The real backend of the seam's files area.
#include "platform/files.h"

#include "platform/win32/backend.h"

#define FILES_CONSTANTS(X)                                                                \
  X(INVALID_FILE_ATTRIBUTES) X(FILE_ATTRIBUTE_DIRECTORY) X(FILE_ATTRIBUTE_REPARSE_POINT)  \
  X(CSIDL_COMMON_APPDATA) X(CSIDL_FLAG_CREATE) X(SE_FILE_OBJECT)                          \
  X(OWNER_SECURITY_INFORMATION) X(SDDL_REVISION_1) X(ERROR_RESOURCE_DATA_NOT_FOUND)       \
  X(FILE_BEGIN) X(INVALID_SET_FILE_POINTER)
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
SEAM_CHECK_FIELD(os::VS_FIXEDFILEINFO, dwSignature, VS_FIXEDFILEINFO, dwSignature)
SEAM_CHECK_FIELD(os::VS_FIXEDFILEINFO, dwStrucVersion, VS_FIXEDFILEINFO, dwStrucVersion)
SEAM_CHECK_FIELD(os::VS_FIXEDFILEINFO, dwFileVersionMS, VS_FIXEDFILEINFO, dwFileVersionMS)
SEAM_CHECK_FIELD(os::VS_FIXEDFILEINFO, dwFileVersionLS, VS_FIXEDFILEINFO, dwFileVersionLS)
SEAM_CHECK_FIELD(os::VS_FIXEDFILEINFO, dwProductVersionMS, VS_FIXEDFILEINFO, dwProductVersionMS)
SEAM_CHECK_FIELD(os::VS_FIXEDFILEINFO, dwProductVersionLS, VS_FIXEDFILEINFO, dwProductVersionLS)
SEAM_CHECK_FIELD(os::VS_FIXEDFILEINFO, dwFileFlagsMask, VS_FIXEDFILEINFO, dwFileFlagsMask)
SEAM_CHECK_FIELD(os::VS_FIXEDFILEINFO, dwFileFlags, VS_FIXEDFILEINFO, dwFileFlags)
SEAM_CHECK_FIELD(os::VS_FIXEDFILEINFO, dwFileOS, VS_FIXEDFILEINFO, dwFileOS)
SEAM_CHECK_FIELD(os::VS_FIXEDFILEINFO, dwFileType, VS_FIXEDFILEINFO, dwFileType)
SEAM_CHECK_FIELD(os::VS_FIXEDFILEINFO, dwFileSubtype, VS_FIXEDFILEINFO, dwFileSubtype)
SEAM_CHECK_FIELD(os::VS_FIXEDFILEINFO, dwFileDateMS, VS_FIXEDFILEINFO, dwFileDateMS)
SEAM_CHECK_FIELD(os::VS_FIXEDFILEINFO, dwFileDateLS, VS_FIXEDFILEINFO, dwFileDateLS)
SEAM_CHECK_FUNCTION(os::PFN_GetFileVersionInfoSizeA, decltype(&::GetFileVersionInfoSizeA))
SEAM_CHECK_FUNCTION(os::PFN_GetFileVersionInfoA, decltype(&::GetFileVersionInfoA))
SEAM_CHECK_FUNCTION(os::PFN_VerQueryValueA, decltype(&::VerQueryValueA))

namespace {

// Bytes copied per read and write, as a file copy would.
const ::DWORD kCopyChunk = 1 << 20;

// Where `cb` bytes at `data` lie in the module's file, when one section's raw data holds them
// whole: the loader maps a section's raw data unchanged (resources are never relocated).
bool FileOffsetInImage(os::HMODULE module, const void* data, ::DWORD cb, ::DWORD* offset) {
  const ::BYTE* base = reinterpret_cast<const ::BYTE*>(module);
  const ::IMAGE_NT_HEADERS* nt = reinterpret_cast<const ::IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<const ::IMAGE_DOS_HEADER*>(base)->e_lfanew);
  uintptr_t rva = static_cast<uintptr_t>(static_cast<const ::BYTE*>(data) - base);
  const ::IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  for (::WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    uintptr_t within = rva - section->VirtualAddress;
    if (rva >= section->VirtualAddress && within <= section->SizeOfRawData &&
        cb <= section->SizeOfRawData - within) {
      *offset = static_cast<::DWORD>(section->PointerToRawData + within);
      return true;
    }
  }
  return false;
}

}  // namespace

namespace os {

DWORD GetFullPathNameA(const char* path, DWORD cb, char* buf, char** filePart) {
  return ::GetFullPathNameA(path, cb, buf, filePart);
}
DWORD GetFileAttributesA(const char* path) { return ::GetFileAttributesA(path); }
BOOL DeleteFileA(const char* path) { return ::DeleteFileA(path); }
BOOL DeleteFileW(const WCHAR* path) { return ::DeleteFileW(reinterpret_cast<const ::WCHAR*>(path)); }
BOOL CreateDirectoryA(const char* path, SECURITY_ATTRIBUTES* securityAttributes) {
  return ::CreateDirectoryA(path, reinterpret_cast<LPSECURITY_ATTRIBUTES>(securityAttributes));
}
BOOL RemoveDirectoryA(const char* path) { return ::RemoveDirectoryA(path); }
HANDLE OpenHeld(const char* path) {
  return ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}
HANDLE OpenForAppend(const WCHAR* path) {
  // Append rights without write rights: the system moves every write to the end of the file
  // as one step, so lines of two processes never mix and a run never cuts what is there.
  return ::CreateFileW(reinterpret_cast<const ::WCHAR*>(path), FILE_APPEND_DATA | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}
BOOL WriteFile(HANDLE file, const void* data, DWORD cb, DWORD* written, void* overlapped) {
  return ::WriteFile(file, data, cb, reinterpret_cast<::DWORD*>(written),
                     static_cast<::OVERLAPPED*>(overlapped));
}
HANDLE OpenForRead(const char* path) {
  return ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}
BOOL ReadFile(HANDLE file, void* buffer, DWORD cb, DWORD* read, void* overlapped) {
  return ::ReadFile(file, buffer, cb, reinterpret_cast<::DWORD*>(read),
                    static_cast<::OVERLAPPED*>(overlapped));
}
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method) {
  return ::SetFilePointer(file, distance, reinterpret_cast<::LONG*>(distanceHigh), method);
}
HANDLE CreateNewFile(const char* path) {
  return ::CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}
BOOL MoveOver(const char* from, const char* to) {
  if (::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) return TRUE;
  if (::GetLastError() != ERROR_CALL_NOT_IMPLEMENTED) return FALSE;
  ::DeleteFileA(to);
  return ::MoveFileA(from, to);
}
BOOL WriteModuleBytes(HANDLE file, HMODULE module, const void* data, DWORD cb, DWORD* written) {
  *written = 0;
  ::DWORD offset = 0;
  ::HANDLE image = INVALID_HANDLE_VALUE;
  ::WCHAR path[MAX_PATH];
  ::DWORD cch = ::GetModuleFileNameW(As<::HMODULE>(module), path, MAX_PATH);
  if (cch != 0 && cch < MAX_PATH && FileOffsetInImage(module, data, cb, &offset))
    image = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  ::LONG high = 0;
  void* buffer = image != INVALID_HANDLE_VALUE &&
                         ::SetFilePointer(image, static_cast<::LONG>(offset), &high, FILE_BEGIN) ==
                             offset
                     ? ::VirtualAlloc(nullptr, kCopyChunk, MEM_COMMIT, PAGE_READWRITE)
                     : nullptr;
  BOOL ok;
  if (buffer == nullptr) {
    // From the mapped pages, when the file cannot serve.
    ::DWORD n = 0;
    ok = ::WriteFile(file, data, cb, &n, nullptr);
    if (ok && n != cb) ::SetLastError(ERROR_DISK_FULL);
    *written = n;
  } else {
    ok = TRUE;
    while (ok && *written < cb) {
      ::DWORD want = cb - *written < kCopyChunk ? cb - *written : kCopyChunk, got = 0, put = 0;
      // A file that ends early is a failed write, never a short package.
      ok = ::ReadFile(image, buffer, want, &got, nullptr) && got == want &&
           ::WriteFile(file, buffer, want, &put, nullptr);
      // A write that stores less than it was given has met the end of the disk's space.
      if (ok && put != want) {
        ::SetLastError(ERROR_DISK_FULL);
        ok = FALSE;
      }
      if (ok) *written += want;
    }
    ::VirtualFree(buffer, 0, MEM_RELEASE);
  }
  // The caller reads why a write failed: the clean-up here must not change it.
  ::DWORD error = ::GetLastError();
  if (image != INVALID_HANDLE_VALUE) ::CloseHandle(image);
  ::SetLastError(error);
  return ok;
}

}  // namespace os
