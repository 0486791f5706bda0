// The progress window over the raw window calls: the run's dialog (CProgressDialog) driven
// through the portable capability operations, down to the fake window system. Its states and
// what the status operations yield in each, creation and centring, the bar's messages,
// cancelling through the message pump (button and Escape), and the dialog procedure's
// answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fake/fake_os.h"
#include "fake/raw/fake_ui.h"
#include "unit/helpers.h"
#include "platform/portable/parts.h"
#include "res/ids.h"
#include "ui/progress.h"

namespace {

// A window that is not ours, as a parent handed to Create.
const os::HWND kParent = reinterpret_cast<os::HWND>(0xE0F0);

int IndexOf(const std::vector<std::string>& calls, const std::string& call) {
  auto it = std::find(calls.begin(), calls.end(), call);
  return it == calls.end() ? -1 : static_cast<int>(it - calls.begin());
}

int Count(const std::vector<std::string>& calls, const std::string& prefix) {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) {
    return c.compare(0, prefix.size(), prefix) == 0;
  }));
}

std::vector<fake::SentMessage> SentTo(os::HWND hwnd) {
  std::vector<fake::SentMessage> out;
  for (const fake::SentMessage& m : fake::Ui().sent)
    if (m.hwnd == hwnd) out.push_back(m);
  return out;
}

// A dialog for the tests to drive, inside the test's row scope: the dialog goes (and takes its
// window with it) before the scope looks for what was left. A test of rows opens a scope of
// its own for each row, with a dialog of its own.
class ProgressWindowTest : public ::testing::Test {
 protected:
  os::HWND CreateDialog(bool fSilent = false, os::HWND hParent = nullptr) {
    EXPECT_TRUE(dlg_.Create(fake::kSetupModule, hParent, kCaption, fSilent));
    return dlg_.GetDialogWindow();
  }
  os::HWND Bar() { return fake::Control(dlg_.GetDialogWindow(), IDC_PROGRESS_BAR); }

  RowScope scope_;
  CProgressDialog dlg_;
};

// ---- States ----------------------------------------------------------------------------------

enum class Owner { None, Dialog, Parent };

struct StateRow {
  const char* name;
  std::function<bool(CProgressDialog&)> reach;  // yields Create's result (true when not called)
  bool created;
  int status;  // what SetMainText and SetDetailText yield
  Owner owner;
  bool cancelled;
};

TEST_F(ProgressWindowTest, EachStateGivesItsStatusResultAndOwner) {
  auto create = [](CProgressDialog& d, bool fSilent) {
    return d.Create(fake::kSetupModule, kParent, kCaption, fSilent);
  };
  const StateRow rows[] = {
      {"constructed", [](CProgressDialog&) { return true; }, true, -1, Owner::None, false},
      {"shown", [&](CProgressDialog& d) { return create(d, false); }, true, 0, Owner::Dialog,
       false},
      {"hidden (silent)", [&](CProgressDialog& d) { return create(d, true); }, true, 0,
       Owner::Dialog, false},
      {"cancelled as soon as shown",
       [&](CProgressDialog& d) {
         fake::ClickCancelAt(1);
         return create(d, false);
       },
       true, 1, Owner::Dialog, true},
      {"creation failed",
       [&](CProgressDialog& d) {
         fake::FailCall("CreateDialogParamA", 1, os::ERROR_NOT_ENOUGH_MEMORY);
         return create(d, false);
       },
       false, -1, Owner::Parent, false},
      {"closed",
       [&](CProgressDialog& d) {
         bool ok = create(d, false);
         d.Close();
         return ok;
       },
       true, -1, Owner::None, false},
      {"closed after a cancel",
       [&](CProgressDialog& d) {
         fake::PressEscapeAt(1);
         bool ok = create(d, false);
         d.Close();
         return ok;
       },
       true, -1, Owner::None, false},
  };
  for (const StateRow& row : rows) {
    RowScope scope(row.name);
    CProgressDialog d;
    EXPECT_EQ(row.reach(d), row.created);
    size_t callsBefore = fake::Ui().calls.size();

    EXPECT_EQ(d.SetMainText("main"), row.status);
    EXPECT_EQ(d.SetDetailText("detail"), row.status);
    EXPECT_EQ(d.IsCancelled(), row.cancelled);

    std::vector<std::string> statusCalls(fake::Ui().calls.begin() + callsBefore,
                                         fake::Ui().calls.end());
    // Asked for after the texts: a silent dialog is made (hidden) only now, with them.
    os::HWND owner = d.GetOwnerWindow();
    if (row.status == 0) {
      EXPECT_EQ(fake::ControlText(d.GetDialogWindow(), IDC_MAIN_TEXT), "main");
      EXPECT_EQ(fake::ControlText(d.GetDialogWindow(), IDC_DETAIL_TEXT), "detail");
      EXPECT_EQ(Count(statusCalls, "PeekMessageA"), 0) << "status texts do not pump messages";
    } else {
      EXPECT_TRUE(statusCalls.empty()) << "nothing is done: " << statusCalls.front();
    }

    os::HWND dialog = fake::LastDialog();
    switch (row.owner) {
      case Owner::None:
        EXPECT_EQ(owner, nullptr);
        break;
      case Owner::Parent:
        EXPECT_EQ(owner, kParent);
        break;
      case Owner::Dialog:
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(owner, dialog);
        EXPECT_EQ(d.GetOwnerWindow(), dialog) << "made once";
        EXPECT_FALSE(fake::WindowOf(dialog)->destroyed);
        break;
    }
  }
}

