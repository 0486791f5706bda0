// The seam's window area: dialogs, controls, the progress bar class and the message loop, the
// raw calls beneath the progress window's operations (progress_window.h, platform/portable);
// the logic itself asks only whether the window station is seen.
#pragma once

#include "platform/os.h"

namespace os {

typedef INT_PTR(OS_STDCALL* DLGPROC)(HWND, UINT, WPARAM, LPARAM);

// ---- Windows, dialogs and the message loop ------------------------------------------------
struct RECT {
  LONG left, top, right, bottom;
};
struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  LONG ptX, ptY;
};
struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};
const DWORD ICC_PROGRESS_CLASS = 0x20;
const UINT WM_INITDIALOG = 0x0110, WM_COMMAND = 0x0111, WM_SETCURSOR = 0x0020,
           WM_SETICON = 0x0080, WM_KEYDOWN = 0x0100, WM_CLOSE = 0x0010;
const UINT PBM_SETPOS = 1026, PBM_DELTAPOS = 1027, PBM_SETRANGE32 = 1030;
const UINT SPI_GETWORKAREA = 0x30;
const int SM_CXSCREEN = 0, SM_CYSCREEN = 1;
const int SW_HIDE = 0, SW_SHOW = 5;
const UINT PM_REMOVE = 1;
const WPARAM ICON_BIG = 1;
const unsigned IDC_WAIT = 32514;
const int GWLP_USERDATA = -21;
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* icc);
HWND CreateDialogParamA(HMODULE module, const char* templateName, HWND parent, DLGPROC proc,
                        LPARAM param);
BOOL DestroyWindow(HWND wnd);
BOOL SetWindowTextA(HWND wnd, const char* text);
BOOL GetWindowRect(HWND wnd, RECT* rect);
BOOL SystemParametersInfoA(UINT action, UINT param, void* data, UINT winIni);
int GetSystemMetrics(int index);
BOOL MoveWindow(HWND wnd, int x, int y, int cx, int cy, BOOL repaint);
BOOL SetDlgItemTextA(HWND dlg, int id, const char* text);
HWND GetDlgItem(HWND dlg, int id);
HWND SetFocus(HWND wnd);
BOOL ShowWindow(HWND wnd, int cmd);
BOOL SetForegroundWindow(HWND wnd);
HICON LoadIconA(HMODULE module, const char* name);
HCURSOR LoadCursorA(HMODULE module, const char* name);
HCURSOR SetCursor(HCURSOR cursor);
LRESULT SendMessageA(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL PeekMessageA(MSG* msg, HWND wnd, UINT filterMin, UINT filterMax, UINT remove);
const DWORD INFINITE = 0xFFFFFFFFu, QS_ALLINPUT = 0x04FF, WAIT_OBJECT_0 = 0;
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD milliseconds, DWORD wakeMask);
BOOL IsDialogMessageA(HWND dlg, MSG* msg);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageA(const MSG* msg);
intptr_t SetWindowLongPtrA(HWND wnd, int index, intptr_t value);
intptr_t GetWindowLongPtrA(HWND wnd, int index);

// ---- The desktop ---------------------------------------------------------------------------
// Whether the process's window station is one a user sees: false in a service's session, where
// no box can ever be answered. True when the system cannot tell.
bool IsWindowStationVisible();
}  // namespace os
