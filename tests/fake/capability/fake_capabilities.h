// The capability part of the fake seam, for the logic's tests and the fuzzers: the progress
// window as a record of what the logic told it (title, shown or hidden, the two texts, the
// bar), the user's Cancel scripted by pump, and the probes' answers scripted as plain values.
// How Windows makes a dialog or finds out a process's rights is tested beneath these
// operations (tests/backend, over the raw fake).
#pragma once

#include <string>
#include <vector>

#include "fake/fake_os.h"
#include "platform/progress_window.h"
#include "platform/probes.h"

namespace fake {

// One progress window the logic opened.
struct ProgressWindow {
  os::HWND hwnd = nullptr;  // what ProgressWindowHandle gives: the owner of boxes
  os::HMODULE module = nullptr;
  os::HWND parent = nullptr;
  std::string title;
  bool shown = false;  // opened shown; false: opened hidden
  bool closed = false;
  std::string mainText, detailText;
  // The bar: its range and its position, as set and then advanced (summed, not clamped: the
  // control's clamping is the window's own business).
  os::DWORD rangeMax = 0, position = 0;
  std::vector<os::DWORD> advances;  // each advance, in order
  bool* cancelled = nullptr;  // the flag the user's Cancel sets
  bool cancelPressed = false;
};

struct CapabilityState {
  std::vector<ProgressWindow> windows;
  // Every operation on a window, in order: "open shown", "open hidden", "text 103 <text>",
  // "bar <max> <position>", "advance <delta>", "pump <wait ms>", "close".
  std::vector<std::string> calls;
  int pumps = 0;  // PumpProgressWindow calls since Reset
  std::vector<int> cancelAtPump;  // pumps (1-based) at which the user presses Cancel

  // The probes' answers (the family and version are System()'s platformId and major).
  bool administrator = true;
  bool anotherSetupRunning = false;
  std::vector<std::string> claims;    // "<win9x> <major>" of each ClaimSingleInstance
  std::vector<std::string> children;  // the command line of each child; System().runChild
                                      // gives its exit code
  std::vector<bool> restarts;         // RestartSystem, with the family it was told (9x: true)
};

CapabilityState& Caps();

// The last window opened (null when none), and the one behind a handle boxes got.
const ProgressWindow* LastWindow();
const ProgressWindow* WindowOf(os::HWND hwnd);
// The handle of the last window opened (null when none), and what a status line of a window
// showed last (IDC_MAIN_TEXT or IDC_DETAIL_TEXT; also once it is closed, "" for no window).
os::HWND LastDialog();
std::string ControlText(os::HWND hwnd, int item);

// The user presses Cancel in the open window at the k-th pump (1-based, counted since Reset);
// with no window open then, the press goes nowhere.
void ClickCancelAt(int pump);
// The user presses Cancel now, in the window opened last that is still open; with none, the
// press goes nowhere.
void ClickCancel();

}  // namespace fake
