#include "source/download.h"

#include <string.h>

#include "common/exit_codes.h"
#include "common/setup_rules.h"
#include "common/text.h"
#include "config/trace.h"
#include "platform/engine.h"
#include "platform/files.h"
#include "res/ids.h"
#include "source/extract.h"

namespace {

// The entry points of wininet.dll the download looks up at run time (its requests are the
// backend's): the URL's canonical form, and a redirect's Location taken relative to the URL.
struct WinInetEntries {
  os::PFN_InternetCanonicalizeUrlA pfnCanonicalizeUrlA;
  os::PFN_InternetCombineUrlA pfnCombineUrlA;
};

// wininet.dll from the system directory, into `library`, with the entries above; a missing one
// is null, with the load's error, or ERROR_PROC_NOT_FOUND, left for GetLastError.
WinInetEntries LoadWinInetEntries(Library* library) {
  WinInetEntries entries;
  library->Reset(os::LoadSystemLibrary("wininet.dll"));
  bool fAll =
      LookupProcs(library->get(), "InternetCanonicalizeUrlA\0InternetCombineUrlA\0", &entries);
  if (!fAll && library->IsOpen()) os::SetLastError(os::ERROR_PROC_NOT_FOUND);
  return entries;
}

// The failure code of a canonicalizer that reported none.
os::DWORD LastErrorOr(os::DWORD fallback) {
  os::DWORD err = os::GetLastError();
  return err != os::ERROR_SUCCESS ? err : fallback;
}

// The canonical form of `szJoined` into download->szUrl: 0, kExitOutOfMemory, or the
// canonicalizer's code.
os::DWORD Canonicalize(const char* szJoined, size_t cbJoined, CachedDownload* download) {
  Library wininet;
  os::PFN_InternetCanonicalizeUrlA pfnCanonicalize =
      LoadWinInetEntries(&wininet).pfnCanonicalizeUrlA;
  if (pfnCanonicalize == nullptr) return LastErrorOr(os::ERROR_PROC_NOT_FOUND);

  os::DWORD cb = static_cast<os::DWORD>(2 * cbJoined);
  HeapString szUrl(static_cast<char*>(os::Alloc(cb)));
  if (szUrl == nullptr) return os::ERROR_OUTOFMEMORY;
  os::DWORD cch = cb;
  if (!pfnCanonicalize(szJoined, szUrl.get(), &cch, 0)) {
    os::DWORD err = LastErrorOr(os::ERROR_INVALID_PARAMETER);
    if (err != os::ERROR_INSUFFICIENT_BUFFER) return err;
    // One more attempt, with the size the canonicalizer asked for.
    cb = cch;
    szUrl.Reset(static_cast<char*>(os::Alloc(cb)));
    if (szUrl == nullptr) return os::ERROR_OUTOFMEMORY;
    if (!pfnCanonicalize(szJoined, szUrl.get(), &cch, 0))
      return LastErrorOr(os::ERROR_INVALID_PARAMETER);
  }
  download->szUrl.Reset(szUrl.Detach());
  return os::ERROR_SUCCESS;
}

os::HRESULT Fail(DownloadState* state, DownloadFault fault) {
  state->m_eFault = fault;
  return os::E_ABORT;
}

// A decimal number of at most 19 digits at *p, which moves past it.
bool ParseDecimal(const char** p, uint64_t* value) {
  const char* s = *p;
  uint64_t v = 0;
  int digits = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    if (++digits > 19) return false;
    v = v * 10 + static_cast<uint64_t>(*s - '0');
  }
  if (digits == 0) return false;
  *p = s;
  *value = v;
  return true;
}

// "bytes FIRST-LAST/TOTAL" with a known total.
bool ParseContentRange(const char* text, uint64_t* first, uint64_t* last, uint64_t* total) {
  const char* p = text;
  if (strncmp(p, "bytes ", 6) != 0) return false;
  p += 6;
  if (!ParseDecimal(&p, first) || *p++ != '-' || !ParseDecimal(&p, last) || *p++ != '/' ||
      !ParseDecimal(&p, total))
    return false;
  return *p == '\0' && *first <= *last && *last < *total;
}

