/*
 * Decides whether the system's engine is too old and whether a redistributable is new enough, by
 * putting both on the scale of the MINIMUM_MSI number. Versions come from a file's version block,
 * read through a version.dll loaded for each query. When a version cannot be learned, the answer
 * is the cautious one: the engine counts as needing an upgrade, and the redistributable as unfit
 * to run.
 */
#include "engine/version.h"

#include "common/exit_codes.h"
#include "platform/owners.h"
#include "common/text.h"
#include "config/props.h"
#include "config/trace.h"
#include "platform/files.h"
#include "res/ids.h"

namespace {

// The upper 16 bits hold the major version and the lower 16 the minor: 0x00030001 is 3 and 1.
os::DWORD MajorOf(os::DWORD dwMS) { return dwMS >> 16; }
os::DWORD MinorOf(os::DWORD dwMS) { return dwMS & 0xFFFFu; }

}  // namespace

os::DWORD ReadMinimumVersion(os::HMODULE hModule, os::DWORD* pdwMinimum, Failure* failure) {
  HeapString szValue;
  os::DWORD rc = ReadSetupProperty(hModule, "MINIMUM_MSI", &szValue, 0);
  if (rc == os::ERROR_OUTOFMEMORY) return failure->OutOfMemory();
  // A property that cannot be read for a reason other than memory means version 2.0. The default
  // passes through the same parser as a given value, and szText also goes into the error message.
  const char* szText = rc == os::ERROR_SUCCESS ? szValue.get() : "200";
  uint32_t dwValue = 0;
  if (!ParseMinimumMsi(szText, &dwValue))
    return failure->Printf(kExitInvalidSetting, IDS_INVALID_VER, szText,
                        static_cast<int>(kMinimumMsiFloor));
  TraceOut("[Resource] Minimum Msi Value = %d\n", static_cast<int>(dwValue));
  *pdwMinimum = dwValue;
  return os::ERROR_SUCCESS;
}

namespace {

// The fixed version of `szPath` into the two halves, which are left as they are on failure.
os::DWORD ReadFixedVersion(const char* szPath, os::DWORD* pdwMS, os::DWORD* pdwLS) {
  // version.dll is no known system DLL: a copy beside the setup must never be the one used.
  Library version(os::LoadSystemLibrary("version.dll"));
  if (!version.IsOpen()) return os::GetLastError();
  struct {
    os::PFN_GetFileVersionInfoSizeA pfnSize;
    os::PFN_GetFileVersionInfoA pfnInfo;
    os::PFN_VerQueryValueA pfnQuery;
  } entries;
  // The names must stay in the order of the struct's fields, which are filled from them one after
  // another. Each name ends in a NUL, and an empty one ends the list.
  if (!LookupProcs(version.get(), "GetFileVersionInfoSizeA\0GetFileVersionInfoA\0VerQueryValueA\0",
                   &entries))
    return os::ERROR_PROC_NOT_FOUND;
  os::PFN_GetFileVersionInfoSizeA pfnSize = entries.pfnSize;
  os::PFN_GetFileVersionInfoA pfnInfo = entries.pfnInfo;
  os::PFN_VerQueryValueA pfnQuery = entries.pfnQuery;
  os::DWORD dwHandle = 0;
  os::DWORD cb = pfnSize(szPath, &dwHandle);
  if (cb == 0) return os::GetLastError();
  HeapPtr<void> block(os::AllocZero(cb));
  if (block == nullptr) return os::ERROR_NOT_ENOUGH_MEMORY;
  if (!pfnInfo(szPath, dwHandle, cb, block.get())) return os::GetLastError();
  void* pValue = nullptr;
  os::UINT cbValue = 0;
  // Without its fixed part a block says nothing about the version; all ones would read as the
  // newest engine there is.
  if (!pfnQuery(block.get(), "\\", &pValue, &cbValue) || cbValue < sizeof(os::VS_FIXEDFILEINFO))
    return os::ERROR_RESOURCE_DATA_NOT_FOUND;
  // Points into block, which is freed on return, so both halves are copied out here.
  const os::VS_FIXEDFILEINFO* info = static_cast<const os::VS_FIXEDFILEINFO*>(pValue);
  *pdwMS = info->dwFileVersionMS;
  *pdwLS = info->dwFileVersionLS;
  return os::ERROR_SUCCESS;
}

}  // namespace

