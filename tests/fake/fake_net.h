// The fake's network area: a scriptable download service (the status reports it makes, the
// bytes it delivers, how it ends), the Internet cache it fills, and wininet.dll's URL
// canonicalizer and cache-entry deletion.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fake/fake_os.h"
#include "platform/net.h"

namespace fake {

// Status codes of the download service besides the three data ones.
const os::ULONG BINDSTATUS_FINDINGRESOURCE = 1, BINDSTATUS_CONNECTING = 2,
                BINDSTATUS_SENDINGREQUEST = 11, BINDSTATUS_MIMETYPEAVAILABLE = 13,
                BINDSTATUS_CACHEFILENAMEAVAILABLE = 14;
const os::HRESULT INET_E_RESOURCE_NOT_FOUND = static_cast<os::HRESULT>(0x800C0005u);
const os::DWORD ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;

struct ProgressReport {
  os::ULONG progress;
  os::ULONG progressMax;
  os::ULONG status;
};

// What the service does for one canonical URL.
struct Download {
  std::vector<ProgressReport> reports;
  std::string bytes;           // the file's content
  os::HRESULT result = 0;      // how the download ends when no report aborted it
};

struct NetState {
  std::map<std::string, Download> downloads;  // by URL; any other URL cannot be reached
  // Called before the k-th report (1-based) of a download, e.g. to let the user press Cancel.
  std::function<void(int)> beforeReport;
  std::vector<std::string> downloadCalls;     // the URLs asked for
  std::vector<os::HRESULT> callbackResults;   // what OnProgress answered, in order
  std::vector<ProgressReport> reportsMade;
  // The cache: URL -> file path; the file itself lies in Files().
  std::map<std::string, std::string> cacheEntries;
  std::vector<std::string> deletedEntries;    // DeleteUrlCacheEntryA calls, in order
  std::string cacheFolder = "C:\\users\\me\\INetCache";
  // InternetCanonicalizeUrlA: its calls (URL, buffer size in characters); a URL holding
  // text listed here is refused with its error.
  std::vector<std::pair<std::string, os::DWORD>> canonicalizeCalls;
  std::map<std::string, os::DWORD> refusedUrls;
};

NetState& Net();

// The reports of a download of `size` bytes in `chunk`-byte pieces, as the service makes them:
// finding, connecting, request sent, MIME type, the first data (with the size), the cache
// file's name, one report per further piece, the end.
std::vector<ProgressReport> RealisticReports(os::ULONG size, os::ULONG chunk);
// A URL the service can fetch, with realistic reports.
Download& AddDownload(const std::string& url, const std::string& bytes, os::ULONG chunk = 4096);

// The canonical form the fake canonicalizer gives: blanks as %20, "\" as "/", and "/./" and
// "seg/../" resolved; a text without "://" is refused.
std::string CanonicalUrl(const std::string& url);

// wininet.dll in the system directory, with both entry points unless told otherwise.
Library& InstallWinInet(bool canonicalize = true, bool deleteEntry = true);

}  // namespace fake
