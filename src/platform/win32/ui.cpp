// The real backend of the seam's window area.
#include "platform/ui.h"

#include "platform/win32/backend.h"

#define UI_CONSTANTS(X)                                                                   \
  X(ICC_PROGRESS_CLASS) X(WM_INITDIALOG) X(WM_COMMAND) X(WM_SETCURSOR) X(WM_SETICON)    \
  X(WM_KEYDOWN) X(WM_CLOSE) X(PBM_SETPOS) X(PBM_DELTAPOS) X(PBM_SETRANGE32)             \
  X(SPI_GETWORKAREA) X(SM_CXSCREEN) X(SM_CYSCREEN) X(SW_HIDE) X(SW_SHOW) X(PM_REMOVE)   \
  X(ICON_BIG) X(GWLP_USERDATA) X(INFINITE) X(QS_ALLINPUT) X(WAIT_OBJECT_0)
UI_CONSTANTS(SEAM_CAPTURE)
constexpr unsigned kSeam_IDC_WAIT = os::IDC_WAIT;

#include <windows.h>
#include <commctrl.h>
#include <string.h>

// Two of the seam's names are macros here on 32-bit builds.
#undef SetWindowLongPtrA
#undef GetWindowLongPtrA

UI_CONSTANTS(SEAM_CHECK_CONSTANT)
SEAM_CHECK_SIZE(os::RECT, RECT)
SEAM_CHECK_FIELD(os::RECT, left, RECT, left)
SEAM_CHECK_FIELD(os::RECT, top, RECT, top)
SEAM_CHECK_FIELD(os::RECT, right, RECT, right)
SEAM_CHECK_FIELD(os::RECT, bottom, RECT, bottom)
SEAM_CHECK_SIZE(os::MSG, MSG)
SEAM_CHECK_FIELD(os::MSG, hwnd, MSG, hwnd)
SEAM_CHECK_FIELD(os::MSG, message, MSG, message)
SEAM_CHECK_FIELD(os::MSG, wParam, MSG, wParam)
SEAM_CHECK_FIELD(os::MSG, lParam, MSG, lParam)
SEAM_CHECK_FIELD(os::MSG, time, MSG, time)
SEAM_CHECK_FIELD(os::MSG, ptX, MSG, pt.x)
SEAM_CHECK_FIELD(os::MSG, ptY, MSG, pt.y)
SEAM_CHECK_SIZE(os::INITCOMMONCONTROLSEX, INITCOMMONCONTROLSEX)
SEAM_CHECK_FIELD(os::INITCOMMONCONTROLSEX, dwSize, INITCOMMONCONTROLSEX, dwSize)
SEAM_CHECK_FIELD(os::INITCOMMONCONTROLSEX, dwICC, INITCOMMONCONTROLSEX, dwICC)
// The dialog procedure the window manager calls.
SEAM_CHECK_FUNCTION(os::DLGPROC, DLGPROC)

namespace {

typedef BOOL(WINAPI* PFN_InitCommonControlsEx)(const ::INITCOMMONCONTROLSEX*);
static_assert(std::is_same<PFN_InitCommonControlsEx, decltype(&::InitCommonControlsEx)>::value,
              "InitCommonControlsEx");

// comctl32 is no library the loader always takes from the system directory, so it is not
// imported: the first dialog loads it from there by full path, and it stays for the process
// (its classes serve the dialog until the process ends). uxtheme, which comctl32 loads late
// by name, is loaded first from the same place, so that no later search can find another
// (where the system cannot restrict the search, or its delay loads do not heed it).
PFN_InitCommonControlsEx CommonControlsEntry() {
  os::LoadSystemLibrary("uxtheme.dll");  // absent before Windows XP: nothing to pin
  os::HMODULE library = os::LoadSystemLibrary("comctl32.dll");
  if (library == nullptr) return nullptr;
  return os::LookupProc<PFN_InitCommonControlsEx>(library, "InitCommonControlsEx");
}

}  // namespace

