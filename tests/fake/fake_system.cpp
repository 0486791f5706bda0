// The system part of the fake seam: version, SIDs, the process token, mutexes and advapi32.
#include "fake/fake_system.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "fake/fake_files.h"

namespace fake {

// Lower case and without the root key, the form in which the fake registry stores its paths.
const char kProductOptionsKey[] = "system\\currentcontrolset\\control\\productoptions";

// Binary SID of "S-1-<authority>-<sub>...": revision, count, 6 authority bytes (big endian),
// then the sub-authorities as 32-bit little-endian values.
std::string SidBytes(const std::string& text) {
  // The text must hold a revision and an authority, with only digits between the dashes.
  // "S-1-5-32-544" splits into 1, 5, 32, 544, so the count byte is 4 - 2 = 2 and the result has 16
  // bytes: 01 02, then 00 00 00 00 00 05, then 20 00 00 00 and 20 02 00 00.
  std::vector<unsigned long long> parts;
  const char* p = text.c_str() + 2;  // past "S-"
  while (*p != '\0') {
    char* end = nullptr;
    parts.push_back(std::strtoull(p, &end, 10));
    p = *end == '-' ? end + 1 : end;
  }
  std::string sid;
  sid.push_back(static_cast<char>(parts[0]));
  sid.push_back(static_cast<char>(parts.size() - 2));
  for (int shift = 40; shift >= 0; shift -= 8) sid.push_back(static_cast<char>(parts[1] >> shift));
  for (size_t i = 2; i < parts.size(); ++i)
    for (int shift = 0; shift < 32; shift += 8) sid.push_back(static_cast<char>(parts[i] >> shift));
  return sid;
}

namespace {

// The one state behind both the exported Fake functions and the os entry points below, so a test
// sees the same records whichever way the code under test made the call.
SystemState g_sys;

// The value Windows uses for "this process". It never enters the table of open handles, so it
// counts neither as a leak nor as something to close.
os::HANDLE CurrentProcessPseudoHandle() {
  return reinterpret_cast<os::HANDLE>(static_cast<intptr_t>(-1));
}

// Byte 1 of a SID is its sub-authority count, so two of them give 8 + 4 * 2 = 16 bytes. The SID
// must not be null.
size_t SidLength(os::PSID sid) { return 8 + 4 * static_cast<const unsigned char*>(sid)[1]; }

os::BOOL OS_STDCALL FakeCheckTokenMembership(os::HANDLE token, os::PSID sid, os::BOOL* isMember) {
  if (os::DWORD error = Fallible("CheckTokenMembership")) {
    *isMember = os::TRUE;  // undefined after a failure; a caller must not read it
    SetError(error);
    return os::FALSE;
  }
  if (token != nullptr) {  // a process token is a primary token, not an impersonation one
    SetError(ERROR_NO_IMPERSONATION_TOKEN);
    return os::FALSE;
  }
  // The SID is compared as text, the form the groups are scripted in. Membership also needs the
  // group enabled and not deny-only: an administrators group (S-1-5-32-544) marked deny-only, as
  // in a filtered token, answers FALSE while the call itself succeeds.
  std::string text = SidText(sid);
  *isMember = os::FALSE;
  for (const TokenGroup& g : g_sys.groups)
    if (g.sid == text && (g.attributes & SE_GROUP_ENABLED) &&
        !(g.attributes & SE_GROUP_USE_FOR_DENY_ONLY))
      *isMember = os::TRUE;
  return os::TRUE;
}

}  // namespace

SystemState& System() { return g_sys; }

// The state has to be replaced before the library is installed, because InstallAdvapi32 picks its
// exports from the version held there.
void ResetSystem() {
  g_sys = SystemState();
  g_sys.groups = {{"S-1-1-0", SE_GROUP_ENABLED},
                  {"S-1-5-32-545", SE_GROUP_ENABLED},
                  {"S-1-5-32-544", SE_GROUP_ENABLED}};
  InstallAdvapi32(true);
}

// The inverse of SidBytes. A null SID or a revision other than 1 gives an empty text, which
// matches none of the default groups.
std::string SidText(os::PSID sid) {
  if (sid == nullptr) return "";
  const unsigned char* b = static_cast<const unsigned char*>(sid);
  if (b[0] != 1) return "";
  unsigned long long authority = 0;
  for (int i = 2; i < 8; ++i) authority = (authority << 8) | b[i];
  std::string text = "S-1-" + std::to_string(authority);
  for (int i = 0; i < b[1]; ++i) {
    // Copied out rather than read through a pointer, since a SID packed behind others in a token
    // buffer need not be aligned for its sub-authorities.
    uint32_t sub;
    std::memcpy(&sub, b + 8 + 4 * i, 4);
    text += "-" + std::to_string(sub);
  }
  return text;
}

os::FARPROC CheckTokenMembershipProc() {
  return reinterpret_cast<os::FARPROC>(&FakeCheckTokenMembership);
}

// Forwards to the seam's own entry point, so a call through the library export is logged and
// counted once under the same name, and meets the same faults.
os::BOOL OS_STDCALL FakeOpenProcessToken(os::HANDLE process, os::DWORD access,
                                         os::HANDLE* token) {
  return os::OpenProcessToken(process, access, token);
}

os::BOOL OS_STDCALL FakeLookupPrivilegeValueA(const char* system, const char* name,
                                              os::LUID* luid) {
  if (os::DWORD error = Fallible("LookupPrivilegeValueA")) {
    SetError(error);
    return os::FALSE;
  }
  g_sys.privilegeLookups.push_back(std::string(system != nullptr ? system : "<local>") + " " +
                                   name);
  luid->LowPart = 19;  // SeShutdownPrivilege's value on Windows
  luid->HighPart = 0;
  return os::TRUE;
}

os::BOOL OS_STDCALL FakeAdjustTokenPrivileges(os::HANDLE token, os::BOOL disableAll,
                                              os::TOKEN_PRIVILEGES* newState, os::DWORD,
                                              os::TOKEN_PRIVILEGES* previous,
                                              os::DWORD* cbReturned) {
  os::DWORD error = Fallible("AdjustTokenPrivileges");
  // The checks run in order and the first error stands: a scripted failure wins over a bad handle,
  // which wins over bad parameters. The only request accepted enables exactly one privilege, the
  // one with the value FakeLookupPrivilegeValueA hands out, and asks for no previous state.
  if (error == 0 && OpenHandle(token, "token") == nullptr) error = ERROR_INVALID_HANDLE;
  if (error == 0 && (disableAll || newState == nullptr || newState->PrivilegeCount != 1 ||
                     newState->Privileges[0].Luid.LowPart != 19 ||
                     newState->Privileges[0].Attributes != os::SE_PRIVILEGE_ENABLED ||
                     previous != nullptr || cbReturned != nullptr))
    error = os::ERROR_INVALID_PARAMETER;
  if (error != 0) {
    SetError(error);
    return os::FALSE;
  }
  ++g_sys.privilegeAdjustments;
  // Like Windows: success, with the last error saying whether all were assigned.
  SetError(g_sys.shutdownRight ? 0 : os::ERROR_NOT_ALL_ASSIGNED);
  return os::TRUE;
}

// Call it after choosing the Windows version, since SetWindows9x and SetWindowsNT both install the
// library afresh and bring the export back.
void RemoveAdvapi32Export(const std::string& name) {
  AddLibrary(SystemLibraryPath("advapi32.dll")).exports.erase(name);
}

void InstallAdvapi32(bool withCheckTokenMembership) {
  // The library comes back with its exports emptied, so nothing from a previously chosen version
  // survives. The platform and major version must already be set, as they decide which security
  // exports are added below.
  Library& lib = AddSystemLibrary("advapi32.dll");
  if (withCheckTokenMembership)
    lib.exports["CheckTokenMembership"] = CheckTokenMembershipProc();
  lib.exports["OpenProcessToken"] = reinterpret_cast<os::FARPROC>(&FakeOpenProcessToken);
  lib.exports["LookupPrivilegeValueA"] = reinterpret_cast<os::FARPROC>(&FakeLookupPrivilegeValueA);
  lib.exports["AdjustTokenPrivileges"] = reinterpret_cast<os::FARPROC>(&FakeAdjustTokenPrivileges);
  if (g_sys.platformId == os::VER_PLATFORM_WIN32_NT) {
    lib.exports["GetNamedSecurityInfoA"] = GetNamedSecurityInfoProc();
    if (g_sys.major >= 5)
      lib.exports["ConvertStringSecurityDescriptorToSecurityDescriptorA"] =
          ConvertStringSecurityDescriptorProc();
  }
}

void SetWindows9x() {
  g_sys.platformId = VER_PLATFORM_WIN32_WINDOWS;
  g_sys.major = 4;
  g_sys.minor = 10;
  g_sys.build = 2222;
  g_sys.suiteMask = 0;
  g_sys.exVersionSupported = false;
  // This goes into the fault script rather than the system state, so a later SetWindowsNT does not
  // lift it; Reset does.
  FailEveryCall("OpenProcessToken", os::ERROR_CALL_NOT_IMPLEMENTED);  // a stub on this family
  InstallAdvapi32(false);
}

// Leaves the build number as it was; a test that depends on it sets it itself.
void SetWindowsNT(os::DWORD major, os::DWORD minor) {
  g_sys.platformId = os::VER_PLATFORM_WIN32_NT;
  g_sys.major = major;
  g_sys.minor = minor;
  g_sys.suiteMask = 0;
  g_sys.exVersionSupported = major >= 5;
  InstallAdvapi32(major >= 5);  // CheckTokenMembership came with Windows 2000
}

}  // namespace fake

