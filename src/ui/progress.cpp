#include "ui/progress.h"

#include "common/text.h"
#include "res/ids.h"
#include "ui/messages.h"

CProgressDialog::CProgressDialog()
    : m_hInstance(nullptr),
      m_hParent(nullptr),
      m_szTitle(),
      m_fCreated(false),
      m_fCancelled(false),
      m_fDeferred(false),
      m_ulRangeMax(0),
      m_ulPosition(0) {
  m_szMainText[0] = m_szDetailText[0] = '\0';
}

bool CProgressDialog::Create(os::HMODULE hInstance, os::HWND hParent, const char* szTitle,
                             bool fSilent) {
  m_hParent = hParent;
  m_hInstance = hInstance;
  StrCopyBounded(m_szTitle, sizeof(m_szTitle), szTitle);
  // A quiet run that ends without a message never pays for a window (the common controls,
  // the theme, the display driver).
  if (fSilent && m_dialog.get() == nullptr) {
    m_fDeferred = true;
    m_fCreated = true;
    return true;
  }
  if (m_dialog.get() == nullptr && !MakeDialog(true)) return false;
  PumpMessages();
  m_fCreated = true;
  return true;
}

bool CProgressDialog::MakeDialog(bool fShow) {
  os::INITCOMMONCONTROLSEX icc = {sizeof(icc), os::ICC_PROGRESS_CLASS};
  os::InitCommonControlsEx(&icc);
  m_dialog.Reset(os::CreateDialogParamA(m_hInstance, os::MAKEINTRESOURCEA(IDD_PROGRESS),
                                        m_hParent, ProgressDialogProc,
                                        reinterpret_cast<os::LPARAM>(this)));
  os::HWND hDlg = m_dialog.get();
  if (hDlg == nullptr) return false;
  os::SetWindowTextA(hDlg, m_szTitle);

  int x, y, cx, cy;
  if (CenterInWorkArea(hDlg, &x, &y, &cx, &cy)) os::MoveWindow(hDlg, x, y, cx, cy, os::TRUE);

  char szCancel[256] = {};
  os::LoadStringA(m_hInstance, IDS_CANCEL, szCancel, sizeof(szCancel));
  os::SetDlgItemTextA(hDlg, IDC_CANCEL_BUTTON, szCancel);
  os::SetFocus(os::GetDlgItem(hDlg, IDC_PROGRESS_BAR));
  os::ShowWindow(os::GetDlgItem(hDlg, IDC_CANCEL_BUTTON), os::SW_SHOW);
  os::SetForegroundWindow(hDlg);
  os::ShowWindow(os::GetDlgItem(hDlg, IDC_PROGRESS_BAR), os::SW_SHOW);
  os::HICON hIcon = os::LoadIconA(m_hInstance, os::MAKEINTRESOURCEA(IDI_APP));
  if (hIcon != nullptr)
    os::SendMessageA(hDlg, os::WM_SETICON, os::ICON_BIG, reinterpret_cast<os::LPARAM>(hIcon));
  if (fShow) {
    os::ShowWindow(hDlg, os::SW_SHOW);
    return true;
  }
  // What a deferred dialog was given while it did not exist.
  if (m_szMainText[0] != '\0') os::SetDlgItemTextA(hDlg, IDC_MAIN_TEXT, m_szMainText);
  if (m_szDetailText[0] != '\0') os::SetDlgItemTextA(hDlg, IDC_DETAIL_TEXT, m_szDetailText);
  if (m_ulRangeMax != 0) {
    os::HWND hBar = os::GetDlgItem(hDlg, IDC_PROGRESS_BAR);
    os::SendMessageA(hBar, os::PBM_SETRANGE32, 0, static_cast<os::LPARAM>(m_ulRangeMax));
    os::SendMessageA(hBar, os::PBM_SETPOS, m_ulPosition, 0);
  }
  return true;
}

os::HWND CProgressDialog::GetOwnerWindow() {
  // A message that goes to the trace owns no window: the deferred one stays unmade.
  if (m_fDeferred && !MessagesGoToTrace()) {
    m_fDeferred = false;
    MakeDialog(false);
  }
  return m_dialog.get() != nullptr ? m_dialog.get() : m_hParent;
}

