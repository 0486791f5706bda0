// The window part of the fake seam. Only dialog 1101 of the setup module can be created; its
// controls are the five of the resource script. Every operation that changes something is
// written to Ui().calls as "<operation> <target>[ <argument>]", where the target is "dlg", a
// control id, "null" or "?" (unknown or destroyed window).
#include "fake/raw/fake_ui.h"

#include "fake/fake_system.h"

#include <algorithm>

#include "res/ids.h"

namespace fake {

// Opaque values that are compared and stored but never read through.
const os::HICON kAppIcon = reinterpret_cast<os::HICON>(0x5A0099);
const os::HCURSOR kWaitCursor = reinterpret_cast<os::HCURSOR>(0x5C7F02);
const os::HCURSOR kArrowCursor = reinterpret_cast<os::HCURSOR>(0x5C7F00);

namespace {

// All window state lives here. CreateDialogParamA adds the window records, PeekMessageA moves
// scripted entries into the queue, and IsDialogMessageA, DispatchMessageA and SendMessageA lead to
// the dialog procedure through CallDialogProc.
UiState g_ui;

const uintptr_t kHandleBase = 0x10000;
// Ends a message loop that would otherwise spin forever; PumpRanAway reports that it was reached.
const int kPeekLimit = 100000;

// Handles encode the position in g_ui.windows: index 0 gives 0x10010, index 2 gives 0x10030. The
// base itself is never a handle.
os::HWND HandleFor(size_t index) {
  return reinterpret_cast<os::HWND>(kHandleBase + (index + 1) * 0x10);
}

// WindowOf also finds destroyed windows, whose records are kept, so operations that need an
// existing window go through here. The pointer holds only until the next AddWindow, which may move
// the records.
Window* Live(os::HWND hwnd) {
  Window* w = WindowOf(hwnd);
  return w != nullptr && !w->destroyed ? w : nullptr;
}

Window* LiveDialog(os::HWND hwnd) {
  Window* w = Live(hwnd);
  return w != nullptr && w->id == 0 ? w : nullptr;
}

// The window itself or one of its controls.
bool IsWithin(os::HWND hwnd, os::HWND dialog) {
  // Without this test a null window would match a null dialog.
  if (hwnd == nullptr) return false;
  if (hwnd == dialog) return true;
  Window* w = WindowOf(hwnd);
  // Only direct children count, and a destroyed control still belongs to its dialog.
  return w != nullptr && w->parent == dialog;
}

// A destroyed window becomes "?", so the name depends on when it is asked for.
std::string Name(os::HWND hwnd) {
  if (hwnd == nullptr) return "null";
  Window* w = Live(hwnd);
  if (w == nullptr) return "?";
  return w->id == 0 ? "dlg" : std::to_string(w->id);
}

// Call it before the operation changes the window. DestroyWindow logs first and so records
// "DestroyWindow dlg"; after the change it would read "DestroyWindow ?".
void Log(const std::string& op, os::HWND hwnd, const std::string& arg = "") {
  g_ui.calls.push_back(op + " " + Name(hwnd) + (arg.empty() ? "" : " " + arg));
}

os::HWND AddWindow(os::HWND parent, int id, const char* className, bool visible) {
  Window w;
  // Taken from the size before the push, which is the index the new record will get.
  w.handle = HandleFor(g_ui.windows.size());
  w.parent = parent;
  w.id = id;
  w.className = className;
  w.visible = visible;
  g_ui.windows.push_back(w);
  // A handle survives growth of the vector, a pointer to the record may not.
  return w.handle;
}

// With the range 0 to 100, 130 becomes 100 and -5 becomes 0. If the range is reversed, the low end
// wins.
int Clamp(const Window& bar, int pos) {
  return std::max(bar.rangeLow, std::min(bar.rangeHigh, pos));
}

// Turns a scripted action into the message the window system would queue for it.
bool Resolve(const ScheduledMessage& s, os::MSG* out) {
  *out = s.msg;
  // A posted message is delivered as scripted, whether or not a dialog exists.
  if (s.action == UserAction::Message) return true;
  os::HWND dlg = LastDialog();
  // The caller drops an action that does not resolve, so a click that comes due without a live
  // dialog is lost and not kept for a later one.
  if (LiveDialog(dlg) == nullptr) return false;  // nothing on screen to click
  *out = os::MSG();
  if (s.action == UserAction::ClickCancel) {
    out->hwnd = dlg;
    out->message = os::WM_COMMAND;
    // The control id is in the low word and the notification code in the high word. BN_CLICKED is
    // 0, so the value equals the id.
    out->wParam = static_cast<os::WPARAM>(IDC_CANCEL_BUTTON) | (BN_CLICKED << 16);
    out->lParam = reinterpret_cast<os::LPARAM>(Control(dlg, IDC_CANCEL_BUTTON));
  } else {
    // The key goes to the focused control, or to the dialog itself when the focus is null or
    // elsewhere.
    out->hwnd = IsWithin(g_ui.focus, dlg) ? g_ui.focus : dlg;
    out->message = os::WM_KEYDOWN;
    out->wParam = VK_ESCAPE;
    out->lParam = 0x00010001;
  }
  return true;
}

bool Matches(const os::MSG& m, os::HWND filter, os::UINT min, os::UINT max) {
  // A message without a window fails any window filter and is seen only by a peek with a null
  // filter.
  if (filter != nullptr && !IsWithin(m.hwnd, filter)) return false;
  // A range of 0 to 0 means no range check.
  if ((min != 0 || max != 0) && (m.message < min || m.message > max)) return false;
  return true;
}

}  // namespace

UiState& Ui() { return g_ui; }

// Numbering starts over, so a handle kept from before the reset may name a new window.
void ResetUi() { g_ui = UiState(); }

// Reports top-level windows only, since controls go down with their dialog.
void AddWindowLeftovers(std::vector<std::string>* left) {
  for (const Window& w : g_ui.windows)
    if (w.parent == nullptr && !w.destroyed)
      left->push_back("window left open: " + w.className + " \"" + w.text + "\"");
}

bool PumpRanAway() { return g_ui.peekRunaway; }

Window* WindowOf(os::HWND hwnd) {
  uintptr_t v = reinterpret_cast<uintptr_t>(hwnd);
  // Rejects what HandleFor cannot have produced: 0x10018 leaves a remainder of 8. 0x10030 passes
  // and gives 0x30 / 0x10 - 1 = index 2.
  if (v <= kHandleBase || (v - kHandleBase) % 0x10 != 0) return nullptr;
  size_t index = (v - kHandleBase) / 0x10 - 1;
  return index < g_ui.windows.size() ? &g_ui.windows[index] : nullptr;
}

os::HWND LastDialog() {
  // Searches from the newest record back and also returns a destroyed dialog, so Resolve checks
  // afterwards that it is live.
  for (auto it = g_ui.windows.rbegin(); it != g_ui.windows.rend(); ++it)
    if (it->id == 0) return it->handle;
  return nullptr;
}

// Finds nothing once the dialog is destroyed, unlike ControlText.
os::HWND Control(os::HWND dialog, int id) {
  if (LiveDialog(dialog) == nullptr) return nullptr;
  for (const Window& w : g_ui.windows)
    if (w.parent == dialog && w.id == id && !w.destroyed) return w.handle;
  return nullptr;
}

// What the control showed last, also once its dialog is gone: a run takes its window down at
// its end, and the tests read the window after the run.
std::string ControlText(os::HWND dialog, int id) {
  // Guards the null dialog too: with id 0 the loop below would otherwise match a dialog, whose
  // parent is null.
  if (WindowOf(dialog) == nullptr) return std::string();
  for (const Window& w : g_ui.windows)
    if (w.parent == dialog && w.id == id) return w.text;
  return std::string();
}

// A number that has already passed is not lost: the entry is delivered by the next peek.
void PostAt(int peekCall, const os::MSG& msg) {
  g_ui.scheduled.push_back({peekCall, UserAction::Message, msg});
}
void ClickCancelAt(int peekCall) {
  // The message stays empty because the dialog may not exist yet; Resolve fills in the handles on
  // delivery.
  g_ui.scheduled.push_back({peekCall, UserAction::ClickCancel, os::MSG()});
}
void PressEscapeAt(int peekCall) {
  g_ui.scheduled.push_back({peekCall, UserAction::PressEscape, os::MSG()});
}

os::INT_PTR CallDialogProc(os::HWND dialog, os::UINT msg, os::WPARAM wParam, os::LPARAM lParam) {
  Window* w = LiveDialog(dialog);
  // 0 is also what a procedure returns for a message it did not handle.
  if (w == nullptr || w->proc == nullptr) return 0;
  os::DLGPROC proc = w->proc;  // the call may add windows and move the records
  return proc(dialog, msg, wParam, lParam);
}

}  // namespace fake

