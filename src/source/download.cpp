#include "source/download.h"

#include <string.h>

#include "common/text.h"
#include "config/trace.h"
#include "platform/files.h"
#include "res/ids.h"

namespace {

// wininet.dll from the system directory with one of its entry points; null (and the error
// left for GetLastError) when either is missing.
template <typename T>
T LoadWinInet(Library* wininet, const char* name) {
  wininet->Reset(os::LoadSystemLibrary("wininet.dll"));
  if (!wininet->IsOpen()) return nullptr;
  T proc = os::LookupProc<T>(wininet->get(), name);
  if (proc == nullptr) os::SetLastError(os::ERROR_PROC_NOT_FOUND);
  return proc;
}

// The failure code of a canonicalizer that reported none.
os::DWORD LastErrorOr(os::DWORD fallback) {
  os::DWORD err = os::GetLastError();
  return err != os::ERROR_SUCCESS ? err : fallback;
}

// The canonical form of `szJoined` into download->szUrl: 0, 14, or the canonicalizer's code.
os::DWORD Canonicalize(const char* szJoined, size_t cbJoined, CachedDownload* download) {
  Library wininet;
  os::PFN_InternetCanonicalizeUrlA pfnCanonicalize =
      LoadWinInet<os::PFN_InternetCanonicalizeUrlA>(&wininet, "InternetCanonicalizeUrlA");
  if (pfnCanonicalize == nullptr) return LastErrorOr(os::ERROR_PROC_NOT_FOUND);

  os::DWORD cb = static_cast<os::DWORD>(2 * cbJoined);
  HeapString szUrl(static_cast<char*>(os::Alloc(cb)));
  if (szUrl == nullptr) return os::ERROR_OUTOFMEMORY;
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
  download->szUrl.Reset(szUrl.Detach());
  return os::ERROR_SUCCESS;
}

os::WCHAR* DupWide(const os::WCHAR* text) {
  size_t cch = 0;
  while (text[cch] != 0) ++cch;
  os::WCHAR* copy = static_cast<os::WCHAR*>(os::Alloc((cch + 1) * sizeof(os::WCHAR)));
  if (copy != nullptr) memcpy(copy, text, (cch + 1) * sizeof(os::WCHAR));
  return copy;
}

os::HRESULT Fail(DownloadProgress* state, DownloadFault fault) {
  state->m_eFault = fault;
  return os::E_ABORT;
}

// Keeps a name the service reported, for the release to delete what it names.
os::HRESULT Remember(DownloadProgress* state, HeapPtr<os::WCHAR>* slot, const os::WCHAR* text) {
  if (text == nullptr) return os::S_OK;
  slot->Reset(DupWide(text));
  return *slot != nullptr ? os::S_OK : Fail(state, DownloadFault::OutOfMemory);
}

// Deletes what the service left of an attempt: the entry of the URL, the file made for it,
// the service's own cache file and the redirect target's entry. Every failure is ignored:
// what is not there is already gone.
void DeleteCachedCopies(CachedDownload* download) {
  Library wininet(os::LoadSystemLibrary("wininet.dll"));
  if (wininet.IsOpen()) {
    os::PFN_DeleteUrlCacheEntryA pfnDeleteA =
        os::LookupProc<os::PFN_DeleteUrlCacheEntryA>(wininet.get(), "DeleteUrlCacheEntryA");
    os::PFN_DeleteUrlCacheEntryW pfnDeleteW =
        os::LookupProc<os::PFN_DeleteUrlCacheEntryW>(wininet.get(), "DeleteUrlCacheEntryW");
    if (pfnDeleteA != nullptr && download->szUrl != nullptr) pfnDeleteA(download->szUrl);
    if (pfnDeleteW != nullptr && download->wszRedirectUrl != nullptr)
      pfnDeleteW(download->wszRedirectUrl);
  }
  if (download->szCacheFile != nullptr && download->szCacheFile[0] != '\0')
    os::DeleteFileA(download->szCacheFile);
  if (download->wszServiceFile != nullptr) os::DeleteFileW(download->wszServiceFile);
  download->wszServiceFile.Reset();
  download->wszRedirectUrl.Reset();
}

// Why an attempt failed, for the trace.
void TraceFailure(const DownloadProgress& state, os::HRESULT hr, const char* szUrl) {
  switch (state.m_eFault) {
    case DownloadFault::HttpStatus:
      TraceOut("[Error] The server answered %lu for %s\n",
               static_cast<unsigned long>(state.m_dwHttpStatus), szUrl);
      break;
    case DownloadFault::ShortBody:
      TraceOut("[Error] The download of %s ended before all its bytes came\n", szUrl);
      break;
    case DownloadFault::TooManyRedirects:
      TraceOut("[Error] %s was redirected more than %lu times\n", szUrl,
               static_cast<unsigned long>(kMaxRedirects));
      break;
    case DownloadFault::Stalled:
      TraceOut("[Error] No data came from %s for %lu seconds\n", szUrl,
               static_cast<unsigned long>(kStallMs / 1000));
      break;
    case DownloadFault::OutOfMemory:
      break;
    default:
      TraceOut("[Error] The download of %s failed (0x%08lX)\n", szUrl,
               static_cast<unsigned long>(static_cast<os::DWORD>(hr)));
  }
}

// A failure that may not come again: a connection that broke or stalled. A server that said
// no, or sends the client round in circles, would say it again.
bool IsTransient(const DownloadProgress& state) {
  return state.m_eFault == DownloadFault::None || state.m_eFault == DownloadFault::ShortBody ||
         state.m_eFault == DownloadFault::Stalled;
}

// The pause before another attempt, with the window answering; false when the user cancelled.
bool PauseBeforeRetry(CProgressDialog* progress) {
  os::DWORD start = os::GetTickCount();
  while (!progress->IsCancelled() && os::GetTickCount() - start < kRetryPauseMs) {
    progress->PumpMessages(os::kDownloadWaitMs);
  }
  return !progress->IsCancelled();
}

}  // namespace

