// The real backend of the seam's system area.
#include "platform/system.h"

#include "platform/win32/backend.h"

// Proves at build time that the seam's constants, structures and function types for its system
// area match the platform's, then forwards version, identity, process, token, shutdown and mutex
// calls to Windows. The constant list is expanded once on each side of <windows.h>, first to
// capture and then to compare. The wrappers cast the seam's structures in place, so those layout
// checks are what they rest on. Results that Windows returns through a DWORD pointer pass through
// a local first.
#define SYSTEM_CONSTANTS(X)                                                               \
  X(VER_PLATFORM_WIN32_NT) X(VER_SUITE_TERMINAL) X(VER_SUITE_SINGLEUSERTS)              \
  X(SECURITY_BUILTIN_DOMAIN_RID) X(DOMAIN_ALIAS_RID_ADMINS) X(TOKEN_QUERY)              \
  X(TOKEN_ADJUST_PRIVILEGES) X(TOKEN_READ) X(TokenUser) X(TokenGroups)                  \
  X(SECURITY_LOCAL_SYSTEM_RID) X(CREATE_DEFAULT_ERROR_MODE) X(STARTF_USESHOWWINDOW)          \
  X(EWX_REBOOT) X(SHTDN_REASON_MAJOR_APPLICATION) X(SHTDN_REASON_MINOR_INSTALLATION)        \
  X(SHTDN_REASON_FLAG_CLEAN_UI) X(SHTDN_REASON_FLAG_PLANNED) X(SE_PRIVILEGE_ENABLED)        \
  X(ERROR_NOT_ALL_ASSIGNED) X(SE_SHUTDOWN_NAME)
// Has to run before <windows.h>, while these names still mean the seam's constants and not the
// platform's macros.
SYSTEM_CONSTANTS(SEAM_CAPTURE)
// The platform's authority is a braced list, no expression: its bytes are compared below.
constexpr os::SID_IDENTIFIER_AUTHORITY kSeam_SECURITY_NT_AUTHORITY = os::SECURITY_NT_AUTHORITY;

#include <windows.h>

// Each captured value is compared with the platform's of the same name, so an error here points to
// the constant that differs.
SYSTEM_CONSTANTS(SEAM_CHECK_CONSTANT)
static_assert(os::OSVERSIONINFOA_SIZE == sizeof(OSVERSIONINFOA), "OSVERSIONINFOA_SIZE");
// Both sizes matter because GetVersionExA accepts the short and the extended structure and tells
// them apart by the size the caller stored.
static_assert(os::OSVERSIONINFOEXA_SIZE == sizeof(OSVERSIONINFOEXA), "OSVERSIONINFOEXA_SIZE");
// Equal size alone would miss two swapped fields of the same width, so each field is checked as
// well. A field added to a seam structure needs its own line here.
SEAM_CHECK_SIZE(os::OSVERSIONINFOEXA, OSVERSIONINFOEXA)
SEAM_CHECK_FIELD(os::OSVERSIONINFOEXA, dwOSVersionInfoSize, OSVERSIONINFOEXA, dwOSVersionInfoSize)
SEAM_CHECK_FIELD(os::OSVERSIONINFOEXA, dwMajorVersion, OSVERSIONINFOEXA, dwMajorVersion)
SEAM_CHECK_FIELD(os::OSVERSIONINFOEXA, dwMinorVersion, OSVERSIONINFOEXA, dwMinorVersion)
SEAM_CHECK_FIELD(os::OSVERSIONINFOEXA, dwBuildNumber, OSVERSIONINFOEXA, dwBuildNumber)
SEAM_CHECK_FIELD(os::OSVERSIONINFOEXA, dwPlatformId, OSVERSIONINFOEXA, dwPlatformId)
SEAM_CHECK_FIELD(os::OSVERSIONINFOEXA, szCSDVersion, OSVERSIONINFOEXA, szCSDVersion)
SEAM_CHECK_FIELD(os::OSVERSIONINFOEXA, wServicePackMajor, OSVERSIONINFOEXA, wServicePackMajor)
SEAM_CHECK_FIELD(os::OSVERSIONINFOEXA, wServicePackMinor, OSVERSIONINFOEXA, wServicePackMinor)
SEAM_CHECK_FIELD(os::OSVERSIONINFOEXA, wSuiteMask, OSVERSIONINFOEXA, wSuiteMask)
SEAM_CHECK_FIELD(os::OSVERSIONINFOEXA, wProductType, OSVERSIONINFOEXA, wProductType)
SEAM_CHECK_FIELD(os::OSVERSIONINFOEXA, wReserved, OSVERSIONINFOEXA, wReserved)
SEAM_CHECK_SIZE(os::SID_IDENTIFIER_AUTHORITY, SID_IDENTIFIER_AUTHORITY)
SEAM_CHECK_FIELD(os::SID_IDENTIFIER_AUTHORITY, Value, SID_IDENTIFIER_AUTHORITY, Value)
constexpr SID_IDENTIFIER_AUTHORITY kNtAuthority = SECURITY_NT_AUTHORITY;
// SID_IDENTIFIER_AUTHORITY is a structure with no built-in comparison, so its Value arrays are
// compared instead.
static_assert(seam_check::SameValues(kSeam_SECURITY_NT_AUTHORITY.Value, kNtAuthority.Value),
              "os::SECURITY_NT_AUTHORITY differs from the platform's value");