using fake::g_ui;

namespace os {

namespace {
const DWORD kErrorInvalidWindowHandle = 1400;
const DWORD kErrorResourceTypeNotFound = 1813;

// Fails the Windows way for a failing window call: sets the error and yields `failure`.
template <typename T>
T Fail(DWORD error, T failure) {
  fake::SetError(error);
  return failure;
}
}  // namespace

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* icc) {
  // The scripted error is fetched first and wins over the size check; the call is recorded either
  // way.
  DWORD error = fake::Fallible("InitCommonControlsEx");
  g_ui.commonControls.push_back(*icc);
  g_ui.calls.push_back("InitCommonControlsEx");
  if (error == 0 && icc->dwSize != sizeof(INITCOMMONCONTROLSEX)) error = ERROR_INVALID_PARAMETER;
  return error != 0 ? Fail(error, FALSE) : TRUE;
}

HWND CreateDialogParamA(HMODULE module, const char* templateName, HWND parent, DLGPROC proc,
                        LPARAM param) {
  DWORD error = fake::Fallible("CreateDialogParamA");
  g_ui.calls.push_back("CreateDialogParamA");
  g_ui.dialogModule = module;
  g_ui.dialogParent = parent;
  // The template name is an integer id cast to a pointer, so it is compared as a pointer and must
  // not be read as a string.
  if (error == 0 && (module != fake::kSetupModule ||
                     templateName != MAKEINTRESOURCEA(IDD_PROGRESS) || proc == nullptr))
    error = ERROR_RESOURCE_NAME_NOT_FOUND;
  if (error != 0) return Fail<HWND>(error, nullptr);
  // The template has no WS_VISIBLE; its controls do.
  HWND dlg = fake::AddWindow(nullptr, 0, "#32770", false);
  fake::AddWindow(dlg, IDC_APPICON, "static", true);
  fake::AddWindow(dlg, IDC_CANCEL_BUTTON, "button", true);
  fake::AddWindow(dlg, IDC_MAIN_TEXT, "static", true);
  fake::AddWindow(dlg, IDC_PROGRESS_BAR, "msctls_progress32", true);
  fake::AddWindow(dlg, IDC_DETAIL_TEXT, "static", true);
  // Fetched only after the last AddWindow, because each one may move the records and leave an
  // earlier pointer dangling.
  fake::Window* w = fake::WindowOf(dlg);
  w->rect = g_ui.dialogRect;
  // Set before WM_INITDIALOG goes out, so that messages the procedure sends to its own dialog
  // meanwhile already reach it.
  w->proc = proc;
  w->initParam = param;
  // Passed to the procedure as wParam. If it answers FALSE, the focus stays as the procedure left
  // it.
  HWND firstTabStop = fake::Control(dlg, IDC_CANCEL_BUTTON);
  // A dialog procedure that answers TRUE lets the system focus the first tab stop.
  if (proc(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTabStop), param))
    g_ui.focus = firstTabStop;
  return dlg;
}