os::HRESULT OnDownloadProgress(void* context, os::ULONG ulProgress, os::ULONG ulProgressMax,
                               os::ULONG ulStatusCode, const os::WCHAR* szStatusText) {
  DownloadProgress* state = static_cast<DownloadProgress*>(context);
  CProgressDialog* progress = state->m_pProgress;
  switch (ulStatusCode) {
    case os::BINDSTATUS_BEGINDOWNLOADDATA:
      progress->BeginProgress(ulProgressMax);
      state->m_ulLastProgress = 0;
      if (progress->IsCancelled()) return os::E_ABORT;
      // The first data report carries bytes too.
      [[fallthrough]];
    case os::BINDSTATUS_DOWNLOADINGDATA: {
      state->m_dwLastData = os::GetTickCount();
      os::ULONG ulDelta = ulProgress - state->m_ulLastProgress;
      state->m_ulLastProgress = ulProgress;
      if (ulDelta != 0) progress->AdvanceProgress(ulDelta);
      return progress->IsCancelled() ? os::E_ABORT : os::S_OK;
    }
    case os::BINDSTATUS_ENDDOWNLOADDATA: {
      // The bar ends at the full size, whatever the last report said.
      os::ULONG ulDelta = ulProgressMax - state->m_ulLastProgress;
      if (ulDelta != 0) progress->AdvanceProgress(ulDelta);
      if (progress->IsCancelled()) return os::E_ABORT;
      // Fewer bytes than the server announced: the connection ended early.
      return ulProgress < ulProgressMax ? Fail(state, DownloadFault::ShortBody) : os::S_OK;
    }
    case os::BINDSTATUS_CACHEFILENAMEAVAILABLE:
      return Remember(state, &state->m_pDownload->wszServiceFile, szStatusText);
    case os::BINDSTATUS_REDIRECTING:
      if (++state->m_cRedirects > kMaxRedirects)
        return Fail(state, DownloadFault::TooManyRedirects);
      return Remember(state, &state->m_pDownload->wszRedirectUrl, szStatusText);
    case os::BINDSTATUS_SENDINGREQUEST:
      // Some services tell a redirect only by the next request they send.
      return ++state->m_cRequests > kMaxRedirects + 1
                 ? Fail(state, DownloadFault::TooManyRedirects)
                 : os::S_OK;
    default:
      return os::S_OK;
  }
}

os::HRESULT OnDownloadResponse(void* context, os::DWORD dwHttpStatus) {
  DownloadProgress* state = static_cast<DownloadProgress*>(context);
  state->m_dwHttpStatus = dwHttpStatus;
  return dwHttpStatus >= 200 && dwHttpStatus <= 299 ? os::S_OK
                                                   : Fail(state, DownloadFault::HttpStatus);
}

