// Downloads into the run's own folder: the URL join and its canonical form, the status texts and
// traces of both kinds, the file written from the wire and held, the progress bar, redirects
// followed one checked hop at a time, resumed attempts, Cancel, every failure's verdict, and
// the release of the file and its folder.
#include "source/download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake/fake_engine.h"
#include "fake/fake_files.h"
#include "fake/fake_net.h"
#include "fake/fake_os.h"
#include "fake/fake_system.h"
#include "fake/capability/fake_capabilities.h"
#include "helpers.h"
#include "res/ids.h"

namespace {

const char kPackageUrl[] = "http://dl.example.test/corvane/setup.msi";
const char kRunFolder[] = "C:\\ProgramData\\Corvane\\~setup1234.dl";
const char kPackageFile[] = "C:\\ProgramData\\Corvane\\~setup1234.dl\\setup.msi";

// One download row: a traced machine with SHFolder.dll and the progress window up.
struct Fetch {
  explicit Fetch(const std::string& name = RowScope::TestName(), TraceMode trace = kTraced,
                 const char* file = __builtin_FILE(), int line = __builtin_LINE())
      : scope(name, trace, file, line) {
    fake::InstallShFolder();  // the run's folder lies in the Corvane folder
    progress.Create(fake::kSetupModule, nullptr, kCaption, false);
  }
  os::DWORD Run(const char* base, const char* relative,
                DownloadKind kind = DownloadKind::Package) {
    Failure failure;
    RunContext run = {fake::kSetupModule, "C:\\dl\\setup.exe", kCaption, &progress, &failure};
    return ShownAtExit(FetchToCache(run, kind, base, relative, &download), failure,
                       progress.EnsureOwnerWindow());
  }
  os::HWND Dialog() const { return progress.GetDialogWindow(); }
  std::string Detail() const { return fake::ControlText(Dialog(), 105); }

