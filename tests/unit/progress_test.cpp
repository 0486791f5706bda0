// The progress window as the run keeps it (CProgressDialog) over the window's capability
// operations: its states and what the status operations yield in each, the texts and the bar
// kept for a quiet run's window until a message needs it, the counters, Cancel, and closing.
// How the dialog is made, placed and pumped on Windows: tests/backend/progress_window_test.cpp.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake/capability/fake_capabilities.h"
#include "fake/fake_os.h"
#include "helpers.h"
#include "res/ids.h"
#include "ui/progress.h"

namespace {

// A window that is not ours, as a parent handed to Create.
const os::HWND kParent = reinterpret_cast<os::HWND>(0xE0F0);

std::vector<std::string> CallsSince(size_t first) {
  const std::vector<std::string>& calls = fake::Caps().calls;
  return std::vector<std::string>(calls.begin() + static_cast<long>(first), calls.end());
}

enum class Owner { None, Window, Parent };

TEST(ProgressTest, EachStateGivesItsStatusResultAndOwner) {
  struct Row {
    const char* name;
    std::function<bool(CProgressDialog&)> reach;  // yields Create's result (true when not called)
    bool created;
    bool taken;  // whether the status texts reach a window (or are kept for the hidden one)
    Owner owner;
    bool cancelled;
  };
  auto create = [](CProgressDialog& d, bool fSilent) {
    return d.Create(fake::kSetupModule, kParent, kCaption, fSilent);
  };
  const Row rows[] = {
      {"constructed", [](CProgressDialog&) { return true; }, true, false, Owner::None, false},
      {"shown", [&](CProgressDialog& d) { return create(d, false); }, true, true, Owner::Window,
       false},
      {"hidden (silent)", [&](CProgressDialog& d) { return create(d, true); }, true, true,
       Owner::Window, false},
      {"cancelled as soon as shown",
       [&](CProgressDialog& d) {
         fake::ClickCancelAt(1);
         return create(d, false);
       },
       true, false, Owner::Window, true},
      {"creation failed",
       [&](CProgressDialog& d) {
         fake::FailCall("OpenProgressWindow", 1, os::ERROR_NOT_ENOUGH_MEMORY);
         return create(d, false);
       },
       false, false, Owner::Parent, false},
      {"closed",
       [&](CProgressDialog& d) {
         bool ok = create(d, false);
         d.Close();
         return ok;
       },
       true, false, Owner::None, false},
      {"closed after a cancel",
       [&](CProgressDialog& d) {
         fake::ClickCancelAt(1);
         bool ok = create(d, false);
         d.Close();
         return ok;
       },
       true, false, Owner::None, false},
  };
  for (const Row& row : rows) {
    RowScope scope(row.name);
    CProgressDialog d;
    EXPECT_EQ(row.reach(d), row.created);
    size_t callsBefore = fake::Caps().calls.size();

    EXPECT_EQ(d.SetMainText("main"), row.cancelled);
    EXPECT_EQ(d.SetDetailText("detail"), row.cancelled);
    EXPECT_EQ(d.IsCancelled(), row.cancelled);
    std::vector<std::string> statusCalls = CallsSince(callsBefore);

    // Asked for after the texts: a silent window is made (hidden) only now, with them.
    os::HWND owner = d.EnsureOwnerWindow();
    if (row.taken) {
      EXPECT_EQ(fake::ControlText(d.GetDialogWindow(), IDC_MAIN_TEXT), "main");
      EXPECT_EQ(fake::ControlText(d.GetDialogWindow(), IDC_DETAIL_TEXT), "detail");
      for (const std::string& call : statusCalls)
        EXPECT_NE(call.rfind("pump", 0), 0u) << "status texts do not pump messages";
    } else {
      EXPECT_TRUE(statusCalls.empty()) << "nothing is done: " << statusCalls.front();
    }

    const fake::ProgressWindow* window = fake::LastWindow();
    switch (row.owner) {
      case Owner::None:
        EXPECT_EQ(owner, nullptr);
        break;
      case Owner::Parent:
        EXPECT_EQ(owner, kParent);
        EXPECT_EQ(window, nullptr);
        break;
      case Owner::Window:
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(owner, window->hwnd);
        EXPECT_EQ(d.EnsureOwnerWindow(), window->hwnd) << "made once";
        EXPECT_EQ(fake::Caps().windows.size(), 1u);
        EXPECT_FALSE(window->closed);
        EXPECT_EQ(window->parent, kParent);
        EXPECT_EQ(window->module, fake::kSetupModule);
        EXPECT_EQ(window->title, kCaption);
        break;
    }
  }
}

// A quiet run that shows no message makes no window at all; the first message makes it hidden
// with what it was given, and from then on it works as a window made at once would.
TEST(ProgressTest, SilentDialogIsMadeHiddenOnlyWhenAMessageNeedsItsOwner) {
  RowScope scope;
  CProgressDialog d;
  ASSERT_TRUE(d.Create(fake::kSetupModule, nullptr, kCaption, true));
  EXPECT_TRUE(d.IsCreated());
  EXPECT_EQ(d.GetDialogWindow(), nullptr);
  EXPECT_FALSE(d.SetMainText("Preparing"));
  EXPECT_FALSE(d.SetDetailText("Downloading"));
  d.BeginProgress(10);
  d.AdvanceProgress(4);
  EXPECT_EQ(fake::LastWindow(), nullptr);
  EXPECT_EQ(fake::Caps().calls, (std::vector<std::string>{"pump 0", "pump 0"}))
      << "nothing but the pumps of the bar";

  os::HWND owner = d.EnsureOwnerWindow();
  const fake::ProgressWindow* w = fake::LastWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(owner, w->hwnd);
  EXPECT_EQ(d.GetDialogWindow(), w->hwnd);
  EXPECT_FALSE(w->shown);
  EXPECT_EQ(w->title, kCaption);
  EXPECT_EQ(CallsSince(2), (std::vector<std::string>{"open hidden", "text 103 Preparing",
                                                      "text 105 Downloading", "bar 10 4"}));

  EXPECT_EQ(d.EnsureOwnerWindow(), owner);
  EXPECT_FALSE(d.SetMainText("Installing"));
  d.AdvanceProgress(3);
  EXPECT_EQ(w->mainText, "Installing");
  EXPECT_EQ(w->position, 7u);
  EXPECT_EQ(fake::Caps().windows.size(), 1u);
  EXPECT_FALSE(w->shown);
}

// What a hidden window is given depends on what there was: no empty text, no empty bar.
TEST(ProgressTest, HiddenWindowGetsOnlyWhatWasKept) {
  struct Row {
    const char* name;
    std::function<void(CProgressDialog&)> before;
    std::vector<std::string> calls;  // after "open hidden"
  } rows[] = {
      {"nothing", [](CProgressDialog&) {}, {}},
      {"the main text", [](CProgressDialog& d) { (void)d.SetMainText("m"); }, {"text 103 m"}},
      {"the detail text", [](CProgressDialog& d) { (void)d.SetDetailText("x"); }, {"text 105 x"}},
      {"a bar of no range",
       [](CProgressDialog& d) {
         d.BeginProgress(0);
         d.AdvanceProgress(5);
       },
       {}},
      {"a bar", [](CProgressDialog& d) { d.BeginProgress(50); }, {"bar 50 0"}},
  };
  for (const Row& row : rows) {
    RowScope scope(row.name);
    CProgressDialog d;
    ASSERT_TRUE(d.Create(fake::kSetupModule, nullptr, kCaption, true));
    row.before(d);
    size_t before = fake::Caps().calls.size();
    ASSERT_NE(d.EnsureOwnerWindow(), nullptr);
    std::vector<std::string> expected = {"open hidden"};
    expected.insert(expected.end(), row.calls.begin(), row.calls.end());
    EXPECT_EQ(CallsSince(before), expected);
  }
}

// Closed before any message, a quiet run's window is never made.
TEST(ProgressTest, SilentDialogClosedUnmadeStaysUnmade) {
  RowScope scope;
  CProgressDialog d;
  d.Create(fake::kSetupModule, nullptr, kCaption, true);
  EXPECT_FALSE(d.SetMainText("Preparing"));
  EXPECT_TRUE(d.Close());
  EXPECT_EQ(d.EnsureOwnerWindow(), nullptr);
  EXPECT_EQ(fake::LastWindow(), nullptr);
}

TEST(ProgressTest, TitleIsCutAt255Characters) {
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
    EXPECT_EQ(fake::LastWindow()->title, row.expected);
    EXPECT_TRUE(fake::LastWindow()->shown);
  }
}

