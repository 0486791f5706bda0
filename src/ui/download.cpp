/*
 * Joins a base URL and a relative path, canonicalizes the result and downloads it into the
 * Internet cache while a progress window follows the bytes. FetchToCache runs the steps in order;
 * OnDownloadProgress is called back during the download and answers E_ABORT to stop it. The
 * CachedDownload carries the canonical URL, the cache path and the started flag on to
 * ReleaseCachedDownload, which needs that URL to remove the cache entry.
 */
#include "ui/download.h"

#include <string.h>

#include "common/syslib.h"
#include "common/text.h"
#include "config/messages.h"
#include "config/trace.h"
#include "res/ids.h"

namespace {

// wininet.dll from the system directory with one of its entry points; null (and the error
// left for GetLastError) when either is missing.
template <typename T>
T LoadWinInet(Library* wininet, const char* name) {
  // The caller owns the library because the returned pointer is valid only while it stays loaded.
  wininet->Reset(LoadSystemLibrary("wininet.dll"));
  if (!wininet->IsOpen()) return nullptr;
  T proc = LookupProc<T>(wininet->get(), name);
  if (proc == nullptr) os::SetLastError(os::ERROR_PROC_NOT_FOUND);
  return proc;
}

// The failure code of a canonicalizer that reported none.
os::DWORD LastErrorOr(os::DWORD fallback) {
  // Has to run straight after the failing call, before another system call replaces the thread's
  // error.
  os::DWORD err = os::GetLastError();
  return err != os::ERROR_SUCCESS ? err : fallback;
}

// The canonical form of `szJoined` into download->szUrl: 0, 14, or the canonicalizer's code.
os::DWORD Canonicalize(const char* szJoined, size_t cbJoined, CachedDownload* download) {
  Library wininet;
  os::PFN_InternetCanonicalizeUrlA pfnCanonicalize =
      LoadWinInet<os::PFN_InternetCanonicalizeUrlA>(&wininet, "InternetCanonicalizeUrlA");
  if (pfnCanonicalize == nullptr) return LastErrorOr(os::ERROR_PROC_NOT_FOUND);

  // Escaping can lengthen a URL, a space becoming "%20", so the first try gets twice the joined
  // size: 31 bytes joined give a 62-byte buffer.
  os::DWORD cb = static_cast<os::DWORD>(2 * cbJoined);
  HeapString szUrl(static_cast<char*>(os::Alloc(cb)));
  if (szUrl == nullptr) return os::ERROR_OUTOFMEMORY;
  // Works both ways: the capacity going in, the needed size coming back when the buffer is too
  // short.
  os::DWORD cch = cb;
  if (!pfnCanonicalize(szJoined, szUrl, &cch, 0)) {
    os::DWORD err = LastErrorOr(os::ERROR_INVALID_PARAMETER);
    if (err != os::ERROR_INSUFFICIENT_BUFFER) return err;
    // One more attempt, with the size the canonicalizer asked for.
    cb = cch;
    szUrl.Reset(static_cast<char*>(os::Alloc(cb)));
    if (szUrl == nullptr) return os::ERROR_OUTOFMEMORY;
    if (!pfnCanonicalize(szJoined, szUrl, &cch, 0)) return LastErrorOr(os::ERROR_INVALID_PARAMETER);
  }
  // Ownership moves only on success; a failed call leaves download->szUrl as it was.
  download->szUrl.Reset(szUrl.Detach());
  return os::ERROR_SUCCESS;
}

}  // namespace

// Reports carry running totals while the bar takes steps, so the last total is kept and the
// difference applied. With a size of 1000 and reports of 300 and 700, the bar advances by 300,
// then 400, and the end report adds the last 300.
os::HRESULT OnDownloadProgress(void* context, os::ULONG ulProgress, os::ULONG ulProgressMax,
                               os::ULONG ulStatusCode) {
  DownloadProgress* state = static_cast<DownloadProgress*>(context);
  CProgressDialog* progress = state->m_pProgress;
  switch (ulStatusCode) {
    case os::BINDSTATUS_BEGINDOWNLOADDATA:
      progress->BeginProgress(ulProgressMax);
      state->m_ulLastProgress = 0;
      // BeginProgress has pumped messages, so a click on Cancel may just have arrived.
      if (progress->IsCancelled()) return os::E_ABORT;
      // The first data report carries bytes too.
      [[fallthrough]];
    case os::BINDSTATUS_DOWNLOADINGDATA: {
      os::ULONG ulDelta = ulProgress - state->m_ulLastProgress;
      state->m_ulLastProgress = ulProgress;
      if (ulDelta != 0) progress->AdvanceProgress(ulDelta);
      return progress->IsCancelled() ? os::E_ABORT : os::S_OK;
    }
    case os::BINDSTATUS_ENDDOWNLOADDATA: {
      // The bar ends at the full size, whatever the last report said.
      os::ULONG ulDelta = ulProgressMax - state->m_ulLastProgress;
      if (ulDelta != 0) progress->AdvanceProgress(ulDelta);
      return progress->IsCancelled() ? os::E_ABORT : os::S_OK;
    }
    default:
      return os::S_OK;
  }
}

