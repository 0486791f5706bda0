#include "source/extract.h"

#include <string.h>

#include "common/exit_codes.h"
#include "platform/owners.h"
#include "common/setup_rules.h"
#include "common/text.h"
#include "platform/system.h"
#include "config/trace.h"
#include "res/ids.h"

namespace {
FolderPathProvider g_provider;
bool g_fProviderCreated = false;
}  // namespace

void ReleaseFolderPathProvider() {
  g_provider = FolderPathProvider();
  g_fProviderCreated = false;
}

FolderPathProvider* GetFolderPathProvider() {
  if (!g_fProviderCreated) {
    g_fProviderCreated = true;
    g_provider.hLibrary.Reset(os::LoadSystemLibrary("SHFolder.dll"));
    if (g_provider.hLibrary.IsOpen()) {
      g_provider.pfnGetFolderPathA = os::LookupProc<os::PFN_SHGetFolderPathA>(
          g_provider.hLibrary.get(), "SHGetFolderPathA");
      g_provider.pfnGetFolderPathW =
          os::LookupProc<os::FARPROC>(g_provider.hLibrary.get(), "SHGetFolderPathW");
    }
  }
  return &g_provider;
}

namespace {

// "<folder of path>\~setup<process id>.tmp": a name no other run uses at the same time.
bool TempNameBeside(const char* path, char* szTemp) {
  if (StrCopyBounded(szTemp, os::MAX_PATH, path) != os::ERROR_SUCCESS) return false;
  char* pName = const_cast<char*>(PackageFileName(szTemp));
  *pName = '\0';
  char szName[24];
  FormatBounded(szName, sizeof(szName), "~setup%lx.tmp",
                static_cast<unsigned long>(os::GetCurrentProcessId()));
  return StrAppendBounded(szTemp, os::MAX_PATH, szName) == os::ERROR_SUCCESS;
}

}  // namespace

os::DWORD WriteResourceToFile(os::HMODULE module, const char* type, const char* name,
                              const char* path) {
  os::HRSRC res = os::FindResourceA(module, name, type);
  os::HGLOBAL data = res != nullptr ? os::LoadResource(module, res) : nullptr;
  if (data == nullptr) {
    TraceOut("[Resource] szName = %s NOT FOUND\n", name);
    return kExitResourceMissing;
  }
  const void* bytes = os::LockResource(data);
  if (bytes == nullptr) return kExitEmbeddedUnreadable;
  // A size the system cannot tell is data that cannot be obtained, not an empty package to
  // write and report as extracted.
  os::SetLastError(os::ERROR_SUCCESS);
  os::DWORD cbResource = os::SizeofResource(module, res);
  if (cbResource == 0 && os::GetLastError() != os::ERROR_SUCCESS) return kExitEmbeddedUnreadable;
  // The package is written whole under a name of this run's own, then put in the place of
  // whatever stands at the path (an earlier package, a link, a second name of another file):
  // never written through a name someone else made, and never left cut.
  char szTemp[os::MAX_PATH];
  if (!TempNameBeside(path, szTemp)) return kExitCannotWritePackage;
  KernelHandle file(os::CreateNewFile(szTemp));
  if (!file.IsOpen()) {
    TraceOut("[Error] Writing the package to %s failed (%lu)\n", path,
             static_cast<unsigned long>(os::GetLastError()));
    return kExitCannotWritePackage;
  }
  os::DWORD cbWritten = 0;
  bool fWritten = os::WriteModuleBytes(file.get(), module, bytes, cbResource, &cbWritten) &&
                  cbWritten == cbResource;
  os::DWORD dwError = fWritten ? 0 : os::GetLastError();
  file.Reset();
  bool fPlaced = fWritten && os::MoveOver(szTemp, path);
  if (fWritten && !fPlaced) dwError = os::GetLastError();
  if (!fPlaced) {
    os::DeleteFileA(szTemp);
    TraceOut("[Error] Writing the package to %s failed (%lu)\n", path,
             static_cast<unsigned long>(dwError));
    return kExitCannotWritePackage;
  }
  TraceOut("[Resource] szName = %s\n", name);
  return os::ERROR_SUCCESS;
}

const char* PackageFileName(const char* packageName) {
  return PackageFileNameOf(packageName, os::CharNextA);
}

bool IsPlainFileName(const char* name) { return IsPlainFileNameOf(name, os::CharNextA); }

namespace {

// The file-security calls of advapi32, looked up by name (the 9x family has none: there the
// folder is made and used as it is), and the SID of the user the setup runs as.
struct FileSecurity : NonCopyable {
  Library advapi;
  os::PFN_GetNamedSecurityInfoA pfnGetNamedSecurityInfoA = nullptr;
  os::PFN_ConvertStringSecurityDescriptorToSecurityDescriptorA pfnFromSddl = nullptr;
  HeapPtr<void> tokenUser;  // TOKEN_USER; none when the token cannot be read