TEST(ProgressTest, SecondCreateKeepsTheLiveDialog) {
  RowScope scope;
  CProgressDialog d;
  ASSERT_TRUE(d.Create(fake::kSetupModule, nullptr, kCaption, false));
  os::HWND dlg = d.GetDialogWindow();
  fake::ClickCancelAt(fake::Caps().pumps + 1);
  EXPECT_TRUE(d.Create(fake::kSetupModule, nullptr, "Another title", false));
  EXPECT_EQ(d.GetDialogWindow(), dlg);
  EXPECT_EQ(fake::Caps().windows.size(), 1u);
  EXPECT_EQ(std::string(d.GetTitle()), "Another title");
  EXPECT_EQ(fake::LastWindow()->title, kCaption) << "the new title is not applied";
  EXPECT_TRUE(d.IsCancelled()) << "the second Create serves the queue";
}

TEST(ProgressTest, BeginAndAdvanceDriveTheBarAndTheCounters) {
  struct Step {
    bool begin;  // BeginProgress, else AdvanceProgress
    os::DWORD value;
    os::DWORD rangeMax, position;  // the run's counters afterwards
    const char* call;              // what the window was told
  };
  const Step steps[] = {
      {true, 1000, 1000, 0, "bar 1000 0"},
      {false, 300, 1000, 300, "advance 300"},
      {false, 200, 1000, 500, "advance 200"},
      // The next BeginProgress starts over; the counter sums deltas even past the range.
      {true, 50, 50, 0, "bar 50 0"},
      {false, 70, 50, 70, "advance 70"},
      {true, 0, 0, 0, "bar 0 0"},
      {false, 5, 0, 5, "advance 5"},
  };
  RowScope scope;
  CProgressDialog d;
  ASSERT_TRUE(d.Create(fake::kSetupModule, nullptr, kCaption, false));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.call);
    size_t before = fake::Caps().calls.size();
    if (step.begin)
      d.BeginProgress(step.value);
    else
      d.AdvanceProgress(step.value);
    EXPECT_EQ(d.GetRangeMax(), step.rangeMax);
    EXPECT_EQ(d.GetPosition(), step.position);
    // Each step serves the queue after telling the window.
    EXPECT_EQ(CallsSince(before), (std::vector<std::string>{step.call, "pump 0"}));
  }
}

