// The run sequence of the entry point: its modes, its early ends, its exit point and the
// exit codes of the paths that stop before the engine.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "driver/setup_run.h"
#include "engine/msiapi.h"
#include "fake/fake_engine.h"
#include "fake/fake_files.h"
#include "fake/fake_net.h"
#include "fake/fake_os.h"
#include "fake/fake_system.h"
#include "fake/fake_trust.h"
#include "fake/capability/fake_capabilities.h"
#include "helpers.h"

namespace {

// A whole run with this command line (which the verification mode may change in place).
os::DWORD RunWith(std::string cmdLine) { return RunSetup(fake::kSetupModule, &cmdLine[0]); }

bool ReadAnyProperty() { return TraceHas("[Resource]"); }

TEST(RunSetupTest, UsageAndVerificationArgumentsEndBeforeAnyProperty) {
  struct Row {
    const char* cmdLine;
    os::DWORD exitCode;
  } rows[] = {
      {"ab", 0}, {"12 /q", 0}, {"/v", 160}, {"-V   ", 160}, {"/v a b", 160}, {"/v \"a b\" c", 160},
      // Help asked for as other programs are asked.
      {"/?", 0}, {"-? /q", 0}, {"/H", 0}, {"/Help", 0}, {"--help", 0},
  };
  for (const Row& row : rows) {
    RowScope scope(row.cmdLine, kTraced);
    fake::SetProperty("DATABASE", "pkg.msi");
    EXPECT_EQ(RunWith(row.cmdLine), row.exitCode) << row.cmdLine;
    ASSERT_EQ(fake::S().messageBoxes.size(), 1u) << row.cmdLine;
    const fake::MessageBoxCall& box = fake::S().messageBoxes[0];
    EXPECT_EQ(box.text, "Usage: setup [/q|/s|/quiet|/qn] [/?|/help]\n   /q :  Perform a quiet installation.") << row.cmdLine;
    EXPECT_EQ(box.caption, kCaption) << row.cmdLine;
    EXPECT_EQ(box.type, os::MB_ICONINFORMATION) << row.cmdLine;
    EXPECT_EQ(box.owner, nullptr) << row.cmdLine;
    EXPECT_FALSE(ReadAnyProperty()) << row.cmdLine;
    EXPECT_EQ(fake::LastDialog(), nullptr) << row.cmdLine;  // no progress window
    EXPECT_EQ(fake::S().debugOutput.back(),
              "[Info] Setup exit code is " + std::to_string(row.exitCode) + "\n")
        << row.cmdLine;
  }
}

// The verification mode checks the one file after the switch (quotes, trailing blanks and an
// unterminated quote as the scanner reads them) and answers with the verdict alone: no
// window, no message, no property.
TEST(RunSetupTest, VerificationChecksTheOneFileAndAnswersWithItsVerdict) {
  struct Row {
    const char* cmdLine;
    const char* file;  // the path the provider is asked about last
    enum { kSigned, kUnsigned, kNoProvider } machine;
    os::DWORD exitCode;
  };
  const Row rows[] = {
      {"/v C:\\f.exe", "C:\\f.exe", Row::kSigned, 0},
      {"-v \"C:\\a b\\f.exe\"  ", "C:\\a b\\f.exe", Row::kSigned, 0},
      {"/V \"C:\\open", "C:\\open", Row::kSigned, 0},
      {"/v C:\\f.exe", "C:\\f.exe", Row::kUnsigned, 0x800B0004u},
      {"/v C:\\f.exe", nullptr, Row::kNoProvider, 0x800B0001u},
  };
  for (const Row& row : rows) {
    RowScope scope(row.cmdLine + std::string(" #") + std::to_string(row.machine), kTraced);
    fake::SignFile(fake::S().moduleFileName, "Corvane");
    if (row.machine == Row::kSigned) fake::SignFile(row.file, "Corvane");
    if (row.machine == Row::kNoProvider) fake::FailEveryCall("VerifyFileTrust", os::ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(RunWith(row.cmdLine), row.exitCode);
    EXPECT_TRUE(fake::S().messageBoxes.empty());
    EXPECT_FALSE(ReadAnyProperty());
    EXPECT_EQ(fake::LastDialog(), nullptr);
    if (row.file != nullptr) {
      ASSERT_FALSE(fake::Trust().calls.empty());
      EXPECT_EQ(fake::Trust().calls.back().file, row.file);
      EXPECT_EQ(fake::Trust().calls.back().window, nullptr);  // no owner in this mode
    } else {
      EXPECT_TRUE(fake::Trust().calls.empty());
    }
  }
}

TEST(RunSetupTest, TraceStartsWithTheOwnPathAndEndsWithTheExitCode) {
  RowScope scope(kTraced);
  fake::S().moduleFileName = "C:\\Users\\me\\Downloads\\setup.exe";
  RunWith("ab");
  ASSERT_GE(fake::S().debugOutput.size(), 2u);
  EXPECT_EQ(fake::S().debugOutput.front(),
            "[Info] we are running from --> C:\\Users\\me\\Downloads\\setup.exe\n");
  EXPECT_EQ(fake::S().debugOutput.back(), "[Info] Setup exit code is 0\n");
}

TEST(RunSetupTest, OwnPathFailureEndsSilentlyWithTheSystemsCode) {
  RowScope scope(kTraced);
  fake::FailCall("GetModuleFileNameA", 1, 122);
  EXPECT_EQ(RunWith(""), 122u);
  EXPECT_TRUE(fake::S().messageBoxes.empty());
  EXPECT_TRUE(fake::S().debugOutput.empty());
}

TEST(RunSetupTest, WithoutDatabaseAndPatchTheRunEndsWithTheReadersCode) {
  {
    RowScope scope("neither resource", kTraced);
    EXPECT_EQ(RunWith(""), 1814u);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"The required resource 'DATABASE' is missing."});
    EXPECT_EQ(OnlyBox().type, os::MB_ICONWARNING);
    EXPECT_EQ(OnlyBox().owner, fake::LastDialog());
    EXPECT_TRUE(TraceHas("[Resource] lpName = DATABASE NOT FOUND\n"
                         "[Resource] lpName = PATCH NOT FOUND\n"
                         "[Info] Setup exit code is 1814\n"));
  }
  {
    // A PATCH that exists but cannot be converted ends the run with 1627.
    RowScope scope("PATCH cannot be converted", kTraced);
    fake::SetProperty("PATCH", "fix.msp");
    fake::FailEveryCall("WideCharToMultiByte", os::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RunWith(""), 1627u);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"The required resource 'DATABASE' is missing."});
  }
}

