// Downloads into the Internet cache: the package from BASEURL, the engine redistributable from
// INSTLOCATION. The progress bar follows the bytes and Cancel is honoured while they arrive.
#pragma once

#include "common/owners.h"
#include "platform/net.h"
#include "ui/progress.h"

enum class DownloadKind { Package, EngineRedistributable };

// A download as its caller holds it, from the canonical URL on; ended with
// ReleaseCachedDownload once the file is no longer needed.
struct CachedDownload : NonCopyable {
  HeapString szUrl;        // the canonical URL, once canonicalization succeeded
  HeapString szCacheFile;  // MAX_PATH characters: the file in the Internet cache
  bool fStarted = false;   // the download call was made
};

// Joins `szBaseUrl` and `szRelativePath`, canonicalizes the URL, shows the kind's status text
// and downloads the file into the cache. 0 when the file is there; otherwise the failure has
// been shown and the result is 14, 1602 (Cancel), 2 (not found), or the code of the join or of
// the canonicalizer. `download` keeps what was reached, for ReleaseCachedDownload.
os::DWORD FetchToCache(os::HMODULE hModule, CProgressDialog* progress, const char* szCaption,
                       DownloadKind kind, const char* szBaseUrl, const char* szRelativePath,
                       CachedDownload* download);

// Deletes the cache entry of a started download (its failure is ignored) and frees the
// strings. Safe to call on a download never started, and twice.
void ReleaseCachedDownload(CachedDownload* download);

// The download callback's state: the progress object (not owned) and the byte count last
// applied to the bar.
struct DownloadProgress {
  CProgressDialog* m_pProgress;
  os::ULONG m_ulLastProgress;
};

// OnProgress of the download callback, for one status report; `context` is a DownloadProgress.
// The data statuses move the bar (and so pump messages) and answer E_ABORT once the user has
// cancelled; every other status is S_OK.
os::HRESULT OnDownloadProgress(void* context, os::ULONG ulProgress, os::ULONG ulProgressMax,
                               os::ULONG ulStatusCode);
