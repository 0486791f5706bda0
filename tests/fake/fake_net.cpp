// The network part of the fake seam: the download service and wininet.dll.
#include "fake/fake_net.h"

#include <algorithm>
#include <cstring>

#include "fake/fake_files.h"

namespace fake {
namespace {

NetState g_net;

os::BOOL OS_STDCALL FakeInternetCanonicalizeUrlA(const char* url, char* buffer, os::DWORD* cch,
                                                 os::DWORD flags) {
  os::DWORD error = Fallible("InternetCanonicalizeUrlA", url != nullptr ? url : "");
  g_net.canonicalizeCalls.emplace_back(url != nullptr ? url : "", cch != nullptr ? *cch : 0);
  if (error == 0 && (url == nullptr || buffer == nullptr || cch == nullptr || flags != 0))
    error = os::ERROR_INVALID_PARAMETER;
  std::string canonical;
  if (error == 0) {
    canonical = CanonicalUrl(url);
    if (canonical.empty()) error = ERROR_INTERNET_UNRECOGNIZED_SCHEME;
  }
  if (error == 0 && canonical.size() + 1 > *cch) {
    *cch = static_cast<os::DWORD>(canonical.size() + 1);
    error = os::ERROR_INSUFFICIENT_BUFFER;
  }
  if (error != 0) {
    SetError(error);
    return os::FALSE;
  }
  std::memcpy(buffer, canonical.c_str(), canonical.size() + 1);
  *cch = static_cast<os::DWORD>(canonical.size());
  return os::TRUE;
}

os::BOOL OS_STDCALL FakeDeleteUrlCacheEntryA(const char* url) {
  if (os::DWORD error = Fallible("DeleteUrlCacheEntryA")) {
    SetError(error);
    return os::FALSE;
  }
  g_net.deletedEntries.push_back(url);
  auto it = g_net.cacheEntries.find(url);
  if (it == g_net.cacheEntries.end()) {
    SetError(os::ERROR_FILE_NOT_FOUND);
    return os::FALSE;
  }
  Files().files.erase(FileKey(it->second));
  g_net.cacheEntries.erase(it);
  return os::TRUE;
}

os::BOOL OS_STDCALL FakeDeleteUrlCacheEntryW(const os::WCHAR* url) {
  return FakeDeleteUrlCacheEntryA(Narrow(url).c_str());
}

// The cache's name for a URL's file: its last segment with "[1]" before the extension.
std::string CacheFileFor(const std::string& url, const char* mark = "[1]", bool extension = true) {
  // The cache keeps short names: the segment's last 32 characters.
  std::string name = url.substr(url.find_last_of('/') + 1);
  if (name.size() > 32) name = name.substr(name.size() - 32);
  if (name.empty()) name = "index";
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) dot = name.size();
  return g_net.cacheFolder + "\\" + name.substr(0, dot) + mark +
         (extension ? name.substr(dot) : std::string());
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

NetState& Net() { return g_net; }

std::vector<std::string> CacheFiles() {
  std::string folder = FileKey(g_net.cacheFolder) + "\\";
  std::vector<std::string> files;
  for (const auto& file : Files().files)
    if (file.first.compare(0, folder.size(), folder) == 0) files.push_back(file.first);
  return files;
}

std::string ServiceFileFor(const std::string& url) { return CacheFileFor(url, "[0]", false); }

std::vector<ProgressReport> RealisticReports(os::ULONG size, os::ULONG chunk) {
  std::vector<ProgressReport> reports = {{0, 0, BINDSTATUS_FINDINGRESOURCE},
                                         {0, 0, BINDSTATUS_CONNECTING},
                                         {0, 0, os::BINDSTATUS_SENDINGREQUEST},
                                         {200, 0, kHttpResponse},
                                         {0, 0, BINDSTATUS_MIMETYPEAVAILABLE}};
  os::ULONG done = std::min(size, chunk);
  reports.push_back({done, size, os::BINDSTATUS_BEGINDOWNLOADDATA});
  reports.push_back({done, size, os::BINDSTATUS_CACHEFILENAMEAVAILABLE});
  while (done < size) {
    done += std::min(size - done, chunk);
    reports.push_back({done, size, os::BINDSTATUS_DOWNLOADINGDATA});
  }
  reports.push_back({done, size, os::BINDSTATUS_ENDDOWNLOADDATA});
  return reports;
}

Download& AddDownload(const std::string& url, const std::string& bytes, os::ULONG chunk) {
  Download& d = g_net.downloads[url];
  d = Download();
  d.bytes = bytes;
  d.reports = RealisticReports(static_cast<os::ULONG>(bytes.size()), chunk);
  for (ProgressReport& report : d.reports)
    if (report.status == os::BINDSTATUS_CACHEFILENAMEAVAILABLE) report.text = ServiceFileFor(url);
  return d;
}

std::string CanonicalUrl(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos || scheme == 0) return "";
  std::string text;
  for (char c : url) {
    if (c == ' ')
      text += "%20";
    else
      text += c == '\\' ? '/' : c;
  }
  // Dot segments of the path, after the host.
  size_t pathStart = text.find('/', scheme + 3);
  if (pathStart == std::string::npos) return text;
  std::vector<std::string> segments;
  size_t pos = pathStart + 1;
  while (true) {
    size_t next = text.find('/', pos);
    std::string segment = text.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (segment != ".") {
      segments.push_back(segment);
    }
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  std::string out = text.substr(0, pathStart);
  for (const std::string& segment : segments) out += "/" + segment;
  return out;
}

Library& InstallWinInet(bool canonicalize, bool deleteEntry) {
  Library& lib = AddSystemLibrary("wininet.dll");
  if (canonicalize)
    lib.exports["InternetCanonicalizeUrlA"] =
        reinterpret_cast<os::FARPROC>(&FakeInternetCanonicalizeUrlA);
  if (deleteEntry) {
    lib.exports["DeleteUrlCacheEntryA"] = reinterpret_cast<os::FARPROC>(&FakeDeleteUrlCacheEntryA);
    lib.exports["DeleteUrlCacheEntryW"] = reinterpret_cast<os::FARPROC>(&FakeDeleteUrlCacheEntryW);
  }
  return lib;
}

void ResetNet() {
  g_net = NetState();
  InstallWinInet();
}

}  // namespace fake

using fake::g_net;

namespace os {

HRESULT DownloadToCacheFile(const char* url, char* cacheFile, DWORD cchCacheFile,
                            const DownloadCallbacks* callbacks) {
  if (DWORD error = fake::Fallible("DownloadToCacheFile")) return fake::HResultOf(error);
  g_net.downloadCalls.push_back(url);
  // The cache file comes first, empty, whatever the download does then.
  std::string path = fake::CacheFileFor(url);
  if (path.size() + 1 > cchCacheFile) return fake::HResultOf(ERROR_INSUFFICIENT_BUFFER);
  fake::AddFile(path, "");
  std::memcpy(cacheFile, path.c_str(), path.size() + 1);
  void* context = callbacks->context;
  auto it = g_net.downloads.find(url);
  if (it == g_net.downloads.end()) {
    // Nothing answers: the service gives up after looking for the server.
    g_net.callbackResults.push_back(
        callbacks->pfnProgress(context, 0, 0, fake::BINDSTATUS_FINDINGRESOURCE, nullptr));
    return fake::INET_E_RESOURCE_NOT_FOUND;
  }
  const fake::Download download = it->second;
  if (download.next) it->second = *download.next;
  int k = 0;
  for (const fake::ProgressReport& report : download.reports) {
    if (g_net.beforeReport) g_net.beforeReport(++k);
    g_net.reportsMade.push_back(report);
    HRESULT hr = S_OK;
    if (report.status == fake::kSilence) {
      for (ULONG waited = 0; waited < report.progress && hr >= 0; waited += kDownloadWaitMs) {
        fake::S().tickCount += kDownloadWaitMs;
        hr = callbacks->pfnWait(context);
        g_net.waitResults.push_back(hr);
      }
    } else if (report.status == fake::kHttpResponse) {
      hr = callbacks->pfnResponse(context, report.progress);
      g_net.callbackResults.push_back(hr);
    } else {
      if (report.status == BINDSTATUS_CACHEFILENAMEAVAILABLE && !report.text.empty())
        fake::AddFile(report.text, "");
      std::u16string text = fake::Wide(report.text);
      hr = callbacks->pfnProgress(context, report.progress, report.progressMax, report.status,
                                  report.text.empty() ? nullptr : text.c_str());
      g_net.callbackResults.push_back(hr);
    }
    // An abort stops the transfer at once; the cache file stays as it is.
    if (hr < 0) return E_ABORT;
  }
  if (download.result < 0) return download.result;
  fake::AddFile(path, download.bytes);
  // The service's own file is cached under the URL the body came from.
  std::string finalUrl = url, serviceFile;
  for (const fake::ProgressReport& report : download.reports) {
    if (report.status == BINDSTATUS_REDIRECTING && !report.text.empty()) finalUrl = report.text;
    if (report.status == BINDSTATUS_CACHEFILENAMEAVAILABLE) serviceFile = report.text;
  }
  if (!serviceFile.empty()) g_net.cacheEntries[finalUrl] = serviceFile;
  return S_OK;
}

}  // namespace os