TEST(RunSetupTest, SequenceTracesTheLevelLineAndThePlatform) {
  RowScope scope(kTraced);
  RunWith("");
  // Each line present, and each after the one before it.
  const char* const lines[] = {
      "[Info] Setting Internal UI level to FULL...\n",
      "[Resource] lpName = UI_LEVEL NOT FOUND\n",
      "[Info] fWin9X = FALSE, fAdmin = ",
      "[Resource] lpName = OPERATION NOT FOUND\n",
  };
  std::string trace = fake::Trace();
  size_t from = 0;
  for (const char* line : lines) {
    size_t at = trace.find(line, from);
    ASSERT_NE(at, std::string::npos) << "missing, or before the line above it: " << line
                                     << "\n" << trace;
    from = at + 1;
  }
}

TEST(RunSetupTest, ProgressWindowShowsTheProductNameOrItsDefault) {
  struct Row {
    const char* name;
    bool set;
    std::string productName;
    std::string shown;
  } rows[] = {
      {"default product name", false, "", "Preparing to install 'Corvane'..."},
      {"named product", true, "Corvane Notes 2", "Preparing to install 'Corvane Notes 2'..."},
      // 22 characters before the name, 1001 of the name: 1023 in all.
      {"long name is cut at 1023", true, std::string(1100, 'n'),
       "Preparing to install '" + std::string(1001, 'n')},
  };
  for (const Row& row : rows) {
    RowScope scope(row.name, kTraced);
    if (row.set) fake::SetProperty("PRODUCTNAME", row.productName);
    RunWith("");
    ASSERT_NE(fake::LastDialog(), nullptr) << row.name;
    EXPECT_EQ(fake::ControlText(fake::LastDialog(), 103), row.shown) << row.name;
    EXPECT_EQ(fake::WindowOf(fake::LastDialog())->title, kCaption) << row.name;
  }
}