  RowScope scope;
  CProgressDialog progress;
  CachedDownload download;
};

std::string Str(const HeapString& s) { return s != nullptr ? s.get() : "<null>"; }

TEST(DownloadTest, UrlIsJoinedWithOneSlashThenCanonicalized) {
  struct Row {
    const char* base;
    const char* relative;
    const char* joined;  // what the canonicalizer is given
    const char* url;     // its canonical form
  };
  const Row rows[] = {
      {"http://dl.example.test/corvane", "setup.msi", "http://dl.example.test/corvane/setup.msi",
       kPackageUrl},
      {"http://dl.example.test/corvane/", "setup.msi", "http://dl.example.test/corvane/setup.msi",
       kPackageUrl},
      {"http://dl.example.test/corvane//", "setup.msi",
       "http://dl.example.test/corvane//setup.msi", "http://dl.example.test/corvane//setup.msi"},
      {"http://dl.example.test/x", "../corvane/./setup.msi",
       "http://dl.example.test/x/../corvane/./setup.msi", kPackageUrl},
      {"http://dl.example.test/corvane", "Ansi/InstMsiA.exe",
       "http://dl.example.test/corvane/Ansi/InstMsiA.exe",
       "http://dl.example.test/corvane/Ansi/InstMsiA.exe"},
      {"http://dl.example.test", "my setup.msi", "http://dl.example.test/my setup.msi",
       "http://dl.example.test/my%20setup.msi"},
  };
  for (const Row& row : rows) {
    Fetch f(std::string(row.base) + " + " + row.relative);
    fake::AddDownload(row.url, fake::PackageBytes());
    EXPECT_EQ(f.Run(row.base, row.relative), 0u);
    ASSERT_EQ(fake::Net().canonicalizeCalls.size(), 1u);
    EXPECT_EQ(fake::Net().canonicalizeCalls[0].first, row.joined);
    // Twice the join's size, terminator and separator included.
    EXPECT_EQ(fake::Net().canonicalizeCalls[0].second,
              2 * (strlen(row.base) + strlen(row.relative) + 2));
    EXPECT_EQ(Str(f.download.szUrl), row.url);
    ASSERT_EQ(fake::Net().requests.size(), 1u);
    EXPECT_EQ(fake::Net().requests[0].url, row.url);
    EXPECT_TRUE(fake::S().messageBoxes.empty());
  }
}

// A URL the canonicalizer refuses: the joined text is shown with string 23 and the
// canonicalizer's code is the result.
TEST(DownloadTest, RefusedUrlShowsTheJoinedTextAndTheCanonicalizersCode) {
  struct Row {
    const char* base;
    const char* relative;
    const char* shown;
    os::DWORD result;
    std::function<void()> arrange;
  };
  const Row rows[] = {
      {"http://dl.example.test", "bad%zz.msi", "http://dl.example.test/bad%zz.msi", 12005,
       [] {
         fake::FailEveryCallWith("InternetCanonicalizeUrlA", "http://dl.example.test/bad%zz.msi",
                                 12005);
       }},
      {"http://dl.example.test", "setup.msi", "http://dl.example.test/setup.msi", 127,
       [] { fake::InstallWinInet(false, true); }},
  };
  for (const Row& row : rows) {
    Fetch f(row.shown);
    if (row.arrange) row.arrange();
    EXPECT_EQ(f.Run(row.base, row.relative), row.result);
    fake::MessageBoxCall box = OnlyBox();
    EXPECT_EQ(box.text, "The path '" + std::string(row.shown) + "' is invalid.");
    EXPECT_EQ(box.owner, f.Dialog());
    EXPECT_EQ(f.download.szUrl, nullptr);
    EXPECT_FALSE(f.download.fStarted);
    EXPECT_TRUE(fake::Net().requests.empty());
  }
}

// A base no download can come from (the empty one included, which would give "/" and the
// name) is refused as itself, for the package and the engine's redistributable alike, with the
// code the Internet services give such a URL: nothing is joined, canonicalized or asked for.
TEST(DownloadTest, BaseThatCannotWorkIsRefusedAsItselfBeforeTheJoin) {
  const os::DWORD kScheme = 12006, kInvalid = 12005;
  struct Row {
    const char* base;
    os::DWORD result;
  };
  const Row rows[] = {
      {"", kScheme},
      {"downloads", kScheme},
      {"htps://x", kScheme},
      {"httpss://x/", kScheme},
      {"ftp://dl.example.test/", kScheme},
      {"file:///C:/corvane", kScheme},
      {"https://", kInvalid},
      {"http:dl.example.test", kInvalid},
      {"http:/dl.example.test", kInvalid},
      {"http://exa mple.com/", kInvalid},
      {"http://dl.example.test/a\tb", kInvalid},
      {"http://dl.example.test/\x01", kInvalid},
      {"http://[::1/", kInvalid},
      {"http://[::1", kInvalid},
      {"http://[::1]x/", kInvalid},
      {"https://host/a?b", kInvalid},
      {"https://host/a#b", kInvalid},
      {"https://host?b", kInvalid},
      {"http://host:/", kInvalid},
      {"http://host:8x/", kInvalid},
      {"http://host:1:2/", kInvalid},
      {"http://host:65536/", kInvalid},
      {"http://:80/", kInvalid},
      {"http://user@/", kInvalid},
  };
  for (DownloadKind kind : {DownloadKind::Package, DownloadKind::EngineRedistributable}) {
    for (const Row& row : rows) {
      Fetch f(std::string(row.base) + (kind == DownloadKind::Package ? " (package)" : " (engine)"));
      EXPECT_EQ(f.Run(row.base, "setup.msi", kind), row.result);
      EXPECT_EQ(OnlyBox().text, "The path '" + std::string(row.base) + "' is invalid.");
      EXPECT_TRUE(fake::Net().canonicalizeCalls.empty());
      EXPECT_TRUE(fake::Net().requests.empty());
      EXPECT_EQ(f.download.szUrl, nullptr);
      EXPECT_FALSE(f.download.fStarted);
    }
  }
}

// Every form a usable base may take is downloaded from: either scheme in any case, a port,
// an IPv6 literal with and without one, user information before the host. In a double-byte
// code page the authority is read by characters: a trail byte equal to '@' is no separator,
// and one equal to ']' closes no bracket.
TEST(DownloadTest, BaseOfEveryUsableFormIsDownloadedFrom) {
  struct Row {
    const char* base;
    bool dbcs;
    os::DWORD result;
  };
  const Row rows[] = {
      {"HTTP://dl.example.test", false, 0},
      {"Https://dl.example.test:8443/corvane/", false, 0},
      {"http://[::1]/", false, 0},
      {"http://[::1]:8080", false, 0},
      {"http://user:secret@dl.example.test/corvane", false, 0},
      {"http://h\x81@/", true, 0},
      {"http://[::1\x81]/", true, 12005},
  };
  for (const Row& row : rows) {
    Fetch f(row.base);
    fake::S().dbcs = row.dbcs;
    std::string joined = row.base;
    joined += joined.back() == '/' ? "setup.msi" : "/setup.msi";
    fake::AddDownload(fake::CanonicalUrl(joined), fake::PackageBytes());
    EXPECT_EQ(f.Run(row.base, "setup.msi"), row.result);
    EXPECT_EQ(fake::Net().requests.size(), row.result == 0 ? 1u : 0u);
    EXPECT_EQ(fake::S().messageBoxes.size(), row.result == 0 ? 0u : 1u);
  }
}

// A canonical form longer than twice the joined text: the first call reports the size it
// needs and the second, given exactly that, succeeds. A second refusal is final.
TEST(DownloadTest, CanonicalizationRetriesOnceWithTheReportedSize) {
  const std::string spaces(40, ' ');
  const std::string relative = spaces + ".msi";
  const std::string canonical = "http://h.test/" + fake::CanonicalUrl("http://x.test/" + relative).substr(14);
  {
    Fetch f("retry succeeds");
    fake::AddDownload(canonical, fake::PackageBytes());
    EXPECT_EQ(f.Run("http://h.test", relative.c_str()), 0u);
    ASSERT_EQ(fake::Net().canonicalizeCalls.size(), 2u);
    EXPECT_EQ(fake::Net().canonicalizeCalls[1].second, canonical.size() + 1);
    EXPECT_EQ(Str(f.download.szUrl), canonical);
  }
  {
    Fetch f("retry refused");
    fake::FailCall("InternetCanonicalizeUrlA", 2, fake::ERROR_ACCESS_DENIED);
    EXPECT_EQ(f.Run("http://h.test", relative.c_str()), fake::ERROR_ACCESS_DENIED);
    EXPECT_EQ(OnlyBox().text, "The path 'http://h.test/" + relative + "' is invalid.");
    EXPECT_EQ(f.download.szUrl, nullptr);
  }
}

// Both kinds: their status text, their traces in their order, the file in the run's folder
// under the URL's own name, and their not-found message.
TEST(DownloadTest, EachKindHasItsStatusTracesAndMessage) {
  struct Row {
    DownloadKind kind;
    const char* relative;
    const char* url;
    std::string bytes;
    const char* status;
    std::vector<std::string> traces;  // in order, when the download succeeds
    const char* file;
    const char* notFound;
  };
  const Row rows[] = {
      {DownloadKind::Package, "setup.msi", kPackageUrl, fake::PackageBytes(),
       "Downloading package 'setup.msi'",
       {std::string("[Info] Downloading msi file ") + kPackageUrl + " for WinVerifyTrust check\n",
        std::string("[Info] Msi file was cached to ") + kPackageFile + "\n"},
       kPackageFile, "Setup was unable to find the msi package or patch '%s'."},
      {DownloadKind::EngineRedistributable, "Unicode/InstMsiW.exe",
       "http://dl.example.test/corvane/Unicode/InstMsiW.exe", "MZ redistributable",
       "Downloading Windows Installer upgrade executable",
       {"[Info] Downloading instmsi from --> http://dl.example.test/corvane/Unicode/InstMsiW.exe\n"},
       "C:\\ProgramData\\Corvane\\~setup1234.dl\\InstMsiW.exe",
       "Setup was unable to find the instmsi file '%s'."},
  };
  for (const Row& row : rows) {
    for (bool reachable : {true, false}) {
      Fetch f(std::string(row.relative) + (reachable ? "" : " unreachable"));
      if (reachable) fake::AddDownload(row.url, row.bytes);
      os::DWORD rc = f.Run("http://dl.example.test/corvane", row.relative, row.kind);
      EXPECT_EQ(f.Detail(), row.status);
      EXPECT_TRUE(f.download.fStarted);
      // The trace of the URL comes before (redistributable) or after (package) the status text.
      std::vector<std::string> lines = fake::S().debugOutput;
      if (reachable) {
        EXPECT_EQ(rc, 0u);
        EXPECT_EQ(lines, row.traces);
        EXPECT_TRUE(fake::S().messageBoxes.empty());
        EXPECT_EQ(Str(f.download.szCacheFile), row.file);
        EXPECT_EQ(fake::FileBytes(row.file), row.bytes);
        // Nobody but SYSTEM, Administrators and the user is let into the run's folder.
        EXPECT_EQ(fake::Files().createdWithSecurity[fake::FileKey(kRunFolder)],
                  "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" +
                      fake::System().userSid + ")");
        EXPECT_TRUE(f.download.hHeld.IsOpen());
      } else {
        EXPECT_EQ(rc, os::ERROR_FILE_NOT_FOUND);
        // A server that cannot be reached may be back a moment later: three attempts.
        std::string failed = std::string("[Error] The download of ") + row.url +
                             " failed (0x80072EFD)\n";
        EXPECT_EQ(lines, (std::vector<std::string>{
                             row.traces[0], failed, "[Info] Trying the download again (2 of 3)\n",
                             failed, "[Info] Trying the download again (3 of 3)\n", failed}));
        EXPECT_EQ(fake::Net().requests.size(), 3u);
        std::string text = row.notFound;
        text.replace(text.find("%s"), 2, row.url);
        fake::MessageBoxCall box = OnlyBox();
        EXPECT_EQ(box.text, text);
        EXPECT_EQ(box.owner, f.Dialog());
      }
    }
  }
}

// The bar's range is the announced size and it moves by each piece written; an unknown size
// gives a range of 0..0 and the download still completes. The window is pumped throughout.
TEST(DownloadTest, ProgressBarFollowsTheBytesWritten) {
  struct Row {
    const char* name;
    bool lengthKnown;
    os::DWORD max;
    std::vector<os::DWORD> advances;
  };
  const Row rows[] = {
      {"size announced", true, 10008, {4096, 4096, 1816}},
      {"size unknown", false, 0, {4096, 4096, 1816}},
  };
  for (const Row& row : rows) {
    Fetch f(row.name);
    fake::Reply& reply = fake::AddDownload(kPackageUrl, fake::PackageBytes(std::string(10000, 'x')));
    reply.lengthFromBody = row.lengthKnown;
    int pumpsBefore = fake::Caps().pumps;
    EXPECT_EQ(f.Run("http://dl.example.test/corvane", "setup.msi"), 0u);
    EXPECT_EQ(f.progress.GetRangeMax(), row.max);
    EXPECT_EQ(f.progress.GetPosition(), 10008u);
    for (os::HRESULT hr : fake::Net().callbackResults) EXPECT_EQ(hr, os::S_OK);
    EXPECT_GT(fake::Caps().pumps, pumpsBefore);
    ASSERT_NE(fake::LastWindow(), nullptr);
    EXPECT_EQ(fake::LastWindow()->advances, row.advances);
  }
}

// Many small pieces move the bar in at most 256 steps, and the last one fills it: a repaint per
// piece would flood the window.
TEST(DownloadTest, ManySmallPiecesMoveTheBarInFewSteps) {
  Fetch f;
  fake::AddDownload(kPackageUrl, fake::PackageBytes(std::string(10000, 'x')), 10);
  EXPECT_EQ(f.Run("http://dl.example.test/corvane", "setup.msi"), 0u);
  ASSERT_NE(fake::LastWindow(), nullptr);
  const std::vector<os::DWORD>& advances = fake::LastWindow()->advances;
  EXPECT_LE(advances.size(), 257u);
  EXPECT_GE(advances.size(), 200u);
  EXPECT_EQ(f.progress.GetPosition(), 10008u);
}

// Cancel is noticed at the next piece (or wait) after the click, which ends the request: while
// connecting, inside the answer's pump, after the last piece. Always 1602 and "Setup was
// cancelled", never the not-found message, and the file goes with the download.
TEST(DownloadTest, CancelDuringTheDownloadEndsWith1602) {
  struct Row {
    const char* name;
    std::function<void()> arrange;
  };
  const Row rows[] = {
      {"while connecting",
       [] {
         fake::Net().replies[kPackageUrl][0].silenceMs = 500;
         fake::ClickCancelAt(fake::Caps().pumps + 1);
       }},
      {"inside the pump of the answer", [] { fake::ClickCancelAt(fake::Caps().pumps + 1); }},
      {"before the second piece",
       [] {
         fake::Net().beforePiece = [](int k) {
           if (k == 2) fake::ClickCancel();
         };
       }},
      {"before the last piece",
       [] {
         fake::Net().beforePiece = [](int k) {
           if (k == 3) fake::ClickCancel();
         };
       }},
  };
  for (const Row& row : rows) {
    Fetch f(row.name);
    fake::AddDownload(kPackageUrl, fake::PackageBytes(std::string(11992, 'x')), 4000);
    row.arrange();
    EXPECT_EQ(f.Run("http://dl.example.test/corvane", "setup.msi"), 1602u);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Setup was cancelled"});
    EXPECT_TRUE(f.download.fStarted);
    EXPECT_EQ(fake::Net().requests.size(), 1u);
    f.download.Release();
    EXPECT_FALSE(fake::FileExists(kPackageFile));
    EXPECT_FALSE(fake::FolderExists(kRunFolder));
  }
}

TEST(DownloadTest, CancelAtTheStatusTextEndsBeforeTheDownload) {
  Fetch f;
  fake::AddDownload(kPackageUrl, fake::PackageBytes());
  fake::ClickCancel();
  EXPECT_EQ(f.Run("http://dl.example.test/corvane", "setup.msi"), 1602u);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Setup was cancelled"});
  EXPECT_FALSE(f.download.fStarted);
  EXPECT_TRUE(fake::Net().requests.empty());
  EXPECT_FALSE(fake::FolderExists(kRunFolder));
  EXPECT_EQ(Str(f.download.szUrl), kPackageUrl);  // kept for the caller to release
}

TEST(DownloadTest, LongStatusTextIsCutAndTheDownloadGoesOn) {
  Fetch f;
  std::string relative = std::string(1100, 'a') + "/setup.msi";
  std::string url = "http://dl.example.test/corvane/" + relative;
  fake::AddDownload(url, fake::PackageBytes());
  EXPECT_EQ(f.Run("http://dl.example.test/corvane", relative.c_str()), 0u);
  std::string expected = ("Downloading package '" + relative).substr(0, 1023);
  EXPECT_EQ(f.Detail(), expected);
  EXPECT_EQ(Str(f.download.szCacheFile), kPackageFile);
}

TEST(DownloadTest, EachAllocationFailureShowsOutOfMemory) {
  // Untraced: a trace line's allocation would only drop the line.
  for (int k = 1; k <= 4; ++k) {  // the join, the canonical URL, the folder and file paths
    Fetch f("allocation " + std::to_string(k), kUntraced);
    fake::AddDownload(kPackageUrl, fake::PackageBytes());
    fake::FailCall("Alloc", k, os::ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(f.Run("http://dl.example.test/corvane", "setup.msi"), 14u);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Out of Memory"});
    EXPECT_TRUE(fake::Net().requests.empty());
  }
}

// A name that would leave the run's folder, or that the system takes for no file, is refused
// before anything is made: string 23 with the URL.
TEST(DownloadTest, ANameThatIsNoFileIsRefused) {
  for (const char* relative : {"pkgs/", "pkgs/..", "c:setup.msi", "pkgs/con", "a*b.msi",
                               "pkgs/a|b.msi", "a?b.msi", "a\"b.msi", "<b>.msi", "a\x01.msi",
                               "pkg.msi.", "pkg.msi ", "con .msi"}) {
    Fetch f(relative);
    EXPECT_EQ(f.Run("http://dl.example.test/corvane", relative), os::ERROR_INVALID_NAME);
    std::string url = fake::CanonicalUrl(std::string("http://dl.example.test/corvane/") + relative);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"The path '" + url + "' is invalid."});
    EXPECT_TRUE(fake::Net().requests.empty());
    EXPECT_FALSE(f.download.fStarted);
    EXPECT_TRUE(fake::Files().createFileCalls.empty());
  }
}