// Destroying a live window of this thread does not fail.
BOOL DestroyWindow(HWND wnd) {
  fake::Note("DestroyWindow");
  fake::Log("DestroyWindow", wnd);
  fake::Window* w = fake::Live(wnd);
  if (w == nullptr) return Fail(kErrorInvalidWindowHandle, FALSE);
  // Records are only marked, never erased, which keeps handles valid as indexes and lets
  // ControlText read the last text. The dialog procedure gets no message about it.
  for (fake::Window& child : g_ui.windows)
    if (child.parent == wnd) child.destroyed = true;
  w->destroyed = true;
  // Has to follow the marking, since a focused control counts as dead only then.
  if (g_ui.focus != nullptr && fake::Live(g_ui.focus) == nullptr) g_ui.focus = nullptr;
  return TRUE;
}

BOOL SetWindowTextA(HWND wnd, const char* text) {
  DWORD error = fake::Fallible("SetWindowTextA");
  // Logs the target but not the text, and does so even when the call fails; the text is found in
  // the window record.
  fake::Log("SetWindowTextA", wnd);
  fake::Window* w = fake::Live(wnd);
  if (error == 0 && w == nullptr) error = kErrorInvalidWindowHandle;
  if (error != 0) return Fail(error, FALSE);
  w->text = text;
  return TRUE;
}