TEST_F(ProgressWindowTest, FailedCreationStopsAtOnce) {
  fake::FailCall("CreateDialogParamA", 1, os::ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_FALSE(dlg_.Create(fake::kSetupModule, nullptr, kCaption, false));
  const std::vector<std::string>& calls = fake::Ui().calls;
  ASSERT_EQ(calls.back(), "CreateDialogParamA") << "nothing follows the failed creation";
  EXPECT_EQ(dlg_.GetDialogWindow(), nullptr);
  EXPECT_EQ(dlg_.GetOwnerWindow(), nullptr);
  // No dialog means no cancel: a queued click has nowhere to go.
  fake::ClickCancelAt(1);
  dlg_.BeginProgress(10);
  EXPECT_FALSE(dlg_.IsCancelled());
}

// ---- Create ----------------------------------------------------------------------------------

TEST_F(ProgressWindowTest, CreateBuildsTitledCentredLabelledDialogThenShowsIt) {
  os::HWND dlg = CreateDialog();
  ASSERT_NE(dlg, nullptr);
  const fake::UiState& ui = fake::Ui();
  ASSERT_EQ(ui.commonControls.size(), 1u);
  EXPECT_EQ(ui.commonControls[0].dwSize, 8u);
  EXPECT_EQ(ui.commonControls[0].dwICC, os::ICC_PROGRESS_CLASS);
  EXPECT_EQ(ui.dialogModule, fake::kSetupModule);
  EXPECT_EQ(ui.dialogParent, nullptr);
  EXPECT_TRUE(dlg_.IsCreated());

  const fake::Window& w = *fake::WindowOf(dlg);
  EXPECT_EQ(w.text, kCaption);
  EXPECT_EQ(fake::ControlText(dlg, IDC_CANCEL_BUTTON), "Cancel");
  EXPECT_EQ(ui.focus, Bar());
  EXPECT_EQ(ui.foreground, dlg);
  EXPECT_EQ(w.bigIcon, fake::kAppIcon);
  EXPECT_TRUE(w.visible);

  // Shown last: the user never sees an untitled, misplaced or iconless window; the queue is
  // served after that.
  const std::vector<std::string>& calls = ui.calls;
  int shown = IndexOf(calls, "ShowWindow dlg 5");
  ASSERT_GE(shown, 0);
  EXPECT_LT(IndexOf(calls, "InitCommonControlsEx"), IndexOf(calls, "CreateDialogParamA"));
  for (const char* before :
       {"SetWindowTextA dlg", "MoveWindow dlg repaint", "SetDlgItemTextA 102", "SetFocus 104",
        "ShowWindow 102 5", "SetForegroundWindow dlg", "ShowWindow 104 5",
        "SendMessageA dlg 128"}) {
    int at = IndexOf(calls, before);
    EXPECT_GE(at, 0) << before;
    EXPECT_LT(at, shown) << before;
  }
  EXPECT_GT(IndexOf(calls, "PeekMessageA"), shown);
}

// A quiet run that shows no message makes no window at all (no common controls, theme or
// display driver to load); the first message made the hidden dialog with what it was given.
TEST_F(ProgressWindowTest, SilentDialogIsMadeHiddenOnlyWhenAMessageNeedsItsOwner) {
  EXPECT_EQ(CreateDialog(/*fSilent=*/true), nullptr);
  EXPECT_TRUE(dlg_.IsCreated());
  EXPECT_EQ(dlg_.SetMainText("Preparing"), 0);
  EXPECT_EQ(dlg_.SetDetailText("Downloading"), 0);
  dlg_.BeginProgress(10);
  dlg_.AdvanceProgress(4);
  EXPECT_EQ(fake::LastDialog(), nullptr);
  EXPECT_EQ(Count(fake::Ui().calls, "InitCommonControlsEx"), 0);
  EXPECT_EQ(Count(fake::Ui().calls, "CreateDialogParamA"), 0);

  os::HWND dlg = dlg_.GetOwnerWindow();
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(dlg, fake::LastDialog());
  EXPECT_EQ(dlg_.GetDialogWindow(), dlg);
  EXPECT_FALSE(fake::WindowOf(dlg)->visible);
  EXPECT_EQ(Count(fake::Ui().calls, "ShowWindow dlg"), 0);
  EXPECT_EQ(fake::Ui().foreground, dlg) << "brought forward even when silent";
  EXPECT_EQ(fake::WindowOf(dlg)->text, kCaption);
  EXPECT_EQ(fake::ControlText(dlg, IDC_CANCEL_BUTTON), "Cancel");
  EXPECT_EQ(fake::ControlText(dlg, IDC_MAIN_TEXT), "Preparing");
  EXPECT_EQ(fake::ControlText(dlg, IDC_DETAIL_TEXT), "Downloading");
  EXPECT_EQ(fake::WindowOf(Bar())->rangeHigh, 10);
  EXPECT_EQ(fake::WindowOf(Bar())->position, 4);

  // From now on it works as a hidden dialog made at once would.
  EXPECT_EQ(dlg_.GetOwnerWindow(), dlg);
  EXPECT_EQ(Count(fake::Ui().calls, "CreateDialogParamA"), 1);
  EXPECT_EQ(dlg_.SetMainText("Installing"), 0);
  EXPECT_EQ(fake::ControlText(dlg, IDC_MAIN_TEXT), "Installing");
  dlg_.AdvanceProgress(3);
  EXPECT_EQ(fake::WindowOf(Bar())->position, 7);
  EXPECT_FALSE(fake::WindowOf(dlg)->visible);
}

// Closed before any message, a quiet run's dialog is never made.
TEST_F(ProgressWindowTest, SilentDialogClosedUnmadeStaysUnmade) {
  CreateDialog(/*fSilent=*/true);
  dlg_.SetMainText("Preparing");
  EXPECT_TRUE(dlg_.Close());
  EXPECT_EQ(dlg_.GetOwnerWindow(), nullptr);
  EXPECT_EQ(Count(fake::Ui().calls, "CreateDialogParamA"), 0);
}

TEST_F(ProgressWindowTest, MissingLabelOrIconLeavesTheRestIntact) {
  struct Row {
    const char* name;
    std::function<void()> script;
    const char* label;
    os::HICON icon;
  } rows[] = {
      {"string 14 missing", [] { fake::S().strings.erase(IDS_CANCEL); }, "", fake::kAppIcon},
      {"icon 99 missing",
       [] { fake::FailCall("LoadIconA", 1, os::ERROR_RESOURCE_NAME_NOT_FOUND); }, "Cancel",
       nullptr},
  };
  for (const Row& row : rows) {
    RowScope scope(row.name);
    row.script();
    CProgressDialog d;
    ASSERT_TRUE(d.Create(fake::kSetupModule, nullptr, kCaption, false));
    os::HWND dlg = d.GetDialogWindow();
    EXPECT_EQ(fake::ControlText(dlg, IDC_CANCEL_BUTTON), row.label);
    EXPECT_EQ(fake::WindowOf(dlg)->bigIcon, row.icon);
    if (row.icon == nullptr) {
      EXPECT_TRUE(SentTo(dlg).empty()) << "no WM_SETICON without an icon";
    }
    EXPECT_TRUE(fake::WindowOf(dlg)->visible);
  }
}

TEST_F(ProgressWindowTest, TitleIsCutAt255Characters) {
  std::string longTitle;
  for (int i = 0; i < 300; ++i) longTitle += static_cast<char>('a' + i % 26);
  struct Row {
    const char* name;
    std::string title;
    std::string expected;
  } rows[] = {
      {"300 characters", longTitle, longTitle.substr(0, 255)},
      {"255 characters", longTitle.substr(0, 255), longTitle.substr(0, 255)},
      {"256 characters", longTitle.substr(0, 256), longTitle.substr(0, 255)},
      {"empty", "", ""},
  };
  for (const Row& row : rows) {
    RowScope scope(row.name);
    CProgressDialog d;
    ASSERT_TRUE(d.Create(fake::kSetupModule, nullptr, row.title.c_str(), false));
    EXPECT_EQ(std::string(d.GetTitle()), row.expected);
    EXPECT_EQ(fake::WindowOf(d.GetDialogWindow())->text, row.expected);
  }
}

TEST_F(ProgressWindowTest, SecondCreateKeepsTheLiveDialog) {
  os::HWND dlg = CreateDialog();
  fake::ClickCancelAt(fake::Ui().peekCalls + 1);
  EXPECT_TRUE(dlg_.Create(fake::kSetupModule, nullptr, "Another title", false));
  EXPECT_EQ(dlg_.GetDialogWindow(), dlg);
  EXPECT_EQ(Count(fake::Ui().calls, "CreateDialogParamA"), 1);
  EXPECT_EQ(std::string(dlg_.GetTitle()), "Another title");
  EXPECT_EQ(fake::WindowOf(dlg)->text, kCaption) << "the new title is not applied";
  EXPECT_TRUE(dlg_.IsCancelled()) << "the second Create serves the queue";
  EXPECT_TRUE(dlg_.IsCreated());
}

// ---- Centring --------------------------------------------------------------------------------

TEST_F(ProgressWindowTest, CentresInTheWorkArea) {
  struct Row {
    const char* name;
    os::RECT window;
    os::RECT workArea;
    bool failWorkArea;
    bool failGetWindowRect;
    os::RECT expected;  // the dialog's rectangle after Create
  } rows[] = {
      {"380 x 122 in 1024 x 738", {150, 150, 530, 272}, {0, 0, 1024, 738}, false, false,
       {322, 308, 702, 430}},
      {"work area away from the origin", {0, 0, 380, 122}, {100, 50, 1125, 789}, false, false,
       {422, 358, 802, 480}},
      // (1024 - 1101) / 2 = -38 and (738 - 801) / 2 = -31 with truncation toward zero
      // (flooring would give -39 and -32).
      {"larger than the work area", {0, 0, 1101, 801}, {0, 0, 1024, 738}, false, false,
       {-38, -31, 1063, 770}},
      {"larger, work area at 200, 100", {0, 0, 1101, 801}, {200, 100, 1224, 838}, false, false,
       {162, 69, 1263, 870}},
      {"work area unknown: the screen stands in", {150, 150, 530, 272}, {5, 5, 6, 6}, true,
       false, {210, 239, 590, 361}},
      {"window rectangle unknown: not moved", {150, 150, 530, 272}, {0, 0, 1024, 738}, false,
       true, {150, 150, 530, 272}},
  };
  for (const Row& row : rows) {
    RowScope scope(row.name);
    fake::Ui().dialogRect = row.window;
    fake::Ui().workArea = row.workArea;
    if (row.failWorkArea) fake::FailCall("SystemParametersInfoA", 1, os::ERROR_INVALID_PARAMETER);
    fake::Ui().screenCx = 800;
    fake::Ui().screenCy = 600;
    if (row.failGetWindowRect) fake::FailEveryCall("GetWindowRect", os::ERROR_INVALID_PARAMETER);
    CProgressDialog d;
    ASSERT_TRUE(d.Create(fake::kSetupModule, nullptr, kCaption, false));
    const os::RECT& r = fake::WindowOf(d.GetDialogWindow())->rect;
    EXPECT_EQ(r.left, row.expected.left);
    EXPECT_EQ(r.top, row.expected.top);
    EXPECT_EQ(r.right, row.expected.right);
    EXPECT_EQ(r.bottom, row.expected.bottom);
    EXPECT_EQ(Count(fake::Ui().calls, "MoveWindow"), row.failGetWindowRect ? 0 : 1);

    int x = 0, y = 0, cx = 0, cy = 0;
    EXPECT_EQ(portable::CenterInWorkArea(d.GetDialogWindow(), &x, &y, &cx, &cy), !row.failGetWindowRect);
  }
}

// ---- Progress bar ----------------------------------------------------------------------------

TEST_F(ProgressWindowTest, BeginAndAdvanceDriveTheBarAndTheCounters) {
  CreateDialog();
  os::HWND bar = Bar();
  fake::Ui().sent.clear();
  int peeks = fake::Ui().peekCalls;

  dlg_.BeginProgress(1000);
  std::vector<fake::SentMessage> sent = SentTo(bar);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].msg, os::PBM_SETRANGE32);
  EXPECT_EQ(sent[0].wParam, 0u);
  EXPECT_EQ(sent[0].lParam, 1000);
  EXPECT_EQ(sent[1].msg, os::PBM_SETPOS);
  EXPECT_EQ(sent[1].wParam, 0u);
  EXPECT_GT(fake::Ui().peekCalls, peeks) << "BeginProgress serves the queue";
  peeks = fake::Ui().peekCalls;

  dlg_.AdvanceProgress(300);
  dlg_.AdvanceProgress(200);
  sent = SentTo(bar);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[2].msg, os::PBM_DELTAPOS);
  EXPECT_EQ(sent[2].wParam, 300u);
  EXPECT_EQ(sent[2].lParam, 0);
  EXPECT_EQ(sent[3].wParam, 200u);
  EXPECT_GE(fake::Ui().peekCalls, peeks + 2) << "each AdvanceProgress serves the queue";
  EXPECT_EQ(fake::WindowOf(bar)->position, 500);
  EXPECT_EQ(dlg_.GetRangeMax(), 1000u);
  EXPECT_EQ(dlg_.GetPosition(), 500u);

  // The next BeginProgress starts over; the counter sums deltas even past the range.
  dlg_.BeginProgress(50);
  EXPECT_EQ(fake::WindowOf(bar)->position, 0);
  EXPECT_EQ(dlg_.GetPosition(), 0u);
  dlg_.AdvanceProgress(70);
  EXPECT_EQ(fake::WindowOf(bar)->position, 50);
  EXPECT_EQ(dlg_.GetRangeMax(), 50u);
  EXPECT_EQ(dlg_.GetPosition(), 70u);
}

