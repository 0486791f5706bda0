// The seam's progress window, as operations: the setup's one dialog (template IDD_PROGRESS of
// the setup's module, res/ids.h) with its two status lines, its bar and its Cancel button. How
// Windows makes, places and serves a dialog is the window's own business (platform/portable);
// what the run shows in it, and when, is the logic's.
#pragma once

#include "platform/os.h"

namespace os {

typedef struct ProgressWindowTag* HPROGRESSWINDOW;

// Makes the dialog: the common controls it needs, the title, centred in the work area, Cancel
// labelled with string IDS_CANCEL, the focus on the bar, brought forward, the application
// icon; then shown when `show`, else left hidden. The user's Cancel (the button or Escape)
// sets `*cancelled`, which outlives the window. Null, with the system's error, when the dialog
// cannot be made.
HPROGRESSWINDOW OpenProgressWindow(HMODULE module, HWND parent, const char* title, bool show,
                                   bool* cancelled);
// The text of a status line, IDC_MAIN_TEXT or IDC_DETAIL_TEXT.
void SetProgressWindowText(HPROGRESSWINDOW window, int item, const char* text);
// The bar's range (0 to `rangeMax`) and its position.
void SetProgressWindowBar(HPROGRESSWINDOW window, DWORD rangeMax, DWORD position);
void AdvanceProgressWindowBar(HPROGRESSWINDOW window, DWORD delta);
// Serves every message queued for the thread, the dialog's (its keys included) through the
// dialog; null serves the thread alone. With `msWait`, first waits until input comes to the
// thread, for at most that many milliseconds.
void PumpProgressWindow(HPROGRESSWINDOW window, DWORD msWait);
// The dialog's window, to own message boxes: the handle is the window's own.
inline HWND ProgressWindowHandle(HPROGRESSWINDOW window) {
  return reinterpret_cast<HWND>(window);
}
void CloseProgressWindow(HPROGRESSWINDOW window);

}  // namespace os