bool HasScheme(const char* url, const char* scheme) {
  size_t n = strlen(scheme);
  for (size_t i = 0; i < n; ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

// The Win32 error inside an HRESULT_FROM_WIN32, else 0.
os::DWORD Win32Of(os::HRESULT hr) {
  os::DWORD v = static_cast<os::DWORD>(hr);
  return (v & 0xFFFF0000u) == 0x80070000u ? v & 0xFFFFu : 0;
}

bool IsCertificateError(os::DWORD error) {
  switch (error) {
    case os::ERROR_INTERNET_SEC_CERT_DATE_INVALID:
    case os::ERROR_INTERNET_SEC_CERT_CN_INVALID:
    case os::ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED:
    case os::ERROR_INTERNET_INVALID_CA:
    case os::ERROR_INTERNET_SEC_CERT_ERRORS:
    case os::ERROR_INTERNET_SEC_CERT_NO_REV:
    case os::ERROR_INTERNET_SEC_CERT_REV_FAILED:
    case os::ERROR_INTERNET_SEC_INVALID_CERT:
    case os::ERROR_INTERNET_SEC_CERT_REVOKED:
      return true;
    default:
      return false;
  }
}

// The file begun anew, empty: nothing of an answer that did not continue it stays.
bool RestartFile(DownloadState* state) {
  KernelHandle* file = state->m_pFile;
  const char* path = state->m_szPath;
  file->Reset();
  os::DeleteFileA(path);
  file->Reset(os::CreateNewFile(path));
  state->m_hFile = file->get();
  state->m_cbWritten = 0;
  if (file->IsOpen()) return true;
  state->m_dwError = LastErrorOr(os::ERROR_WRITE_FAULT);
  state->m_eFault = DownloadFault::WriteFailed;
  return false;
}

// Why an attempt failed, for the trace.
void TraceFailure(const DownloadState& state, os::HRESULT hr, const char* szUrl,
                  const char* szPath) {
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
    case DownloadFault::LeftHttps:
      TraceOut("[Error] %s was redirected from https to http (%s)\n", szUrl,
               state.m_szLocation);
      break;
    case DownloadFault::Stalled:
      TraceOut("[Error] No data came from %s for %lu seconds\n", szUrl,
               static_cast<unsigned long>(kStallMs / 1000));
      break;
    case DownloadFault::WriteFailed:
      TraceOut("[Error] Writing the download to %s failed (%lu)\n", szPath,
               static_cast<unsigned long>(state.m_dwError));
      break;
    case DownloadFault::CertificateRefused:
      TraceOut("[Error] The server's certificate was refused for %s (%lu)\n", szUrl,
               static_cast<unsigned long>(Win32Of(hr)));
      break;
    case DownloadFault::ProxyCredentials:
      TraceOut("[Error] The proxy %s asks for credentials for %s\n", state.m_szProxy, szUrl);
      break;
    case DownloadFault::OutOfMemory:
    case DownloadFault::NotAPackage:
    case DownloadFault::None:
      break;
    case DownloadFault::Transport:
      TraceOut("[Error] The download of %s failed (0x%08lX)\n", szUrl,
               static_cast<unsigned long>(static_cast<os::DWORD>(hr)));
  }
}

// A failure that may not come again: a connection that broke, stalled or was cut. A server
// that said no, a certificate refused, a disk that is full would say it again.
bool IsTransient(const DownloadState& state) {
  return state.m_eFault == DownloadFault::Transport ||
         state.m_eFault == DownloadFault::ShortBody || state.m_eFault == DownloadFault::Stalled;
}

// The pause before another attempt, with the window answering; false when the user cancelled.
bool PauseBeforeRetry(CProgressDialog* progress) {
  os::DWORD start = os::GetTickCount();
  while (!progress->IsCancelled() && os::GetTickCount() - start < kRetryPauseMs) {
    progress->PumpMessages(os::kHttpWaitMs);
  }
  return !progress->IsCancelled();
}

// One request of `szUrl`, and of each place it redirects to, up to kMaxRedirects hops: the
// request's result, with the fault in the state.
os::HRESULT RequestFollowingRedirects(DownloadState* state, const char* szUrl) {
  os::HttpCallbacks callbacks = {&OnDownloadAnswer, &OnDownloadData, &OnDownloadWait, state};
  char szCurrent[os::kCchMaxUrl + 1];
  const char* current = szUrl;
  Library wininet;
  os::PFN_InternetCombineUrlA pfnCombine = nullptr;
  for (os::DWORD redirects = 0;; ++redirects) {
    // Only the bytes still missing, when there are some.
    char szHeaders[48] = "";
    if (state->m_cbResumeAt != 0)
      FormatBounded(szHeaders, sizeof(szHeaders), "Range: bytes=%lu-\r\n",
                    static_cast<unsigned long>(state->m_cbResumeAt));
    state->m_fRedirect = false;
    os::HRESULT hr = os::HttpGet(current, szHeaders, &callbacks);
    if (!state->m_fRedirect || state->m_pProgress->IsCancelled()) return hr;
    if (redirects == kMaxRedirects) {
      Fail(state, DownloadFault::TooManyRedirects);
      return hr;
    }
    // The Location, taken relative to the URL that answered.
    char szNext[os::kCchMaxUrl + 1];
    os::DWORD cch = sizeof(szNext);
    if (!wininet.IsOpen()) pfnCombine = LoadWinInetEntries(&wininet).pfnCombineUrlA;
    if (pfnCombine == nullptr || !pfnCombine(current, state->m_szLocation, szNext, &cch, 0) ||
        !(HasScheme(szNext, "http:") || HasScheme(szNext, "https:"))) {
      Fail(state, DownloadFault::HttpStatus);
      return hr;
    }
    // A download that began on https stays on https.
    if (HasScheme(current, "https:") && !HasScheme(szNext, "https:")) {
      StrCopyBounded(state->m_szLocation, sizeof(state->m_szLocation), szNext);
      Fail(state, DownloadFault::LeftHttps);
      return hr;
    }
    StrCopyBounded(szCurrent, sizeof(szCurrent), szNext);
    current = szCurrent;
  }
}

// Whether what came is what the kind calls for: a Windows Installer package (a compound file
// the engine verifies, where it can) or a program.
bool IsExpectedContent(DownloadKind kind, const DownloadState& state, const char* path) {
  static const os::BYTE kCompoundFile[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (kind == DownloadKind::EngineRedistributable)
    return state.m_cbWritten >= 2 && state.m_abHead[0] == 'M' && state.m_abHead[1] == 'Z';
  if (state.m_cbWritten < sizeof(kCompoundFile) ||
      memcmp(state.m_abHead, kCompoundFile, sizeof(kCompoundFile)) != 0)
    return false;
  // The engine verifies installation packages; a patch is none to it.
  if (kind == DownloadKind::Patch) return true;
  Library msi(os::LoadSystemLibrary("msi.dll"));
  os::PFN_MsiVerifyPackageA pfnVerify =
      msi.IsOpen() ? os::LookupProc<os::PFN_MsiVerifyPackageA>(msi.get(), "MsiVerifyPackageA")
                   : nullptr;
  return pfnVerify == nullptr || pfnVerify(path) == os::ERROR_SUCCESS;
}

// The run's own folder in the Corvane folder, which no other user can write, and in it the
// file, named as the URL names it (the engine records that name as the package's), created
// anew for writing. 0; ERROR_OUTOFMEMORY; kExitNameNamesNoFile for a name that names no file in
// the folder; otherwise the failure, traced.
os::DWORD CreateRunFile(CProgressDialog* progress, const char* szRelativePath,
                        CachedDownload* download, KernelHandle* file) {
  const char* pName = PackageFileName(szRelativePath);
  if (!IsPlainFileName(pName)) {
    TraceOut("[Error] The name '%s' names no file inside the download folder\n", szRelativePath);
    return kExitNameNamesNoFile;
  }
  download->szFolder.Reset(static_cast<char*>(os::AllocZero(os::MAX_PATH)));
  download->szCacheFile.Reset(static_cast<char*>(os::AllocZero(os::MAX_PATH)));
  if (download->szFolder == nullptr || download->szCacheFile == nullptr)
    return os::ERROR_OUTOFMEMORY;
  bool fServiceFailed;
  os::DWORD rc =
      PrepareCorvaneFolder(progress->GetDialogWindow(), download->szFolder.get(), &fServiceFailed);
  if (rc == os::ERROR_OUTOFMEMORY && !fServiceFailed) return rc;
  char szName[24];
  FormatBounded(szName, sizeof(szName), "~setup%lx.dl",
                static_cast<unsigned long>(os::GetCurrentProcessId()));
  bool fFits =
      rc == os::ERROR_SUCCESS &&
      StrAppendBounded(download->szFolder.get(), os::MAX_PATH, szName) == 0 &&
      StrCopyBounded(download->szCacheFile.get(), os::MAX_PATH, download->szFolder.get()) == 0 &&
      StrAppendBounded(download->szCacheFile.get(), os::MAX_PATH, "\\") == 0 &&
      StrAppendBounded(download->szCacheFile.get(), os::MAX_PATH, pName) == 0;
  if (fFits) {
    rc = CreateRunFolder(download->szFolder.get());
    if (rc == os::ERROR_OUTOFMEMORY) return rc;
    download->fStarted = rc == os::ERROR_SUCCESS;
  } else if (rc == os::ERROR_SUCCESS) {
    rc = os::ERROR_FILENAME_EXCED_RANGE;
  }
  if (download->fStarted) {
    file->Reset(os::CreateNewFile(download->szCacheFile.get()));
    if (file->IsOpen()) return os::ERROR_SUCCESS;
    rc = LastErrorOr(os::ERROR_CANNOT_MAKE);
  }
  TraceOut("[Error] Writing the download to %s failed (%lu)\n",
           download->szCacheFile.get()[0] != '\0' ? download->szCacheFile.get()
                                                  : download->szFolder.get(),
           static_cast<unsigned long>(rc));
  return rc != os::ERROR_SUCCESS ? rc : os::ERROR_CANNOT_MAKE;
}

// The attempts of one download, each following the URL's redirects: 0 when the file is whole,
// kExitCancelled when the user cancelled, else kExitNotFound with the fault of the last attempt
// in the state.
os::DWORD DownloadWithRetries(DownloadState* state, const char* szUrl) {
  CProgressDialog* progress = state->m_pProgress;
  for (int n = 1;; ++n) {
    state->m_dwLastData = os::GetTickCount();
    state->m_eFault = DownloadFault::None;
    state->m_fSizeKnown = false;
    os::HRESULT hr = RequestFollowingRedirects(state, szUrl);
    if (hr >= 0 && state->m_eFault == DownloadFault::None && state->m_fSizeKnown &&
        state->m_cbWritten < state->m_cbExpected)
      state->m_eFault = DownloadFault::ShortBody;
    if (progress->IsCancelled()) return kExitCancelled;
    if (hr >= 0 && state->m_eFault == DownloadFault::None) return os::ERROR_SUCCESS;
    if (state->m_eFault == DownloadFault::None && IsCertificateError(Win32Of(hr)))
      state->m_eFault = DownloadFault::CertificateRefused;
    if (state->m_eFault == DownloadFault::None) state->m_eFault = DownloadFault::Transport;
    TraceFailure(*state, hr, szUrl, state->m_szPath);
    if (!IsTransient(*state) || n == kAttempts) return kExitNotFound;
    TraceOut("[Info] Trying the download again (%d of %d)\n", n + 1, kAttempts);
    // Only the rest, where some came and the file still holds it.
    state->m_cbResumeAt = state->m_pFile->IsOpen() && state->m_cbWritten <= 0xFFFFFFFFu
                              ? state->m_cbWritten
                              : 0;
    if (state->m_cbResumeAt != 0)
      TraceOut("[Info] Resuming the download of %s at byte %lu\n", szUrl,
               static_cast<unsigned long>(state->m_cbResumeAt));
    if (!state->m_pFile->IsOpen() && !RestartFile(state)) {
      TraceFailure(*state, hr, szUrl, state->m_szPath);
      return kExitNotFound;
    }
    if (!PauseBeforeRetry(progress)) return kExitCancelled;
  }
}

}  // namespace

os::HRESULT OnDownloadAnswer(void* context, const os::HttpAnswer* answer) {
  DownloadState* state = static_cast<DownloadState*>(context);
  os::DWORD status = answer->dwStatus;
  state->m_dwHttpStatus = status;
  if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
    if (answer->szLocation[0] == '\0') return Fail(state, DownloadFault::HttpStatus);
    StrCopyBounded(state->m_szLocation, sizeof(state->m_szLocation), answer->szLocation);
    state->m_fRedirect = true;
    return os::E_ABORT;
  }
  if (status == 407) {
    StrCopyBounded(state->m_szProxy, sizeof(state->m_szProxy), answer->szProxy);
    return Fail(state, DownloadFault::ProxyCredentials);
  }
  if (status < 200 || status > 299) return Fail(state, DownloadFault::HttpStatus);

  uint64_t first = 0, last = 0, total = 0;
  const char* length = answer->szContentLength;
  if (state->m_cbResumeAt != 0 && status == 206 &&
      ParseContentRange(answer->szContentRange, &first, &last, &total) &&
      first == state->m_cbResumeAt && first == state->m_cbWritten && last + 1 == total) {
    state->m_fSizeKnown = true;
    state->m_cbExpected = total;
  } else if (status == 206) {
    // A part that does not continue the file: the next attempt starts from zero.
    RestartFile(state);
    return Fail(state, DownloadFault::ShortBody);
  } else {
    // The whole file: whatever was there goes.
    if (state->m_cbWritten != 0 && !RestartFile(state))
      return os::E_ABORT;
    state->m_fSizeKnown = ParseDecimal(&length, &total) && *length == '\0';
    state->m_cbExpected = state->m_fSizeKnown ? total : 0;
  }
  CProgressDialog* progress = state->m_pProgress;
  os::DWORD ulMax = state->m_cbExpected > 0xFFFFFFFFu ? 0xFFFFFFFFu
                                                      : static_cast<os::DWORD>(state->m_cbExpected);
  progress->BeginProgress(ulMax);
  if (state->m_cbWritten != 0) progress->AdvanceProgress(static_cast<os::DWORD>(state->m_cbWritten));
  // The bar moves in 256 steps at most: a repaint per piece would flood the window.
  state->m_dwBarStep = ulMax / 256;
  state->m_dwUnshown = 0;
  return progress->IsCancelled() ? os::E_ABORT : os::S_OK;
}