// The release lets the held file go, deletes it and the run's folder, whatever became of the
// download; a folder the run did not make (someone else's) is left alone with what is in it.
TEST(DownloadTest, ReleaseDeletesTheFileAndTheFolder) {
  {
    Fetch f("succeeded");
    fake::AddDownload(kPackageUrl, fake::PackageBytes());
    ASSERT_EQ(f.Run("http://dl.example.test/corvane", "setup.msi"), 0u);
    // Held: nobody deletes, replaces or rewrites it meanwhile.
    EXPECT_FALSE(os::DeleteFileA(kPackageFile));
    EXPECT_EQ(os::CreateNewFile(kPackageFile), os::INVALID_HANDLE_VALUE);
    f.download.Release();
    EXPECT_FALSE(fake::FileExists(kPackageFile));
    EXPECT_FALSE(fake::FolderExists(kRunFolder));
    EXPECT_EQ(f.download.szUrl, nullptr);
    EXPECT_EQ(f.download.szCacheFile, nullptr);
    f.download.Release();  // a second release does nothing
  }
  {
    Fetch f("failed");
    EXPECT_EQ(f.Run("http://dl.example.test/corvane", "setup.msi"), 2u);
    f.download.Release();
    EXPECT_FALSE(fake::FolderExists(kRunFolder));
  }
  {
    Fetch f("someone else's folder");
    fake::AddFile(kPackageFile, "theirs");
    fake::AddDownload(kPackageUrl, fake::PackageBytes());
    EXPECT_EQ(f.Run("http://dl.example.test/corvane", "setup.msi"), 2u);
    EXPECT_TRUE(fake::Net().requests.empty());
    f.download.Release();
    EXPECT_EQ(fake::FileBytes(kPackageFile), "theirs");
  }
}