TEST(RunSetupTest, QuietAndSilentRunsKeepTheWindowHidden) {
  struct Row {
    const char* name;
    const char* cmdLine;
    const char* uiLevel;  // null: absent
    bool visible;
  } rows[] = {
      {"interactive", "", "interactive", true},
      {"absent", "", nullptr, true},
      {"passive", "", "PASSIVE", true},
      {"silent", "", "Silent", false},
      {"silent with a blank is unrecognised", "", "Silent ", true},
      {"quiet switch", "/q", "Interactive", false},
      {"quiet switch S", "-S", nullptr, false},
      {"msiexec's quiet", "/quiet", "Interactive", false},
      {"msiexec's QN", "/QN more", nullptr, false},
      {"hyphen qn is no switch", "-qn", nullptr, true},
  };
  for (const Row& row : rows) {
    RowScope scope(row.name, kTraced);
    if (row.uiLevel != nullptr) fake::SetProperty("UI_LEVEL", row.uiLevel);
    RunWith(row.cmdLine);
    ASSERT_NE(fake::LastDialog(), nullptr) << row.name;
    EXPECT_EQ(fake::WindowOf(fake::LastDialog())->shown, row.visible) << row.name;
    // Messages are still shown and owned by the (hidden) window.
    ASSERT_EQ(fake::S().messageBoxes.size(), 1u) << row.name;
    EXPECT_EQ(fake::S().messageBoxes[0].owner, fake::LastDialog()) << row.name;
  }
}

TEST(RunSetupTest, CancelBeforeThePreparingTextEndsWith1602) {
  RowScope scope(kTraced);
  fake::SetProperty("DATABASE", "pkg.msi");
  fake::ClickCancelAt(1);  // seen while the window is created
  EXPECT_EQ(RunWith(""), 1602u);
  ASSERT_EQ(fake::S().messageBoxes.size(), 1u);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Setup was cancelled"});
  EXPECT_EQ(fake::S().messageBoxes[0].type, os::MB_ICONWARNING);
  EXPECT_EQ(fake::ControlText(fake::LastDialog(), 103), "");  // the text was not set
  EXPECT_EQ(fake::Trace().find("lpName = DATABASE"), std::string::npos);
}

TEST(RunSetupTest, AnotherRunningSetupEndsAtOnceWithoutMessageOrExitTrace) {
  RowScope scope(kTraced);
  fake::SetProperty("DATABASE", "pkg.msi");
  fake::Caps().anotherSetupRunning = true;
  EXPECT_EQ(RunWith(""), 1618u);
  EXPECT_EQ(fake::Caps().claims, std::vector<std::string>{"0 6"});
  EXPECT_TRUE(fake::S().messageBoxes.empty());
  EXPECT_EQ(fake::Trace().find("Setup exit code"), std::string::npos);
  EXPECT_EQ(fake::Trace().find("fWin9X"), std::string::npos);
}

TEST(RunSetupTest, MissingAdjacentPackageShowsItsFullPath) {
  RowScope scope(kTraced);
  fake::InstallEngine();
  fake::SetProperty("DATABASE", "pkg\\setup.msi");
  EXPECT_EQ(RunWith(""), 2u);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{
                         "Setup was unable to find the msi package or patch 'C:\\dl\\pkg\\setup.msi'."});
}

TEST(RunSetupTest, OperationThatDoesNotFitEndsBeforeThePackageIsLookedFor) {
  RowScope scope(kTraced);
  fake::InstallEngine();
  fake::SetProperty("DATABASE", "pkg.msi");
  fake::SetProperty("OPERATION", "MINPATCH");
  fake::SetProperty("BASEURL", "local");
  EXPECT_EQ(RunWith(""), 87u);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"The setup was authored with an incorrect "
                                                 "operation resource 'MINPATCH' and cannot "
                                                 "continue."});
  EXPECT_EQ(fake::Trace().find("BASEURL"), std::string::npos);
}