// SubAuthority is declared with one element, but a SID with more sub-authorities runs past
// sizeof(SID), so neither copy nor allocate one by that size.
SEAM_CHECK_SIZE(os::SID, SID)
SEAM_CHECK_FIELD(os::SID, Revision, SID, Revision)
SEAM_CHECK_FIELD(os::SID, SubAuthorityCount, SID, SubAuthorityCount)
SEAM_CHECK_FIELD(os::SID, IdentifierAuthority, SID, IdentifierAuthority)
SEAM_CHECK_FIELD(os::SID, SubAuthority, SID, SubAuthority)
SEAM_CHECK_SIZE(os::SID_AND_ATTRIBUTES, SID_AND_ATTRIBUTES)
SEAM_CHECK_FIELD(os::SID_AND_ATTRIBUTES, Sid, SID_AND_ATTRIBUTES, Sid)
SEAM_CHECK_FIELD(os::SID_AND_ATTRIBUTES, Attributes, SID_AND_ATTRIBUTES, Attributes)
SEAM_CHECK_SIZE(os::TOKEN_USER, TOKEN_USER)
SEAM_CHECK_FIELD(os::TOKEN_USER, User, TOKEN_USER, User)
SEAM_CHECK_SIZE(os::TOKEN_GROUPS, TOKEN_GROUPS)
SEAM_CHECK_FIELD(os::TOKEN_GROUPS, GroupCount, TOKEN_GROUPS, GroupCount)
SEAM_CHECK_FIELD(os::TOKEN_GROUPS, Groups, TOKEN_GROUPS, Groups)
SEAM_CHECK_SIZE(os::STARTUPINFOA, STARTUPINFOA)
SEAM_CHECK_FIELD(os::STARTUPINFOA, cb, STARTUPINFOA, cb)
SEAM_CHECK_FIELD(os::STARTUPINFOA, lpReserved, STARTUPINFOA, lpReserved)
SEAM_CHECK_FIELD(os::STARTUPINFOA, lpDesktop, STARTUPINFOA, lpDesktop)
SEAM_CHECK_FIELD(os::STARTUPINFOA, lpTitle, STARTUPINFOA, lpTitle)
SEAM_CHECK_FIELD(os::STARTUPINFOA, dwX, STARTUPINFOA, dwX)
SEAM_CHECK_FIELD(os::STARTUPINFOA, dwY, STARTUPINFOA, dwY)
SEAM_CHECK_FIELD(os::STARTUPINFOA, dwXSize, STARTUPINFOA, dwXSize)
SEAM_CHECK_FIELD(os::STARTUPINFOA, dwYSize, STARTUPINFOA, dwYSize)
SEAM_CHECK_FIELD(os::STARTUPINFOA, dwXCountChars, STARTUPINFOA, dwXCountChars)
SEAM_CHECK_FIELD(os::STARTUPINFOA, dwYCountChars, STARTUPINFOA, dwYCountChars)
SEAM_CHECK_FIELD(os::STARTUPINFOA, dwFillAttribute, STARTUPINFOA, dwFillAttribute)
SEAM_CHECK_FIELD(os::STARTUPINFOA, dwFlags, STARTUPINFOA, dwFlags)
SEAM_CHECK_FIELD(os::STARTUPINFOA, wShowWindow, STARTUPINFOA, wShowWindow)
SEAM_CHECK_FIELD(os::STARTUPINFOA, cbReserved2, STARTUPINFOA, cbReserved2)
SEAM_CHECK_FIELD(os::STARTUPINFOA, lpReserved2, STARTUPINFOA, lpReserved2)
SEAM_CHECK_FIELD(os::STARTUPINFOA, hStdInput, STARTUPINFOA, hStdInput)
SEAM_CHECK_FIELD(os::STARTUPINFOA, hStdOutput, STARTUPINFOA, hStdOutput)
SEAM_CHECK_FIELD(os::STARTUPINFOA, hStdError, STARTUPINFOA, hStdError)
SEAM_CHECK_SIZE(os::PROCESS_INFORMATION, PROCESS_INFORMATION)
SEAM_CHECK_FIELD(os::PROCESS_INFORMATION, hProcess, PROCESS_INFORMATION, hProcess)
SEAM_CHECK_FIELD(os::PROCESS_INFORMATION, hThread, PROCESS_INFORMATION, hThread)
SEAM_CHECK_FIELD(os::PROCESS_INFORMATION, dwProcessId, PROCESS_INFORMATION, dwProcessId)
SEAM_CHECK_FIELD(os::PROCESS_INFORMATION, dwThreadId, PROCESS_INFORMATION, dwThreadId)
SEAM_CHECK_SIZE(os::LUID, LUID)
SEAM_CHECK_FIELD(os::LUID, LowPart, LUID, LowPart)
SEAM_CHECK_FIELD(os::LUID, HighPart, LUID, HighPart)
SEAM_CHECK_SIZE(os::TOKEN_PRIVILEGES, TOKEN_PRIVILEGES)
SEAM_CHECK_FIELD(os::TOKEN_PRIVILEGES, PrivilegeCount, TOKEN_PRIVILEGES, PrivilegeCount)
SEAM_CHECK_FIELD(os::TOKEN_PRIVILEGES, Privileges, TOKEN_PRIVILEGES, Privileges)
SEAM_CHECK_SIZE(os::LUID_AND_ATTRIBUTES, LUID_AND_ATTRIBUTES)
SEAM_CHECK_FIELD(os::LUID_AND_ATTRIBUTES, Luid, LUID_AND_ATTRIBUTES, Luid)
SEAM_CHECK_FIELD(os::LUID_AND_ATTRIBUTES, Attributes, LUID_AND_ATTRIBUTES, Attributes)
// Looked up by name in advapi32.dll.
SEAM_CHECK_FUNCTION(os::PFN_CheckTokenMembership, decltype(&::CheckTokenMembership))
SEAM_CHECK_FUNCTION(os::PFN_OpenProcessToken, decltype(&::OpenProcessToken))
SEAM_CHECK_FUNCTION(os::PFN_LookupPrivilegeValueA, decltype(&::LookupPrivilegeValueA))
SEAM_CHECK_FUNCTION(os::PFN_AdjustTokenPrivileges, decltype(&::AdjustTokenPrivileges))

