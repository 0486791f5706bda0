// The seam's progress window operations (platform/progress_window.h) over the raw window
// calls: how the dialog is made, labelled, centred and shown, what each operation asks of the
// window system and in which order, the bar's messages, the pump and the Cancel it serves, the
// close, and the dialog procedure's answers. What the run keeps of the window and what each of
// its states yields (CProgressDialog) is tested over the fake's record in
// tests/unit/progress_test.cpp.
#include "platform/progress_window.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake/fake_os.h"
#include "fake/fake_system.h"
#include "fake/raw/fake_ui.h"
#include "platform/owners.h"
#include "platform/portable/parts.h"
#include "res/ids.h"
#include "unit/helpers.h"

namespace {

// A window that is not ours, as a parent handed to the dialog.
const os::HWND kParent = reinterpret_cast<os::HWND>(0xE0F0);

// The window calls made since the `first`-th.
std::vector<std::string> CallsSince(size_t first) {
  const std::vector<std::string>& calls = fake::Ui().calls;
  return std::vector<std::string>(calls.begin() + static_cast<long>(first), calls.end());
}

std::vector<fake::SentMessage> SentTo(os::HWND hwnd) {
  std::vector<fake::SentMessage> out;
  for (const fake::SentMessage& m : fake::Ui().sent)
    if (m.hwnd == hwnd) out.push_back(m);
  return out;
}

os::HWND Bar(os::HWND dialog) { return fake::Control(dialog, IDC_PROGRESS_BAR); }

// One test's window: opened on the test's machine and closed before its row scope looks for
// what was left. `cancelled` is the flag the window sets.
struct OpenWindow {
  explicit OpenWindow(bool show = true, os::HWND parent = nullptr, const char* title = kCaption)
      : window(os::OpenProgressWindow(fake::kSetupModule, parent, title, show, &cancelled)) {}
  os::HWND Dialog() const { return os::ProgressWindowHandle(window.get()); }