os::HRESULT OnDownloadData(void* context, const void* data, os::DWORD cb) {
  DownloadState* state = static_cast<DownloadState*>(context);
  const os::BYTE* bytes = static_cast<const os::BYTE*>(data);
  for (os::DWORD i = 0; i < cb && state->m_cbWritten + i < sizeof(state->m_abHead); ++i)
    state->m_abHead[state->m_cbWritten + i] = bytes[i];
  os::DWORD cbPut = 0;
  bool fWritten = os::WriteFile(state->m_hFile, data, cb, &cbPut, nullptr) != os::FALSE;
  if (!fWritten || cbPut != cb) {
    // A write that takes less than it was given has met the end of the disk.
    state->m_dwError = fWritten ? os::ERROR_DISK_FULL : LastErrorOr(os::ERROR_WRITE_FAULT);
    return Fail(state, DownloadFault::WriteFailed);
  }
  state->m_cbWritten += cb;
  state->m_dwLastData = os::GetTickCount();
  state->m_dwUnshown += cb;
  if (state->m_dwUnshown >= state->m_dwBarStep || state->m_cbWritten == state->m_cbExpected) {
    state->m_pProgress->AdvanceProgress(state->m_dwUnshown);
    state->m_dwUnshown = 0;
  }
  return state->m_pProgress->IsCancelled() ? os::E_ABORT : os::S_OK;
}

