// The system part of the fake seam: the OS version, the process token and its groups, SIDs,
// named mutexes and advapi32's CheckTokenMembership. The Terminal Server product suite lives
// in the core registry (S().registry[kProductOptionsKey]["ProductSuite"]).
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fake/fake_os.h"
#include "platform/system.h"

namespace fake {

extern const char kProductOptionsKey[];  // lower case, as the core registry keeps keys

const os::DWORD SE_GROUP_ENABLED = 0x4, SE_GROUP_USE_FOR_DENY_ONLY = 0x10;
const os::DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
const os::DWORD ERROR_ACCESS_DENIED = 5, ERROR_INVALID_HANDLE = 6,
                ERROR_NO_IMPERSONATION_TOKEN = 1309;

struct TokenGroup {
  std::string sid;  // "S-1-5-32-544"
  os::DWORD attributes = SE_GROUP_ENABLED;
};

struct MutexCall {
  std::string name;
  bool initialOwner;
  bool securityAttributes;
};

// One CreateProcessA call, with what the setup passed.
struct ProcessCall {
  bool application;  // an application name was given
  std::string commandLine;
  bool attributes;   // process or thread security attributes were given
  os::BOOL inheritHandles;
  os::DWORD creationFlags;
  bool environment, currentDirectory;
  os::STARTUPINFOA startupInfo;
};

struct SystemState {
  // The token's user, and the owner of what the process creates (an elevated administrator's
  // objects belong to Administrators; a plain user's to the user).
  std::string userSid = "S-1-5-21-1111-2222-3333-1001";
  std::string defaultOwner = "S-1-5-32-544";

  // GetVersionExA. `exVersionSupported` false models systems before Windows 2000 (and NT 4
  // before SP6), which reject the 156-byte structure.
  os::DWORD platformId = os::VER_PLATFORM_WIN32_NT;
  os::DWORD major = 6, minor = 1, build = 7601;
  os::WORD suiteMask = 0x0100;  // VER_SUITE_SINGLEUSERTS, as a workstation reports it
  bool exVersionSupported = true;

  // The process token. Its handles are kernel handles of kind "token" (S().handles).
  std::vector<TokenGroup> groups;  // default: Everyone, Users, Administrators (all enabled)
  int liveSids = 0;
  std::vector<os::DWORD> tokenAccess;     // access asked by each OpenProcessToken
  std::vector<os::DWORD> tokenQuerySizes;  // buffer size of each GetTokenInformation
  os::DWORD tokenGroupsSize = 0;           // the size GetTokenInformation last reported

  // CheckTokenMembership in advapi32 (see InstallAdvapi32). Membership counts only enabled
  // groups that are not deny-only, as Windows does; it asks for no token handle (the
  // caller's own), a process token being no impersonation token.

  // Named mutexes that exist (held by this or another process). A handle CreateMutexA gives
  // is a kernel handle of kind "mutex".
  std::set<std::string> mutexes;
  std::vector<MutexCall> mutexCalls;

  // Child processes: what each start was given, and what the child does. `runChild` sees the
  // command line and gives the exit code (default 0); the child has ended by the time the
  // wait looks, after `waitWakes` wakes for input, each of which posts a message to the
  // thread (WM_NULL) first. Process and thread handles are kernel handles ("process",
  // "thread").
  std::vector<ProcessCall> processCalls;
  std::function<os::DWORD(const std::string& commandLine)> runChild;
  int waitWakes = 0;
  std::vector<std::string> waitCalls;  // "<count> <waitAll> <ms> <mask>" of each wait

  // The restart: every ExitWindowsEx as (flags, reason); the shutdown privilege's lookups and
  // adjustments (the adjustment leaves ERROR_NOT_ALL_ASSIGNED when `shutdownRight` is false).
  std::vector<std::pair<os::UINT, os::DWORD>> exitWindowsCalls;
  std::vector<std::string> privilegeLookups;
  int privilegeAdjustments = 0;
  bool shutdownRight = true;
};

SystemState& System();

// SID text of a binary SID, e.g. "S-1-5-32-544" ("" for an invalid one), and the other way.
std::string SidText(os::PSID sid);
std::string SidBytes(const std::string& text);

// Puts advapi32.dll into the current system directory, exporting CheckTokenMembership when
// `withCheckTokenMembership`, and the file-security calls the NT family has (from NT 4 on;
// ConvertStringSecurityDescriptorToSecurityDescriptorA from Windows 2000 on). Reset does this
// for Windows 7.
void InstallAdvapi32(bool withCheckTokenMembership);
// Removes one of advapi32's exports (e.g. "AdjustTokenPrivileges").
void RemoveAdvapi32Export(const std::string& name);
// The fake CheckTokenMembership, for copies of advapi32 planted elsewhere.
os::FARPROC CheckTokenMembershipProc();

// Scripts the machine: Windows 9x (4.10), NT 4, or NT 5+ with the given major version. On 9x
// OpenProcessToken always fails: the family has no security.
void SetWindows9x();
void SetWindowsNT(os::DWORD major, os::DWORD minor = 0);

}  // namespace fake