int CProgressDialog::SetItemText(int id, const char* szText) {
  if (!m_fCreated) return -1;
  if (m_fCancelled) return 1;
  if (m_fDeferred)
    StrCopyBounded(id == IDC_MAIN_TEXT ? m_szMainText : m_szDetailText, sizeof(m_szMainText),
                   szText);
  else
    os::SetDlgItemTextA(m_dialog.get(), id, szText);
  return 0;
}

int CProgressDialog::SetMainText(const char* szText) { return SetItemText(IDC_MAIN_TEXT, szText); }

int CProgressDialog::SetDetailText(const char* szText) {
  return SetItemText(IDC_DETAIL_TEXT, szText);
}

bool CProgressDialog::ShowStatus(os::HMODULE hModule, os::UINT id, const char* szInsert,
                                 bool fDetail) {
  char szTemplate[256] = "";
  char szStatus[1024];
  os::LoadStringA(hModule, id, szTemplate, sizeof(szTemplate));
  FormatBounded(szStatus, sizeof(szStatus), szTemplate, szInsert);
  return (fDetail ? SetDetailText(szStatus) : SetMainText(szStatus)) == 1;
}

void CProgressDialog::BeginProgress(os::DWORD ulMax) {
  m_ulRangeMax = ulMax;
  m_ulPosition = 0;
  if (!m_fDeferred) {
    os::HWND hBar = os::GetDlgItem(m_dialog.get(), IDC_PROGRESS_BAR);
    os::SendMessageA(hBar, os::PBM_SETRANGE32, 0, static_cast<os::LPARAM>(ulMax));
    os::SendMessageA(hBar, os::PBM_SETPOS, 0, 0);
  }
  PumpMessages();
}

void CProgressDialog::AdvanceProgress(os::DWORD ulDelta) {
  if (!m_fDeferred)
    os::SendMessageA(os::GetDlgItem(m_dialog.get(), IDC_PROGRESS_BAR), os::PBM_DELTAPOS, ulDelta,
                     0);
  m_ulPosition += ulDelta;
  PumpMessages();
}

bool CProgressDialog::Close() {
  m_dialog.Reset();
  m_hInstance = nullptr;
  m_hParent = nullptr;
  m_fCreated = false;
  m_fCancelled = false;
  m_fDeferred = false;
  m_szMainText[0] = '\0';
  m_szDetailText[0] = '\0';
  m_ulRangeMax = 0;
  m_ulPosition = 0;
  return true;
}

void CProgressDialog::PumpMessages() {
  os::MSG msg;
  while (os::PeekMessageA(&msg, nullptr, 0, 0, os::PM_REMOVE)) {
    if (!os::IsDialogMessageA(m_dialog.get(), &msg)) {
      os::TranslateMessage(&msg);
      os::DispatchMessageA(&msg);
    }
  }
}

os::INT_PTR OS_STDCALL ProgressDialogProc(os::HWND hDlg, os::UINT uMsg, os::WPARAM wParam,
                                          os::LPARAM lParam) {
  switch (uMsg) {
    case os::WM_INITDIALOG:
      os::SetWindowLongPtrA(hDlg, os::GWLP_USERDATA, lParam);
      return os::TRUE;
    case os::WM_COMMAND:
      if (wParam == static_cast<os::WPARAM>(os::IDCANCEL) || wParam == IDC_CANCEL_BUTTON) {
        CProgressDialog* pDialog =
            reinterpret_cast<CProgressDialog*>(os::GetWindowLongPtrA(hDlg, os::GWLP_USERDATA));
        if (pDialog != nullptr) pDialog->MarkCancelled();
        return os::TRUE;
      }
      return os::FALSE;
    case os::WM_SETCURSOR:
      if (reinterpret_cast<os::HWND>(wParam) == os::GetDlgItem(hDlg, IDC_CANCEL_BUTTON))
        return os::FALSE;
      os::SetCursor(os::LoadCursorA(nullptr, os::MAKEINTRESOURCEA(os::IDC_WAIT)));
      return os::TRUE;
    default:
      return os::FALSE;
  }
}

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