os::HRESULT OnDownloadWait(void* context) {
  DownloadState* state = static_cast<DownloadState*>(context);
  state->m_pProgress->PumpMessages();
  if (state->m_pProgress->IsCancelled()) return os::E_ABORT;
  return os::GetTickCount() - state->m_dwLastData < kStallMs
             ? os::S_OK
             : Fail(state, DownloadFault::Stalled);
}

os::DWORD FetchToCache(const RunContext& run, DownloadKind kind, const char* szBaseUrl,
                       const char* szRelativePath, CachedDownload* download) {
  Failure* failure = run.failure;
  CProgressDialog* progress = run.progress;
  bool fPackage = kind != DownloadKind::EngineRedistributable;

  // A base no download can come from is refused as itself, before the file name is joined to it.
  os::DWORD rc = JudgeBaseUrlOf(szBaseUrl, os::CharNextA);
  if (rc != os::ERROR_SUCCESS) return failure->ErrorWithInsert(rc, IDS_INVALID_PATH, szBaseUrl);

  // Join, with exactly one '/' between the two parts.
  size_t cbJoined = strlen(szBaseUrl) + strlen(szRelativePath) + 2;
  HeapString szJoined(static_cast<char*>(os::Alloc(cbJoined)));
  if (szJoined == nullptr) return failure->OutOfMemory();
  rc = StrCopyBounded(szJoined.get(), cbJoined, szBaseUrl);
  if (rc == os::ERROR_SUCCESS && *LastCharA(szJoined.get()) != '/')
    rc = StrAppendBounded(szJoined.get(), cbJoined, "/");
  if (rc == os::ERROR_SUCCESS) rc = StrAppendBounded(szJoined.get(), cbJoined, szRelativePath);
  if (rc != os::ERROR_SUCCESS)
    return failure->ErrorWithInsert(rc, IDS_INVALID_PATH, szJoined.get());

  rc = Canonicalize(szJoined.get(), cbJoined, download);
  if (rc != os::ERROR_SUCCESS) return failure->PathFailure(rc, szJoined.get());

  char szStatus[1024] = "";
  if (fPackage) {
    char szTemplate[256] = "";
    os::LoadStringA(run.hModule, IDS_DOWNLOADING_PACKAGE, szTemplate, sizeof(szTemplate));
    FormatBounded(szStatus, sizeof(szStatus), szTemplate, szRelativePath);
  } else {
    TraceOut("[Info] Downloading instmsi from --> %s\n", download->szUrl.get());
    os::LoadStringA(run.hModule, IDS_DOWNLOADING_INSTMSI, szStatus, 256);
  }
  if (progress->SetDetailText(szStatus)) return failure->Cancelled();
  if (fPackage)
    TraceOut("[Info] Downloading msi file %s for WinVerifyTrust check\n", download->szUrl.get());

  const os::UINT idNotFound = fPackage ? IDS_NOMSI : IDS_NOINSTMSI;
  KernelHandle file;
  rc = CreateRunFile(progress, szRelativePath, download, &file);
  if (rc == os::ERROR_OUTOFMEMORY) return failure->OutOfMemory();
  if (rc == kExitNameNamesNoFile)
    return failure->ErrorWithInsert(rc, IDS_INVALID_PATH, download->szUrl.get());
  if (rc != os::ERROR_SUCCESS)
    return failure->ErrorWithInsert(kExitNotFound, idNotFound, download->szUrl.get());

  DownloadState state;
  memset(&state, 0, sizeof(state));
  state.m_pProgress = progress;
  state.m_pFile = &file;
  state.m_hFile = file.get();
  state.m_szPath = download->szCacheFile.get();
  rc = DownloadWithRetries(&state, download->szUrl.get());
  if (rc == kExitCancelled) return failure->Cancelled();
  switch (state.m_eFault) {
    case DownloadFault::None:
      break;
    case DownloadFault::OutOfMemory:
      return failure->OutOfMemory();
    case DownloadFault::CertificateRefused:
      return failure->ErrorWithInsert(kExitNotFound, IDS_CERT_REFUSED, download->szUrl.get());
    case DownloadFault::ProxyCredentials:
      return failure->ErrorWithInsert(kExitNotFound, IDS_PROXY_CREDENTIALS,
                                      state.m_szProxy);
    default:
      return failure->ErrorWithInsert(kExitNotFound, idNotFound, download->szUrl.get());
  }

  // Whole: from here on nobody writes, renames or deletes it until the holder lets it go. The
  // folder keeps other users out between the last write and the hold.
  file.Reset();
  download->hHeld.Reset(os::OpenHeld(download->szCacheFile.get()));
  if (!download->hHeld.IsOpen()) {
    TraceOut("[Error] Writing the download to %s failed (%lu)\n", download->szCacheFile.get(),
             static_cast<unsigned long>(LastErrorOr(os::ERROR_SHARING_VIOLATION)));
    return failure->ErrorWithInsert(kExitNotFound, idNotFound, download->szUrl.get());
  }
  if (!IsExpectedContent(kind, state, download->szCacheFile.get())) {
    TraceOut(fPackage ? "[Error] What came from %s is no Windows Installer package\n"
                      : "[Error] What came from %s is no program\n",
             download->szUrl.get());
    return failure->ErrorWithInsert(kExitNotFound, idNotFound, download->szUrl.get());
  }
  if (fPackage) TraceOut("[Info] Msi file was cached to %s\n", download->szCacheFile.get());
  return os::ERROR_SUCCESS;
}

void CachedDownload::Release() {
  hHeld.Reset();
  // Only what this run made: a folder that was there before is someone else's.
  if (fStarted) {
    os::DeleteFileA(szCacheFile.get());
    os::RemoveDirectoryA(szFolder.get());
  }
  fStarted = false;
  szUrl.Reset();
  szCacheFile.Reset();
  szFolder.Reset();
}
