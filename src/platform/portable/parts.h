// The pieces of the portable capability operations that their tests (tests/backend) reach
// one by one: the dialog's placement and procedure, the single-instance guard's names, the
// Terminal Services probe, the child's wait and the shutdown right.
#pragma once

#include "platform/system.h"
#include "platform/ui.h"

namespace portable {

// The guard's names, shared by every setup of this kind: the global one where sessions share
// the guard, the plain one elsewhere.
extern const char kGlobalMutexName[];
extern const char kLocalMutexName[];

// Position and size that centre the window in the work area; false when the window's
// rectangle cannot be read.
bool CenterInWorkArea(os::HWND hWnd, int* x, int* y, int* cx, int* cy);
// The progress dialog's procedure: Cancel and Escape set the flag whose address the dialog
// was made with, the wait cursor shows everywhere but over Cancel.
os::INT_PTR OS_STDCALL ProgressDialogProc(os::HWND hDlg, os::UINT uMsg, os::WPARAM wParam,
                                          os::LPARAM lParam);

bool RunsTerminalServices(bool fWin9X, os::DWORD dwMajorVersion);
// True when the shutdown privilege is enabled in the process token.
bool EnableShutdownRight();

}  // namespace portable
