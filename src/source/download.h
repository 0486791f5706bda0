// Downloads: the package from BASEURL, the engine redistributable from INSTLOCATION. The setup
// writes what comes from the wire into a file of a folder of the run's own, holds that file
// against change once it is whole, and hands it on: what the checks read is what the engine
// installs or the run starts. The progress bar follows the bytes and Cancel is honoured while
// they arrive.
#pragma once

#include <stdint.h>

#include "common/failure.h"
#include "platform/net.h"
#include "platform/owners.h"
#include "ui/progress.h"
#include "ui/run_context.h"

// What is downloaded: a product package or a patch (both Windows Installer files, from
// BASEURL), or the engine redistributable (a program, from INSTLOCATION).
enum class DownloadKind { Package, Patch, EngineRedistributable };

// A download as its caller holds it, from the canonical URL on. Its file and folder go with
// their holder, or earlier with Release.
struct CachedDownload : NonCopyable {
  ~CachedDownload() { Release(); }
  // Lets the held file go, deletes it and the run's folder (failures are ignored) and frees
  // the strings. Safe on a download never started, and twice.
  void Release();

  HeapString szUrl;        // the canonical URL, once canonicalization succeeded
  HeapString szCacheFile;  // MAX_PATH characters: the downloaded file, in the run's folder
  HeapString szFolder;     // MAX_PATH characters: the run's folder
  bool fStarted = false;   // the run's folder was made for it
  // The whole file, open for reading with writing and deleting denied to everyone, from the
  // moment it is whole until the holder lets it go.
  KernelHandle hHeld;
};

// Joins `szBaseUrl` and `szRelativePath`, canonicalizes the URL, shows the kind's status text
// in the run's window and downloads the file into a folder of the run's own under its own file
// name. 0 when the file is whole and held; otherwise the run's failure holds the message and the
// result is
// kExitOutOfMemory, kExitCancelled, kExitNotFound (or what came is no package), or the code of
// the join or of the canonicalizer. `download` keeps what was reached, for its release.
//
// A download fails when the server answers with a status outside 2xx, sends fewer bytes than
// it announced, redirects more than kMaxRedirects times or from https to anything else, sends
// nothing for kStallMs, has a certificate the system refuses, or a proxy asks for credentials;
// or when the file cannot be written. A stall, a cut body or a broken connection is tried
// again, kAttempts in all, kRetryPauseMs apart, asking only for the bytes still missing.
// Cancel is honoured throughout, within a wait of the download.
[[nodiscard]] os::DWORD FetchToCache(const RunContext& run, DownloadKind kind,
                                     const char* szBaseUrl, const char* szRelativePath,
                                     CachedDownload* download);

const os::DWORD kStallMs = 60000, kMaxRedirects = 10, kRetryPauseMs = 1000;
const int kAttempts = 3;

// Why a request or an attempt is not the file.
enum class DownloadFault {
  None,
  Transport,         // the connection failed or broke
  HttpStatus,        // an answer outside 2xx, or a redirect without a place to go
  ShortBody,         // fewer bytes than announced
  TooManyRedirects,
  LeftHttps,         // a redirect from https to another scheme
  Stalled,
  OutOfMemory,
  WriteFailed,       // the file could not take the bytes
  CertificateRefused,
  ProxyCredentials,  // the proxy answered 407
  NotAPackage,       // what came is no Windows Installer package (or no program)
};

// The state of one download between the request's reports: the progress object (not owned),
// the file being written, and what the current request and attempt have seen.
struct DownloadState {
  CProgressDialog* m_pProgress;
  KernelHandle* m_pFile;    // the file being written, begun anew when an answer restarts it
  os::HANDLE m_hFile;
  const char* m_szPath;
  uint64_t m_cbWritten;     // bytes in the file
  uint64_t m_cbExpected;    // the whole file's size, when the server told it
  bool m_fSizeKnown;
  uint64_t m_cbResumeAt;    // the first byte asked for (0: the whole file)
  os::DWORD m_dwBarStep;    // bytes that move the bar: a 256th of its range
  os::DWORD m_dwUnshown;    // bytes written that the bar does not show yet
  os::DWORD m_dwLastData;   // when the attempt started, or its last data came
  os::DWORD m_dwHttpStatus;
  os::DWORD m_dwError;      // the system's error of a failed write
  bool m_fRedirect;         // the answer was a redirect to m_szLocation
  DownloadFault m_eFault;
  os::BYTE m_abHead[8];     // the file's first bytes, as written
  char m_szLocation[os::kCchMaxUrl + 1];
  char m_szProxy[256];
};

// The callbacks of one request; `context` is a DownloadState.
// The answer's head: a redirect is noted for the caller to follow; a status outside 2xx, a
// 407 or a range that does not continue the file ends the request; a body to come resets the
// bar (and so pumps messages), and E_ABORT once the user has cancelled.
os::HRESULT OnDownloadAnswer(void* context, const os::HttpAnswer* answer);
// A piece of the body: written to the file and counted, the bar moved; E_ABORT when the write
// failed or the user has cancelled.
os::HRESULT OnDownloadData(void* context, const void* data, os::DWORD cb);
// Between reports: pumps the window's messages; E_ABORT once the user has cancelled or no data
// has come for kStallMs.
os::HRESULT OnDownloadWait(void* context);
