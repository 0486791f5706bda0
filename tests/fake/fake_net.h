// The fake's network area: a scriptable web (what each request of a URL is answered, piece by
// piece, and how it ends) behind the seam's one HTTP request, and wininet.dll's URL
// canonicalizer and combiner.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fake/fake_os.h"
#include "platform/net.h"

namespace fake {

const os::DWORD ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006,
                ERROR_INTERNET_CANNOT_CONNECT = 12029, ERROR_INTERNET_CONNECTION_RESET = 12031;
// HRESULT_FROM_WIN32 of a Win32 or Internet services' error.
os::HRESULT NetResult(os::DWORD error);

// The first bytes of every Windows Installer package: a compound file.
const char kPackageMagic[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
// A body that passes for a package: the magic, then `rest`.
std::string PackageBytes(const std::string& rest = "package");

// How the server answers one request.
struct Reply {
  os::DWORD status = 200;
  std::string body;
  std::string location;       // the Location header
  std::string contentLength;  // "" with `lengthFromBody`: the body's size
  bool lengthFromBody = true;
  std::string contentRange;
  std::string proxy;           // the proxy named with a 407
  os::DWORD chunk = 4096;      // the size of each piece handed on
  // Before the answer: a failure that ends the request (no server, a certificate refused), or
  // a silence of so many milliseconds, waited in steps of kHttpWaitMs that move the clock and
  // ask the wait callback at each.
  os::HRESULT failure = 0;
  os::DWORD silenceMs = 0;
  // The body ends after this many bytes with `cutResult` (a connection that broke), or, with
  // cutResult 0, as if it had ended there (a close-delimited body cut short).
  size_t cutAfter = std::string::npos;
  os::HRESULT cutResult = 0;
  // Answers a Range request with 206 and the rest, when the range is one it can serve.
  bool ranges = false;
};

struct Request {
  std::string url;
  std::string headers;
};

struct NetState {
  // By URL: the answers of its requests in turn, the last one repeated. Any other URL cannot
  // be reached.
  std::map<std::string, std::vector<Reply>> replies;
  std::vector<Request> requests;
  // Called before the k-th piece (1-based) of a body is handed on, e.g. to press Cancel.
  std::function<void(int)> beforePiece;
  std::vector<os::HRESULT> callbackResults;  // what the answer and data callbacks got, in order
  std::vector<os::HRESULT> waitResults;      // what the wait callback answered, in order
  // InternetCanonicalizeUrlA: its calls (URL, buffer size in characters). A URL is refused
  // by the fault script, keyed by the URL.
  std::vector<std::pair<std::string, os::DWORD>> canonicalizeCalls;
};

NetState& Net();

// The URL answers every request with a 200 and `bytes`, in `chunk`-byte pieces.
Reply& AddDownload(const std::string& url, const std::string& bytes, os::DWORD chunk = 4096);
// The URL redirects (302) to `target`.
void AddRedirect(const std::string& url, const std::string& target);

// The canonical form the fake canonicalizer gives: blanks as %20, "\" as "/", and "/./" and
// "seg/../" resolved; a text without "://" is refused.
std::string CanonicalUrl(const std::string& url);

// wininet.dll in the system directory, with its URL entry points unless told otherwise.
Library& InstallWinInet(bool canonicalize = true, bool combine = true);

}  // namespace fake