  bool cancelled = false;
  OwnedProgressWindow window;
};

// ---- Open ------------------------------------------------------------------------------------

// The dialog is made, titled, centred, labelled, focused on the bar, brought forward and given
// its icon, all before it is shown (the user never sees an untitled, misplaced or iconless
// window); a hidden one is made the same way and never shown. Nothing serves the queue.
TEST(ProgressWindowTest, OpenMakesTheDialogInOrderAndShowsItLast) {
  const std::vector<std::string> kMade = {
      "InitCommonControlsEx",     "CreateDialogParamA",      "SetWindowTextA dlg",
      "MoveWindow dlg repaint",   "SetDlgItemTextA 102",     "SetFocus 104",
      "ShowWindow 102 5",         "SetForegroundWindow dlg", "ShowWindow 104 5",
      "LoadIconA",                "SendMessageA dlg 128"};
  struct Row {
    const char* name;
    bool show;
    os::HWND parent;
    std::vector<std::string> after;  // the calls after kMade
  } rows[] = {
      {"shown", true, nullptr, {"ShowWindow dlg 5"}},
      {"hidden", false, nullptr, {}},
      {"shown, with a parent", true, kParent, {"ShowWindow dlg 5"}},
  };
  for (const Row& row : rows) {
    RowScope scope(row.name);
    OpenWindow w(row.show, row.parent);
    os::HWND dlg = w.Dialog();
    ASSERT_NE(dlg, nullptr);
    ASSERT_EQ(dlg, fake::LastDialog()) << "the handle is the dialog's own window";
    std::vector<std::string> expected = kMade;
    expected.insert(expected.end(), row.after.begin(), row.after.end());
    EXPECT_EQ(fake::Ui().calls, expected);

    const fake::UiState& ui = fake::Ui();
    ASSERT_EQ(ui.commonControls.size(), 1u);
    EXPECT_EQ(ui.commonControls[0].dwSize, 8u);
    EXPECT_EQ(ui.commonControls[0].dwICC, os::ICC_PROGRESS_CLASS);
    EXPECT_EQ(ui.dialogModule, fake::kSetupModule);
    EXPECT_EQ(ui.dialogParent, row.parent);
    const fake::Window& window = *fake::WindowOf(dlg);
    EXPECT_EQ(window.text, kCaption);
    EXPECT_EQ(fake::ControlText(dlg, IDC_CANCEL_BUTTON), "Cancel");
    EXPECT_EQ(ui.focus, Bar(dlg));
    EXPECT_EQ(ui.foreground, dlg) << "brought forward, hidden or not";
    EXPECT_EQ(window.bigIcon, fake::kAppIcon);
    EXPECT_EQ(window.visible, row.show);
    EXPECT_EQ(ui.peekCalls, 0);
    EXPECT_FALSE(w.cancelled);
  }
}

// A dialog that cannot be made is no window: null with the system's error, nothing more asked
// of the window system, and the flag untouched.
TEST(ProgressWindowTest, OpenThatCannotMakeTheDialogStopsAtOnce) {
  RowScope scope;
  fake::FailCall("CreateDialogParamA", 1, os::ERROR_NOT_ENOUGH_MEMORY);
  OpenWindow w;
  EXPECT_EQ(w.window.get(), nullptr);
  EXPECT_EQ(os::GetLastError(), os::ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(fake::Ui().calls,
            (std::vector<std::string>{"InitCommonControlsEx", "CreateDialogParamA"}));
  EXPECT_FALSE(w.cancelled);
}

TEST(ProgressWindowTest, MissingLabelOrIconLeavesTheRestIntact) {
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
    OpenWindow w;
    os::HWND dlg = w.Dialog();
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(fake::ControlText(dlg, IDC_CANCEL_BUTTON), row.label);
    EXPECT_EQ(fake::WindowOf(dlg)->bigIcon, row.icon);
    if (row.icon == nullptr) {
      EXPECT_TRUE(SentTo(dlg).empty()) << "no WM_SETICON without an icon";
    }
    EXPECT_TRUE(fake::WindowOf(dlg)->visible);
  }
}

// ---- Centring --------------------------------------------------------------------------------

TEST(ProgressWindowTest, OpenCentresInTheWorkArea) {
  struct Row {
    const char* name;
    os::RECT window;
    os::RECT workArea;
    bool failWorkArea;
    bool failGetWindowRect;
    os::RECT expected;  // the dialog's rectangle once open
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
    OpenWindow w;
    ASSERT_NE(w.Dialog(), nullptr);
    const os::RECT& r = fake::WindowOf(w.Dialog())->rect;
    EXPECT_EQ(r.left, row.expected.left);
    EXPECT_EQ(r.top, row.expected.top);
    EXPECT_EQ(r.right, row.expected.right);
    EXPECT_EQ(r.bottom, row.expected.bottom);
    int moves = 0;
    for (const std::string& call : fake::Ui().calls) moves += call.rfind("MoveWindow", 0) == 0;
    EXPECT_EQ(moves, row.failGetWindowRect ? 0 : 1);

    int x = 0, y = 0, cx = 0, cy = 0;
    EXPECT_EQ(portable::CenterInWorkArea(w.Dialog(), &x, &y, &cx, &cy), !row.failGetWindowRect);
  }
}

// ---- Texts and bar ---------------------------------------------------------------------------

// Each operation asks exactly this of the window system, and serves no message: the pump is an
// operation of its own.
TEST(ProgressWindowTest, TextAndBarOperationsTouchTheirControlOnly) {
  struct Step {
    const char* name;
    std::function<void(os::HPROGRESSWINDOW)> op;
    std::vector<std::string> calls;
  };
  const Step steps[] = {
      {"main text", [](os::HPROGRESSWINDOW w) { os::SetProgressWindowText(w, IDC_MAIN_TEXT, "m"); },
       {"SetDlgItemTextA 103"}},
      {"detail text",
       [](os::HPROGRESSWINDOW w) { os::SetProgressWindowText(w, IDC_DETAIL_TEXT, "d"); },
       {"SetDlgItemTextA 105"}},
      {"bar", [](os::HPROGRESSWINDOW w) { os::SetProgressWindowBar(w, 1000, 250); },
       {"SendMessageA 104 1030", "SendMessageA 104 1026"}},
      {"advance", [](os::HPROGRESSWINDOW w) { os::AdvanceProgressWindowBar(w, 300); },
       {"SendMessageA 104 1027"}},
  };
  RowScope scope;
  OpenWindow w;
  ASSERT_NE(w.Dialog(), nullptr);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    size_t before = fake::Ui().calls.size();
    int peeks = fake::Ui().peekCalls;
    step.op(w.window.get());
    EXPECT_EQ(CallsSince(before), step.calls);
    EXPECT_EQ(fake::Ui().peekCalls, peeks);
  }
  EXPECT_EQ(fake::ControlText(w.Dialog(), IDC_MAIN_TEXT), "m");
  EXPECT_EQ(fake::ControlText(w.Dialog(), IDC_DETAIL_TEXT), "d");
  EXPECT_EQ(fake::WindowOf(Bar(w.Dialog()))->position, 550);
}