using fake::g_sys;

namespace os {

BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority, BYTE count, DWORD s0,
                              DWORD s1, DWORD s2, DWORD s3, DWORD s4, DWORD s5, DWORD s6,
                              DWORD s7, PSID* sid) {
  DWORD error = fake::Fallible("AllocateAndInitializeSid");
  if (error == 0 && (count == 0 || count > 8)) error = ERROR_INVALID_PARAMETER;
  if (error != 0) {
    fake::SetError(error);
    return FALSE;
  }
  // The SID is laid out as SidBytes does it, but taken straight from malloc, so it counts in
  // liveSids and not in liveBlocks. Only the first `count` sub-authorities are copied. Each SID
  // has to go back through FreeSid, or Leftovers reports it.
  const DWORD subs[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
  unsigned char* b = static_cast<unsigned char*>(std::malloc(8 + 4 * count));
  b[0] = 1;
  b[1] = count;
  std::memcpy(b + 2, authority->Value, 6);
  for (int i = 0; i < count; ++i) std::memcpy(b + 8 + 4 * i, &subs[i], 4);
  ++g_sys.liveSids;
  *sid = b;
  return TRUE;
}

void* FreeSid(PSID sid) {
  fake::Note("FreeSid");
  if (sid != nullptr) {
    --g_sys.liveSids;
    std::free(sid);
  }
  return nullptr;
}

BOOL EqualSid(PSID a, PSID b) {
  fake::Note("EqualSid");  // FALSE means "not equal", not a failure
  if (a == nullptr || b == nullptr) return FALSE;
  // Comparing lengths first keeps memcmp within both SIDs, as each may be shorter than the other.
  size_t n = fake::SidLength(a);
  return n == fake::SidLength(b) && std::memcmp(a, b, n) == 0 ? TRUE : FALSE;
}

HANDLE GetCurrentProcess() {
  fake::Note("GetCurrentProcess");
  return fake::CurrentProcessPseudoHandle();
}

DWORD GetCurrentProcessId() {
  fake::Note("GetCurrentProcessId");
  return 0x1234;
}

BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) {
  DWORD error = fake::Fallible("OpenProcessToken");
  // Recorded before the outcome is known, so refused calls leave their access mask here too.
  g_sys.tokenAccess.push_back(access);
  if (error == 0 && process != fake::CurrentProcessPseudoHandle())
    error = fake::ERROR_INVALID_HANDLE;
  if (error != 0) {
    fake::SetError(error);
    return FALSE;
  }
  *token = fake::NewHandle("token", std::string());
  return TRUE;
}