BOOL GetWindowRect(HWND wnd, RECT* rect) {
  DWORD error = fake::Fallible("GetWindowRect");
  // Only the dialog gets a rectangle at creation; a control reports zeros until it is moved.
  fake::Window* w = fake::Live(wnd);
  if (error == 0 && w == nullptr) error = kErrorInvalidWindowHandle;
  if (error != 0) return Fail(error, FALSE);
  *rect = w->rect;
  return TRUE;
}

BOOL SystemParametersInfoA(UINT action, UINT, void* data, UINT) {
  DWORD error = fake::Fallible("SystemParametersInfoA");
  // The work area is the one query answered, and data must then point at a RECT.
  if (error == 0 && action != SPI_GETWORKAREA) error = ERROR_INVALID_PARAMETER;
  if (error != 0) return Fail(error, FALSE);
  *static_cast<RECT*>(data) = g_ui.workArea;
  return TRUE;
}

int GetSystemMetrics(int index) {
  fake::Note("GetSystemMetrics");
  if (index == SM_CXSCREEN) return g_ui.screenCx;
  if (index == SM_CYSCREEN) return g_ui.screenCy;
  return 0;
}

BOOL MoveWindow(HWND wnd, int x, int y, int cx, int cy, BOOL repaint) {
  DWORD error = fake::Fallible("MoveWindow");
  fake::Log("MoveWindow", wnd, repaint ? "repaint" : "");
  fake::Window* w = fake::Live(wnd);
  if (error == 0 && w == nullptr) error = kErrorInvalidWindowHandle;
  if (error != 0) return Fail(error, FALSE);
  // Width and height become right and bottom edges: 380 x 122 at (322, 308) is stored as {322,
  // 308, 702, 430}.
  w->rect = {x, y, x + cx, y + cy};
  return TRUE;
}

BOOL SetDlgItemTextA(HWND dlg, int id, const char* text) {
  DWORD error = fake::Fallible("SetDlgItemTextA");
  // The control is the logged target, not the dialog; a missing control or a dead dialog shows as
  // "null".
  fake::Log("SetDlgItemTextA", fake::Control(dlg, id));
  fake::Window* w = fake::WindowOf(fake::Control(dlg, id));
  if (error == 0 && w == nullptr) error = kErrorInvalidWindowHandle;
  if (error != 0) return Fail(error, FALSE);
  w->text = text;
  return TRUE;
}