TEST_F(ProgressWindowTest, EmptyRangeStillCountsAdvances) {
  CreateDialog();
  dlg_.BeginProgress(0);
  dlg_.AdvanceProgress(5);
  dlg_.AdvanceProgress(7);
  const fake::Window& bar = *fake::WindowOf(Bar());
  EXPECT_EQ(bar.rangeLow, 0);
  EXPECT_EQ(bar.rangeHigh, 0);
  EXPECT_EQ(bar.position, 0);
  EXPECT_EQ(dlg_.GetRangeMax(), 0u);
  EXPECT_EQ(dlg_.GetPosition(), 12u);
}

TEST_F(ProgressWindowTest, WithoutDialogProgressGoesNowhereButCounts) {
  dlg_.BeginProgress(100);
  dlg_.AdvanceProgress(40);
  for (const fake::SentMessage& m : fake::Ui().sent)
    EXPECT_EQ(m.hwnd, nullptr) << "message " << m.msg << " reached a window";
  EXPECT_EQ(dlg_.GetRangeMax(), 100u);
  EXPECT_EQ(dlg_.GetPosition(), 40u);
}

// ---- Cancel ----------------------------------------------------------------------------------

TEST_F(ProgressWindowTest, CancelIsSeenAtTheNextStatusUpdateWithTextUnchanged) {
  struct Row {
    const char* name;
    void (*act)(int peekCall);
  } rows[] = {
      {"Cancel button", fake::ClickCancelAt},
      {"Escape key", fake::PressEscapeAt},
  };
  for (const Row& row : rows) {
    RowScope scope(row.name);
    CProgressDialog d;
    ASSERT_TRUE(d.Create(fake::kSetupModule, nullptr, kCaption, false));
    os::HWND dlg = d.GetDialogWindow();
    EXPECT_EQ(d.SetMainText("Preparing to install 'Corvane'..."), 0);
    EXPECT_EQ(d.SetDetailText("Downloading package 'a.msi'"), 0);

    // The user acts while the bar moves (the download callback's pump).
    row.act(fake::Ui().peekCalls + 1);
    d.AdvanceProgress(1);
    EXPECT_TRUE(d.IsCancelled());
    // Nothing else happens: the dialog stays, shown, with its texts.
    EXPECT_FALSE(fake::WindowOf(dlg)->destroyed);
    EXPECT_TRUE(fake::WindowOf(dlg)->visible);
    EXPECT_TRUE(fake::S().messageBoxes.empty());
    EXPECT_EQ(d.GetOwnerWindow(), dlg);

    EXPECT_EQ(d.SetMainText("changed"), 1);
    EXPECT_EQ(d.SetDetailText("changed"), 1);
    EXPECT_EQ(fake::ControlText(dlg, IDC_MAIN_TEXT), "Preparing to install 'Corvane'...");
    EXPECT_EQ(fake::ControlText(dlg, IDC_DETAIL_TEXT), "Downloading package 'a.msi'");
    // Only Close undoes it.
    d.BeginProgress(10);
    EXPECT_TRUE(d.IsCancelled());
  }
}