// The gate runs after the package name and before the operation check: an invalid minimum
// ends the run with 87 before anything is looked for; an engine too old has the upgrade
// offered (declined here); one new enough lets the run go on.
TEST(RunSetupTest, EngineGateStandsBetweenThePackageNameAndTheOperation) {
  struct Row {
    const char* minimum;
    os::DWORD result;
    std::vector<std::string> boxes;
    bool passed;  // the gate let the run go on
  };
  const Row rows[] = {
      {"149", 87,
       {"'149' is an invalid Msi version. Be sure that it is numeric and is at least '150'."},
       false},
      {"500", 1602,
       {"This package requires a newer version of the Windows Installer. Do you want to update "
        "the version of the Windows Installer on your system?",
        "Setup was cancelled"},
       false},
      {"405", 87,
       {"The setup was authored with an incorrect operation resource 'MINPATCH' and cannot "
        "continue."},
       true},
  };
  for (const Row& row : rows) {
    RowScope scope(row.minimum, kTraced);
    fake::InstallEngine();
    fake::SetProperty("DATABASE", "pkg.msi");
    fake::SetProperty("OPERATION", "MINPATCH");
    fake::SetProperty("BASEURL", "http://dl.example.test/");
    fake::SetProperty("MINIMUM_MSI", row.minimum);
    EXPECT_EQ(RunWith(""), row.result);
    ASSERT_EQ(fake::S().messageBoxes.size(), row.boxes.size());
    EXPECT_EQ(BoxTexts(), row.boxes);
    EXPECT_EQ(fake::S().messageBoxes[0].owner, fake::LastDialog());
    EXPECT_TRUE(fake::Net().requests.empty());
    EXPECT_EQ(TraceHasLine("[Info] Windows Installer has been upgraded, or was already correct "
                           "version\n"),
              row.passed);
  }
}

// A run by URL: the engine is given the file the run downloaded and checked, the package's
// properties are read from it, the product's sources gain the URL's folder, and on every way
// out after the download started the file and its folder are deleted before the exit trace.
TEST(RunSetupTest, DownloadedPackageRunsFromTheFileItCheckedAndLeavesNothing) {
  const char kUrl[] = "http://dl.example.test/corvane/setup.msi";
  const char kCache[] = "C:\\ProgramData\\Corvane\\~setup1234.dl\\setup.msi";
  const char kProductCode[] = "{85F093CF-3563-447C-8AFB-7697E82565C8}";
  struct Row {
    const char* name;
    std::function<void()> arrange;
    os::DWORD result;
    bool installed;
  };
  const Row rows[] = {
      {"trusted update", [&] { fake::SignFile(kCache, "Corvane"); }, 0, true},
      {"untrusted", [] {}, 4, false},
      {"cancelled during the download",
       [&] {
         fake::Net().beforePiece = [](int k) {
           if (k == 3) fake::ClickCancelAt(fake::Caps().pumps + 1);
         };
         fake::SignFile(kCache, "Corvane");
       },
       1602, false},
  };
  for (const Row& row : rows) {
    RowScope scope(row.name, kTraced);
    fake::InstallEngine();
    fake::InstallShFolder();
    fake::SetProperty("OPERATION", "INSTALLUPD");
    fake::SetProperty("BASEURL", "http://dl.example.test/corvane/");
    fake::SetProperty("DATABASE", "setup.msi");
    fake::AddDownload(kUrl, fake::PackageBytes(), 2);
    fake::AddPackage(kCache, {{"ProductCode", kProductCode}, {"ProductVersion", "1.0"}});
    fake::E().productStates[kProductCode] = os::INSTALLSTATE_DEFAULT;
    fake::SignFile(fake::S().moduleFileName, "Corvane");
    row.arrange();
    EXPECT_EQ(RunWith(""), row.result);
    if (row.installed) {
      ASSERT_EQ(fake::E().installCalls.size(), 1u);
      EXPECT_EQ(fake::E().installCalls[0].package, kCache);
      // Known product, read from the cache file: the reinstall command line.
      EXPECT_EQ(fake::E().installCalls[0].cmdLine.text,
                "REINSTALL=ALL REINSTALLMODE=vomus LAUNCHPROGRAM=0 REBOOT=R");
      // Read for the update, and for the product code the sources are added under.
      EXPECT_EQ(fake::E().openedDatabases, (std::vector<std::string>{kCache, kCache, kCache}));
      EXPECT_EQ(fake::E().addedSources,
                (std::vector<std::string>{std::string(kProductCode) + " 4 2 " +
                                          "http://dl.example.test/corvane/"}));
    } else {
      EXPECT_TRUE(fake::E().installCalls.empty());
      EXPECT_EQ(BoxTexts().size(), 1u);
    }
    // However the run ended, nothing of the download stays.
    EXPECT_FALSE(fake::FileExists(kCache));
    EXPECT_FALSE(fake::FolderExists("C:\\ProgramData\\Corvane\\~setup1234.dl"));
    EXPECT_EQ(fake::S().debugOutput.back(),
              "[Info] Setup exit code is " + std::to_string(row.result) + "\n");
  }
}

}  // namespace

