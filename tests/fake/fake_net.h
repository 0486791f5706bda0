// The fake's network area: a scriptable download service (the status reports it makes, the
// bytes it delivers, how it ends), the Internet cache it fills, and wininet.dll's URL
// canonicalizer and cache-entry deletion.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fake/fake_os.h"
#include "platform/net.h"

namespace fake {

// Status codes of the download service besides the seam's.
const os::ULONG BINDSTATUS_FINDINGRESOURCE = 1, BINDSTATUS_CONNECTING = 2,
                BINDSTATUS_MIMETYPEAVAILABLE = 13;
// Script entries that are no status reports: the server's HTTP answer (`progress` is its
// status), and a silence of `progress` milliseconds, during which the download waits in steps
// of kDownloadWaitMs, moving the clock, and asks the wait callback at each.
const os::ULONG kHttpResponse = 0x10000, kSilence = 0x10001;
const os::HRESULT INET_E_RESOURCE_NOT_FOUND = static_cast<os::HRESULT>(0x800C0005u);
const os::DWORD ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;

struct ProgressReport {
  os::ULONG progress;
  os::ULONG progressMax;
  os::ULONG status;
  std::string text = "";  // the status text, when there is one
};

// What the service does for one canonical URL. Like Wine's, it makes the cache file before it
// connects (empty, named by CacheFileFor), and a file of its own at the cache-file report.
struct Download {
  std::vector<ProgressReport> reports;
  std::string bytes;           // the file's content
  os::HRESULT result = 0;      // how the download ends when no report aborted it
  std::shared_ptr<Download> next;  // what the next call for the URL does (else the same)
};

struct NetState {
  std::map<std::string, Download> downloads;  // by URL; any other URL cannot be reached
  // Called before the k-th report (1-based) of a download, e.g. to let the user press Cancel.
  std::function<void(int)> beforeReport;
  std::vector<std::string> downloadCalls;     // the URLs asked for
  std::vector<os::HRESULT> callbackResults;   // what OnProgress and the HTTP answer got, in order
  std::vector<os::HRESULT> waitResults;       // what the wait callback answered, in order
  std::vector<ProgressReport> reportsMade;
  // The cache: URL -> file path; the file itself lies in Files().
  std::map<std::string, std::string> cacheEntries;
  std::vector<std::string> deletedEntries;    // DeleteUrlCacheEntryA calls, in order
  std::string cacheFolder = "C:\\users\\me\\INetCache";
  // InternetCanonicalizeUrlA: its calls (URL, buffer size in characters). A URL is refused
  // by the fault script, keyed by the URL.
  std::vector<std::pair<std::string, os::DWORD>> canonicalizeCalls;
};

NetState& Net();

// The reports of a download of `size` bytes in `chunk`-byte pieces, as the service makes them:
// finding, connecting, request sent, the HTTP answer 200, MIME type, the first data (with the
// size), the cache file's name (its text filled in by AddDownload), one report per further
// piece, the end.
std::vector<ProgressReport> RealisticReports(os::ULONG size, os::ULONG chunk);
// The files in the cache folder, by key.
std::vector<std::string> CacheFiles();
// The service's own file for a URL, as its cache-file report names it: "name[0]".
std::string ServiceFileFor(const std::string& url);
// A URL the service can fetch, with realistic reports.
Download& AddDownload(const std::string& url, const std::string& bytes, os::ULONG chunk = 4096);

// The canonical form the fake canonicalizer gives: blanks as %20, "\" as "/", and "/./" and
// "seg/../" resolved; a text without "://" is refused.
std::string CanonicalUrl(const std::string& url);

// wininet.dll in the system directory, with both entry points unless told otherwise.
Library& InstallWinInet(bool canonicalize = true, bool deleteEntry = true);

}  // namespace fake
