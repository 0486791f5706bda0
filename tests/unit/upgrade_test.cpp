// The engine upgrade: the question, the redistributable from beside the setup or from the web
// (checked by a child instance of the setup), its version, its run while the window answers,
// what each of its exit codes does, and the restart offered at the end.
#include "engine/upgrade.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver/setup_run.h"
#include "fake/capability/fake_capabilities.h"
#include "fake/fake_engine.h"
#include "fake/fake_files.h"
#include "fake/fake_net.h"
#include "fake/fake_os.h"
#include "fake/fake_system.h"
#include "fake/fake_trust.h"
#include "helpers.h"

namespace {

const char kQuestion[] =
    "This package requires a newer version of the Windows Installer. Do you want to update the "
    "version of the Windows Installer on your system?";
const char kRestart[] =
    "You must restart your system for the configuration changes to take effect. Click Yes to "
    "restart now or No if you plan to manually restart later.";
const char kLocal[] = "C:\\dl\\Unicode\\InstMsiW.exe";
const char kRedistUrl[] = "http://dl.example.test/msi/Unicode/InstMsiW.exe";
const char kCached[] = "C:\\ProgramData\\Corvane\\~setup1234.dl\\InstMsiW.exe";
const char kLocalCommandLine[] = "\"C:\\dl\\Unicode\\InstMsiW.exe\" /c:\"msiinst /delayreboot\"";
// The file the child verifies is the file then started: the run's own copy, held meanwhile.
const char kCachedCommandLine[] =
    "\"C:\\ProgramData\\Corvane\\~setup1234.dl\\InstMsiW.exe\" /c:\"msiinst /delayreboot\"";
const char kVerifyCommandLine[] =
    "\"C:\\dl\\setup.exe\" /v \"C:\\ProgramData\\Corvane\\~setup1234.dl\\InstMsiW.exe\"";

// Answers Yes to the questions (unless told otherwise), OK to the rest.
void AnswerQuestions(bool yes) {
  fake::S().answerMessageBox = [yes](const fake::MessageBoxCall& box) {
    return (box.type & os::MB_YESNO) != 0 ? (yes ? os::IDYES : os::IDNO) : os::IDOK;
  };
}

std::vector<std::string> CommandLines() { return fake::Caps().children; }

// Every way the upgrade can go, from the question on: the messages in order, the code, and
// the children started.
TEST(UpgradeTest, EachSituationGivesItsMessagesAndCode) {
  struct Row {
    const char* name;
    std::function<void()> arrange;
    os::DWORD result;
    std::vector<std::string> boxes;
    std::vector<std::string> children;
  };
  const std::string notFoundLocal = std::string("Setup was unable to find the instmsi file '") +
                                    kLocal + "'.";
  const std::string invalid = std::string("The provided instmsi upgrade executable '") + kLocal +
                              "' is invalid.";
  const char kFailed[] = "Setup was unable to upgrade the Windows Installer.";
  auto exitWith = [](os::DWORD code) {
    return [code] {
      fake::System().runChild = [code](const std::string&) { return code; };
    };
  };
  auto download = [](os::DWORD verdict) {
    return [verdict] {
      fake::SetProperty("INSTLOCATION", "http://dl.example.test/msi");
      fake::InstallShFolder();
      fake::AddDownload(kRedistUrl, "MZ redist");
      fake::SetFileVersion(kCached, 15, 0);
      fake::System().runChild = [verdict](const std::string& line) {
        return line.find(" /v ") != std::string::npos ? verdict : 0u;
      };
    };
  };
  const Row rows[] = {
      {"not an administrator", [] { fake::SetProperty("INSTMSIW", ""); }, 1603,
       {"Admin privileges are required for upgrading the Windows Installer."}, {}},
      {"the user says No", [] { AnswerQuestions(false); }, 1602,
       {kQuestion, "Setup was cancelled"}, {}},
      {"INSTMSIW absent", [] { fake::S().resources.erase("#40/INSTMSIW"); }, 1814,
       {kQuestion, "The required resource 'INSTMSIW' is missing."}, {}},
      {"the 9x family reads INSTMSIA", [] { fake::SetWindows9x(); }, 1814,
       {kQuestion, "The required resource 'INSTMSIA' is missing."}, {}},
      {"no redistributable beside the setup", [] { fake::Files().files.clear(); }, 2,
       {kQuestion, notFoundLocal}, {}},
      {"a redistributable too old", [] { fake::SetFileVersion(kLocal, 11, 99); }, 87,
       {kQuestion, invalid}, {}},
      {"a redistributable without a version", [] { fake::Files().versions.erase(fake::FileKey(kLocal)); },
       87, {kQuestion, invalid}, {}},
      {"exit 0", exitWith(0), 0, {kQuestion}, {kLocalCommandLine}},
      {"exit 3010", exitWith(3010), 3010, {kQuestion}, {kLocalCommandLine}},
      {"exit 1641", exitWith(1641), 1641, {kQuestion}, {kLocalCommandLine}},
      {"exit 1602", exitWith(1602), 1602, {kQuestion, "Setup was cancelled"}, {kLocalCommandLine}},
      {"exit 2", exitWith(2), 2, {kQuestion, notFoundLocal}, {kLocalCommandLine}},
      {"exit 1603", exitWith(1603), 1603, {kQuestion, kFailed}, {kLocalCommandLine}},
      {"cannot be started", [] { fake::FailCall("RunChildWhilePumping", 1, fake::ERROR_ACCESS_DENIED); },
       fake::ERROR_ACCESS_DENIED, {kQuestion, kFailed}, {kLocalCommandLine}},
      {"vanished before its start", [] { fake::FailCall("RunChildWhilePumping", 1, os::ERROR_FILE_NOT_FOUND); },
       2, {kQuestion, notFoundLocal}, {kLocalCommandLine}},
      {"the wait fails", [] { fake::FailCall("RunChildWhilePumping", 1, fake::ERROR_INVALID_HANDLE); },
       fake::ERROR_INVALID_HANDLE, {kQuestion, kFailed}, {kLocalCommandLine}},
      // The command lines' buffers are exactly as long as they must be: the path, the quotes
      // and the switches (26 characters), and the terminator.
      {"no memory for its command line",
       [] {
         fake::FailCallWith("Alloc", std::to_string(strlen(kLocal) + 29),
                            os::ERROR_NOT_ENOUGH_MEMORY);
       },
       14, {kQuestion, kFailed}, {}},
      {"downloaded and trusted", download(0), 0, {kQuestion},
       {kVerifyCommandLine, kCachedCommandLine}},
      {"downloaded, no trust provider", download(0x800B0001u), 120,
       {kQuestion, "This version of Windows does not support digital signatures."},
       {kVerifyCommandLine}},
      {"downloaded, not trusted", download(0x800B0004u), 4,
       {kQuestion, std::string("Installation failed.  '") + kCached + "' is not trusted."},
       {kVerifyCommandLine}},
      {"downloaded, the verification cannot start",
       [download] {
         download(0)();
         fake::FailCall("RunChildWhilePumping", 1, fake::ERROR_ACCESS_DENIED);
       },
       4, {kQuestion, std::string("Installation failed.  '") + kCached + "' is not trusted."},
       {kVerifyCommandLine}},
      {"downloaded, no memory for the verification's command line",
       [download] {
         download(0)();
         fake::FailCallWith("Alloc", std::to_string(strlen("C:\\dl\\setup.exe") + strlen(kCached) + 9),
                            os::ERROR_NOT_ENOUGH_MEMORY);
       },
       4, {kQuestion, std::string("Installation failed.  '") + kCached + "' is not trusted."},
       {}},
      {"downloaded, refused by the server",
       [download] {
         download(0)();
         fake::Net().replies.clear();
       },
       2, {kQuestion, std::string("Setup was unable to find the instmsi file '") + kRedistUrl + "'."},
       {}},
  };
  for (const Row& row : rows) {
    RowScope scope(row.name, kTraced);
    AnswerQuestions(true);
    fake::SetProperty("INSTMSIW", "Unicode/InstMsiW.exe");
    fake::AddFile(kLocal, "MZ redist");
    fake::SetFileVersion(kLocal, 15, 0);
    row.arrange();
    bool fAdmin = std::string(row.name) != "not an administrator";
    bool fWin9X = fake::System().platformId != os::VER_PLATFORM_WIN32_NT;
    CProgressDialog progress;
    progress.Create(fake::kSetupModule, nullptr, kCaption, false);
    Failure failure;
    RunContext run = {fake::kSetupModule, "C:\\dl\\setup.exe", kCaption, &progress, &failure};
    EXPECT_EQ(ShownAtExit(OfferEngineUpgrade(run, fWin9X, fAdmin, 500), failure,
                          progress.EnsureOwnerWindow()),
              row.result);
    EXPECT_EQ(BoxTexts(), row.boxes);
    for (const fake::MessageBoxCall& box : fake::S().messageBoxes)
      EXPECT_EQ(box.owner, progress.GetDialogWindow());
    EXPECT_EQ(CommandLines(), row.children);
    // A downloaded redistributable and its folder are gone once the upgrade is over.
    EXPECT_FALSE(fake::FileExists(kCached));
    EXPECT_FALSE(fake::FolderExists("C:\\ProgramData\\Corvane\\~setup1234.dl"));
    EXPECT_TRUE(TraceHasLine("[Info] Upgrade of Windows Installer is requested\n"));
  }
}

TEST(UpgradeTest, VerificationChildGetsTheSwitchAndTheQuotedFile) {
  RowScope scope(kTraced);
  fake::System().runChild = [](const std::string&) { return 0x800B0004u; };
  EXPECT_EQ(VerifyInChildProcess("C:\\dl\\setup.exe", kCached), 0x800B0004u);
  EXPECT_EQ(CommandLines(), std::vector<std::string>{kVerifyCommandLine});
  EXPECT_TRUE(TraceHasLine("[Info] Verification of InstMsi returned -2146762748\n"));
  // Memory for the command line: 14 and no message of its own.
  fake::FailCall("Alloc", fake::CallCount("Alloc") + 1, os::ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(VerifyInChildProcess("C:\\dl\\setup.exe", kCached), 14u);
  EXPECT_TRUE(fake::S().messageBoxes.empty());
  EXPECT_EQ(fake::Caps().children.size(), 1u);
}

// The restart question has no owner; only Yes restarts, as the run's family says. (How each
// family restarts: tests/backend.)
TEST(UpgradeTest, RestartIsAskedForAndFollowsOnlyAYes) {
  struct Row {
    bool win9x;
    bool yes;
    std::vector<bool> restarts;
  };
  const Row rows[] = {
      {false, true, {false}},
      {false, false, {}},
      {true, true, {true}},
      {true, false, {}},
  };
  for (const Row& row : rows) {
    RowScope scope(std::string(row.win9x ? "9x" : "NT") + (row.yes ? " yes" : " no"));
    AnswerQuestions(row.yes);
    RunContext run = {fake::kSetupModule, "C:\\dl\\setup.exe", kCaption, nullptr, nullptr};
    OfferRestart(run, row.win9x);
    fake::MessageBoxCall box = OnlyBox();
    EXPECT_EQ(box.text, kRestart);
    EXPECT_EQ(box.owner, nullptr);
    EXPECT_EQ(box.type, os::MB_YESNO | os::MB_ICONQUESTION);
    EXPECT_EQ(fake::Caps().restarts, row.restarts);
  }
}

os::DWORD RunWith(std::string cmdLine) { return RunSetup(fake::kSetupModule, &cmdLine[0]); }

// Through a whole run on an engine of 1.20: the redistributable's 3010 lets the installation
// run and the restart is offered after it, in a quiet run too; 1641 ends the run before it;
// and when the engine cannot be loaded after the upgrade, string 29 ends the run and no
// restart is offered.
// A whole run's machine: an engine older than the setup's minimum, the package beside the setup
// and the redistributable in its folder, new enough.
void ArrangeRunNeedingTheUpgrade(bool engineUsable) {
  fake::InstallEngine();
  if (!engineUsable) fake::S().libraries[fake::kEnginePath].exports.erase("MsiInstallProductA");
  fake::SetFileVersion(fake::S().systemDirectory + "\\msi.dll", 1, 20);
  fake::SetProperty("MINIMUM_MSI", "150");
  fake::SetProperty("INSTMSIW", "Unicode/InstMsiW.exe");
  fake::SetProperty("DATABASE", "setup.msi");
  fake::AddFile("C:\\dl\\setup.msi", "msi");
  fake::AddFile(kLocal, "MZ");
  fake::SetFileVersion(kLocal, 11, 50);
}

TEST(UpgradeTest, RunGoesOnAfterTheUpgradeAndOffersTheRestartLast) {
  struct Row {
    const char* name;
    const char* cmdLine;
    os::DWORD redistributable;
    bool engineUsable;
    os::DWORD result;
    std::vector<std::string> boxes;
    size_t installs;
  };
  const Row rows[] = {
      {"restart due", "", 3010, true, 0, {kQuestion, kRestart}, 1},
      {"restart due, quiet", "/q", 3010, true, 0, {kQuestion, kRestart}, 1},
      {"no restart due", "", 0, true, 0, {kQuestion}, 1},
      {"the redistributable restarts the system", "", 1641, true, 1641, {kQuestion}, 0},
      {"the engine fails to load afterwards", "", 3010, false, 1603,
       {kQuestion, "Setup was unable to upgrade the Windows Installer."}, 0},
  };
  for (const Row& row : rows) {
    RowScope scope(row.name, kTraced);
    ArrangeRunNeedingTheUpgrade(row.engineUsable);
    AnswerQuestions(false);
    fake::S().answerMessageBox = [](const fake::MessageBoxCall& box) {
      // Yes to the upgrade, No to the restart: a test never restarts anything.
      return box.text == kQuestion ? os::IDYES : box.text == kRestart ? os::IDNO : os::IDOK;
    };
    os::DWORD code = row.redistributable;
    fake::System().runChild = [code](const std::string&) { return code; };
    EXPECT_EQ(RunWith(row.cmdLine), row.result);
    EXPECT_EQ(BoxTexts(), row.boxes);
    EXPECT_EQ(fake::E().installCalls.size(), row.installs);
    EXPECT_TRUE(fake::Caps().restarts.empty());
    if (row.installs == 1) {
      EXPECT_TRUE(TraceHasLine(
          "[Info] Windows Installer has been upgraded, or was already correct version\n"));
    }
  }
}

// A quiet run that logs its messages asks nobody: the upgrade question goes to the trace with
// the answer No, and the run ends as a declined upgrade does, without a box, a child or an
// install.
TEST(UpgradeTest, QuietLoggedRunDeclinesTheUpgradeWithoutAsking) {
  RowScope scope(kTraced);
  ArrangeRunNeedingTheUpgrade(true);
  fake::SetProperty("QUIET_MESSAGES", "log");
  std::string cmdLine = "/q";
  EXPECT_EQ(RunSetup(fake::kSetupModule, &cmdLine[0]), 1602u);
  EXPECT_TRUE(fake::S().messageBoxes.empty());
  EXPECT_TRUE(TraceHasLine(std::string("[Message] ") + kQuestion + "\n")) << fake::Trace();
  EXPECT_TRUE(TraceHasLine("[Message] Setup was cancelled\n")) << fake::Trace();
  EXPECT_TRUE(CommandLines().empty());
  EXPECT_TRUE(fake::E().installCalls.empty());
  EXPECT_EQ(fake::LastWindow(), nullptr);
}

}  // namespace
