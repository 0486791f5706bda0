// The progress window over the seam's raw window calls. The dialog keeps the address of its
// caller's Cancel flag in its user data.
#include "platform/progress_window.h"

#include "platform/portable/parts.h"
#include "res/ids.h"

namespace {

os::HWND Dialog(os::HPROGRESSWINDOW window) { return os::ProgressWindowHandle(window); }

}  // namespace

namespace portable {

// TRUE means the message was handled here, FALSE leaves it to the dialog manager's default
// handling.
os::INT_PTR OS_STDCALL ProgressDialogProc(os::HWND hDlg, os::UINT uMsg, os::WPARAM wParam,
                                          os::LPARAM lParam) {
  switch (uMsg) {
    case os::WM_INITDIALOG:
      // lParam is the last argument of CreateDialogParamA, the address of the caller's flag. Until
      // this line runs the user data is zero, which the null test under WM_COMMAND covers.
      os::SetWindowLongPtrA(hDlg, os::GWLP_USERDATA, lParam);
      return os::TRUE;
    case os::WM_COMMAND:
      // The whole wParam is compared, so the notification code in its high word must be 0, as it
      // is for a click; a notification with code 6 arrives as 0x60000 plus the id and does not
      // match.
      if (wParam == static_cast<os::WPARAM>(os::IDCANCEL) || wParam == IDC_CANCEL_BUTTON) {
        bool* pCancelled = reinterpret_cast<bool*>(os::GetWindowLongPtrA(hDlg, os::GWLP_USERDATA));
        // Only the flag changes: the window stays open until CloseProgressWindow, and the caller
        // has to look at the flag itself.
        if (pCancelled != nullptr) *pCancelled = true;
        return os::TRUE;
      }
      return os::FALSE;
    case os::WM_SETCURSOR:
      if (reinterpret_cast<os::HWND>(wParam) == os::GetDlgItem(hDlg, IDC_CANCEL_BUTTON))
        return os::FALSE;
      os::SetCursor(os::LoadCursorA(nullptr, os::MAKEINTRESOURCEA(os::IDC_WAIT)));
      // TRUE ends the cursor handling, so the default does not put the arrow back.
      return os::TRUE;
    default:
      return os::FALSE;
  }
}

// The outputs are written only on success. For a work area from 40 to 1024 across and a window 400
// wide, x is (984 - 400) / 2 + 40 = 332.
bool CenterInWorkArea(os::HWND hWnd, int* x, int* y, int* cx, int* cy) {
  os::RECT rcWindow;
  if (!os::GetWindowRect(hWnd, &rcWindow)) return false;
  os::RECT rcWork;
  if (!os::SystemParametersInfoA(os::SPI_GETWORKAREA, 0, &rcWork, 0)) {
    rcWork.left = 0;
    rcWork.top = 0;
    rcWork.right = os::GetSystemMetrics(os::SM_CXSCREEN);
    rcWork.bottom = os::GetSystemMetrics(os::SM_CYSCREEN);
  }
  *cx = rcWindow.right - rcWindow.left;
  *cy = rcWindow.bottom - rcWindow.top;
  // Signed division truncating toward zero: a window larger than the work area starts left
  // of or above its origin.
  *x = (rcWork.right - rcWork.left - *cx) / 2 + rcWork.left;
  *y = (rcWork.bottom - rcWork.top - *cy) / 2 + rcWork.top;
  return true;
}

}  // namespace portable

namespace os {

HPROGRESSWINDOW OpenProgressWindow(HMODULE module, HWND parent, const char* title, bool show,
                                   bool* cancelled) {
  INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_PROGRESS_CLASS};
  // Registers the progress bar's class, which must exist before a dialog template using it is
  // instantiated.
  InitCommonControlsEx(&icc);
  HWND hDlg = CreateDialogParamA(module, MAKEINTRESOURCEA(IDD_PROGRESS), parent,
                                 portable::ProgressDialogProc,
                                 reinterpret_cast<LPARAM>(cancelled));
  if (hDlg == nullptr) return nullptr;
  SetWindowTextA(hDlg, title);

  int x, y, cx, cy;
  if (portable::CenterInWorkArea(hDlg, &x, &y, &cx, &cy)) MoveWindow(hDlg, x, y, cx, cy, TRUE);

  // Zeroed so that a failed LoadStringA gives an empty label, not stray bytes.
  char szCancel[256] = {};
  LoadStringA(module, IDS_CANCEL, szCancel, sizeof(szCancel));
  SetDlgItemTextA(hDlg, IDC_CANCEL_BUTTON, szCancel);
  HWND hBar = GetDlgItem(hDlg, IDC_PROGRESS_BAR);
  SetFocus(hBar);
  ShowWindow(GetDlgItem(hDlg, IDC_CANCEL_BUTTON), SW_SHOW);
  SetForegroundWindow(hDlg);
  ShowWindow(hBar, SW_SHOW);
  HICON hIcon = LoadIconA(module, MAKEINTRESOURCEA(IDI_APP));
  if (hIcon != nullptr)
    SendMessageA(hDlg, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(hIcon));
  if (show) ShowWindow(hDlg, SW_SHOW);
  return reinterpret_cast<HPROGRESSWINDOW>(hDlg);
}

void SetProgressWindowText(HPROGRESSWINDOW window, int item, const char* text) {
  SetDlgItemTextA(Dialog(window), item, text);
}

void SetProgressWindowBar(HPROGRESSWINDOW window, DWORD rangeMax, DWORD position) {
  HWND hBar = GetDlgItem(Dialog(window), IDC_PROGRESS_BAR);
  // The range goes first because the bar clamps a position to its current range: with a maximum of
  // 100 still set, position 500 would end at 100.
  SendMessageA(hBar, PBM_SETRANGE32, 0, static_cast<LPARAM>(rangeMax));
  SendMessageA(hBar, PBM_SETPOS, position, 0);
}

void AdvanceProgressWindowBar(HPROGRESSWINDOW window, DWORD delta) {
  SendMessageA(GetDlgItem(Dialog(window), IDC_PROGRESS_BAR), PBM_DELTAPOS, delta, 0);
}

void PumpProgressWindow(HPROGRESSWINDOW window, DWORD msWait) {
  if (msWait != 0) MsgWaitForMultipleObjects(0, nullptr, FALSE, msWait, QS_ALLINPUT);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // A message taken by IsDialogMessageA is already dispatched and must not be dispatched again.
    // This call also turns Escape into the IDCANCEL command.
    if (!IsDialogMessageA(Dialog(window), &msg)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
}

void CloseProgressWindow(HPROGRESSWINDOW window) { DestroyWindow(Dialog(window)); }

}  // namespace os