// The bar's messages: the range from 0 and the position, then each advance as a delta, which
// the control keeps within the range.
TEST(ProgressWindowTest, BarMessagesSetTheRangeThePositionAndTheDeltas) {
  RowScope scope;
  OpenWindow w;
  os::HWND bar = Bar(w.Dialog());
  ASSERT_NE(bar, nullptr);
  fake::Ui().sent.clear();

  os::SetProgressWindowBar(w.window.get(), 1000, 0);
  os::AdvanceProgressWindowBar(w.window.get(), 300);
  os::AdvanceProgressWindowBar(w.window.get(), 200);
  std::vector<fake::SentMessage> sent = SentTo(bar);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].msg, os::PBM_SETRANGE32);
  EXPECT_EQ(sent[0].wParam, 0u);
  EXPECT_EQ(sent[0].lParam, 1000);
  EXPECT_EQ(sent[1].msg, os::PBM_SETPOS);
  EXPECT_EQ(sent[1].wParam, 0u);
  EXPECT_EQ(sent[2].msg, os::PBM_DELTAPOS);
  EXPECT_EQ(sent[2].wParam, 300u);
  EXPECT_EQ(sent[2].lParam, 0);
  EXPECT_EQ(sent[3].msg, os::PBM_DELTAPOS);
  EXPECT_EQ(sent[3].wParam, 200u);
  EXPECT_EQ(fake::WindowOf(bar)->position, 500);

  // A new range starts the bar over where it is told; past the range it stays at the end, and
  // an empty range stays empty.
  os::SetProgressWindowBar(w.window.get(), 50, 10);
  EXPECT_EQ(fake::WindowOf(bar)->position, 10);
  os::AdvanceProgressWindowBar(w.window.get(), 70);
  EXPECT_EQ(fake::WindowOf(bar)->position, 50);
  os::SetProgressWindowBar(w.window.get(), 0, 0);
  os::AdvanceProgressWindowBar(w.window.get(), 5);
  EXPECT_EQ(fake::WindowOf(bar)->rangeHigh, 0);
  EXPECT_EQ(fake::WindowOf(bar)->position, 0);
}

// Without a window (one that could not be made), the operations reach no window.
TEST(ProgressWindowTest, WithoutAWindowTheOperationsReachNone) {
  RowScope scope;
  os::SetProgressWindowText(nullptr, IDC_MAIN_TEXT, "m");
  os::SetProgressWindowBar(nullptr, 100, 0);
  os::AdvanceProgressWindowBar(nullptr, 40);
  os::PumpProgressWindow(nullptr, 0);
  for (const fake::SentMessage& m : fake::Ui().sent)
    EXPECT_EQ(m.hwnd, nullptr) << "message " << m.msg << " reached a window";
  EXPECT_EQ(fake::LastDialog(), nullptr);
}

// ---- Pump and Cancel -------------------------------------------------------------------------

// The Cancel button and Escape, served by the pump, set the flag; nothing else happens: the
// window stays, shown, with its texts.
TEST(ProgressWindowTest, PumpedCancelSetsTheFlagAndLeavesTheWindow) {
  struct Row {
    const char* name;
    void (*act)(int peekCall);
  } rows[] = {
      {"Cancel button", fake::ClickCancelAt},
      {"Escape key", fake::PressEscapeAt},
  };
  for (const Row& row : rows) {
    RowScope scope(row.name);
    OpenWindow w;
    os::HWND dlg = w.Dialog();
    ASSERT_NE(dlg, nullptr);
    os::SetProgressWindowText(w.window.get(), IDC_MAIN_TEXT, "Preparing to install 'Corvane'...");
    os::PumpProgressWindow(w.window.get(), 0);
    EXPECT_FALSE(w.cancelled) << "no user action yet";

    row.act(fake::Ui().peekCalls + 1);
    os::PumpProgressWindow(w.window.get(), 0);
    EXPECT_TRUE(w.cancelled);
    EXPECT_FALSE(fake::WindowOf(dlg)->destroyed);
    EXPECT_TRUE(fake::WindowOf(dlg)->visible);
    EXPECT_EQ(fake::ControlText(dlg, IDC_MAIN_TEXT), "Preparing to install 'Corvane'...");
    EXPECT_TRUE(fake::S().messageBoxes.empty());
  }
}