os::DWORD FetchToCache(os::HMODULE hModule, CProgressDialog* progress, const char* szCaption,
                       DownloadKind kind, const char* szBaseUrl, const char* szRelativePath,
                       CachedDownload* download) {
  bool fPackage = kind == DownloadKind::Package;
  os::HWND owner = progress->GetOwnerWindow();

  // Join, with exactly one '/' between the two parts.
  size_t cbJoined = strlen(szBaseUrl) + strlen(szRelativePath) + 2;
  // The 2 extra bytes are for the separator and the NUL: 10 characters without a closing slash
  // plus 5 need 17 bytes.
  HeapString szJoined(static_cast<char*>(os::Alloc(cbJoined)));
  if (szJoined == nullptr) {
    ShowOutOfMemory(hModule, owner, szCaption);
    return os::ERROR_OUTOFMEMORY;
  }
  os::DWORD rc = StrCopyBounded(szJoined, cbJoined, szBaseUrl);
  if (rc == os::ERROR_SUCCESS && *LastCharA(szJoined) != '/')
    rc = StrAppendBounded(szJoined, cbJoined, "/");
  if (rc == os::ERROR_SUCCESS) rc = StrAppendBounded(szJoined, cbJoined, szRelativePath);
  if (rc != os::ERROR_SUCCESS) {
    ShowErrorWithInsert(hModule, owner, szCaption, IDS_INVALID_PATH, szJoined);
    // Keeps the low 16 bits of the join's code: 0x8007007A would be returned as 0x7A, that is 122.
    return rc & 0xFFFFu;
  }

  rc = Canonicalize(szJoined, cbJoined, download);
  if (rc != os::ERROR_SUCCESS) return ShowPathFailure(hModule, owner, szCaption, rc, szJoined);

  char szStatus[1024] = "";
  if (fPackage) {
    char szTemplate[256] = "";
    os::LoadStringA(hModule, IDS_DOWNLOADING_PACKAGE, szTemplate, sizeof(szTemplate));
    FormatBounded(szStatus, sizeof(szStatus), szTemplate, szRelativePath);
  } else {
    TraceOut("[Info] Downloading instmsi from --> %s\n", download->szUrl.get());
    os::LoadStringA(hModule, IDS_DOWNLOADING_INSTMSI, szStatus, 256);
  }
  if (progress->SetDetailText(szStatus) == 1) {
    ShowCancelled(hModule, owner, szCaption);
    return os::ERROR_INSTALL_USEREXIT;
  }
  if (fPackage)
    TraceOut("[Info] Downloading msi file %s for WinVerifyTrust check\n", download->szUrl.get());

  download->szCacheFile.Reset(static_cast<char*>(os::AllocZero(os::MAX_PATH)));
  if (download->szCacheFile == nullptr) {
    ShowOutOfMemory(hModule, owner, szCaption);
    return os::ERROR_OUTOFMEMORY;
  }

  DownloadProgress state = {progress, 0};
  // Set before the call, so that a failed or cancelled download also has its cache entry deleted
  // on release.
  download->fStarted = true;
  os::HRESULT hr = os::DownloadToCacheFile(download->szUrl, download->szCacheFile, os::MAX_PATH,
                                           &OnDownloadProgress, &state);
  download->szCacheFile[os::MAX_PATH - 1] = '\0';

  // Asked before `hr`, because an aborted download fails too and would be shown as a missing file.
  // A Cancel that came too late to stop the download still counts.
  if (progress->IsCancelled()) {
    ShowCancelled(hModule, progress->GetOwnerWindow(), szCaption);
    return os::ERROR_INSTALL_USEREXIT;
  }
  if (hr < 0) {
    ShowErrorWithInsert(hModule, progress->GetOwnerWindow(), szCaption,
                        fPackage ? IDS_NOMSI : IDS_NOINSTMSI, download->szUrl);
    return os::ERROR_FILE_NOT_FOUND;
  }
  if (fPackage) TraceOut("[Info] Msi file was cached to %s\n", download->szCacheFile.get());
  return os::ERROR_SUCCESS;
}

void ReleaseCachedDownload(CachedDownload* download) {
  // Runs before the strings are freed, since the entry is found by its URL. A second call sees
  // fStarted false and skips this.
  if (download->fStarted && download->szUrl != nullptr) {
    Library wininet;
    os::PFN_DeleteUrlCacheEntryA pfnDelete =
        LoadWinInet<os::PFN_DeleteUrlCacheEntryA>(&wininet, "DeleteUrlCacheEntryA");
    if (pfnDelete != nullptr) pfnDelete(download->szUrl);
  }
  download->fStarted = false;
  download->szUrl.Reset();
  download->szCacheFile.Reset();
}
