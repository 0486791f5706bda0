// The run sequence of the entry point: its modes, its early ends, its exit point and the
// exit codes of the paths that stop before the engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/setup_run.h"
#include "fake/fake_files.h"
#include "fake/fake_os.h"
#include "fake/fake_system.h"
#include "fake/fake_ui.h"

namespace {

const char kCaption[] = "Windows Installer Installation Wrapper";

class RunSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    fake::LoadDefaultStrings();
    fake::S().environment["_MSI_WEB_BOOTSTRAP_DEBUG"] = "1";
  }
  void TearDown() override { EXPECT_EQ(fake::S().liveBlocks, 0); }

  os::DWORD Run(std::string cmdLine) {
    cmdLine_ = cmdLine;
    return RunSetup(fake::kSetupModule, &cmdLine_[0]);
  }
  std::vector<std::string> Boxes() {
    std::vector<std::string> texts;
    for (const fake::MessageBoxCall& box : fake::S().messageBoxes) texts.push_back(box.text);
    return texts;
  }
  bool ReadAnyProperty() { return fake::Trace().find("[Resource]") != std::string::npos; }
  std::string cmdLine_;
};

TEST_F(RunSetupTest, UsageAndVerificationArgumentsEndBeforeAnyProperty) {
  struct Row {
    const char* cmdLine;
    os::DWORD exitCode;
  } rows[] = {
      {"ab", 0}, {"12 /q", 0}, {"/v", 160}, {"-V   ", 160}, {"/v a b", 160}, {"/v \"a b\" c", 160},
  };
  for (const Row& row : rows) {
    SetUp();
    fake::SetProperty("DATABASE", "pkg.msi");
    EXPECT_EQ(Run(row.cmdLine), row.exitCode) << row.cmdLine;
    ASSERT_EQ(fake::S().messageBoxes.size(), 1u) << row.cmdLine;
    const fake::MessageBoxCall& box = fake::S().messageBoxes[0];
    EXPECT_EQ(box.text, "Usage:\n   /q|/s :  Perform a quiet installation.") << row.cmdLine;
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

TEST_F(RunSetupTest, VerificationWithOneFileShowsNothingAndCannotCallItTrusted) {
  for (const char* cmdLine : {"/v C:\\f.exe", "-v \"C:\\a b\\f.exe\"  ", "/v \"C:\\open"}) {
    SetUp();
    EXPECT_EQ(Run(cmdLine), 0x800B0001u) << cmdLine;
    EXPECT_TRUE(fake::S().messageBoxes.empty()) << cmdLine;
    EXPECT_FALSE(ReadAnyProperty()) << cmdLine;
  }
}

TEST_F(RunSetupTest, TraceStartsWithTheOwnPathAndEndsWithTheExitCode) {
  fake::S().moduleFileName = "C:\\Users\\me\\Downloads\\setup.exe";
  Run("ab");
  ASSERT_GE(fake::S().debugOutput.size(), 2u);
  EXPECT_EQ(fake::S().debugOutput.front(),
            "[Info] we are running from --> C:\\Users\\me\\Downloads\\setup.exe\n");
  EXPECT_EQ(fake::S().debugOutput.back(), "[Info] Setup exit code is 0\n");
}

TEST_F(RunSetupTest, OwnPathFailureEndsSilentlyWithTheSystemsCode) {
  fake::FailCall("GetModuleFileNameA", 1, 122);
  EXPECT_EQ(Run(""), 122u);
  EXPECT_TRUE(fake::S().messageBoxes.empty());
  EXPECT_TRUE(fake::S().debugOutput.empty());
}

TEST_F(RunSetupTest, WithoutDatabaseAndPatchTheRunEndsWithTheReadersCode) {
  EXPECT_EQ(Run(""), 1814u);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"The required resource 'DATABASE' is missing."});
  EXPECT_EQ(fake::S().messageBoxes[0].type, os::MB_ICONWARNING);
  EXPECT_EQ(fake::S().messageBoxes[0].owner, fake::LastDialog());
  std::string trace = fake::Trace();
  EXPECT_NE(trace.find("[Resource] lpName = DATABASE NOT FOUND\n"
                       "[Resource] lpName = PATCH NOT FOUND\n"
                       "[Info] Setup exit code is 1814\n"),
            std::string::npos);

  // A PATCH that exists but cannot be converted ends the run with 1627.
  SetUp();
  fake::SetProperty("PATCH", "fix.msp");
  fake::FailEveryCall("WideCharToMultiByte", os::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Run(""), 1627u);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"The required resource 'DATABASE' is missing."});
}

TEST_F(RunSetupTest, SequenceTracesTheLevelLineAndThePlatform) {
  Run("");
  std::string trace = fake::Trace();
  size_t level = trace.find("[Info] Setting Internal UI level to FULL...\n");
  size_t uiLevel = trace.find("[Resource] lpName = UI_LEVEL NOT FOUND\n");
  size_t platform = trace.find("[Info] fWin9X = FALSE, fAdmin = ");
  size_t operation = trace.find("[Resource] lpName = OPERATION NOT FOUND\n");
  ASSERT_NE(level, std::string::npos);
  ASSERT_NE(platform, std::string::npos);
  EXPECT_LT(level, uiLevel);
  EXPECT_LT(uiLevel, platform);
  EXPECT_LT(platform, operation);
}