HWND GetDlgItem(HWND dlg, int id) {
  DWORD error = fake::Fallible("GetDlgItem");
  HWND control = fake::Control(dlg, id);
  if (error == 0 && control == nullptr) error = kErrorInvalidWindowHandle;
  return error != 0 ? Fail<HWND>(error, nullptr) : control;
}

HWND SetFocus(HWND wnd) {
  DWORD error = fake::Fallible("SetFocus");
  fake::Log("SetFocus", wnd);
  HWND previous = g_ui.focus;
  // Null is accepted and takes the focus away from every window.
  if (error == 0 && wnd != nullptr && fake::Live(wnd) == nullptr) error = kErrorInvalidWindowHandle;
  if (error != 0) return Fail<HWND>(error, nullptr);
  g_ui.focus = wnd;
  // Null here can simply mean that nothing had the focus; only a failure sets the last error.
  return previous;
}

// The result tells whether the window was visible before, not whether the call worked.
BOOL ShowWindow(HWND wnd, int cmd) {
  fake::Note("ShowWindow");
  fake::Log("ShowWindow", wnd, std::to_string(cmd));
  fake::Window* w = fake::Live(wnd);
  if (w == nullptr) return FALSE;
  BOOL wasVisible = w->visible ? TRUE : FALSE;
  // Any command other than SW_HIDE counts as showing the window.
  w->visible = cmd != SW_HIDE;
  return wasVisible;
}

// Refused without an error code when the system does not let the process take the foreground.
BOOL SetForegroundWindow(HWND wnd) {
  DWORD error = fake::Fallible("SetForegroundWindow");
  fake::Log("SetForegroundWindow", wnd);
  if (error != 0 || fake::Live(wnd) == nullptr) return FALSE;
  g_ui.foreground = wnd;
  return TRUE;
}

HICON LoadIconA(HMODULE module, const char* name) {
  DWORD error = fake::Fallible("LoadIconA");
  g_ui.calls.push_back("LoadIconA");
  if (error == 0 && (module != fake::kSetupModule || name != MAKEINTRESOURCEA(IDI_APP)))
    error = kErrorResourceTypeNotFound;
  return error != 0 ? Fail<HICON>(error, nullptr) : fake::kAppIcon;
}

HCURSOR LoadCursorA(HMODULE module, const char* name) {
  DWORD error = fake::Fallible("LoadCursorA");
  // System cursors come from no module.
  if (error == 0 && module != nullptr) error = kErrorResourceTypeNotFound;
  if (error != 0) return Fail<HCURSOR>(error, nullptr);
  return name == MAKEINTRESOURCEA(IDC_WAIT) ? fake::kWaitCursor : fake::kArrowCursor;
}

HCURSOR SetCursor(HCURSOR cursor) {
  fake::Note("SetCursor");
  // Null until the first call, so a caller that restores the previous cursor may pass null back
  // in.
  HCURSOR previous = g_ui.cursor;
  g_ui.cursor = cursor;
  ++g_ui.setCursorCalls;
  return previous;
}

