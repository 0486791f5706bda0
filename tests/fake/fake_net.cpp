// The network part of the fake seam: the web behind HttpGet, and wininet.dll.
#include "fake/fake_net.h"

#include <algorithm>
#include <cstring>

#include "fake/fake_files.h"

namespace fake {
namespace {

// Requests are answered from a script held in one NetState. HttpGet picks the next scripted Reply
// for the URL, then drives the caller's wait, answer and data callbacks in that order, keeping
// their results; a negative one ends the request. The two wininet functions are reached as exports
// of the library that InstallWinInet registers in the core state, so that state must be in place
// first. Tests script the replies beforehand and read the recorded calls afterwards.
NetState g_net;

os::BOOL OS_STDCALL FakeInternetCanonicalizeUrlA(const char* url, char* buffer, os::DWORD* cch,
                                                 os::DWORD flags) {
  // The fault script is asked before the arguments are checked, so a scripted error wins over
  // ERROR_INVALID_PARAMETER.
  os::DWORD error = Fallible("InternetCanonicalizeUrlA", url != nullptr ? url : "");
  // The buffer size is noted here because *cch is overwritten below.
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

// `relative` against `base`: a URL of its own, a path from the host's root, or a name beside
// the base's last segment.
os::BOOL OS_STDCALL FakeInternetCombineUrlA(const char* base, const char* relative, char* buffer,
                                            os::DWORD* cch, os::DWORD flags) {
  os::DWORD error = Fallible("InternetCombineUrlA", relative != nullptr ? relative : "");
  std::string b = base != nullptr ? base : "", r = relative != nullptr ? relative : "", out;
  size_t scheme = b.find("://");
  if (error == 0 && (flags != 0 || scheme == std::string::npos)) error = os::ERROR_INVALID_PARAMETER;
  if (error == 0) {
    if (r.find("://") != std::string::npos)
      out = r;
    else if (!r.empty() && r[0] == '/')
      out = b.substr(0, b.find('/', scheme + 3)) + r;
    else
      out = b.substr(0, b.find_last_of('/') + 1) + r;
    if (out.size() + 1 > *cch) {
      *cch = static_cast<os::DWORD>(out.size() + 1);
      error = os::ERROR_INSUFFICIENT_BUFFER;
    }
  }
  if (error != 0) {
    SetError(error);
    return os::FALSE;
  }
  std::memcpy(buffer, out.c_str(), out.size() + 1);
  *cch = static_cast<os::DWORD>(out.size());
  return os::TRUE;
}

// A text that does not fit with its terminator leaves the field empty; it is never cut short.
void Copy(char* field, size_t cb, const std::string& text) {
  if (text.size() + 1 > cb) {
    field[0] = '\0';
    return;
  }
  std::memcpy(field, text.c_str(), text.size() + 1);
}

// The first byte a "Range: bytes=N-" header asks for, or npos.
size_t RangeStart(const std::string& headers) {
  const std::string key = "Range: bytes=";
  size_t at = headers.find(key);
  if (at == std::string::npos) return std::string::npos;
  // strtoull stops at the "-", so "bytes=100-" gives 100.
  return static_cast<size_t>(std::strtoull(headers.c_str() + at + key.size(), nullptr, 10));
}

}  // namespace

NetState& Net() { return g_net; }

// ERROR_INTERNET_CANNOT_CONNECT, 12029 or 0x2EFD, becomes 0x80072EFD, which is negative as an
// HRESULT.
os::HRESULT NetResult(os::DWORD error) {
  return static_cast<os::HRESULT>(0x80070000u | (error & 0xFFFFu));
}

std::string PackageBytes(const std::string& rest) { return std::string(kPackageMagic, 8) + rest; }

// Replaces all earlier answers of the URL. The reference points into the script, so adjust the
// reply before the URL's answers are set again or ResetNet runs.
Reply& AddDownload(const std::string& url, const std::string& bytes, os::DWORD chunk) {
  std::vector<Reply>& replies = g_net.replies[url];
  replies.assign(1, Reply());
  replies[0].body = bytes;
  replies[0].chunk = chunk;
  return replies[0];
}

void AddRedirect(const std::string& url, const std::string& target) {
  Reply reply;
  reply.status = 302;
  reply.location = target;
  g_net.replies[url].assign(1, reply);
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
      // At the root there is nothing to remove, so ".." cannot climb into the host.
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

Library& InstallWinInet(bool canonicalize, bool combine) {
  Library& lib = AddSystemLibrary("wininet.dll");
  lib.exports.erase("InternetCanonicalizeUrlA");
  lib.exports.erase("InternetCombineUrlA");
  if (canonicalize)
    lib.exports["InternetCanonicalizeUrlA"] =
        reinterpret_cast<os::FARPROC>(&FakeInternetCanonicalizeUrlA);
  if (combine)
    lib.exports["InternetCombineUrlA"] = reinterpret_cast<os::FARPROC>(&FakeInternetCombineUrlA);
  return lib;
}

// Reset calls this after replacing the core state; the other way round, the library registered
// here would be lost.
void ResetNet() {
  g_net = NetState();
  InstallWinInet();
}

}  // namespace fake

using fake::g_net;

namespace os {

HRESULT HttpGet(const char* url, const char* headers, const HttpCallbacks* callbacks) {
  // A scripted failure returns before the request is recorded, so it shows in the failed calls but
  // not in `requests`.
  if (DWORD error = fake::Fallible("HttpGet", url)) return fake::NetResult(error);
  g_net.requests.push_back({url, headers});
  void* context = callbacks->context;
  auto it = g_net.replies.find(url);
  if (it == g_net.replies.end() || it->second.empty())
    return fake::NetResult(fake::ERROR_INTERNET_CANNOT_CONNECT);
  // A copy, because the erase below destroys the scripted entry and the range handling changes the
  // reply.
  fake::Reply reply = it->second.front();
  if (it->second.size() > 1) it->second.erase(it->second.begin());

  HRESULT hr = S_OK;
  // The silence is rounded up to whole steps: kHttpWaitMs + 1 means two waits unless the callback
  // stops it.
  for (DWORD waited = 0; waited < reply.silenceMs && hr >= 0; waited += kHttpWaitMs) {
    fake::S().tickCount += kHttpWaitMs;
    hr = callbacks->pfnWait(context);
    g_net.waitResults.push_back(hr);
  }
  if (hr < 0) return E_ABORT;
  if (reply.failure < 0) return reply.failure;

  std::string body = reply.body;
  // The length is that of the whole body even when cutAfter shortens it, so the caller can notice
  // the missing bytes.
  std::string length = reply.lengthFromBody ? std::to_string(body.size()) : reply.contentLength;
  size_t from = fake::RangeStart(headers);
  // For a 10-byte body, "bytes=4-" gives 206, "bytes 4-9/10" and a length of 6. A start at or past
  // the end gets the scripted answer with the full body.
  if (reply.ranges && from != std::string::npos && from < reply.body.size()) {
    reply.status = 206;
    reply.contentRange = "bytes " + std::to_string(from) + "-" +
                         std::to_string(reply.body.size() - 1) + "/" +
                         std::to_string(reply.body.size());
    body = reply.body.substr(from);
    length = std::to_string(body.size());
  }
  HttpAnswer answer = {};
  answer.dwStatus = reply.status;
  fake::Copy(answer.szLocation, sizeof(answer.szLocation), reply.location);
  fake::Copy(answer.szContentLength, sizeof(answer.szContentLength), length);
  fake::Copy(answer.szContentRange, sizeof(answer.szContentRange), reply.contentRange);
  fake::Copy(answer.szProxy, sizeof(answer.szProxy), reply.proxy);
  hr = callbacks->pfnAnswer(context, &answer);
  g_net.callbackResults.push_back(hr);
  if (hr < 0) return E_ABORT;

  // The cut counts from the start of what is sent, so after a range it is relative to the range's
  // first byte.
  size_t end = std::min(body.size(), reply.cutAfter);
  int k = 0;
  // Ten bytes in chunks of 4 go out as 4, 4 and 2. The chunk must not be 0, or `at` would never
  // advance.
  for (size_t at = 0; at < end;) {
    size_t n = std::min<size_t>(reply.chunk, end - at);
    if (g_net.beforePiece) g_net.beforePiece(++k);
    hr = callbacks->pfnData(context, body.data() + at, static_cast<DWORD>(n));
    g_net.callbackResults.push_back(hr);
    if (hr < 0) return E_ABORT;
    at += n;
  }
  // A cutAfter at or beyond the body's size is no cut and ends in S_OK.
  return end < body.size() ? reply.cutResult : S_OK;
}

}  // namespace os
