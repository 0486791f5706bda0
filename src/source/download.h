// Downloads into the Internet cache: the package from BASEURL, the engine redistributable from
// INSTLOCATION. The progress bar follows the bytes and Cancel is honoured while they arrive.
#pragma once

#include "common/failure.h"
#include "platform/owners.h"
#include "platform/net.h"
#include "ui/progress.h"

enum class DownloadKind { Package, EngineRedistributable };

// A download as its caller holds it, from the canonical URL on. What it left in the cache goes
// with its holder, or earlier with Release.
struct CachedDownload : NonCopyable {
  ~CachedDownload() { Release(); }
  // Deletes what a started download left in the cache (its entry, the service's own file, the
  // redirect target's entry; failures are ignored) and frees the strings. Safe on a download
  // never started, and twice.
  void Release();

  HeapString szUrl;        // the canonical URL, once canonicalization succeeded
  HeapString szCacheFile;  // MAX_PATH characters: the file in the Internet cache
  bool fStarted = false;   // the download call was made
  // What the service made on its way besides that file: the cache file it named while
  // downloading, and the URL it was last redirected to, whose cache entry holds a copy.
  HeapPtr<os::WCHAR> wszServiceFile;
  HeapPtr<os::WCHAR> wszRedirectUrl;
};

// Joins `szBaseUrl` and `szRelativePath`, canonicalizes the URL, shows the kind's status text
// and downloads the file into the cache. 0 when the file is there; otherwise `failure` holds
// the message and the result is 14, 1602 (Cancel), 2 (not found), or the code of the join or of
// the canonicalizer. `download` keeps what was reached, for its release.
//
// A download fails when the server answers with a status outside 2xx, sends fewer bytes than
// it announced, redirects more than kMaxRedirects times, or sends nothing for kStallMs; a
// stall, a cut body or a broken connection is tried again, kAttempts in all, kRetryPauseMs
// apart. Cancel is honoured throughout, within a wait of the download.
os::DWORD FetchToCache(os::HMODULE hModule, CProgressDialog* progress, DownloadKind kind,
                       const char* szBaseUrl, const char* szRelativePath,
                       CachedDownload* download, Failure* failure);

const os::DWORD kStallMs = 60000, kMaxRedirects = 10, kRetryPauseMs = 1000;
const int kAttempts = 3;

// Why a download that the service may have called a success is not one.
enum class DownloadFault { None, HttpStatus, ShortBody, TooManyRedirects, Stalled, OutOfMemory };

// The download callback's state: the progress object (not owned), the byte count last applied
// to the bar, and what the attempt has seen.
struct DownloadProgress {
  CProgressDialog* m_pProgress;
  os::ULONG m_ulLastProgress;
  CachedDownload* m_pDownload;
  os::DWORD m_dwLastData;  // when the attempt started, or its last data came
  os::DWORD m_cRequests;   // requests sent: the first and one per redirect
  os::DWORD m_cRedirects;
  os::DWORD m_dwHttpStatus;
  DownloadFault m_eFault;
};

// OnProgress of the download callback, for one status report; `context` is a DownloadProgress.
// The data statuses move the bar (and so pump messages) and answer E_ABORT once the user has
// cancelled or the body ended short; requests and redirects are counted, and E_ABORT once
// there are too many; the cache file and the redirect target are kept for the release; every
// other status is S_OK.
os::HRESULT OnDownloadProgress(void* context, os::ULONG ulProgress, os::ULONG ulProgressMax,
                               os::ULONG ulStatusCode, const os::WCHAR* szStatusText);
// The server's answer: E_ABORT for a status outside 2xx.
os::HRESULT OnDownloadResponse(void* context, os::DWORD dwHttpStatus);
// Between reports: pumps the window's messages; E_ABORT once the user has cancelled or no data
// has come for kStallMs.
os::HRESULT OnDownloadWait(void* context);