os::DWORD QueryFileVersion(const char* szPath, os::DWORD* pdwMS, os::DWORD* pdwLS) {
  // When the read fails the outputs get all ones, which would compare as a very high version, so a
  // caller must test the result before using them.
  os::DWORD dwMS = 0xFFFFFFFFu, dwLS = 0xFFFFFFFFu;
  os::DWORD result = ReadFixedVersion(szPath, &dwMS, &dwLS);
  if (pdwMS != nullptr) *pdwMS = dwMS;
  if (pdwLS != nullptr) *pdwLS = dwLS;
  return result;
}

bool EngineUpgradeNeeded(os::DWORD dwMinimum, Library* keepLoaded) {
  char szPath[os::MAX_PATH];
  os::UINT cch = os::GetSystemDirectoryA(szPath, os::MAX_PATH);
  if (cch == 0 || cch > os::MAX_PATH) {
    TraceOut("[Info] Can't obtain system directory; assuming upgrade is necessary");
    return true;
  }
  // Fails when the system directory leaves no room for the name in szPath; a shortened path is
  // never loaded.
  if (StrAppendBounded(szPath, sizeof(szPath), "\\MSI.DLL") != os::ERROR_SUCCESS) {
    TraceOut("[Info] Can't obtain msi.dll path; assuming upgrade is necessary");
    return true;
  }
  // An engine that needs replacing is never held: the redistributable must be able to swap it.
  Library engine(os::LoadLibraryA(szPath));
  if (!engine.IsOpen()) {
    TraceOut("[Info] Can't load msi.dll; assuming upgrade is necessary");
    return true;
  }
  os::DWORD dwMS = 0;
  if (QueryFileVersion(szPath, &dwMS, nullptr) != os::ERROR_SUCCESS) {
    TraceOut("[Info] Can't obtain version information; assuming upgrade is necessary");
    return true;
  }
  // Version 4.5 gives 4 * 100 + 5 = 405, and 2.0 gives 200. An engine equal to the minimum is new
  // enough.
  os::DWORD dwVersion = MajorOf(dwMS) * 100 + MinorOf(dwMS);
  if (dwVersion < dwMinimum) {
    TraceOut(
        "[Info] Windows Installer upgrade is required.  System Version = %d, Minimum Version = "
        "%d.\n",
        static_cast<int>(dwVersion), static_cast<int>(dwMinimum));
    return true;
  }
  TraceOut("[Info] No upgrade is necessary.  System version meets minimum requirements\n");
  // Loading msi.dll again for the installation would load its many libraries again too.
  keepLoaded->Reset(engine.Detach());
  return false;
}

bool RedistributableVersionOk(const char* szPath, os::DWORD dwMinimum) {
  os::DWORD dwMS = 0;
  if (QueryFileVersion(szPath, &dwMS, nullptr) != os::ERROR_SUCCESS) {
    TraceOut(
        "[Info] Can't obtain version information for instmsi; assuming it is not the proper "
        "version\n");
    return false;
  }
  // Version 13.1 gives (13 - 10) * 100 + 1 = 301. The arithmetic is unsigned, so a major version
  // of 9 wraps round to 4294967196 and would pass almost any minimum; the test of the major
  // version on the next line keeps it out.
  os::DWORD dwVersion = (MajorOf(dwMS) - 10) * 100 + MinorOf(dwMS);
  if (MajorOf(dwMS) >= 10 && dwVersion >= dwMinimum) return true;
  TraceOut(
      "[Info] InstMsi is improper version for upgrade. InstMsi Version = %d, Minimum Version = "
      "%d.\n",
      static_cast<int>(dwVersion), static_cast<int>(dwMinimum));
  return false;
}