  os::PSID User() const {
    return tokenUser != nullptr ? static_cast<os::TOKEN_USER*>(tokenUser.get())->User.Sid
                                : nullptr;
  }
};

// ERROR_OUTOFMEMORY, or 0 with the user read or, when the token cannot tell it, left unknown.
os::DWORD ReadTokenUser(HeapPtr<void>* tokenUser) {
  KernelHandle token;
  if (!os::OpenProcessToken(os::GetCurrentProcess(), os::TOKEN_QUERY, token.Out())) return 0;
  os::DWORD cb = 0;
  os::GetTokenInformation(token.get(), os::TokenUser, nullptr, 0, &cb);
  if (cb == 0) return 0;
  tokenUser->Reset(os::Alloc(cb));
  if (*tokenUser == nullptr) return os::ERROR_OUTOFMEMORY;
  if (!os::GetTokenInformation(token.get(), os::TokenUser, tokenUser->get(), cb, &cb))
    tokenUser->Reset();
  return 0;
}

// 0, or ERROR_OUTOFMEMORY.
os::DWORD LoadFileSecurity(FileSecurity* security) {
  security->advapi.Reset(os::LoadSystemLibrary("advapi32.dll"));
  if (security->advapi.get() == nullptr) return 0;
  security->pfnGetNamedSecurityInfoA = os::LookupProc<os::PFN_GetNamedSecurityInfoA>(
      security->advapi.get(), "GetNamedSecurityInfoA");
  security->pfnFromSddl =
      os::LookupProc<os::PFN_ConvertStringSecurityDescriptorToSecurityDescriptorA>(
          security->advapi.get(), "ConvertStringSecurityDescriptorToSecurityDescriptorA");
  return security->pfnGetNamedSecurityInfoA != nullptr ? ReadTokenUser(&security->tokenUser) : 0;
}

// "S-1-5-21-..." from a SID's fields: the revision, the 48-bit authority (most significant
// byte first), then its sub-authorities.
bool SidToText(os::PSID sid, char* text, size_t cb) {
  const os::SID* s = static_cast<const os::SID*>(sid);
  uint64_t authority = 0;
  for (os::BYTE b : s->IdentifierAuthority.Value) authority = (authority << 8) | b;
  if (!FormatBounded(text, cb, "S-%u-%lu", s->Revision, static_cast<unsigned long>(authority)))
    return false;
  for (int i = 0; i < s->SubAuthorityCount; ++i) {
    unsigned long sub = s->SubAuthority[i];
    char szSub[16];
    FormatBounded(szSub, sizeof(szSub), "-%lu", sub);
    if (StrAppendBounded(text, cb, szSub) != 0) return false;
  }
  return true;
}

// Makes a folder in which SYSTEM, Administrators and the user running the setup have full
// control and, when `fUsersRead`, every other user may only read: nobody else can plant or swap
// a file in it. Where the system has no security, or the user is unknown, it is made as it
// comes. CreateDirectoryA's result, with its error kept.
bool CreatePrivateFolder(const char* folder, const FileSecurity& security, bool fUsersRead) {
  char szUser[192];
  char szSddl[384];
  LocalMem descriptor;
  if (security.pfnFromSddl != nullptr && security.User() != nullptr &&
      SidToText(security.User(), szUser, sizeof(szUser)) &&
      FormatBounded(szSddl, sizeof(szSddl), "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;%s)%s",
                    szUser, fUsersRead ? "(A;OICI;FRFX;;;BU)" : "") &&
      security.pfnFromSddl(szSddl, os::SDDL_REVISION_1, descriptor.Out(), nullptr)) {
    os::SECURITY_ATTRIBUTES sa = {sizeof(sa), descriptor.get(), os::FALSE};
    bool ok = os::CreateDirectoryA(folder, &sa) != os::FALSE;
    os::DWORD error = os::GetLastError();
    descriptor.Reset();
    os::SetLastError(error);
    return ok;
  }
  return os::CreateDirectoryA(folder, nullptr) != os::FALSE;
}

bool IsOwner(os::PSID owner, os::DWORD rid0, os::DWORD rid1, os::BYTE count) {
  Sid sid;
  return AllocateNtAuthoritySid(count, rid0, rid1, &sid) && os::EqualSid(owner, sid.get());
}

// Why the folder cannot be trusted with the package, or null when it can: it must be a plain
// folder (no junction or link to somewhere else) that SYSTEM, Administrators or the user
// running the setup owns, so that no other user can have made it and changed it since.
const char* DistrustOfFolder(const char* folder, const FileSecurity& security) {
  os::DWORD attributes = os::GetFileAttributesA(folder);
  if (attributes == os::INVALID_FILE_ATTRIBUTES) return "cannot be found";
  if ((attributes & os::FILE_ATTRIBUTE_DIRECTORY) == 0) return "is not a folder";
  if ((attributes & os::FILE_ATTRIBUTE_REPARSE_POINT) != 0) return "is a junction or link";
  if (security.pfnGetNamedSecurityInfoA == nullptr) return nullptr;
  os::PSID owner = nullptr;
  LocalMem descriptor;
  os::DWORD rc = security.pfnGetNamedSecurityInfoA(folder, os::SE_FILE_OBJECT,
                                                   os::OWNER_SECURITY_INFORMATION, &owner,
                                                   nullptr, nullptr, nullptr, descriptor.Out());
  if (rc == os::ERROR_CALL_NOT_IMPLEMENTED) return nullptr;  // a system without security
  if (rc != os::ERROR_SUCCESS || owner == nullptr) return "has an owner that cannot be read";
  if (IsOwner(owner, os::SECURITY_LOCAL_SYSTEM_RID, 0, 1) ||
      IsOwner(owner, os::SECURITY_BUILTIN_DOMAIN_RID, os::DOMAIN_ALIAS_RID_ADMINS, 2) ||
      (security.User() != nullptr && os::EqualSid(owner, security.User())))
    return nullptr;
  return "belongs to another user";
}

}  // namespace