namespace os {

// dwOSVersionInfoSize must be set before the call, as it tells Windows how much to fill. From
// Windows 8.1 on, the version reported depends on what the program's manifest declares support
// for.
BOOL GetVersionExA(OSVERSIONINFOEXA* info) {
  return ::GetVersionExA(As<LPOSVERSIONINFOA>(info));
}
// Only the first count of the eight values are used. The administrators group takes
// SECURITY_NT_AUTHORITY, count 2, SECURITY_BUILTIN_DOMAIN_RID and DOMAIN_ALIAS_RID_ADMINS, with 0
// for the rest.
BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority, BYTE count, DWORD s0,
                              DWORD s1, DWORD s2, DWORD s3, DWORD s4, DWORD s5, DWORD s6,
                              DWORD s7, PSID* sid) {
  return ::AllocateAndInitializeSid(
      const_cast<::PSID_IDENTIFIER_AUTHORITY>(As<const ::SID_IDENTIFIER_AUTHORITY*>(authority)),
      count, s0, s1, s2, s3, s4, s5, s6, s7, sid);
}
// Releases a SID made by AllocateAndInitializeSid. Those that come inside a GetTokenInformation
// buffer belong to that buffer and must not be passed here. Null means success.
void* FreeSid(PSID sid) { return ::FreeSid(sid); }
// Both arguments must be valid SIDs. A pointer comparison would not do, since equal SIDs usually
// sit at different addresses.
BOOL EqualSid(PSID a, PSID b) { return ::EqualSid(a, b); }
// A pseudo handle that means the calling process wherever it is used; it needs no CloseHandle.
HANDLE GetCurrentProcess() { return ::GetCurrentProcess(); }
DWORD GetCurrentProcessId() { return ::GetCurrentProcessId(); }
// commandLine is not const because Windows may write to it, so it must not be a string literal.
// With a null application the program is the first word of commandLine, and a path with blanks
// needs quotes. On success the caller owns both handles in processInformation and must close them.
BOOL CreateProcessA(const char* application, char* commandLine, void* processAttributes,
                    void* threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    void* environment, const char* currentDirectory, STARTUPINFOA* startupInfo,
                    PROCESS_INFORMATION* processInformation) {
  return ::CreateProcessA(application, commandLine,
                          static_cast<LPSECURITY_ATTRIBUTES>(processAttributes),
                          static_cast<LPSECURITY_ATTRIBUTES>(threadAttributes), inheritHandles,
                          creationFlags, environment, currentDirectory,
                          As<LPSTARTUPINFOA>(startupInfo),
                          As<LPPROCESS_INFORMATION>(processInformation));
}
// exitCode must not be null; it is written even on failure, as 0, so check the result before
// taking 0 for success. A process still running reports 259 (STILL_ACTIVE), so wait for its end
// first.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
  ::DWORD code = 0;
  BOOL ok = ::GetExitCodeProcess(process, &code);
  *exitCode = code;
  return ok;
}
// The process token must have the shutdown privilege enabled beforehand. A nonzero result means
// only that the shutdown has begun, not that it will complete.
BOOL ExitWindowsEx(UINT flags, DWORD reason) { return ::ExitWindowsEx(flags, reason); }
// The caller owns the token and must close it. access must cover the later use: TOKEN_QUERY to
// read from it, TOKEN_ADJUST_PRIVILEGES to enable a privilege.
BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) {
  return ::OpenProcessToken(process, access, token);
}
// Group lists vary in length, so callers can ask twice: first with cb 0, which fails but reports
// the size, then with a buffer that large.
BOOL GetTokenInformation(HANDLE token, int infoClass, void* info, DWORD cb, DWORD* cbReturned) {
  ::DWORD n = 0;
  BOOL ok = ::GetTokenInformation(token, static_cast<TOKEN_INFORMATION_CLASS>(infoClass), info,
                                  cb, &n);
  // Done whether or not the call succeeded, since the failed first query is the one that delivers
  // the needed size.
  if (cbReturned != nullptr) *cbReturned = n;
  return ok;
}
// If the name is already in use, the call still returns a valid handle and sets
// ERROR_ALREADY_EXISTS. To detect another running instance, read GetLastError right after it,
// before another call changes the code.
HANDLE CreateMutexA(void* securityAttributes, BOOL initialOwner, const char* name) {
  return ::CreateMutexA(static_cast<LPSECURITY_ATTRIBUTES>(securityAttributes), initialOwner,
                        name);
}


}  // namespace os