TEST_F(ProgressWindowTest, PumpServesEveryQueuedMessageUntilTheQueueIsEmpty) {
  const os::HWND kOtherWindow = reinterpret_cast<os::HWND>(0xE100);
  os::MSG quit = {};
  quit.message = fake::WM_QUIT;
  os::MSG other = {};
  other.hwnd = kOtherWindow;
  other.message = fake::WM_LBUTTONUP;
  os::MSG ok = {};  // hwnd filled below, once the dialog exists
  ok.message = os::WM_COMMAND;
  ok.wParam = static_cast<os::WPARAM>(os::IDOK);

  CreateDialog();
  ok.hwnd = dlg_.GetDialogWindow();
  int next = fake::Ui().peekCalls + 1;
  fake::PostAt(next, quit);
  fake::PostAt(next, other);
  fake::PostAt(next, ok);
  dlg_.AdvanceProgress(1);
  EXPECT_FALSE(dlg_.IsCancelled()) << "only IDCANCEL and the Cancel button cancel";
  fake::ClickCancelAt(fake::Ui().peekCalls + 1);
  fake::PostAt(fake::Ui().peekCalls + 1, quit);
  dlg_.AdvanceProgress(1);

  EXPECT_TRUE(fake::Ui().queue.empty());
  EXPECT_TRUE(dlg_.IsCancelled()) << "a quit message does not end the loop early";
  // Messages for other windows and for the thread are translated and dispatched.
  const std::vector<fake::SentMessage>& dispatched = fake::Ui().dispatched;
  ASSERT_EQ(dispatched.size(), 3u);
  EXPECT_EQ(dispatched[0].msg, fake::WM_QUIT);
  EXPECT_EQ(dispatched[1].hwnd, kOtherWindow);
  EXPECT_EQ(dispatched[2].msg, fake::WM_QUIT);
  EXPECT_GE(fake::Ui().translated, 3);
}

