/*
 * Asks the running Windows what kind of system it is and answers with plain booleans.
 * IsWin9xPlatform yields the platform family and major version that the other three functions take
 * as arguments, so it has to run before them. Those two values choose the method each probe uses,
 * since newer systems offer calls that older ones lack. ClaimSingleInstance also builds on
 * RunsTerminalServices to pick the mutex name, and is the one function here that leaves something
 * behind: an open mutex handle.
 */
#include "sys/probes.h"

#include <string.h>

#include "common/text.h"
#include "platform/owners.h"

// The "Global\" prefix puts the name in the namespace shared by all Terminal Services sessions;
// without it, a setup in another session would go unseen.
const char kGlobalMutexName[] = "Global\\_MSISETUP_{2956EBA1-9B5A-4679-8618-357136DA66CA}";
const char kLocalMutexName[] = "_MSISETUP_{2956EBA1-9B5A-4679-8618-357136DA66CA}";

namespace {

const char kProductOptionsKey[] = "System\\CurrentControlSet\\Control\\ProductOptions";
const char kTerminalServer[] = "Terminal Server";

// Membership through CheckTokenMembership, which sees deny-only groups as not held.
bool IsMemberByCheckTokenMembership(os::PSID psidAdmins) {
  Library advapi(os::LoadSystemLibrary("advapi32.dll"));
  if (advapi.get() == nullptr) return false;
  os::PFN_CheckTokenMembership pfnCheck = reinterpret_cast<os::PFN_CheckTokenMembership>(
      os::GetProcAddress(advapi.get(), "CheckTokenMembership"));
  os::BOOL fIsMember = os::FALSE;
  // A null token means the calling thread's own identity. A missing entry point or a failed call
  // counts as not a member.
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
      os::GetTokenInformation(hToken.get(), os::TokenGroups, pGroups, cbGroups, &cbNeeded);
  // The first 1024 bytes are a guess. When the groups need more, cbNeeded holds the size for a
  // single second try.
  if (!fQueried && cbNeeded > cbGroups) {
    cbGroups = cbNeeded;
    pGroups.Reset(os::Alloc(cbGroups));
    if (pGroups != nullptr)
      fQueried =
          os::GetTokenInformation(hToken.get(), os::TokenGroups, pGroups, cbGroups, &cbNeeded);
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

}  // namespace

bool IsWin9xPlatform(os::DWORD* pdwMajorVersion) {
  os::OSVERSIONINFOEXA osvi;
  memset(&osvi, 0, sizeof(osvi));
  // The size tells the call which structure variant to fill; the short one is enough for version
  // and platform.
  osvi.dwOSVersionInfoSize = os::OSVERSIONINFOA_SIZE;
  os::GetVersionExA(&osvi);  // a failure leaves the structure zeroed
  if (pdwMajorVersion != nullptr) *pdwMajorVersion = osvi.dwMajorVersion;
  return osvi.dwPlatformId != os::VER_PLATFORM_WIN32_NT;
}

bool HasAdminRights(bool fWin9X, os::DWORD dwMajorVersion) {
  if (fWin9X) return true;
  Sid admins;
  // Two subauthorities, 32 and 544, make S-1-5-32-544, the built-in Administrators group.
  if (!AllocateNtAuthoritySid(2, os::SECURITY_BUILTIN_DOMAIN_RID, os::DOMAIN_ALIAS_RID_ADMINS,
                              &admins))
    return false;
  return dwMajorVersion >= 5 ? IsMemberByCheckTokenMembership(admins.get())
                             : IsMemberByTokenGroups(admins.get());
}

bool RunsTerminalServices(bool fWin9X, os::DWORD dwMajorVersion) {
  if (fWin9X) return false;
  if (dwMajorVersion > 4) {
    os::OSVERSIONINFOEXA osvi;
    memset(&osvi, 0, sizeof(osvi));
    // wSuiteMask exists only in the extended structure, hence the larger size here.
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
  // With no buffer, this call only reports the value's type and size.
  if (os::RegQueryValueExA(key.get(), "ProductSuite", nullptr, &dwType, nullptr, &cbData) == 0 &&
      cbData > 0 && dwType == os::REG_MULTI_SZ) {
    HeapString pSuites(static_cast<char*>(os::AllocZero(cbData)));
    if (pSuites != nullptr &&
        os::RegQueryValueExA(key.get(), "ProductSuite", nullptr, &dwType,
                             reinterpret_cast<os::BYTE*>(pSuites.get()), &cbData) == 0) {
      // Entries end at their NUL, the list at an empty entry; never past the bytes returned.
      const char* pEnd = pSuites + cbData;
      // For "Enterprise\0Terminal Server\0\0", the first length is 10, not 15, so p moves on 11
      // bytes; the second entry has length 15 and matches.
      for (const char* p = pSuites; p < pEnd && *p != '\0' && !fTerminal;) {
        size_t cch = BoundedLength(p, static_cast<size_t>(pEnd - p));
        if (p + cch == pEnd) break;  // an entry without its NUL is not compared
        fTerminal = cch == sizeof(kTerminalServer) - 1 && os::lstrcmpA(p, kTerminalServer) == 0;
        p += cch + 1;
      }
    }
  }
  return fTerminal;
}

bool ClaimSingleInstance(bool fWin9X, os::DWORD dwMajorVersion) {
  // Version 4 takes the global name only when it runs Terminal Services; 9x always takes the local
  // one.
  bool fGlobal = (!fWin9X && dwMajorVersion >= 5) || RunsTerminalServices(fWin9X, dwMajorVersion);
  // Creating a mutex that exists still returns a handle, so only the last error, read before any
  // other call, tells the two cases apart.
  os::HANDLE hMutex =
      os::CreateMutexA(nullptr, os::FALSE, fGlobal ? kGlobalMutexName : kLocalMutexName);
  // The handle stays open until the process ends: its existence marks a running setup.
  return hMutex == nullptr || os::GetLastError() == os::ERROR_ALREADY_EXISTS;
}
