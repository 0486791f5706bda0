// The engine upgrade's child processes and the restart over the raw calls: the run's upgrade
// (engine/upgrade) through the portable probes, down to the fake system. How a child is
// started, how its wait keeps the window answering, the shutdown right, and the restart's
// flags for each family.
#include "engine/upgrade.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fake/fake_files.h"
#include "fake/fake_os.h"
#include "fake/fake_system.h"
#include "fake/raw/fake_ui.h"
#include "unit/helpers.h"
#include "platform/portable/parts.h"
#include "platform/probes.h"

namespace {

const char kRestart[] =
    "You must restart your system for the configuration changes to take effect. Click Yes to "
    "restart now or No if you plan to manually restart later.";
const char kLocal[] = "C:\\dl\\Unicode\\InstMsiW.exe";
const char kLocalCommandLine[] = "\"C:\\dl\\Unicode\\InstMsiW.exe\" /c:\"msiinst /delayreboot\"";

// Answers Yes to the questions (unless told otherwise), OK to the rest.
void AnswerQuestions(bool yes) {
  fake::S().answerMessageBox = [yes](const fake::MessageBoxCall& box) {
    return (box.type & os::MB_YESNO) != 0 ? (yes ? os::IDYES : os::IDNO) : os::IDOK;
  };
}

TEST(UpgradeTest, ChildrenStartPlainlyAndTheirHandlesAreClosed) {
  RowScope scope(kTraced);
  fake::AddFile(kLocal, "MZ");
  fake::SetFileVersion(kLocal, 15, 0);
  fake::System().runChild = [](const std::string&) { return 3010u; };
  EXPECT_EQ(LaunchRedistributable(kLocal), 3010u);
  ASSERT_EQ(fake::System().processCalls.size(), 1u);
  const fake::ProcessCall& call = fake::System().processCalls[0];
  EXPECT_EQ(call.commandLine, kLocalCommandLine);
  EXPECT_FALSE(call.application);
  EXPECT_FALSE(call.attributes);
  EXPECT_EQ(call.inheritHandles, os::FALSE);
  EXPECT_EQ(call.creationFlags, os::CREATE_DEFAULT_ERROR_MODE);
  EXPECT_FALSE(call.environment);
  EXPECT_FALSE(call.currentDirectory);
  EXPECT_EQ(call.startupInfo.cb, sizeof(os::STARTUPINFOA));
  EXPECT_EQ(call.startupInfo.dwFlags, os::STARTF_USESHOWWINDOW);
  EXPECT_EQ(call.startupInfo.wShowWindow, 5);
  EXPECT_EQ(call.startupInfo.lpDesktop, nullptr);
  EXPECT_TRUE(TraceHasLine(std::string("[Info] Running instmsi from --> ") + kLocal + "\n"));
  // The row scope finds the process and thread handles closed.
}

// A child's run yields its exit code, or the error of the call that failed: its start, its
// wait, or the reading of its exit code; its handles are closed on every way (the row scope).
TEST(UpgradeTest, ChildRunYieldsItsExitCodeOrTheFailedCallsError) {
  struct Row {
    const char* failing;  // the call that fails (null: none)
    os::DWORD result;
    size_t waits;  // the wait wakes once for input, then sees the child's end
  } rows[] = {
      {nullptr, 3010, 2},
      {"CreateProcessA", fake::ERROR_ACCESS_DENIED, 0},
      {"MsgWaitForMultipleObjects", fake::ERROR_INVALID_HANDLE, 1},
      {"GetExitCodeProcess", fake::ERROR_ACCESS_DENIED, 2},
  };
  for (const Row& row : rows) {
    RowScope scope(row.failing != nullptr ? row.failing : "no failure");
    fake::System().waitWakes = 1;
    fake::System().runChild = [](const std::string&) { return 3010u; };
    if (row.failing != nullptr) fake::FailCall(row.failing, 1, row.result);
    std::string commandLine = kLocalCommandLine;
    EXPECT_EQ(os::RunChildWhilePumping(&commandLine[0]), row.result);
    ASSERT_EQ(fake::System().processCalls.size(), 1u);
    EXPECT_EQ(fake::System().processCalls[0].commandLine, kLocalCommandLine);
    EXPECT_EQ(fake::System().waitCalls.size(), row.waits);
  }
}

// Messages already queued when the wait wakes are all dispatched then: the wait would not wake
// for them again.
TEST(UpgradeTest, EachWakeDispatchesEverythingQueued) {
  RowScope scope;
  fake::System().waitWakes = 1;
  fake::System().runChild = [](const std::string&) { return 0u; };
  for (int i = 0; i < 3; ++i) fake::Ui().queue.push_back(os::MSG{});
  EXPECT_EQ(LaunchRedistributable(kLocal), 0u);
  EXPECT_EQ(fake::Ui().dispatched.size(), 4u);
  EXPECT_EQ(fake::System().waitCalls.size(), 2u);
}

TEST(UpgradeTest, WaitDispatchesMessagesUntilTheChildEnds) {
  RowScope scope;
  fake::System().waitWakes = 3;
  fake::System().runChild = [](const std::string&) { return 0u; };
  EXPECT_EQ(LaunchRedistributable(kLocal), 0u);
  // Each wake for input dispatched one message, then the wait saw the end.
  EXPECT_EQ(fake::Ui().dispatched.size(), 3u);
  EXPECT_EQ(fake::System().waitCalls,
            std::vector<std::string>(4, "1 0 4294967295 1279"));  // one handle, INFINITE, QS_ALLINPUT
}

TEST(UpgradeTest, ShutdownRightNeedsAllThreeCallsAndAFullAssignment) {
  struct Row {
    const char* name;
    std::function<void()> arrange;
    bool enabled;
    int adjustments;
  };
  const Row rows[] = {
      {"granted", [] {}, true, 1},
      {"not all assigned", [] { fake::System().shutdownRight = false; }, false, 1},
      {"no AdjustTokenPrivileges", [] { fake::RemoveAdvapi32Export("AdjustTokenPrivileges"); },
       false, 0},
      {"the token cannot be opened",
       [] { fake::FailCall("OpenProcessToken", 1, fake::ERROR_ACCESS_DENIED); }, false, 0},
  };
  for (const Row& row : rows) {
    RowScope scope(row.name);
    row.arrange();
    EXPECT_EQ(portable::EnableShutdownRight(), row.enabled);
    EXPECT_EQ(fake::System().privilegeAdjustments, row.adjustments);
    if (row.adjustments != 0) {
      EXPECT_EQ(fake::System().privilegeLookups,
                std::vector<std::string>{"<local> SeShutdownPrivilege"});
    }
  }
}

TEST(UpgradeTest, RestartFollowsOnlyAYes) {
  struct Row {
    bool win9x;
    bool yes;
    bool shutdownRight;
    std::vector<std::pair<os::UINT, os::DWORD>> restarts;
    int adjustments;
  };
  const Row rows[] = {
      {false, true, true, {{os::EWX_REBOOT, 0x84040002u}}, 1},
      // A right that cannot be had does not keep the restart from being asked for.
      {false, true, false, {{os::EWX_REBOOT, 0x84040002u}}, 1},
      {false, false, true, {}, 0},
      {true, true, true, {{os::EWX_REBOOT, 0}}, 0},
      {true, false, true, {}, 0},
  };
  for (const Row& row : rows) {
    RowScope scope(std::string(row.win9x ? "9x" : "NT") + (row.yes ? " yes" : " no") +
                   (row.shutdownRight ? "" : " without the right"));
    if (row.win9x) fake::SetWindows9x();
    fake::System().shutdownRight = row.shutdownRight;
    AnswerQuestions(row.yes);
    OfferRestart(fake::kSetupModule, kCaption, row.win9x);
    fake::MessageBoxCall box = OnlyBox();
    EXPECT_EQ(box.text, kRestart);
    EXPECT_EQ(box.owner, nullptr);
    EXPECT_EQ(box.type, os::MB_YESNO | os::MB_ICONQUESTION);
    EXPECT_EQ(fake::System().exitWindowsCalls, row.restarts);
    EXPECT_EQ(fake::System().privilegeAdjustments, row.adjustments);
  }
}

}  // namespace