const std::string kBody = fake::PackageBytes(std::string(10000, 'x'));

// What the server says that the setup must not take for the package: each is a download that
// failed, told in the trace, with the message that says what happened. A failure that a second
// try may mend is tried three times in all, the others once.
TEST(DownloadTest, AnswersThatAreNoPackageFailWithTheirVerdict) {
  struct Row {
    const char* name;
    std::function<void()> arrange;
    const char* trace;  // in an [Error] line, once per attempt
    size_t requests;
    size_t attempts;
    const char* message;
  };
  const std::string notFound =
      std::string("Setup was unable to find the msi package or patch '") + kPackageUrl + "'.";
  const std::string cert = std::string("Setup could not download '") + kPackageUrl +
                           "': the server's certificate was refused.";
  auto reply = [] { return &fake::AddDownload(kPackageUrl, kBody); };
  auto loop = [] { fake::AddRedirect(kPackageUrl, kPackageUrl); };
  const Row rows[] = {
      {"404 page", [&] { reply()->status = 404; }, "answered 404", 1, 1, notFound.c_str()},
      {"500 page", [&] { reply()->status = 500; }, "answered 500", 1, 1, notFound.c_str()},
      {"no HTTP answer", [&] { reply()->status = 0; }, "answered 0", 1, 1, notFound.c_str()},
      {"a redirect without a place", [&] { reply()->status = 302; }, "answered 302", 1,
       1, notFound.c_str()},
      {"a part nobody asked for", [&] { reply()->status = 206; }, "ended before all", 3, 3,
       notFound.c_str()},
      {"body shorter than announced",
       [&] {
         fake::Reply* r = reply();
         r->lengthFromBody = false;
         r->contentLength = "20000";
       },
       "ended before all its bytes came", 3, 3, notFound.c_str()},
      {"a redirect loop", loop, "was redirected more than 10 times", 11, 1, notFound.c_str()},
      {"https to http",
       [] {
         fake::AddRedirect("https://dl.example.test/corvane/setup.msi",
                           "http://dl.example.test/corvane/setup.msi");
         fake::AddDownload(kPackageUrl, kBody);
       },
       "was redirected from https to http (http://dl.example.test/corvane/setup.msi)", 1,
       1, nullptr},
      {"a redirect to another scheme",
       [] { fake::AddRedirect(kPackageUrl, "file://server/share/setup.msi"); }, "answered 302",
       1, 1, notFound.c_str()},
      {"sixty seconds without data", [&] { reply()->silenceMs = kStallMs; }, "for 60 seconds", 3, 3,
       notFound.c_str()},
      {"a certificate the system refuses",
       [&] { reply()->failure = fake::NetResult(os::ERROR_INTERNET_INVALID_CA); },
       "certificate was refused for", 1, 1, cert.c_str()},
      {"an expired certificate",
       [&] { reply()->failure = fake::NetResult(os::ERROR_INTERNET_SEC_CERT_DATE_INVALID); },
       "certificate was refused for", 1, 1, cert.c_str()},
      {"a proxy that asks for credentials",
       [&] {
         fake::Reply* r = reply();
         r->status = 407;
         r->proxy = "proxy.example.test:3128";
       },
       "The proxy proxy.example.test:3128 asks for credentials for", 1, 1,
       "The proxy server 'proxy.example.test:3128' asks for credentials. Setup cannot download "
       "through it."},
      {"a portal's page", [&] { fake::AddDownload(kPackageUrl, "<html>Sign in</html>"); },
       "is no Windows Installer package", 1, 1, notFound.c_str()},
      {"a compound file the engine refuses",
       [] {
         fake::InstallEngine();
         fake::E().refusedPackages.insert(fake::FileKey(kPackageFile));
         fake::AddDownload(kPackageUrl, kBody);
       },
       "is no Windows Installer package", 1, 1, notFound.c_str()},
      {"a cut close-delimited body",
       [&] {
         fake::Reply* r = reply();
         r->lengthFromBody = false;
         r->cutAfter = 6;
       },
       "is no Windows Installer package", 1, 1, notFound.c_str()},
      {"a full disk", [] { fake::Files().freeBytes = 5000; fake::AddDownload(kPackageUrl, kBody); },
       "Writing the download to C:\\ProgramData\\Corvane\\~setup1234.dl\\setup.msi failed (112)",
       1, 1, notFound.c_str()},
  };
  for (const Row& row : rows) {
    Fetch f(row.name);
    row.arrange();
    bool https = std::string(row.name) == "https to http";
    const char* base = https ? "https://dl.example.test/corvane" : "http://dl.example.test/corvane";
    EXPECT_EQ(f.Run(base, "setup.msi"), os::ERROR_FILE_NOT_FOUND);
    std::string message =
        row.message != nullptr
            ? row.message
            : "Setup was unable to find the msi package or patch "
              "'https://dl.example.test/corvane/setup.msi'.";
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{message});
    EXPECT_EQ(fake::Net().requests.size(), row.requests);
    size_t traced = 0;
    for (const std::string& line : fake::S().debugOutput)
      if (line.rfind("[Error] ", 0) == 0 && line.find(row.trace) != std::string::npos) ++traced;
    EXPECT_EQ(traced, row.attempts) << row.trace;
    f.download.Release();
    EXPECT_FALSE(fake::FolderExists(kRunFolder));
  }
}