// The result is the message's own; there is no failure to report.
LRESULT SendMessageA(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  fake::Note("SendMessageA");
  fake::Log("SendMessageA", wnd, std::to_string(msg));
  // Recorded before handling, so messages to dead windows are included and an outer message
  // precedes those its handler sends.
  g_ui.sent.push_back({wnd, msg, wParam, lParam});
  fake::Window* w = fake::Live(wnd);
  if (w == nullptr) return 0;
  if (w->className == "msctls_progress32") {
    // Saved before the change, because the position messages answer with the old position.
    int previous = w->position;
    switch (msg) {
      case PBM_SETRANGE32: {
        // Packs the old limits into one value, low end in the low word: 0 to 100 gives 100 << 16 =
        // 0x640000.
        LRESULT old = (w->rangeLow & 0xFFFF) | ((w->rangeHigh & 0xFFFF) << 16);
        w->rangeLow = static_cast<int>(wParam);
        w->rangeHigh = static_cast<int>(lParam);
        // A narrower range pulls the position in: 80 becomes 50 when the range shrinks to 0 to 50.
        w->position = fake::Clamp(*w, w->position);
        return old;
      }
      case PBM_SETPOS:
        w->position = fake::Clamp(*w, static_cast<int>(wParam));
        return previous;
      case PBM_DELTAPOS:
        // The cast to int lets a negative step move the bar back: 30 with a step of -10 gives 20.
        w->position = fake::Clamp(*w, w->position + static_cast<int>(wParam));
        return previous;
      default:
        return 0;
    }
  }
  if (w->id == 0) {
    os::INT_PTR handled = fake::CallDialogProc(wnd, msg, wParam, lParam);
    // Looked up again because the procedure may have destroyed the window or added others that
    // moved its record.
    w = fake::Live(wnd);
    // Default handling applies only when the procedure did not take the message. The old icon is
    // returned, null the first time; other messages to a dialog yield 0 whatever the procedure
    // answered.
    if (!handled && w != nullptr && msg == WM_SETICON && wParam == ICON_BIG) {
      HICON previous = w->bigIcon;
      w->bigIcon = reinterpret_cast<HICON>(lParam);
      return reinterpret_cast<LRESULT>(previous);
    }
  }
  return 0;
}

// FALSE means an empty queue, not a failure.
BOOL PeekMessageA(MSG* msg, HWND wnd, UINT filterMin, UINT filterMax, UINT remove) {
  fake::Note("PeekMessageA");
  g_ui.calls.push_back("PeekMessageA");
  // Counts every call, including those that find nothing; scripted positions refer to this number.
  int n = ++g_ui.peekCalls;
  // From call 100001 on the queue looks empty, even if messages are waiting.
  if (n > fake::kPeekLimit) {
    g_ui.peekRunaway = true;
    return FALSE;
  }
  // Messages whose time has come join the queue, in the order they were scripted.
  std::vector<fake::ScheduledMessage> later;
  // An entry for peek 3 stays in later during calls 1 and 2 and is resolved in call 3. Due entries
  // join the queue even when this call's filter will not pick them.
  for (const fake::ScheduledMessage& s : g_ui.scheduled) {
    MSG m;
    if (s.atPeek > n)
      later.push_back(s);
    else if (fake::Resolve(s, &m))
      g_ui.queue.push_back(m);
  }
  // Keeps only entries not yet due, so each one is delivered at most once.
  g_ui.scheduled.swap(later);
  // The oldest matching message wins; those that do not match keep their place.
  for (auto it = g_ui.queue.begin(); it != g_ui.queue.end(); ++it) {
    if (!fake::Matches(*it, wnd, filterMin, filterMax)) continue;
    *msg = *it;
    // Without PM_REMOVE the same message is found again by the next peek. Erasing invalidates the
    // iterator, so the function returns right after.
    if (remove & PM_REMOVE) g_ui.queue.erase(it);
    return TRUE;
  }
  return FALSE;
}