namespace os {

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* icc) {
  PFN_InitCommonControlsEx pfnInit = CommonControlsEntry();
  if (pfnInit == nullptr) return FALSE;
  return pfnInit(reinterpret_cast<const ::INITCOMMONCONTROLSEX*>(icc));
}
HWND CreateDialogParamA(HMODULE module, const char* templateName, HWND parent, DLGPROC proc,
                        LPARAM param) {
  return As<HWND>(::CreateDialogParamA(As<::HINSTANCE>(module), templateName,
                                       As<::HWND>(parent), As<::DLGPROC>(proc), param));
}
BOOL DestroyWindow(HWND wnd) { return ::DestroyWindow(As<::HWND>(wnd)); }
bool IsWindowStationVisible() {
  ::HWINSTA station = ::GetProcessWindowStation();
  ::USEROBJECTFLAGS flags = {};
  ::DWORD cb = 0;
  if (station == nullptr ||
      !::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof(flags), &cb))
    return true;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}
BOOL SetWindowTextA(HWND wnd, const char* text) { return ::SetWindowTextA(As<::HWND>(wnd), text); }
BOOL GetWindowRect(HWND wnd, RECT* rect) { return ::GetWindowRect(As<::HWND>(wnd), As<::RECT*>(rect)); }
BOOL SystemParametersInfoA(UINT action, UINT param, void* data, UINT winIni) {
  return ::SystemParametersInfoA(action, param, data, winIni);
}
int GetSystemMetrics(int index) { return ::GetSystemMetrics(index); }
BOOL MoveWindow(HWND wnd, int x, int y, int cx, int cy, BOOL repaint) {
  return ::MoveWindow(As<::HWND>(wnd), x, y, cx, cy, repaint);
}
BOOL SetDlgItemTextA(HWND dlg, int id, const char* text) {
  return ::SetDlgItemTextA(As<::HWND>(dlg), id, text);
}
HWND GetDlgItem(HWND dlg, int id) { return As<HWND>(::GetDlgItem(As<::HWND>(dlg), id)); }
HWND SetFocus(HWND wnd) { return As<HWND>(::SetFocus(As<::HWND>(wnd))); }
BOOL ShowWindow(HWND wnd, int cmd) { return ::ShowWindow(As<::HWND>(wnd), cmd); }
BOOL SetForegroundWindow(HWND wnd) { return ::SetForegroundWindow(As<::HWND>(wnd)); }
HICON LoadIconA(HMODULE module, const char* name) {
  return As<HICON>(::LoadIconA(As<::HINSTANCE>(module), name));
}
HCURSOR LoadCursorA(HMODULE module, const char* name) {
  return As<HCURSOR>(::LoadCursorA(As<::HINSTANCE>(module), name));
}
HCURSOR SetCursor(HCURSOR cursor) { return As<HCURSOR>(::SetCursor(As<::HCURSOR>(cursor))); }
LRESULT SendMessageA(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return ::SendMessageA(As<::HWND>(wnd), msg, wParam, lParam);
}
BOOL PeekMessageA(MSG* msg, HWND wnd, UINT filterMin, UINT filterMax, UINT remove) {
  return ::PeekMessageA(As<::MSG*>(msg), As<::HWND>(wnd), filterMin, filterMax, remove);
}
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD milliseconds, DWORD wakeMask) {
  return ::MsgWaitForMultipleObjects(count, handles, waitAll, milliseconds, wakeMask);
}
BOOL IsDialogMessageA(HWND dlg, MSG* msg) {
  return ::IsDialogMessageA(As<::HWND>(dlg), As<::MSG*>(msg));
}
BOOL TranslateMessage(const MSG* msg) { return ::TranslateMessage(As<const ::MSG*>(msg)); }
LRESULT DispatchMessageA(const MSG* msg) { return ::DispatchMessageA(As<const ::MSG*>(msg)); }
#ifdef _WIN64
intptr_t SetWindowLongPtrA(HWND wnd, int index, intptr_t value) {
  return ::SetWindowLongPtrA(As<::HWND>(wnd), index, value);
}
intptr_t GetWindowLongPtrA(HWND wnd, int index) {
  return ::GetWindowLongPtrA(As<::HWND>(wnd), index);
}
#else
intptr_t SetWindowLongPtrA(HWND wnd, int index, intptr_t value) {
  return ::SetWindowLongA(As<::HWND>(wnd), index, static_cast<LONG>(value));
}
intptr_t GetWindowLongPtrA(HWND wnd, int index) {
  return ::GetWindowLongA(As<::HWND>(wnd), index);
}
#endif

}  // namespace os

// A cursor given by number is the number in a pointer.
#undef MAKEINTRESOURCEA
#define MAKEINTRESOURCEA(i) (i)
static_assert(kSeam_IDC_WAIT == IDC_WAIT, "IDC_WAIT");