// ---- Close and destruction -------------------------------------------------------------------

TEST_F(ProgressWindowTest, CloseDestroysTheDialogAndResetsTheState) {
  os::HWND dlg = CreateDialog(false, kParent);
  dlg_.BeginProgress(100);
  dlg_.AdvanceProgress(10);
  fake::PressEscapeAt(fake::Ui().peekCalls + 1);
  dlg_.AdvanceProgress(10);
  ASSERT_TRUE(dlg_.IsCancelled());

  EXPECT_TRUE(dlg_.Close());
  EXPECT_TRUE(fake::WindowOf(dlg)->destroyed);
  EXPECT_EQ(dlg_.GetDialogWindow(), nullptr);
  EXPECT_FALSE(dlg_.IsCancelled());
  EXPECT_FALSE(dlg_.IsCreated());
  EXPECT_EQ(dlg_.GetRangeMax(), 0u);
  EXPECT_EQ(dlg_.GetPosition(), 0u);
  EXPECT_EQ(dlg_.GetOwnerWindow(), nullptr) << "the parent is forgotten too";
  EXPECT_EQ(std::string(dlg_.GetTitle()), kCaption);
  EXPECT_EQ(dlg_.SetMainText("x"), -1);
  EXPECT_EQ(dlg_.SetDetailText("x"), -1);

  EXPECT_TRUE(dlg_.Close());
  EXPECT_EQ(Count(fake::Ui().calls, "DestroyWindow"), 1) << "a second Close has nothing to destroy";
}