os::HRESULT OnDownloadWait(void* context) {
  DownloadProgress* state = static_cast<DownloadProgress*>(context);
  state->m_pProgress->PumpMessages();
  if (state->m_pProgress->IsCancelled()) return os::E_ABORT;
  return os::GetTickCount() - state->m_dwLastData < kStallMs
             ? os::S_OK
             : Fail(state, DownloadFault::Stalled);
}

os::DWORD FetchToCache(os::HMODULE hModule, CProgressDialog* progress, DownloadKind kind,
                       const char* szBaseUrl, const char* szRelativePath,
                       CachedDownload* download, Failure* failure) {
  bool fPackage = kind == DownloadKind::Package;

  // Join, with exactly one '/' between the two parts.
  size_t cbJoined = strlen(szBaseUrl) + strlen(szRelativePath) + 2;
  HeapString szJoined(static_cast<char*>(os::Alloc(cbJoined)));
  if (szJoined == nullptr) return failure->OutOfMemory();
  os::DWORD rc = StrCopyBounded(szJoined, cbJoined, szBaseUrl);
  if (rc == os::ERROR_SUCCESS && *LastCharA(szJoined) != '/')
    rc = StrAppendBounded(szJoined, cbJoined, "/");
  if (rc == os::ERROR_SUCCESS) rc = StrAppendBounded(szJoined, cbJoined, szRelativePath);
  if (rc != os::ERROR_SUCCESS)
    return failure->ErrorWithInsert(rc & 0xFFFFu, IDS_INVALID_PATH, szJoined);

  rc = Canonicalize(szJoined, cbJoined, download);
  if (rc != os::ERROR_SUCCESS) return failure->PathFailure(rc, szJoined);

  char szStatus[1024] = "";
  if (fPackage) {
    char szTemplate[256] = "";
    os::LoadStringA(hModule, IDS_DOWNLOADING_PACKAGE, szTemplate, sizeof(szTemplate));
    FormatBounded(szStatus, sizeof(szStatus), szTemplate, szRelativePath);
  } else {
    TraceOut("[Info] Downloading instmsi from --> %s\n", download->szUrl.get());
    os::LoadStringA(hModule, IDS_DOWNLOADING_INSTMSI, szStatus, 256);
  }
  if (progress->SetDetailText(szStatus) == 1) return failure->Cancelled();
  if (fPackage)
    TraceOut("[Info] Downloading msi file %s for WinVerifyTrust check\n", download->szUrl.get());

  download->szCacheFile.Reset(static_cast<char*>(os::AllocZero(os::MAX_PATH)));
  if (download->szCacheFile == nullptr) return failure->OutOfMemory();

  DownloadProgress state;
  os::DownloadCallbacks callbacks = {&OnDownloadProgress, &OnDownloadResponse, &OnDownloadWait,
                                     &state};
  download->fStarted = true;
  for (int attempt = 1;; ++attempt) {
    state = {progress, 0, download, os::GetTickCount(), 0, 0, 0, DownloadFault::None};
    download->szCacheFile[0] = '\0';
    os::HRESULT hr = os::DownloadToCacheFile(download->szUrl, download->szCacheFile,
                                             os::MAX_PATH, &callbacks);
    download->szCacheFile[os::MAX_PATH - 1] = '\0';
    if (!progress->IsCancelled() && hr >= 0 && state.m_eFault == DownloadFault::None) break;
    // Nothing of a failed attempt stays in the cache, nor mixes with the next one's.
    DeleteCachedCopies(download);
    bool fCancelled = progress->IsCancelled();
    if (!fCancelled) {
      TraceFailure(state, hr, download->szUrl);
      if (IsTransient(state) && attempt < kAttempts) {
        TraceOut("[Info] Trying the download again (%d of %d)\n", attempt + 1, kAttempts);
        if (PauseBeforeRetry(progress)) continue;
        fCancelled = true;
      }
    }
    if (fCancelled) return failure->Cancelled();
    if (state.m_eFault == DownloadFault::OutOfMemory) return failure->OutOfMemory();
    return failure->ErrorWithInsert(os::ERROR_FILE_NOT_FOUND,
                                    fPackage ? IDS_NOMSI : IDS_NOINSTMSI, download->szUrl);
  }
  if (fPackage) TraceOut("[Info] Msi file was cached to %s\n", download->szCacheFile.get());
  return os::ERROR_SUCCESS;
}

void CachedDownload::Release() {
  if (fStarted) DeleteCachedCopies(this);
  fStarted = false;
  szUrl.Reset();
  szCacheFile.Reset();
  wszServiceFile.Reset();
  wszRedirectUrl.Reset();
}