namespace {

// Where nobody can answer, nothing asks: a quiet run whose setup says QUIET_MESSAGES=log, and
// any run in a window station nobody sees, write each message to the trace instead of a box
// and make no window for one; every other run shows its boxes as always.
TEST(RunSetupTest, WhereNobodyCanAnswerMessagesGoToTheTrace) {
  const char kMissing[] = "The required resource 'DATABASE' is missing.";
  const char kUsage[] = "Usage: setup [/q|/s|/quiet|/qn] [/?|/help]\n   /q :  Perform a quiet installation.";
  const char kLogged[] = "[Info] No box, questions answered No: QUIET_MESSAGES=log\n";
  const char kUnseen[] = "[Info] No box, questions answered No: window station unseen\n";
  struct Row {
    const char* name;
    const char* cmdLine;
    const char* quietMessages;  // null: absent
    const char* uiLevel;        // null: absent
    bool stationVisible;
    os::DWORD exitCode;
    const char* message;
    bool toTrace;
    const char* decision;  // the trace line that says why, or null
    bool quiet;            // a quiet run: no window is made for a message that goes to the trace
    bool readsQuietMessages;
  } rows[] = {
      {"/q, log", "/q", "log", nullptr, true, 1814, kMissing, true, kLogged, true, true},
      {"Silent level, LOG in any case", "", "LOG", "Silent", true, 1814, kMissing, true, kLogged,
       true, true},
      {"/q, show", "/q", "show", nullptr, true, 1814, kMissing, false, nullptr, true, true},
      {"/q, an unknown kind shows", "/q", "hide", nullptr, true, 1814, kMissing, false, nullptr,
       true, true},
      {"/q, absent", "/q", nullptr, nullptr, true, 1814, kMissing, false, nullptr, true, false},
      {"interactive, log is for quiet runs", "", "log", nullptr, true, 1814, kMissing, false,
       nullptr, false, false},
      {"window station unseen, interactive", "", nullptr, nullptr, false, 1814, kMissing, true,
       kUnseen, false, false},
      {"window station unseen, usage", "ab", nullptr, nullptr, false, 0, kUsage, true, kUnseen,
       false, false},
  };
  for (const Row& row : rows) {
    RowScope scope(row.name, kTraced);
    if (row.quietMessages != nullptr) fake::SetProperty("QUIET_MESSAGES", row.quietMessages);
    if (row.uiLevel != nullptr) fake::SetProperty("UI_LEVEL", row.uiLevel);
    fake::S().windowStationVisible = row.stationVisible;
    EXPECT_EQ(RunWith(row.cmdLine), row.exitCode);
    if (row.toTrace) {
      EXPECT_TRUE(fake::S().messageBoxes.empty()) << ::testing::PrintToString(BoxTexts());
      EXPECT_TRUE(TraceHasLine(std::string("[Message] ") + row.message + "\n")) << fake::Trace();
      if (row.quiet) {
        EXPECT_EQ(fake::LastDialog(), nullptr) << "a window made for a message nobody sees";
      }
    } else {
      EXPECT_EQ(BoxTexts(), std::vector<std::string>{row.message});
      EXPECT_FALSE(TraceHas("[Message]"));
    }
    if (row.decision != nullptr) {
      EXPECT_TRUE(TraceHasLine(row.decision)) << fake::Trace();
    } else {
      EXPECT_FALSE(TraceHas("No box")) << fake::Trace();
    }
    // Read by quiet runs only, and only where it is set: a setup without it traces what it
    // always did.
    EXPECT_EQ(TraceHas("lpName = QUIET_MESSAGES"), row.readsQuietMessages);
  }
}

}  // namespace
