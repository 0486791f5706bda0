// The system probes over the seam's raw calls, each as its platform family finds it out: the
// 9x family has no security, NT 4 has neither CheckTokenMembership nor the suite mask in its
// version, later systems have both. Beneath the seam, nothing of the logic's is used.
#include "platform/probes.h"

#include <string.h>

#include "platform/owners.h"
#include "platform/portable/parts.h"

namespace portable {

const char kGlobalMutexName[] = "Global\\_MSISETUP_{2956EBA1-9B5A-4679-8618-357136DA66CA}";
const char kLocalMutexName[] = "_MSISETUP_{2956EBA1-9B5A-4679-8618-357136DA66CA}";

}  // namespace portable

namespace {

const char kProductOptionsKey[] = "System\\CurrentControlSet\\Control\\ProductOptions";
const char kTerminalServer[] = "Terminal Server";

// The entry points of advapi32.dll the probes look up at run time, since not every system has
// them: CheckTokenMembership (Windows 2000 on), and the three that enable the shutdown right.
struct AdvapiEntries {
  os::PFN_CheckTokenMembership pfnCheckTokenMembership;
  os::PFN_OpenProcessToken pfnOpenProcessToken;
  os::PFN_LookupPrivilegeValueA pfnLookupPrivilegeValueA;
  os::PFN_AdjustTokenPrivileges pfnAdjustTokenPrivileges;
};
const char kAdvapiNames[] =
    "CheckTokenMembership\0OpenProcessToken\0LookupPrivilegeValueA\0AdjustTokenPrivileges\0";

// advapi32.dll from the system directory, into `library`, and its entries above; a missing one
// is null.
AdvapiEntries LoadAdvapiEntries(Library* library) {
  AdvapiEntries entries;
  library->Reset(os::LoadSystemLibrary("advapi32.dll"));
  LookupProcs(library->get(), kAdvapiNames, &entries);
  return entries;
}

// Membership through CheckTokenMembership, which sees deny-only groups as not held.
bool IsMemberByCheckTokenMembership(os::PSID psidAdmins) {
  Library advapi32;
  os::PFN_CheckTokenMembership pfnCheck = LoadAdvapiEntries(&advapi32).pfnCheckTokenMembership;
  os::BOOL fIsMember = os::FALSE;
  return pfnCheck != nullptr && pfnCheck(nullptr, psidAdmins, &fIsMember) && fIsMember != 0;
}

// Membership by scanning the process token's groups, for systems without
// CheckTokenMembership. Group attributes are not looked at.
bool IsMemberByTokenGroups(os::PSID psidAdmins) {
  os::DWORD cbGroups = 1024;
  HeapPtr<void> pGroups(os::Alloc(cbGroups));
  if (pGroups == nullptr) return false;
  KernelHandle hToken;
  if (!os::OpenProcessToken(os::GetCurrentProcess(), os::TOKEN_READ, hToken.Out())) return false;
  os::DWORD cbNeeded = 0;
  os::BOOL fQueried =
      os::GetTokenInformation(hToken.get(), os::TokenGroups, pGroups.get(), cbGroups, &cbNeeded);
  if (!fQueried && cbNeeded > cbGroups) {
    cbGroups = cbNeeded;
    pGroups.Reset(os::Alloc(cbGroups));
    if (pGroups != nullptr)
      fQueried = os::GetTokenInformation(hToken.get(), os::TokenGroups, pGroups.get(), cbGroups,
                                         &cbNeeded);
  }
  hToken.Reset();

  bool fMember = false;
  if (pGroups != nullptr && fQueried) {
    const os::TOKEN_GROUPS* pList = static_cast<const os::TOKEN_GROUPS*>(pGroups.get());
    for (os::DWORD i = 0; i < pList->GroupCount && !fMember; ++i)
      fMember = os::EqualSid(pList->Groups[i].Sid, psidAdmins) != 0;
  }
  return fMember;
}

// Dispatches the thread's messages until the process ends: 0, or the error of a failed wait.
os::DWORD PumpUntilSignaled(os::HANDLE hProcess) {
  for (;;) {
    os::DWORD dwWait = os::MsgWaitForMultipleObjects(1, &hProcess, os::FALSE, os::INFINITE,
                                                     os::QS_ALLINPUT);
    if (dwWait == os::WAIT_OBJECT_0) return os::ERROR_SUCCESS;
    if (dwWait != os::WAIT_OBJECT_0 + 1) return os::GetLastError();
    // Everything queued, not one message: the wait wakes only for input that arrived since
    // the queue was last looked at, so messages left behind would wait for the next input
    // (a click on Cancel among them).
    os::MSG msg;
    while (os::PeekMessageA(&msg, nullptr, 0, 0, os::PM_REMOVE)) {
      os::TranslateMessage(&msg);
      os::DispatchMessageA(&msg);
    }
  }
}

}  // namespace