TEST(ProgressWindowTest, PumpServesEveryQueuedMessageUntilTheQueueIsEmpty) {
  const os::HWND kOtherWindow = reinterpret_cast<os::HWND>(0xE100);
  os::MSG quit = {};
  quit.message = fake::WM_QUIT;
  os::MSG other = {};
  other.hwnd = kOtherWindow;
  other.message = fake::WM_LBUTTONUP;
  os::MSG ok = {};  // hwnd filled below, once the dialog exists
  ok.message = os::WM_COMMAND;
  ok.wParam = static_cast<os::WPARAM>(os::IDOK);

  RowScope scope;
  OpenWindow w;
  ok.hwnd = w.Dialog();
  int next = fake::Ui().peekCalls + 1;
  fake::PostAt(next, quit);
  fake::PostAt(next, other);
  fake::PostAt(next, ok);
  os::PumpProgressWindow(w.window.get(), 0);
  EXPECT_FALSE(w.cancelled) << "only IDCANCEL and the Cancel button cancel";
  fake::ClickCancelAt(fake::Ui().peekCalls + 1);
  fake::PostAt(fake::Ui().peekCalls + 1, quit);
  os::PumpProgressWindow(w.window.get(), 0);

  EXPECT_TRUE(fake::Ui().queue.empty());
  EXPECT_TRUE(w.cancelled) << "a quit message does not end the loop early";
  // Messages for other windows and for the thread are translated and dispatched.
  const std::vector<fake::SentMessage>& dispatched = fake::Ui().dispatched;
  ASSERT_EQ(dispatched.size(), 3u);
  EXPECT_EQ(dispatched[0].msg, fake::WM_QUIT);
  EXPECT_EQ(dispatched[1].hwnd, kOtherWindow);
  EXPECT_EQ(dispatched[2].msg, fake::WM_QUIT);
  EXPECT_GE(fake::Ui().translated, 3);
  EXPECT_TRUE(fake::System().waitCalls.empty()) << "no wait was asked for";
}

// With a wait, the pump first waits for input to come to the thread, for at most that long,
// then serves the queue.
TEST(ProgressWindowTest, PumpWithAWaitWaitsForInputFirst) {
  RowScope scope;
  OpenWindow w;
  os::DWORD ticks = fake::S().tickCount;
  size_t before = fake::Ui().calls.size();
  os::PumpProgressWindow(w.window.get(), 250);
  EXPECT_EQ(fake::System().waitCalls,
            std::vector<std::string>{"0 0 250 1279"});  // no handle, any input (QS_ALLINPUT)
  EXPECT_EQ(fake::S().tickCount - ticks, 250u);
  EXPECT_EQ(CallsSince(before), std::vector<std::string>{"PeekMessageA"});
}

// ---- Close -----------------------------------------------------------------------------------

// Close destroys the dialog and its controls, once; the flag it set outlives it.
TEST(ProgressWindowTest, CloseDestroysTheDialogAndTheFlagOutlivesIt) {
  RowScope scope;
  bool cancelled = false;
  os::HPROGRESSWINDOW window =
      os::OpenProgressWindow(fake::kSetupModule, kParent, kCaption, true, &cancelled);
  ASSERT_NE(window, nullptr);
  os::HWND dlg = os::ProgressWindowHandle(window);
  os::HWND bar = Bar(dlg);
  fake::PressEscapeAt(fake::Ui().peekCalls + 1);
  os::PumpProgressWindow(window, 0);
  ASSERT_TRUE(cancelled);

  size_t before = fake::Ui().calls.size();
  os::CloseProgressWindow(window);
  EXPECT_EQ(CallsSince(before), std::vector<std::string>{"DestroyWindow dlg"});
  EXPECT_TRUE(fake::WindowOf(dlg)->destroyed);
  EXPECT_TRUE(fake::WindowOf(bar)->destroyed);
  EXPECT_TRUE(cancelled);
}

// ---- Dialog procedure ------------------------------------------------------------------------

TEST(ProgressWindowTest, DialogProcedureAnswers) {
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
    OpenWindow w;
    os::HWND dlg = w.Dialog();
    ASSERT_NE(dlg, nullptr);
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
    EXPECT_EQ(w.cancelled, row.cancelled);
    EXPECT_FALSE(fake::WindowOf(dlg)->destroyed);
  }
}

}  // namespace