TEST(ProgressTest, WithoutDialogProgressGoesNowhereButCounts) {
  RowScope scope;
  CProgressDialog d;
  d.BeginProgress(100);
  d.AdvanceProgress(40);
  EXPECT_EQ(fake::LastWindow(), nullptr);
  EXPECT_EQ(d.GetRangeMax(), 100u);
  EXPECT_EQ(d.GetPosition(), 40u);
}

TEST(ProgressTest, CancelIsSeenAtTheNextStatusUpdateWithTextUnchanged) {
  RowScope scope;
  CProgressDialog d;
  ASSERT_TRUE(d.Create(fake::kSetupModule, nullptr, kCaption, false));
  EXPECT_FALSE(d.SetMainText("Preparing to install 'Corvane'..."));
  EXPECT_FALSE(d.SetDetailText("Downloading package 'a.msi'"));

  // The user acts while the bar moves (the download callback's pump).
  fake::ClickCancelAt(fake::Caps().pumps + 1);
  d.AdvanceProgress(1);
  EXPECT_TRUE(d.IsCancelled());
  // Nothing else happens: the window stays, shown, with its texts.
  const fake::ProgressWindow* w = fake::LastWindow();
  EXPECT_FALSE(w->closed);
  EXPECT_TRUE(w->shown);
  EXPECT_TRUE(fake::S().messageBoxes.empty());
  EXPECT_EQ(d.EnsureOwnerWindow(), w->hwnd);

  EXPECT_TRUE(d.SetMainText("changed"));
  EXPECT_TRUE(d.SetDetailText("changed"));
  EXPECT_EQ(w->mainText, "Preparing to install 'Corvane'...");
  EXPECT_EQ(w->detailText, "Downloading package 'a.msi'");
  // Only Close undoes it.
  d.BeginProgress(10);
  EXPECT_TRUE(d.IsCancelled());
}

TEST(ProgressTest, CloseClosesTheWindowOnceAndResetsTheState) {
  RowScope scope;
  CProgressDialog d;
  ASSERT_TRUE(d.Create(fake::kSetupModule, kParent, kCaption, false));
  d.BeginProgress(100);
  d.AdvanceProgress(10);
  fake::ClickCancelAt(fake::Caps().pumps + 1);
  d.AdvanceProgress(10);
  ASSERT_TRUE(d.IsCancelled());

  EXPECT_TRUE(d.Close());
  EXPECT_TRUE(fake::LastWindow()->closed);
  EXPECT_EQ(d.GetDialogWindow(), nullptr);
  EXPECT_FALSE(d.IsCancelled());
  EXPECT_FALSE(d.IsCreated());
  EXPECT_EQ(d.GetRangeMax(), 0u);
  EXPECT_EQ(d.GetPosition(), 0u);
  EXPECT_EQ(d.EnsureOwnerWindow(), nullptr) << "the parent is forgotten too";
  EXPECT_EQ(std::string(d.GetTitle()), kCaption);
  size_t beforeTexts = fake::Caps().calls.size();
  EXPECT_FALSE(d.SetMainText("x"));
  EXPECT_FALSE(d.SetDetailText("x"));
  EXPECT_TRUE(CallsSince(beforeTexts).empty()) << "a closed window takes no text";

  size_t before = fake::Caps().calls.size();
  EXPECT_TRUE(d.Close());
  EXPECT_TRUE(CallsSince(before).empty()) << "a second Close has nothing to close";
}

// The run's dialog owns its window: whatever way its holder ends, the window goes with it.
TEST(ProgressTest, DestructionTakesTheWindowDown) {
  RowScope scope;
  {
    CProgressDialog d;
    ASSERT_TRUE(d.Create(fake::kSetupModule, nullptr, kCaption, false));
  }
  ASSERT_NE(fake::LastWindow(), nullptr);
  EXPECT_TRUE(fake::LastWindow()->closed);
  EXPECT_EQ(fake::Caps().calls.back(), "close");
}

}  // namespace