// The edges those rules leave alone: any 2xx answer, ten redirects (eleven requests), a
// redirect from http to https, a silence just under the limit.
TEST(DownloadTest, AnswersWithinTheLimitsAreThePackage) {
  struct Row {
    const char* name;
    std::function<void()> arrange;
    size_t requests;
  };
  const Row rows[] = {
      {"204", [] { fake::AddDownload(kPackageUrl, kBody).status = 204; }, 1},
      {"299", [] { fake::AddDownload(kPackageUrl, kBody).status = 299; }, 1},
      {"ten redirects",
       [] {
         std::string from = kPackageUrl;
         for (int i = 1; i <= 10; ++i) {
           std::string to = "http://mirror.example.test/" + std::to_string(i) + "/setup.msi";
           fake::AddRedirect(from, i % 2 ? to : to.substr(std::strlen("http://mirror.example.test")));
           from = to;
         }
         fake::AddDownload(from, kBody);
       },
       11},
      {"http to https",
       [] {
         fake::AddRedirect(kPackageUrl, "https://dl.example.test/setup.msi");
         fake::AddDownload("https://dl.example.test/setup.msi", kBody);
       },
       2},
      {"silent for just under a minute",
       [] { fake::AddDownload(kPackageUrl, kBody).silenceMs = kStallMs - 100; }, 1},
  };
  for (const Row& row : rows) {
    Fetch f(row.name);
    row.arrange();
    EXPECT_EQ(f.Run("http://dl.example.test/corvane", "setup.msi"), 0u);
    EXPECT_TRUE(fake::S().messageBoxes.empty());
    EXPECT_EQ(fake::Net().requests.size(), row.requests);
    EXPECT_EQ(fake::FileBytes(kPackageFile), kBody);
    // The file keeps the name the configured URL gives it, wherever the bytes came from.
    EXPECT_EQ(Str(f.download.szCacheFile), kPackageFile);
  }
}