os::DWORD PrepareCorvaneFolder(os::HWND owner, char* szFolder, bool* pfServiceFailed) {
  *pfServiceFailed = false;
  szFolder[0] = '\0';
  os::HRESULT hr = os::E_FAIL;
  FolderPathProvider* provider = GetFolderPathProvider();
  if (provider->pfnGetFolderPathA != nullptr)
    hr = provider->pfnGetFolderPathA(owner, os::CSIDL_COMMON_APPDATA | os::CSIDL_FLAG_CREATE,
                                     nullptr, 0, szFolder);
  if (hr != os::S_OK) {
    szFolder[0] = '\0';
    *pfServiceFailed = true;
    return static_cast<os::DWORD>(hr);
  }
  szFolder[os::MAX_PATH - 1] = '\0';

  // Appends are bounded by the buffer: a path that does not fit is cut and used as cut.
  if (*LastCharA(szFolder) != '\\') StrAppendBounded(szFolder, os::MAX_PATH, "\\");
  // The folder and the separator after it must fit whole: cut there, a package would land
  // beside the folder instead of in it. Only the file name may be cut.
  bool fFolderFits =
      StrAppendBounded(szFolder, os::MAX_PATH, "Corvane") == os::ERROR_SUCCESS &&
      strlen(szFolder) + 1 < os::MAX_PATH;
  FileSecurity security;
  if (LoadFileSecurity(&security) == os::ERROR_OUTOFMEMORY) return os::ERROR_OUTOFMEMORY;
  const char* distrust = fFolderFits ? nullptr : "does not fit a path";
  if (fFolderFits && !CreatePrivateFolder(szFolder, security, true) &&
      os::GetLastError() != os::ERROR_ALREADY_EXISTS) {
    TraceOut("[Error] The extraction folder %s cannot be made (%lu)\n", szFolder,
             static_cast<unsigned long>(os::GetLastError()));
    distrust = "";
  }
  if (distrust == nullptr) distrust = DistrustOfFolder(szFolder, security);
  if (distrust != nullptr && distrust[0] != '\0')
    TraceOut("[Error] The extraction folder %s %s\n", szFolder, distrust);
  StrAppendBounded(szFolder, os::MAX_PATH, "\\");
  return distrust == nullptr ? os::ERROR_SUCCESS : kExitCannotWritePackage;
}

os::DWORD CreateRunFolder(const char* path) {
  FileSecurity security;
  if (LoadFileSecurity(&security) == os::ERROR_OUTOFMEMORY) return os::ERROR_OUTOFMEMORY;
  return CreatePrivateFolder(path, security, false) ? os::ERROR_SUCCESS : os::GetLastError();
}

os::DWORD ExtractEmbeddedPackage(const RunContext& run, os::HWND owner, const char* packageName,
                                 HeapString* path) {
  Failure* failure = run.failure;
  char szFolder[os::MAX_PATH];
  bool fServiceFailed;
  os::DWORD rc = PrepareCorvaneFolder(owner, szFolder, &fServiceFailed);
  if (fServiceFailed) return failure->ErrorWithInsert(rc, IDS_EXTRACT_FAILED, "");
  if (rc == os::ERROR_OUTOFMEMORY) return failure->OutOfMemory();

  const char* pName = PackageFileName(packageName);
  StrAppendBounded(szFolder, sizeof(szFolder), pName);
  // Only a plain name stays inside the folder: nothing is written for any other.
  bool fPlainName = IsPlainFileName(pName);
  if (!fPlainName)
    TraceOut("[Error] The package name '%s' names no file inside the extraction folder\n",
             packageName);
  if (!fPlainName || rc != os::ERROR_SUCCESS)
    return failure->ErrorWithInsert(kExitCannotWritePackage, IDS_EXTRACT_FAILED, szFolder);

  path->Reset();
  path->Reset(static_cast<char*>(os::Alloc(os::MAX_PATH)));
  if (*path == nullptr) return failure->OutOfMemory();
  StrCopyBounded(path->get(), os::MAX_PATH, szFolder);

  rc = WriteResourceToFile(run.hModule, os::MAKEINTRESOURCEA(os::RT_RCDATA), "MSI_RESOURCE",
                           path->get());
  if (rc == os::ERROR_SUCCESS) return rc;
  return failure->ErrorWithInsert(rc, IDS_EXTRACT_FAILED, path->get());
}