// The child ends after System().waitWakes wakes for input; each wake first posts WM_NULL, so
// that the pump has a message to dispatch.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD milliseconds, DWORD wakeMask) {
  DWORD error = fake::Fallible("MsgWaitForMultipleObjects");
  fake::System().waitCalls.push_back(std::to_string(count) + " " + std::to_string(waitAll) +
                                     " " + std::to_string(milliseconds) + " " +
                                     std::to_string(wakeMask));
  // Moves the fake clock instead of sleeping: a wait of 500 ms adds 500 to tickCount. It uses up
  // none of the scripted wakes.
  if (error == 0 && count == 0 && milliseconds != INFINITE) {
    // A plain pause: the time passes.
    fake::S().tickCount += milliseconds;
    return 0x102;  // WAIT_TIMEOUT
  }
  // Exactly one open process handle is accepted. An endless wait on no handles also ends up here
  // and fails.
  if (error == 0 && (count != 1 || fake::OpenHandle(handles[0], "process") == nullptr))
    error = fake::ERROR_INVALID_HANDLE;
  if (error != 0) {
    fake::SetError(error);
    return 0xFFFFFFFFu;  // WAIT_FAILED
  }
  // With waitWakes at 2, two calls report input (WAIT_OBJECT_0 + 1, one past the single handle)
  // and the third reports the process as ended.
  if (fake::System().waitWakes > 0) {
    --fake::System().waitWakes;
    // All zero, so it belongs to no window: a peek filtered by window skips it, and
    // DispatchMessageA puts it in dispatched.
    MSG msg = {};
    g_ui.queue.push_back(msg);
    return WAIT_OBJECT_0 + 1;
  }
  return WAIT_OBJECT_0;
}

BOOL IsDialogMessageA(HWND dlg, MSG* msg) {
  fake::Note("IsDialogMessageA");
  // A refusal tells the message loop to translate and dispatch the message itself.
  if (fake::LiveDialog(dlg) == nullptr || !fake::IsWithin(msg->hwnd, dlg)) return FALSE;
  if (msg->message == WM_KEYDOWN && msg->wParam == fake::VK_ESCAPE) {
    // Escape reaches the procedure as the IDCANCEL command; lParam is null unless the dialog has a
    // control with that id.
    fake::CallDialogProc(dlg, WM_COMMAND, static_cast<WPARAM>(IDCANCEL),
                         reinterpret_cast<LPARAM>(fake::Control(dlg, IDCANCEL)));
    return TRUE;
  }
  // The dialog manager hands everything else for the dialog to its window.
  if (msg->hwnd == dlg) fake::CallDialogProc(dlg, msg->message, msg->wParam, msg->lParam);
  return TRUE;
}

BOOL TranslateMessage(const MSG* msg) {
  fake::Note("TranslateMessage");
  ++g_ui.translated;
  // Queues no character message; the result only tells whether this was a key press.
  return msg->message == WM_KEYDOWN ? TRUE : FALSE;
}

LRESULT DispatchMessageA(const MSG* msg) {
  fake::Note("DispatchMessageA");
  // Messages for a live dialog go to its procedure and are not recorded; the rest, such as those
  // for controls, are only recorded.
  if (fake::LiveDialog(msg->hwnd) != nullptr)
    return fake::CallDialogProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
  g_ui.dispatched.push_back({msg->hwnd, msg->message, msg->wParam, msg->lParam});
  return 0;
}

// 0 is also a valid previous value: a caller tells a failure by the last error.
intptr_t SetWindowLongPtrA(HWND wnd, int index, intptr_t value) {
  DWORD error = fake::Fallible("SetWindowLongPtrA");
  fake::Window* w = fake::Live(wnd);
  // GWLP_USERDATA is the one slot kept; any other index fails with the same error as a dead
  // window.
  if (error == 0 && (w == nullptr || index != GWLP_USERDATA)) error = kErrorInvalidWindowHandle;
  if (error != 0) return Fail<intptr_t>(error, 0);
  intptr_t previous = w->userData;
  w->userData = value;
  return previous;
}

intptr_t GetWindowLongPtrA(HWND wnd, int index) {
  DWORD error = fake::Fallible("GetWindowLongPtrA");
  fake::Window* w = fake::Live(wnd);
  // 0 is returned both for a value never set and for a failure, and only the failure sets the last
  // error.
  if (error == 0 && (w == nullptr || index != GWLP_USERDATA)) error = kErrorInvalidWindowHandle;
  if (error != 0) return Fail<intptr_t>(error, 0);
  return w->userData;
}

}  // namespace os