// The engine verifies what it will install, where it can: a product package, never a patch,
// which is no installation package to it; the redistributable must be a program.
TEST(DownloadTest, EachKindIsCheckedForWhatItMustBe) {
  struct Row {
    DownloadKind kind;
    const char* relative;
    std::string body;
    bool engineRefuses;
    os::DWORD result;
    size_t verified;  // MsiVerifyPackageA calls
  };
  const Row rows[] = {
      {DownloadKind::Package, "setup.msi", kBody, false, 0, 1},
      {DownloadKind::Package, "setup.msi", kBody, true, 2, 1},
      {DownloadKind::Patch, "fix.msp", kBody, true, 0, 0},
      {DownloadKind::Patch, "fix.msp", "<html></html>", false, 2, 0},
      {DownloadKind::EngineRedistributable, "InstMsiW.exe", "MZ program", false, 0, 0},
      {DownloadKind::EngineRedistributable, "InstMsiW.exe", kBody, false, 2, 0},
  };
  for (const Row& row : rows) {
    Fetch f(std::string(row.relative) + (row.engineRefuses ? ", refused" : "") + ", " +
            row.body.substr(0, 2));
    fake::InstallEngine();
    std::string file = std::string(kRunFolder) + "\\" + row.relative;
    if (row.engineRefuses) fake::E().refusedPackages.insert(fake::FileKey(file));
    fake::AddDownload(std::string("http://dl.example.test/corvane/") + row.relative, row.body);
    EXPECT_EQ(f.Run("http://dl.example.test/corvane", row.relative, row.kind), row.result);
    EXPECT_EQ(fake::E().verifiedPackages.size(), row.verified);
    if (row.verified != 0) {
      EXPECT_EQ(fake::E().verifiedPackages[0], file);
    }
    EXPECT_EQ(fake::S().messageBoxes.size(), row.result != 0 ? 1u : 0u);
  }
}

