// The engine upgrade's child processes and the restart over the raw calls: the run's upgrade
// (engine/upgrade) through the portable probes, down to the fake system. How a child is
// started, how its wait keeps the window answering, the shutdown right, and the restart's
// flags for each family.
#include "engine/upgrade.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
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

const char kLocal[] = "C:\\dl\\Unicode\\InstMsiW.exe";
const char kLocalCommandLine[] = "\"C:\\dl\\Unicode\\InstMsiW.exe\" /c:\"msiinst /delayreboot\"";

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

// The restart itself (the question before it is the logic's: tests/unit): on the NT family
// the shutdown right is enabled in the process token first, and the restart is asked for with
// the reason of a planned installation whatever came of the right; the 9x family has neither
// right nor reason.
TEST(UpgradeTest, RestartEnablesTheShutdownRightThenAsksTheSystemToRestart) {
  const std::vector<std::string> kWithTheRight = {
      "LoadLibraryA", "OpenProcessToken", "LookupPrivilegeValueA", "AdjustTokenPrivileges",
      "ExitWindowsEx"};
  const std::pair<os::UINT, os::DWORD> kNtRestart = {os::EWX_REBOOT, 0x84040002u};
  struct Row {
    const char* name;
    bool win9x;
    std::function<void()> arrange;
    std::vector<std::string> calls;  // the calls of the right and the restart, in order
    int adjustments;
    std::pair<os::UINT, os::DWORD> restart;  // ExitWindowsEx's flags and reason
  };
  const Row rows[] = {
      {"NT", false, [] {}, kWithTheRight, 1, kNtRestart},
      {"NT, the right not assigned", false, [] { fake::System().shutdownRight = false; },
       kWithTheRight, 1, kNtRestart},
      {"NT without AdjustTokenPrivileges", false,
       [] { fake::RemoveAdvapi32Export("AdjustTokenPrivileges"); },
       {"LoadLibraryA", "ExitWindowsEx"}, 0, kNtRestart},
      {"NT, the token cannot be opened", false,
       [] { fake::FailCall("OpenProcessToken", 1, fake::ERROR_ACCESS_DENIED); },
       {"LoadLibraryA", "OpenProcessToken", "ExitWindowsEx"}, 0, kNtRestart},
      {"9x", true, [] { fake::SetWindows9x(); }, {"ExitWindowsEx"}, 0, {os::EWX_REBOOT, 0}},
  };
  const std::set<std::string> kNames = {"LoadLibraryA", "OpenProcessToken",
                                        "LookupPrivilegeValueA", "AdjustTokenPrivileges",
                                        "ExitWindowsEx"};
  for (const Row& row : rows) {
    RowScope scope(row.name);
    row.arrange();
    os::RestartSystem(row.win9x);
    std::vector<std::string> calls;
    for (const std::string& call : fake::S().calls)
      if (kNames.count(call) != 0) calls.push_back(call);
    EXPECT_EQ(calls, row.calls);
    EXPECT_EQ(fake::System().exitWindowsCalls,
              (std::vector<std::pair<os::UINT, os::DWORD>>{row.restart}));
    EXPECT_EQ(fake::System().privilegeAdjustments, row.adjustments);
    EXPECT_TRUE(fake::S().messageBoxes.empty()) << "the restart asks nothing";
  }
}

}  // namespace
