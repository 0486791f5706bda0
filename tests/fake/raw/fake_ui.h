// The raw window part of the fake seam, beneath the progress window's capability operations
// (tests/backend): a tiny window system with dialog 1101 and its five
// controls, progress bars that keep range and position, and a message queue that a test
// scripts call by call ("at the 3rd PeekMessageA the user clicks Cancel").
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "fake/fake_os.h"
#include "platform/ui.h"

namespace fake {

// Handles the window system gives out.
extern const os::HICON kAppIcon;       // LoadIconA of icon 99 from the setup module
extern const os::HCURSOR kWaitCursor;  // LoadCursorA(null, IDC_WAIT)
extern const os::HCURSOR kArrowCursor;  // LoadCursorA of any other cursor

const os::UINT WM_QUIT = 0x0012, WM_LBUTTONUP = 0x0202;
const os::WPARAM VK_ESCAPE = 0x1B;
const os::WPARAM BN_CLICKED = 0;

struct SentMessage {
  os::HWND hwnd;
  os::UINT msg;
  os::WPARAM wParam;
  os::LPARAM lParam;
};

struct Window {
  os::HWND handle = nullptr;
  os::HWND parent = nullptr;  // the dialog, for its controls
  int id = 0;                 // control id; 0 for a dialog
  std::string className;      // "#32770", "static", "button", "msctls_progress32"
  std::string text;
  bool visible = false;
  bool destroyed = false;
  os::RECT rect = {0, 0, 0, 0};
  // Dialogs.
  os::DLGPROC proc = nullptr;
  os::LPARAM initParam = 0;
  intptr_t userData = 0;
  os::HICON bigIcon = nullptr;
  // Progress bars, as msctls_progress32 keeps them (position clamped to the range).
  int rangeLow = 0, rangeHigh = 100, position = 0;
};

// What a scripted queue entry becomes when it is delivered.
enum class UserAction { Message, ClickCancel, PressEscape };

struct ScheduledMessage {
  int atPeek;  // 1-based number of the PeekMessageA call that first sees it
  UserAction action;
  os::MSG msg;  // for UserAction::Message
};

struct UiState {
  std::vector<Window> windows;  // never shrinks: a handle stays tied to its window

  // The screen.
  os::RECT dialogRect = {322, 308, 702, 430};  // where a new dialog 1101 appears: 380 x 122
  os::RECT workArea = {0, 0, 1024, 738};
  int screenCx = 1024, screenCy = 768;

  // Records.
  std::vector<std::string> calls;  // every window operation, in order (see fake_ui.cpp)
  std::vector<os::INITCOMMONCONTROLSEX> commonControls;
  os::HMODULE dialogModule = nullptr;
  os::HWND dialogParent = nullptr;
  std::vector<SentMessage> sent;        // SendMessageA, in order
  std::vector<SentMessage> dispatched;  // DispatchMessageA of messages not for a dialog
  int translated = 0;
  os::HWND focus = nullptr;
  os::HWND foreground = nullptr;
  os::HCURSOR cursor = nullptr;  // the last SetCursor
  int setCursorCalls = 0;

  // Message queue.
  std::deque<os::MSG> queue;
  std::vector<ScheduledMessage> scheduled;
  int peekCalls = 0;
  bool peekRunaway = false;  // PeekMessageA was called without end; the fake stopped it
};

UiState& Ui();

// The window behind a handle (null for an unknown handle).
Window* WindowOf(os::HWND hwnd);
// The last dialog created (null when none).
os::HWND LastDialog();
// A control of a dialog by id (null when none).
os::HWND Control(os::HWND dialog, int id);
std::string ControlText(os::HWND dialog, int id);

// The user's actions, delivered by the k-th PeekMessageA call (1-based, counted since Reset).
void ClickCancelAt(int peekCall);  // WM_COMMAND 102 / BN_CLICKED to the dialog
void PressEscapeAt(int peekCall);  // WM_KEYDOWN VK_ESCAPE to the focused control
void PostAt(int peekCall, const os::MSG& msg);

// Calls the procedure of a dialog as the window system would.
os::INT_PTR CallDialogProc(os::HWND dialog, os::UINT msg, os::WPARAM wParam, os::LPARAM lParam);

}  // namespace fake