// A retry after a broken connection asks only for the rest and appends a part that continues
// the file; any other answer starts the file again from zero. The file is whole either way.
TEST(DownloadTest, ARetryAsksForTheRest) {
  struct Row {
    const char* name;
    bool ranges;           // the server answers the range with 206
    std::string range206;  // else: a 206 with this Content-Range (wrong), or "" for a 200
    size_t requests;
    std::vector<std::string> asked;  // the Range headers of the requests
  };
  const Row rows[] = {
      {"the rest is appended", true, "", 2, {"", "Range: bytes=6000-\r\n"}},
      {"the server sends the whole file again", false, "", 2, {"", "Range: bytes=6000-\r\n"}},
      {"a part that does not continue the file", false, "bytes 0-9/10008", 3,
       {"", "Range: bytes=6000-\r\n", ""}},
  };
  for (const Row& row : rows) {
    Fetch f(row.name);
    fake::Reply cut;
    cut.body = kBody;
    cut.cutAfter = 6000;
    cut.cutResult = fake::NetResult(fake::ERROR_INTERNET_CONNECTION_RESET);
    fake::Reply second;
    second.body = kBody;
    second.ranges = row.ranges;
    if (!row.range206.empty()) {
      second.status = 206;
      second.contentRange = row.range206;
      second.body = kBody.substr(0, 10);
    }
    fake::Reply whole;
    whole.body = kBody;
    fake::Net().replies[kPackageUrl] = {cut, second, whole};
    EXPECT_EQ(f.Run("http://dl.example.test/corvane", "setup.msi"), 0u);
    EXPECT_EQ(fake::FileBytes(kPackageFile), kBody);
    ASSERT_EQ(fake::Net().requests.size(), row.requests);
    for (size_t i = 0; i < row.asked.size(); ++i)
      EXPECT_EQ(fake::Net().requests[i].headers, row.asked[i]) << i;
    std::vector<std::string>& trace = fake::S().debugOutput;
    EXPECT_NE(std::find(trace.begin(), trace.end(),
                        std::string("[Info] Resuming the download of ") + kPackageUrl +
                            " at byte 6000\n"),
              trace.end());
    EXPECT_EQ(f.progress.GetPosition(), kBody.size());
  }
}

// Cancel needs no data to arrive: a click while the server is silent ends the download at the
// next wait, and a click during the pause before another attempt ends it there.
TEST(DownloadTest, CancelWhileNothingArrives) {
  {
    Fetch f("while the server is silent");
    fake::AddDownload(kPackageUrl, kBody).silenceMs = kStallMs * 10;
    fake::ClickCancelAt(fake::Caps().pumps + 5);
    EXPECT_EQ(f.Run("http://dl.example.test/corvane", "setup.msi"), 1602u);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Setup was cancelled"});
    ASSERT_FALSE(fake::Net().waitResults.empty());
    EXPECT_EQ(fake::Net().waitResults.back(), os::E_ABORT);
    EXPECT_EQ(fake::Net().requests.size(), 1u);
  }
  {
    Fetch f("during the pause before another attempt");
    // Unreachable: the first attempt pumps no message; the pause's first pump delivers the click.
    fake::ClickCancelAt(fake::Caps().pumps + 1);
    EXPECT_EQ(f.Run("http://dl.example.test/corvane", "setup.msi"), 1602u);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Setup was cancelled"});
    EXPECT_EQ(fake::Net().requests.size(), 1u);
  }
}

}  // namespace
