// Downloads into the Internet cache: the URL join and its canonical form, the status texts and
// traces of both kinds, the progress bar driven by the callback, Cancel, failures, and the
// release of the cache entry.
#include "source/download.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake/fake_files.h"
#include "fake/fake_net.h"
#include "fake/fake_os.h"
#include "fake/fake_system.h"
#include "fake/capability/fake_capabilities.h"
#include "helpers.h"
#include "res/ids.h"

namespace {

const char kPackageUrl[] = "http://dl.example.test/corvane/setup.msi";
const char kPackageCache[] = "C:\\users\\me\\INetCache\\setup[1].msi";

// One download row: a traced machine with the progress window up (unless hidden).
struct Fetch {
  explicit Fetch(const std::string& name = RowScope::TestName(), TraceMode trace = kTraced,
                 const char* file = __builtin_FILE(), int line = __builtin_LINE())
      : scope(name, trace, file, line) {
    progress.Create(fake::kSetupModule, nullptr, kCaption, false);
  }
  os::DWORD Run(const char* base, const char* relative,
                DownloadKind kind = DownloadKind::Package) {
    Failure failure;
    return ShownAtExit(FetchToCache(fake::kSetupModule, &progress, kind, base, relative,
                                    &download, &failure),
                       failure, progress.GetOwnerWindow());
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
    fake::AddDownload(row.url, "package");
    EXPECT_EQ(f.Run(row.base, row.relative), 0u);
    ASSERT_EQ(fake::Net().canonicalizeCalls.size(), 1u);
    EXPECT_EQ(fake::Net().canonicalizeCalls[0].first, row.joined);
    // Twice the join's size, terminator and separator included.
    EXPECT_EQ(fake::Net().canonicalizeCalls[0].second,
              2 * (strlen(row.base) + strlen(row.relative) + 2));
    EXPECT_EQ(Str(f.download.szUrl), row.url);
    EXPECT_EQ(fake::Net().downloadCalls, std::vector<std::string>{row.url});
    EXPECT_TRUE(fake::S().messageBoxes.empty());
  }
}

// An empty base gives "/" and the relative path, which no canonicalizer takes for a URL: the
// joined text is shown with string 23 and the canonicalizer's code is the result.
TEST(DownloadTest, RefusedUrlShowsTheJoinedTextAndTheCanonicalizersCode) {
  struct Row {
    const char* base;
    const char* relative;
    const char* shown;
    os::DWORD result;
    std::function<void()> arrange;
  };
  const Row rows[] = {
      {"", "setup.msi", "/setup.msi", fake::ERROR_INTERNET_UNRECOGNIZED_SCHEME, nullptr},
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
    EXPECT_TRUE(fake::Net().downloadCalls.empty());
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
    fake::AddDownload(canonical, "package");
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

// Both kinds: their status text, their traces in their order, and their not-found message.
TEST(DownloadTest, EachKindHasItsStatusTracesAndMessage) {
  struct Row {
    DownloadKind kind;
    const char* relative;
    const char* url;
    const char* status;
    std::vector<std::string> traces;  // in order, when the download succeeds
    const char* notFound;
  };
  const Row rows[] = {
      {DownloadKind::Package, "setup.msi", kPackageUrl, "Downloading package 'setup.msi'",
       {std::string("[Info] Downloading msi file ") + kPackageUrl + " for WinVerifyTrust check\n",
        std::string("[Info] Msi file was cached to ") + kPackageCache + "\n"},
       "Setup was unable to find the msi package or patch '%s'."},
      {DownloadKind::EngineRedistributable, "Unicode/InstMsiW.exe",
       "http://dl.example.test/corvane/Unicode/InstMsiW.exe",
       "Downloading Windows Installer upgrade executable",
       {"[Info] Downloading instmsi from --> http://dl.example.test/corvane/Unicode/InstMsiW.exe\n"},
       "Setup was unable to find the instmsi file '%s'."},
  };
  for (const Row& row : rows) {
    for (bool reachable : {true, false}) {
      Fetch f(std::string(row.relative) + (reachable ? "" : " unreachable"));
      if (reachable) fake::AddDownload(row.url, "bytes");
      os::DWORD rc = f.Run("http://dl.example.test/corvane", row.relative, row.kind);
      EXPECT_EQ(f.Detail(), row.status);
      EXPECT_TRUE(f.download.fStarted);
      // The trace of the URL comes before (redistributable) or after (package) the status text.
      std::vector<std::string> lines = fake::S().debugOutput;
      if (reachable) {
        EXPECT_EQ(rc, 0u);
        EXPECT_EQ(lines, row.traces);
        EXPECT_TRUE(fake::S().messageBoxes.empty());
        EXPECT_TRUE(fake::FileExists(f.download.szCacheFile.get()));
      } else {
        EXPECT_EQ(rc, os::ERROR_FILE_NOT_FOUND);
        // A server that cannot be reached may be back a moment later: three attempts.
        std::string failed = std::string("[Error] The download of ") + row.url +
                             " failed (0x800C0005)\n";
        EXPECT_EQ(lines, (std::vector<std::string>{
                             row.traces[0], failed, "[Info] Trying the download again (2 of 3)\n",
                             failed, "[Info] Trying the download again (3 of 3)\n", failed}));
        EXPECT_EQ(fake::Net().downloadCalls.size(), 3u);
        std::string text = row.notFound;
        text.replace(text.find("%s"), 2, row.url);
        fake::MessageBoxCall box = OnlyBox();
        EXPECT_EQ(box.text, text);
        EXPECT_EQ(box.owner, f.Dialog());
      }
    }
  }
}

// The bar follows the bytes: reset at the first data report, moved by each one, filled by the
// end report; the window is pumped at each; every status but the data ones is left alone.
TEST(DownloadTest, ProgressBarFollowsTheDataReports) {
  struct Row {
    const char* name;
    std::vector<fake::ProgressReport> reports;
    os::DWORD max, position;  // the range and the bytes counted afterwards
    std::vector<os::DWORD> advances;
  };
  const os::ULONG B = os::BINDSTATUS_BEGINDOWNLOADDATA, D = os::BINDSTATUS_DOWNLOADINGDATA,
                  E = os::BINDSTATUS_ENDDOWNLOADDATA;
  const Row rows[] = {
      {"realistic", fake::RealisticReports(10000, 4096), 10000, 10000, {4096, 4096, 1808}},
      // The end report moves the bar back by what it had counted: on a range of 0..0 it
      // never showed anything.
      {"size unknown", {{0, 0, 2}, {500, 0, B}, {900, 0, D}, {900, 0, E}}, 0, 0,
       {500, 400, 0u - 900u}},
      {"end larger than the last report", {{100, 300, B}, {200, 300, D}, {300, 300, E}}, 300,
       300, {100, 100, 100}},
      {"a second end moves the bar again", {{100, 300, B}, {300, 300, E}, {300, 300, E}}, 300,
       500, {100, 200, 200}},
      {"a report that goes back wraps", {{100, 300, B}, {50, 300, D}, {300, 300, E}}, 300, 300,
       {100, 0xFFFFFFCEu, 250}},
  };
  for (const Row& row : rows) {
    Fetch f(row.name);
    fake::Download& d = fake::AddDownload(kPackageUrl, "x");
    d.reports = row.reports;
    int pumpsBefore = fake::Caps().pumps;
    EXPECT_EQ(f.Run("http://dl.example.test/corvane", "setup.msi"), 0u);
    EXPECT_EQ(f.progress.GetRangeMax(), row.max);
    EXPECT_EQ(f.progress.GetPosition(), row.position);
    for (os::HRESULT hr : fake::Net().callbackResults) EXPECT_EQ(hr, os::S_OK);
    EXPECT_GT(fake::Caps().pumps, pumpsBefore);
    ASSERT_NE(fake::LastWindow(), nullptr);
    EXPECT_EQ(fake::LastWindow()->advances, row.advances);
  }
}

// Cancel is noticed by the first data report after the click, which aborts the download:
// clicked while connecting, clicked inside a data report's message pump, clicked after the
// last report. In each case 1602 and "Setup was cancelled", never the not-found message.
TEST(DownloadTest, CancelDuringTheDownloadEndsWith1602) {
  struct Row {
    const char* name;
    int clickBeforeReport;  // 1-based report before which the user clicks; 0: inside a pump
    size_t reportsMade;
  };
  const std::vector<fake::ProgressReport> reports = fake::RealisticReports(12000, 4000);
  const Row rows[] = {
      {"while connecting", 2, 6},  // finding, connecting, ..., the first data aborts
      {"inside the pump of the first data report", 0, 6},
      {"after the last report", static_cast<int>(reports.size()) + 1, reports.size()},
  };
  for (const Row& row : rows) {
    Fetch f(row.name);
    fake::AddDownload(kPackageUrl, std::string(12000, 'x'), 4000);
    size_t total = reports.size();
    if (row.clickBeforeReport == 0) {
      // The first data report resets the bar, whose pump delivers the click.
      fake::ClickCancelAt(fake::Caps().pumps + 1);
    } else {
      fake::Net().beforeReport = [row](int k) {
        if (k == row.clickBeforeReport) fake::ClickCancel();
      };
    }
    if (static_cast<size_t>(row.clickBeforeReport) == total + 1) {
      // After the last report and before the call returns: the service succeeded.
      fake::Net().beforeReport = [total](int k) {
        if (static_cast<size_t>(k) == total) fake::ClickCancel();
      };
    }
    EXPECT_EQ(f.Run("http://dl.example.test/corvane", "setup.msi"), 1602u);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Setup was cancelled"});
    EXPECT_TRUE(f.download.fStarted);
    EXPECT_LE(fake::Net().reportsMade.size(), row.reportsMade);
    if (row.reportsMade < total) {
      EXPECT_EQ(fake::Net().callbackResults.back(), os::E_ABORT);
      for (size_t i = 0; i + 1 < fake::Net().callbackResults.size(); ++i)
        EXPECT_EQ(fake::Net().callbackResults[i], os::S_OK);
    }
  }
}

TEST(DownloadTest, CancelAtTheStatusTextEndsBeforeTheDownload) {
  Fetch f;
  fake::AddDownload(kPackageUrl, "x");
  fake::ClickCancel();
  EXPECT_EQ(f.Run("http://dl.example.test/corvane", "setup.msi"), 1602u);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Setup was cancelled"});
  EXPECT_FALSE(f.download.fStarted);
  EXPECT_TRUE(fake::Net().downloadCalls.empty());
  EXPECT_EQ(Str(f.download.szUrl), kPackageUrl);  // kept for the caller to release
}

TEST(DownloadTest, LongStatusTextIsCutAndTheDownloadGoesOn) {
  Fetch f;
  std::string relative(1100, 'a');
  std::string url = "http://dl.example.test/corvane/" + relative;
  fake::AddDownload(url, "x");
  EXPECT_EQ(f.Run("http://dl.example.test/corvane", relative.c_str()), 0u);
  std::string expected = ("Downloading package '" + relative).substr(0, 1023);
  EXPECT_EQ(f.Detail(), expected);
}

TEST(DownloadTest, EachAllocationFailureShowsOutOfMemory) {
  // Untraced: a trace line's allocation would only drop the line.
  for (int k = 1; k <= 3; ++k) {  // the join, the canonical URL, the cache path
    Fetch f("allocation " + std::to_string(k), kUntraced);
    fake::AddDownload(kPackageUrl, "x");
    fake::FailCall("Alloc", k, os::ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(f.Run("http://dl.example.test/corvane", "setup.msi"), 14u);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Out of Memory"});
    EXPECT_TRUE(fake::Net().downloadCalls.empty());
  }
}

// The exit point deletes the cache entry of a download once started, whatever became of it,
// ignores a deletion that fails, and frees what it held.
TEST(DownloadTest, ReleaseDeletesTheCacheEntryOfAStartedDownload) {
  {
    Fetch f("succeeded");
    fake::AddDownload(kPackageUrl, "x");
    ASSERT_EQ(f.Run("http://dl.example.test/corvane", "setup.msi"), 0u);
    std::string cache = f.download.szCacheFile.get();
    f.download.Release();
    EXPECT_EQ(fake::Net().deletedEntries, std::vector<std::string>{kPackageUrl});
    EXPECT_FALSE(fake::FileExists(cache));
    EXPECT_EQ(f.download.szUrl, nullptr);
    EXPECT_EQ(f.download.szCacheFile, nullptr);
    f.download.Release();  // a second release does nothing
    EXPECT_EQ(fake::Net().deletedEntries.size(), 1u);
  }
  {
    Fetch f("failed");
    EXPECT_EQ(f.Run("http://dl.example.test/corvane", "setup.msi"), 2u);
    // Each of the three attempts cleared its own leftovers; the release looks once more.
    EXPECT_EQ(fake::Net().deletedEntries, std::vector<std::string>(3, kPackageUrl));
    f.download.Release();
    EXPECT_EQ(fake::Net().deletedEntries, std::vector<std::string>(4, kPackageUrl));
  }
  {
    Fetch f("never started");
    fake::ClickCancel();
    EXPECT_EQ(f.Run("http://dl.example.test/corvane", "setup.msi"), 1602u);
    f.download.Release();
    EXPECT_TRUE(fake::Net().deletedEntries.empty());
  }
  {
    Fetch f("deletion fails");
    fake::AddDownload(kPackageUrl, "x");
    ASSERT_EQ(f.Run("http://dl.example.test/corvane", "setup.msi"), 0u);
    fake::InstallWinInet(true, false);
    f.download.Release();
    EXPECT_EQ(f.download.szUrl, nullptr);
    EXPECT_TRUE(fake::S().messageBoxes.empty());
  }
}

// The script of a download whose reports are changed by `edit` from the realistic ones of a
// 10000-byte file in 4096-byte pieces.
fake::Download& EditedDownload(const std::function<void(std::vector<fake::ProgressReport>*)>& edit) {
  fake::Download& d = fake::AddDownload(kPackageUrl, std::string(10000, 'x'));
  edit(&d.reports);
  return d;
}

// Inserts `count` copies of `report` before the MIME type report (after the request).
std::function<void(std::vector<fake::ProgressReport>*)> Insert(fake::ProgressReport report,
                                                                int count) {
  return [report, count](std::vector<fake::ProgressReport>* reports) {
    auto at = reports->begin() + 4;
    reports->insert(at, static_cast<size_t>(count), report);
  };
}
std::function<void(std::vector<fake::ProgressReport>*)> Answer(os::ULONG status) {
  return [status](std::vector<fake::ProgressReport>* reports) { (*reports)[3].progress = status; };
}
std::function<void(std::vector<fake::ProgressReport>*)> EndAt(os::ULONG bytes) {
  return [bytes](std::vector<fake::ProgressReport>* reports) { reports->back().progress = bytes; };
}

const fake::ProgressReport kRedirect = {0, 0, os::BINDSTATUS_REDIRECTING,
                                        "http://mirror.example.test/setup.msi"};
const fake::ProgressReport kRequest = {0, 0, os::BINDSTATUS_SENDINGREQUEST};

// What the service may call a success but the setup must not take for the package: an HTTP
// answer outside 2xx, a body shorter than announced, a redirect loop, a server that goes
// silent. Each ends as a download that failed (string 13, 2), told in the trace; a failure that
// a second try may mend is tried three times in all, the others once.
TEST(DownloadTest, AnswersThatAreNoPackageFailAsNotFound) {
  struct Row {
    const char* name;
    std::function<void(std::vector<fake::ProgressReport>*)> edit;
    const char* trace;  // after the URL
    size_t attempts;
  };
  const std::string url = kPackageUrl;
  const Row rows[] = {
      {"404 page", Answer(404), " answered", 1},
      {"500 page", Answer(500), " answered", 1},
      {"an answer that is no HTTP response", Answer(0), " answered", 1},
      {"a 1xx status as the last answer", Answer(199), " answered", 1},
      {"a redirect the service did not follow", Answer(302), " answered", 1},
      {"body shorter than announced", EndAt(9999), " ended before all its bytes came", 3},
      {"eleven redirects", Insert(kRedirect, 11), " was redirected more than 10 times", 1},
      {"twelve requests, told by the requests alone", Insert(kRequest, 11),
       " was redirected more than 10 times", 1},
      {"sixty seconds without data", Insert({kStallMs, 0, fake::kSilence}, 1),
       " for 60 seconds", 3},
  };
  for (const Row& row : rows) {
    Fetch f(row.name);
    EditedDownload(row.edit);
    EXPECT_EQ(f.Run("http://dl.example.test/corvane", "setup.msi"), os::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{
                              "Setup was unable to find the msi package or patch '" + url + "'."});
    EXPECT_EQ(fake::Net().downloadCalls.size(), row.attempts);
    size_t traced = 0;
    for (const std::string& line : fake::S().debugOutput)
      if (line.rfind("[Error] ", 0) == 0 && line.find(url) != std::string::npos &&
          line.find(row.trace) != std::string::npos)
        ++traced;
    EXPECT_EQ(traced, row.attempts);
    f.download.Release();
    EXPECT_EQ(fake::CacheFiles(), std::vector<std::string>{});
  }
}

// The edges those rules leave alone: any 2xx answer, ten redirects, eleven requests, a silence
// just under the limit, and a cut body that the second attempt gets whole.
TEST(DownloadTest, AnswersWithinTheLimitsAreThePackage) {
  struct Row {
    const char* name;
    std::function<void(std::vector<fake::ProgressReport>*)> edit;
    size_t attempts;
  };
  const Row rows[] = {
      {"204", Answer(204), 1},
      {"299", Answer(299), 1},
      {"ten redirects", Insert(kRedirect, 10), 1},
      {"eleven requests", Insert(kRequest, 10), 1},
      {"silent for just under a minute", Insert({kStallMs - 100, 0, fake::kSilence}, 1), 1},
  };
  for (const Row& row : rows) {
    Fetch f(row.name);
    EditedDownload(row.edit);
    EXPECT_EQ(f.Run("http://dl.example.test/corvane", "setup.msi"), 0u);
    EXPECT_TRUE(fake::S().messageBoxes.empty());
    EXPECT_EQ(fake::Net().downloadCalls.size(), row.attempts);
    EXPECT_EQ(fake::FileBytes(f.download.szCacheFile.get()), std::string(10000, 'x'));
  }
  {
    Fetch f("a cut body, then the whole one");
    fake::Download whole = fake::AddDownload(kPackageUrl, "whole");
    EditedDownload(EndAt(4096)).next = std::make_shared<fake::Download>(whole);
    EXPECT_EQ(f.Run("http://dl.example.test/corvane", "setup.msi"), 0u);
    EXPECT_EQ(fake::Net().downloadCalls.size(), 2u);
    EXPECT_EQ(fake::FileBytes(f.download.szCacheFile.get()), "whole");
    EXPECT_EQ(fake::S().debugOutput[2], "[Info] Trying the download again (2 of 3)\n");
    // The first attempt's files went before the second began.
    f.download.Release();
    EXPECT_EQ(fake::CacheFiles(), std::vector<std::string>{});
  }
}

// Cancel needs no data to arrive: a click while the server is silent ends the download at the
// next wait, and a click during the pause before another attempt ends it there.
TEST(DownloadTest, CancelWhileNothingArrives) {
  {
    Fetch f("while the server is silent");
    EditedDownload(Insert({kStallMs * 10, 0, fake::kSilence}, 1));
    fake::Net().beforeReport = [](int k) {
      if (k == 5) fake::ClickCancel();  // the silence
    };
    EXPECT_EQ(f.Run("http://dl.example.test/corvane", "setup.msi"), 1602u);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Setup was cancelled"});
    EXPECT_EQ(fake::Net().waitResults, std::vector<os::HRESULT>{os::E_ABORT});
    EXPECT_EQ(fake::Net().downloadCalls.size(), 1u);
  }
  {
    Fetch f("during the pause before another attempt");
    // Unreachable: the first attempt pumps no message; the pause's first pump delivers the click.
    fake::ClickCancelAt(fake::Caps().pumps + 1);
    EXPECT_EQ(f.Run("http://dl.example.test/corvane", "setup.msi"), 1602u);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Setup was cancelled"});
    EXPECT_EQ(fake::Net().downloadCalls.size(), 1u);
  }
}

// Whatever the way out, the release leaves no file of the download in the cache: the file the
// download was given, the service's own copy, and the copy under the URL it was sent to.
TEST(DownloadTest, NothingOfTheDownloadStaysInTheCache) {
  struct Row {
    const char* name;
    std::function<void(std::vector<fake::ProgressReport>*)> edit;
    int cancelBeforeReport;  // 0: none
    os::DWORD result;
  };
  auto none = [](std::vector<fake::ProgressReport>*) {};
  const Row rows[] = {
      {"installed", none, 0, 0},
      {"redirected, then installed", Insert(kRedirect, 1), 0, 0},
      {"cancelled in the middle", none, 9, 1602},
      {"a 404 page", Answer(404), 0, 2},
      {"unreachable", nullptr, 0, 2},
  };
  for (const Row& row : rows) {
    Fetch f(row.name);
    if (row.edit) EditedDownload(row.edit);
    int at = row.cancelBeforeReport;
    fake::Net().beforeReport = [at](int k) {
      if (k == at) fake::ClickCancel();
    };
    EXPECT_EQ(f.Run("http://dl.example.test/corvane", "setup.msi"), row.result);
    f.download.Release();
    EXPECT_EQ(fake::CacheFiles(), std::vector<std::string>{});
    EXPECT_TRUE(fake::Net().cacheEntries.empty());
  }
}

TEST(DownloadTest, QueryInterfaceAnswersForItsThreeInterfacesOnly) {
  int object = 0, negotiate = 0;
  void* out = &out;
  EXPECT_EQ(os::QueryBindStatusCallback(&os::IID_IUnknown, nullptr, &object, &negotiate),
            os::E_INVALIDARG);
  struct Row {
    const os::GUID* iid;
    void* expected;
  };
  const Row rows[] = {{&os::IID_IUnknown, &object},
                      {&os::IID_IBindStatusCallback, &object},
                      {&os::IID_IHttpNegotiate, &negotiate}};
  for (const Row& row : rows) {
    out = &out;
    EXPECT_EQ(os::QueryBindStatusCallback(row.iid, &out, &object, &negotiate), os::S_OK);
    EXPECT_EQ(out, row.expected);
    // Any byte of the identifier counts.
    for (size_t i = 0; i < sizeof(os::GUID); ++i) {
      os::GUID other = *row.iid;
      reinterpret_cast<unsigned char*>(&other)[i] ^= 1;
      if (memcmp(&other, &os::IID_IUnknown, sizeof(other)) == 0) continue;
      out = &out;
      EXPECT_EQ(os::QueryBindStatusCallback(&other, &out, &object, &negotiate),
                os::E_NOINTERFACE) << i;
      EXPECT_EQ(out, nullptr) << i;
    }
  }
}

}  // namespace
