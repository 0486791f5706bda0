// progressdemo: a stand-in progress dialog for checking testdrv's progress watch and its Cancel
// click. A dialog (class #32770, title "Progress demo") with the setup's control ids: Cancel
// button 102, static 103 "Demo product", progress bar 104 with the range 5..45, static 105.
// Control 105 reads "Preparing..." for 5 ticks, then "Downloading package 'demo.msi'" while the
// bar steps by one per tick up to 45, then the program ends.
//
//   progressdemo [hidden] [TICK_MS]       (the dialog is shown unless "hidden"; tick 100 ms)
//
// Exit code: the bar's position in the low 16 bits, plus 0x10000000 when it ran to the end, or
// 0x20000000 when a WM_COMMAND (102, BN_CLICKED) ended it, with 0x01000000 if that message's
// lParam was the Cancel button's handle.
#include <windows.h>
#include <commctrl.h>

#include <stdlib.h>
#include <string.h>

namespace {

const int kLow = 5, kHigh = 45, kPreparingTicks = 5;
const UINT_PTR kTimer = 1;
const DWORD kRanToEnd = 0x10000000, kCancelled = 0x20000000, kButtonParam = 0x01000000;

DWORD g_exit = 0;
int g_ticks = 0;

struct Template {
  DLGTEMPLATE dialog;
  WORD menu, windowClass, title;
};

HWND Child(HWND dialog, const char* cls, const char* text, DWORD style, int id, int x, int y,
           int w, int h) {
  return CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, dialog,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
}

int Position(HWND dialog) {
  return static_cast<int>(SendDlgItemMessageA(dialog, 104, PBM_GETPOS, 0, 0));
}

void End(HWND dialog, DWORD code) {
  KillTimer(dialog, kTimer);
  g_exit = code | static_cast<DWORD>(Position(dialog) & 0xFFFF);
  DestroyWindow(dialog);
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG:
      SetWindowTextA(dialog, "Progress demo");
      Child(dialog, "Button", "Cancel", BS_PUSHBUTTON, 102, 300, 90, 80, 24);
      Child(dialog, "Static", "Demo product", SS_LEFT, 103, 10, 10, 370, 20);
      Child(dialog, PROGRESS_CLASSA, "", WS_BORDER, 104, 10, 90, 280, 20);
      Child(dialog, "Static", "", SS_LEFT, 105, 10, 50, 370, 20);
      SendDlgItemMessageA(dialog, 104, PBM_SETRANGE, 0, MAKELPARAM(kLow, kHigh));
      SendDlgItemMessageA(dialog, 104, PBM_SETPOS, kLow, 0);
      SetDlgItemTextA(dialog, 105, "Preparing...");
      SetTimer(dialog, kTimer, static_cast<UINT>(lParam), nullptr);
      return TRUE;
    case WM_TIMER:
      if (++g_ticks == kPreparingTicks) {
        SetDlgItemTextA(dialog, 105, "Downloading package 'demo.msi'");
      } else if (g_ticks > kPreparingTicks) {
        SendDlgItemMessageA(dialog, 104, PBM_SETPOS, Position(dialog) + 1, 0);
        if (Position(dialog) >= kHigh) End(dialog, kRanToEnd);
      }
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == 102 && HIWORD(wParam) == BN_CLICKED) {
        bool fromButton = reinterpret_cast<HWND>(lParam) == GetDlgItem(dialog, 102);
        End(dialog, kCancelled | (fromButton ? kButtonParam : 0));
      }
      return TRUE;
    case WM_DESTROY:
      PostQuitMessage(0);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR lpCmdLine, int) {
  INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&icc);

  bool hidden = strstr(lpCmdLine, "hidden") != nullptr;
  const char* digits = strpbrk(lpCmdLine, "0123456789");
  LPARAM tickMs = digits != nullptr ? strtol(digits, nullptr, 10) : 100;

  // An empty dialog from memory (no menu, the standard class, no title); the controls are
  // made in WM_INITDIALOG.
  static Template tpl = {};
  tpl.dialog.style = WS_POPUP | WS_CAPTION | DS_MODALFRAME | (hidden ? 0 : WS_VISIBLE);
  tpl.dialog.cx = 260;
  tpl.dialog.cy = 80;
  HWND dialog = CreateDialogIndirectParamA(nullptr, &tpl.dialog, nullptr, DialogProc, tickMs);
  if (dialog == nullptr) return 1;

  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (!IsDialogMessageA(dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  return static_cast<int>(g_exit);
}