// The dialog owns its window: whatever way its holder ends, the window goes with it.
TEST_F(ProgressWindowTest, DestructionTakesTheWindowDown) {
  os::HWND dlg;
  {
    CProgressDialog d;
    ASSERT_TRUE(d.Create(fake::kSetupModule, nullptr, kCaption, false));
    dlg = d.GetDialogWindow();
  }
  EXPECT_TRUE(fake::WindowOf(dlg)->destroyed);
  EXPECT_EQ(Count(fake::Ui().calls, "DestroyWindow"), 1);
}

// ---- Dialog procedure ------------------------------------------------------------------------

TEST_F(ProgressWindowTest, DialogProcedureAnswers) {
  struct Row {
    const char* name;
    os::UINT msg;
    int id;  // WM_SETCURSOR: control under the cursor (0: the dialog); WM_COMMAND: wParam
    os::INT_PTR result;
    bool waitCursor;
    bool cancelled;
  } rows[] = {
      {"cursor over the dialog", os::WM_SETCURSOR, 0, os::TRUE, true, false},
      {"cursor over the icon", os::WM_SETCURSOR, IDC_APPICON, os::TRUE, true, false},
      {"cursor over the upper text", os::WM_SETCURSOR, IDC_MAIN_TEXT, os::TRUE, true, false},
      {"cursor over the bar", os::WM_SETCURSOR, IDC_PROGRESS_BAR, os::TRUE, true, false},
      {"cursor over the lower text", os::WM_SETCURSOR, IDC_DETAIL_TEXT, os::TRUE, true, false},
      {"cursor over Cancel", os::WM_SETCURSOR, IDC_CANCEL_BUTTON, os::FALSE, false, false},
      {"IDCANCEL", os::WM_COMMAND, os::IDCANCEL, os::TRUE, false, true},
      {"Cancel clicked", os::WM_COMMAND, IDC_CANCEL_BUTTON, os::TRUE, false, true},
      {"IDOK", os::WM_COMMAND, os::IDOK, os::FALSE, false, false},
      {"upper text command", os::WM_COMMAND, IDC_MAIN_TEXT, os::FALSE, false, false},
      {"WM_CLOSE", os::WM_CLOSE, 0, os::FALSE, false, false},
  };
  for (const Row& row : rows) {
    RowScope scope(row.name);
    CProgressDialog d;
    ASSERT_TRUE(d.Create(fake::kSetupModule, nullptr, kCaption, false));
    os::HWND dlg = d.GetDialogWindow();
    fake::Ui().cursor = nullptr;
    fake::Ui().setCursorCalls = 0;

    os::WPARAM wParam = static_cast<os::WPARAM>(row.id);
    os::LPARAM lParam = 0;
    if (row.msg == os::WM_SETCURSOR) {
      os::HWND under = row.id == 0 ? dlg : fake::Control(dlg, row.id);
      wParam = reinterpret_cast<os::WPARAM>(under);
      lParam = 1 | (0x0200 << 16);  // HTCLIENT, WM_MOUSEMOVE
    } else if (row.msg == os::WM_COMMAND && row.id == IDC_CANCEL_BUTTON) {
      lParam = reinterpret_cast<os::LPARAM>(fake::Control(dlg, IDC_CANCEL_BUTTON));
    }
    EXPECT_EQ(fake::CallDialogProc(dlg, row.msg, wParam, lParam), row.result);
    EXPECT_EQ(fake::Ui().cursor, row.waitCursor ? fake::kWaitCursor : nullptr);
    EXPECT_EQ(fake::Ui().setCursorCalls, row.waitCursor ? 1 : 0);
    EXPECT_EQ(d.IsCancelled(), row.cancelled);
    EXPECT_FALSE(fake::WindowOf(dlg)->destroyed);
  }
}

}  // namespace