// TOKEN_GROUPS as Windows lays it out: the count, the array, then the SIDs it points to.
BOOL GetTokenInformation(HANDLE token, int infoClass, void* info, DWORD cb, DWORD* cbReturned) {
  DWORD error = fake::Fallible("GetTokenInformation");
  g_sys.tokenQuerySizes.push_back(cb);
  if (error == 0 && fake::OpenHandle(token, "token") == nullptr) error = fake::ERROR_INVALID_HANDLE;
  if (error == 0 && infoClass != TokenGroups && infoClass != TokenUser)
    error = ERROR_INVALID_PARAMETER;
  if (error != 0) {
    fake::SetError(error);
    return FALSE;
  }
  if (infoClass == TokenUser) {  // TOKEN_USER, then the SID it points to
    std::string sid = fake::SidBytes(g_sys.userSid);
    size_t size = sizeof(TOKEN_USER) + sid.size();
    // The size is reported before the buffer is checked, which serves the usual two calls: one
    // with a small or empty buffer to learn the size, one with enough room.
    if (cbReturned != nullptr) *cbReturned = static_cast<DWORD>(size);
    if (cb < size) {
      fake::SetError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    unsigned char* out = static_cast<unsigned char*>(info);
    TOKEN_USER user = {{out + sizeof(TOKEN_USER), 0}};
    std::memcpy(out, &user, sizeof(user));
    std::memcpy(out + sizeof(TOKEN_USER), sid.data(), sid.size());
    return TRUE;
  }
  const size_t header = offsetof(TOKEN_GROUPS, Groups);
  // Sums the header, one entry per group and the SIDs' own bytes. The three default groups have
  // SIDs of 12, 16 and 16 bytes, so 44 bytes follow the array.
  size_t needed = header + g_sys.groups.size() * sizeof(SID_AND_ATTRIBUTES);
  std::vector<std::string> sids;
  for (const fake::TokenGroup& g : g_sys.groups) {
    sids.push_back(fake::SidBytes(g.sid));
    needed += sids.back().size();
  }
  g_sys.tokenGroupsSize = static_cast<DWORD>(needed);
  if (cbReturned != nullptr) *cbReturned = static_cast<DWORD>(needed);
  if (cb < needed) {
    fake::SetError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  unsigned char* out = static_cast<unsigned char*>(info);
  DWORD count = static_cast<DWORD>(g_sys.groups.size());
  std::memcpy(out, &count, sizeof(count));
  // The first SID starts right behind the array, and the offset then moves on by each SID's
  // length. The entries point into the caller's own buffer, so they hold only as long as that
  // buffer stays where it is.
  size_t sidOffset = header + g_sys.groups.size() * sizeof(SID_AND_ATTRIBUTES);
  for (size_t i = 0; i < sids.size(); ++i) {
    SID_AND_ATTRIBUTES entry = {out + sidOffset, g_sys.groups[i].attributes};
    std::memcpy(out + header + i * sizeof(entry), &entry, sizeof(entry));
    std::memcpy(out + sidOffset, sids[i].data(), sids[i].size());
    sidOffset += sids[i].size();
  }
  return TRUE;
}

}  // namespace os