namespace portable {

bool RunsTerminalServices(bool fWin9X, os::DWORD dwMajorVersion) {
  if (fWin9X) return false;
  if (dwMajorVersion > 4) {
    os::OSVERSIONINFOEXA osvi;
    memset(&osvi, 0, sizeof(osvi));
    osvi.dwOSVersionInfoSize = os::OSVERSIONINFOEXA_SIZE;
    return os::GetVersionExA(&osvi) && (osvi.wSuiteMask & os::VER_SUITE_TERMINAL) &&
           !(osvi.wSuiteMask & os::VER_SUITE_SINGLEUSERTS);
  }

  RegKey key;
  if (os::RegOpenKeyExA(os::HKEY_LOCAL_MACHINE, kProductOptionsKey, 0, os::KEY_READ, key.Out()) !=
      0)
    return false;
  bool fTerminal = false;
  os::DWORD dwType = 0, cbData = 0;
  if (os::RegQueryValueExA(key.get(), "ProductSuite", nullptr, &dwType, nullptr, &cbData) == 0 &&
      cbData > 0 && dwType == os::REG_MULTI_SZ) {
    HeapString pSuites(static_cast<char*>(os::AllocZero(cbData)));
    if (pSuites != nullptr &&
        os::RegQueryValueExA(key.get(), "ProductSuite", nullptr, &dwType,
                             reinterpret_cast<os::BYTE*>(pSuites.get()), &cbData) == 0) {
      // Entries end at their NUL, the list at an empty entry; never past the bytes returned.
      const char* pEnd = pSuites.get() + cbData;
      for (const char* p = pSuites.get(); p < pEnd && *p != '\0' && !fTerminal;) {
        const char* pNul = p;
        while (pNul < pEnd && *pNul != '\0') ++pNul;
        if (pNul == pEnd) break;  // an entry without its NUL is not compared
        fTerminal = static_cast<size_t>(pNul - p) == sizeof(kTerminalServer) - 1 &&
                    os::lstrcmpA(p, kTerminalServer) == 0;
        p = pNul + 1;
      }
    }
  }
  return fTerminal;
}

bool EnableShutdownRight() {
  Library advapi32;
  AdvapiEntries advapi = LoadAdvapiEntries(&advapi32);
  os::PFN_OpenProcessToken pfnOpen = advapi.pfnOpenProcessToken;
  os::PFN_LookupPrivilegeValueA pfnLookup = advapi.pfnLookupPrivilegeValueA;
  os::PFN_AdjustTokenPrivileges pfnAdjust = advapi.pfnAdjustTokenPrivileges;
  if (pfnOpen == nullptr || pfnLookup == nullptr || pfnAdjust == nullptr) return false;
  KernelHandle hToken;
  if (!pfnOpen(os::GetCurrentProcess(), os::TOKEN_ADJUST_PRIVILEGES | os::TOKEN_QUERY,
               hToken.Out()))
    return false;
  os::TOKEN_PRIVILEGES privileges;
  memset(&privileges, 0, sizeof(privileges));
  pfnLookup(nullptr, os::SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid);
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = os::SE_PRIVILEGE_ENABLED;
  pfnAdjust(hToken.get(), os::FALSE, &privileges, 0, nullptr, nullptr);
  // Success with ERROR_NOT_ALL_ASSIGNED is no success.
  return os::GetLastError() == os::ERROR_SUCCESS;
}

}  // namespace portable

namespace os {

bool IsWin9xFamily(DWORD* majorVersion) {
  OSVERSIONINFOEXA osvi;
  memset(&osvi, 0, sizeof(osvi));
  osvi.dwOSVersionInfoSize = OSVERSIONINFOA_SIZE;
  GetVersionExA(&osvi);  // a failure leaves the structure zeroed
  if (majorVersion != nullptr) *majorVersion = osvi.dwMajorVersion;
  return osvi.dwPlatformId != VER_PLATFORM_WIN32_NT;
}

bool IsAdministrator(bool win9x, DWORD majorVersion) {
  if (win9x) return true;
  Sid admins;
  if (!AllocateNtAuthoritySid(2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, &admins))
    return false;
  return majorVersion >= 5 ? IsMemberByCheckTokenMembership(admins.get())
                           : IsMemberByTokenGroups(admins.get());
}

bool ClaimSingleInstance(bool win9x, DWORD majorVersion) {
  bool fGlobal = (!win9x && majorVersion >= 5) ||
                 portable::RunsTerminalServices(win9x, majorVersion);
  HANDLE hMutex = CreateMutexA(nullptr, FALSE,
                               fGlobal ? portable::kGlobalMutexName : portable::kLocalMutexName);
  // The handle stays open until the process ends: its existence marks a running setup.
  return hMutex != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
}

DWORD RunChildWhilePumping(char* commandLine) {
  STARTUPINFOA si;
  memset(&si, 0, sizeof(si));
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOW;
  PROCESS_INFORMATION pi;
  memset(&pi, 0, sizeof(pi));
  if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE,
                      nullptr, nullptr, &si, &pi))
    return GetLastError();
  KernelHandle hProcess(pi.hProcess), hThread(pi.hThread);
  DWORD rc = PumpUntilSignaled(hProcess.get());
  if (rc != ERROR_SUCCESS) return rc;
  DWORD dwExitCode = 0;
  if (!GetExitCodeProcess(hProcess.get(), &dwExitCode)) return GetLastError();
  return dwExitCode;
}

void RestartSystem(bool win9x) {
  DWORD reason = 0;  // the 9x family knows no reasons, nor any right to shut down
  if (!win9x) {
    portable::EnableShutdownRight();
    reason = SHTDN_REASON_MAJOR_APPLICATION | SHTDN_REASON_MINOR_INSTALLATION |
             SHTDN_REASON_FLAG_PLANNED | SHTDN_REASON_FLAG_CLEAN_UI;
  }
  ExitWindowsEx(EWX_REBOOT, reason);
}

}  // namespace os