TEST_F(RunSetupTest, ProgressWindowShowsTheProductNameOrItsDefault) {
  struct Row {
    const char* name;
    bool set;
    std::string productName;
    std::string shown;
  } rows[] = {
      {"default product name", false, "", "Preparing to install 'Corvane'..."},
      {"named product", true, "Corvane Notes 2", "Preparing to install 'Corvane Notes 2'..."},
      {"long name is cut at 1023", true, std::string(1100, 'n'),
       ("Preparing to install '" + std::string(1100, 'n')).substr(0, 1023)},
  };
  for (const Row& row : rows) {
    SetUp();
    if (row.set) fake::SetProperty("PRODUCTNAME", row.productName);
    Run("");
    ASSERT_NE(fake::LastDialog(), nullptr) << row.name;
    EXPECT_EQ(fake::ControlText(fake::LastDialog(), 103), row.shown) << row.name;
    EXPECT_EQ(fake::WindowOf(fake::LastDialog())->text, kCaption) << row.name;
  }
}

TEST_F(RunSetupTest, QuietAndSilentRunsKeepTheWindowHidden) {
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
  };
  for (const Row& row : rows) {
    SetUp();
    if (row.uiLevel != nullptr) fake::SetProperty("UI_LEVEL", row.uiLevel);
    Run(row.cmdLine);
    ASSERT_NE(fake::LastDialog(), nullptr) << row.name;
    EXPECT_EQ(fake::WindowOf(fake::LastDialog())->visible, row.visible) << row.name;
    // Messages are still shown and owned by the (hidden) window.
    ASSERT_EQ(fake::S().messageBoxes.size(), 1u) << row.name;
    EXPECT_EQ(fake::S().messageBoxes[0].owner, fake::LastDialog()) << row.name;
  }
}

TEST_F(RunSetupTest, CancelBeforeThePreparingTextEndsWith1602) {
  fake::SetProperty("DATABASE", "pkg.msi");
  fake::ClickCancelAt(1);  // seen while the window is created
  EXPECT_EQ(Run(""), 1602u);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Setup was cancelled"});
  EXPECT_EQ(fake::S().messageBoxes[0].type, os::MB_ICONWARNING);
  EXPECT_EQ(fake::ControlText(fake::LastDialog(), 103), "");  // the text was not set
  EXPECT_EQ(fake::Trace().find("lpName = DATABASE"), std::string::npos);
}

TEST_F(RunSetupTest, AnotherRunningSetupEndsAtOnceWithoutMessageOrExitTrace) {
  fake::SetProperty("DATABASE", "pkg.msi");
  os::CreateMutexA(nullptr, os::FALSE, "Global\\_MSISETUP_{2956EBA1-9B5A-4679-8618-357136DA66CA}");
  EXPECT_EQ(Run(""), 1618u);
  EXPECT_TRUE(fake::S().messageBoxes.empty());
  EXPECT_EQ(fake::Trace().find("Setup exit code"), std::string::npos);
  EXPECT_EQ(fake::Trace().find("fWin9X"), std::string::npos);
}

TEST_F(RunSetupTest, MissingAdjacentPackageShowsItsFullPath) {
  fake::SetProperty("DATABASE", "pkg\\setup.msi");
  EXPECT_EQ(Run(""), 2u);
  EXPECT_EQ(Boxes(), std::vector<std::string>{
                         "Setup was unable to find the msi package or patch 'C:\\dl\\pkg\\setup.msi'."});
}

TEST_F(RunSetupTest, OperationThatDoesNotFitEndsBeforeThePackageIsLookedFor) {
  fake::SetProperty("DATABASE", "pkg.msi");
  fake::SetProperty("OPERATION", "MINPATCH");
  fake::SetProperty("BASEURL", "local");
  EXPECT_EQ(Run(""), 87u);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"The setup was authored with an incorrect operation "
                                              "resource 'MINPATCH' and cannot continue."});
  EXPECT_EQ(fake::Trace().find("BASEURL"), std::string::npos);
}

// Every allocation of a run, failed in turn: each run shows "Out of Memory" and ends with 14,
// unless the allocation was the message formatter's own (its text then falls back to "Out of
// Memory" and the run keeps its result); nothing is leaked either way.
TEST_F(RunSetupTest, OutOfMemoryAtEveryAllocationEndsWith14AndLeaksNothing) {
  auto configure = [] {
    fake::S().environment.clear();  // trace lines would take allocations of their own
    fake::SetProperty("UI_LEVEL", "Passive");
    fake::SetProperty("OPERATION", "INSTALL");
    fake::SetProperty("PRODUCTNAME", "Corvane Notes");
    fake::SetProperty("DATABASE", "pkg.msi");
    fake::AddFile("C:\\dl\\pkg.msi", "msi");
  };
  configure();
  os::DWORD clean = Run("");
  int allocations = fake::CallCount("Alloc");
  ASSERT_GT(allocations, 5);
  for (int failAt = 1; failAt <= allocations; ++failAt) {
    SetUp();
    configure();
    fake::FailCall("Alloc", failAt, os::ERROR_NOT_ENOUGH_MEMORY);
    os::DWORD result = Run("");
    EXPECT_EQ(fake::S().liveBlocks, 0) << "allocation " << failAt;
    ASSERT_FALSE(Boxes().empty()) << "allocation " << failAt;
    EXPECT_EQ(Boxes().back(), "Out of Memory") << "allocation " << failAt;
    if (result != clean) {
      EXPECT_EQ(result, 14u) << "allocation " << failAt;
    }
  }
}

}  // namespace
