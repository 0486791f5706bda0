// The seam's system area: the version, security identifiers, the process token and named
// mutexes. The security identifiers and the token serve the logic's file security; the
// version, the mutexes, child processes, the restart and advapi32's privilege and membership
// calls are the raw calls beneath the probes (probes.h, platform/portable).
#pragma once

#include "platform/os.h"

namespace os {

// ---- System version, security, synchronisation --------------------------------------------
struct OSVERSIONINFOEXA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
const DWORD OSVERSIONINFOA_SIZE = 148;  // the structure without the extended tail
const DWORD OSVERSIONINFOEXA_SIZE = 156;
const DWORD VER_PLATFORM_WIN32_NT = 2;
const WORD VER_SUITE_TERMINAL = 0x0010, VER_SUITE_SINGLEUSERTS = 0x0100;
BOOL GetVersionExA(OSVERSIONINFOEXA* info);  // dwOSVersionInfoSize says which form

struct SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
};
constexpr SID_IDENTIFIER_AUTHORITY SECURITY_NT_AUTHORITY = {{0, 0, 0, 0, 0, 5}};
// A SID as the system lays it out; the logic reads one to spell it as text.
struct SID {
  BYTE Revision;
  BYTE SubAuthorityCount;
  SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
  DWORD SubAuthority[1];  // SubAuthorityCount of them
};
const DWORD SECURITY_BUILTIN_DOMAIN_RID = 32, DOMAIN_ALIAS_RID_ADMINS = 544;
BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority, BYTE subAuthorityCount,
                              DWORD s0, DWORD s1, DWORD s2, DWORD s3, DWORD s4, DWORD s5,
                              DWORD s6, DWORD s7, PSID* sid);
void* FreeSid(PSID sid);
BOOL EqualSid(PSID a, PSID b);
HANDLE GetCurrentProcess();
DWORD GetCurrentProcessId();
const DWORD TOKEN_QUERY = 0x0008, TOKEN_ADJUST_PRIVILEGES = 0x0020, TOKEN_READ = 0x20008;
BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token);
const int TokenUser = 1, TokenGroups = 2;
struct SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
};
struct TOKEN_GROUPS {
  DWORD GroupCount;
  SID_AND_ATTRIBUTES Groups[1];
};
BOOL GetTokenInformation(HANDLE token, int infoClass, void* info, DWORD cb, DWORD* cbReturned);
struct TOKEN_USER {
  SID_AND_ATTRIBUTES User;
};
const DWORD SECURITY_LOCAL_SYSTEM_RID = 18;
typedef BOOL(OS_STDCALL* PFN_CheckTokenMembership)(HANDLE, PSID, BOOL*);
HANDLE CreateMutexA(void* securityAttributes, BOOL initialOwner, const char* name);

// ---- Child processes and the restart ------------------------------------------------------
struct STARTUPINFOA {
  DWORD cb;
  char* lpReserved;
  char* lpDesktop;
  char* lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  BYTE* lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
const DWORD CREATE_DEFAULT_ERROR_MODE = 0x04000000, STARTF_USESHOWWINDOW = 0x1;
// `securityAttributes` of both kinds are SECURITY_ATTRIBUTES (files.h); the setup passes none.
BOOL CreateProcessA(const char* application, char* commandLine, void* processAttributes,
                    void* threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    void* environment, const char* currentDirectory, STARTUPINFOA* startupInfo,
                    PROCESS_INFORMATION* processInformation);
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);

const UINT EWX_REBOOT = 0x2;
// The reason a restart gives the system's shutdown log.
const DWORD SHTDN_REASON_MAJOR_APPLICATION = 0x00040000, SHTDN_REASON_MINOR_INSTALLATION = 0x2,
            SHTDN_REASON_FLAG_CLEAN_UI = 0x04000000, SHTDN_REASON_FLAG_PLANNED = 0x80000000u;
BOOL ExitWindowsEx(UINT flags, DWORD reason);

// advapi32's privilege calls, looked up by name in the system directory's copy.
struct LUID {
  DWORD LowPart;
  LONG HighPart;
};
struct LUID_AND_ATTRIBUTES {
  LUID Luid;
  DWORD Attributes;
};
struct TOKEN_PRIVILEGES {
  DWORD PrivilegeCount;
  LUID_AND_ATTRIBUTES Privileges[1];
};
const DWORD SE_PRIVILEGE_ENABLED = 0x2, ERROR_NOT_ALL_ASSIGNED = 1300;
constexpr const char* SE_SHUTDOWN_NAME = "SeShutdownPrivilege";
typedef BOOL(OS_STDCALL* PFN_OpenProcessToken)(HANDLE process, DWORD access, HANDLE* token);
typedef BOOL(OS_STDCALL* PFN_LookupPrivilegeValueA)(const char* system, const char* name,
                                                     LUID* luid);
typedef BOOL(OS_STDCALL* PFN_AdjustTokenPrivileges)(HANDLE token, BOOL disableAll,
                                                     TOKEN_PRIVILEGES* newState, DWORD cb,
                                                     TOKEN_PRIVILEGES* previous,
                                                     DWORD* cbReturned);

}  // namespace os
