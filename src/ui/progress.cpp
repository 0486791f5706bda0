/*
 * Drives the progress window and remembers its texts and bar, so that a silent run can do without
 * a window until a message needs an owner. While m_fDeferred is set, the setters only store;
 * EnsureOwnerWindow then makes the hidden dialog, and MakeDialog replays what was stored. Cancel
 * reaches m_fCancelled through the address handed to the window, and pumping after each bar step
 * gives the click its chance to arrive.
 */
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
  if (fSilent && !m_window.IsOpen()) {
    // A deferred dialog counts as created, so that SetItemText accepts texts and keeps them.
    m_fDeferred = true;
    m_fCreated = true;
    return true;
  }
  if (!m_window.IsOpen() && !MakeDialog(true)) return false;
  PumpMessages();
  m_fCreated = true;
  return true;
}

bool CProgressDialog::MakeDialog(bool fShow) {
  m_window.Reset(
      os::OpenProgressWindow(m_hInstance, m_hParent, m_szTitle, fShow, &m_fCancelled));
  os::HPROGRESSWINDOW window = m_window.get();
  if (window == nullptr) return false;
  if (fShow) return true;
  // What a deferred dialog was given while it did not exist.
  if (m_szMainText[0] != '\0') os::SetProgressWindowText(window, IDC_MAIN_TEXT, m_szMainText);
  if (m_szDetailText[0] != '\0')
    os::SetProgressWindowText(window, IDC_DETAIL_TEXT, m_szDetailText);
  // A range of 0 means there is no bar to restore. After BeginProgress(1000) and advances of 300
  // and 400, the new bar gets 1000 and 700.
  if (m_ulRangeMax != 0) os::SetProgressWindowBar(window, m_ulRangeMax, m_ulPosition);
  return true;
}

os::HWND CProgressDialog::EnsureOwnerWindow() {
  // A message that goes to the trace owns no window: the deferred one stays unmade.
  if (m_fDeferred && !MessagesGoToTrace()) {
    // Cleared first, so the dialog is tried once and later texts go straight to the window. If it
    // cannot be made, the parent owns the message.
    m_fDeferred = false;
    MakeDialog(false);
  }
  return m_window.IsOpen() ? GetDialogWindow() : m_hParent;
}

bool CProgressDialog::SetItemText(int id, const char* szText) {
  if (!m_fCreated) return false;
  if (m_fCancelled) return true;
  // Both buffers have the same size, so one sizeof serves either; an id other than IDC_MAIN_TEXT
  // lands in the detail text.
  if (m_fDeferred)
    StrCopyBounded(id == IDC_MAIN_TEXT ? m_szMainText : m_szDetailText, sizeof(m_szMainText),
                   szText);
  else
    os::SetProgressWindowText(m_window.get(), id, szText);
  return false;
}

bool CProgressDialog::SetMainText(const char* szText) { return SetItemText(IDC_MAIN_TEXT, szText); }

bool CProgressDialog::SetDetailText(const char* szText) {
  return SetItemText(IDC_DETAIL_TEXT, szText);
}

bool CProgressDialog::ShowStatus(os::HMODULE hModule, os::UINT id, const char* szInsert,
                                 bool fDetail) {
  char szTemplate[256] = "";
  char szStatus[1024];
  os::LoadStringA(hModule, id, szTemplate, sizeof(szTemplate));
  FormatBounded(szStatus, sizeof(szStatus), szTemplate, szInsert);
  return fDetail ? SetDetailText(szStatus) : SetMainText(szStatus);
}

void CProgressDialog::BeginProgress(os::DWORD ulMax) {
  m_ulRangeMax = ulMax;
  m_ulPosition = 0;
  if (!m_fDeferred) os::SetProgressWindowBar(m_window.get(), ulMax, 0);
  PumpMessages();
}

void CProgressDialog::AdvanceProgress(os::DWORD ulDelta) {
  if (!m_fDeferred) os::AdvanceProgressWindowBar(m_window.get(), ulDelta);
  m_ulPosition += ulDelta;
  PumpMessages();
}

bool CProgressDialog::Close() {
  // The window goes first, because it holds the address of m_fCancelled, which is reset below.
  m_window.Reset();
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

void CProgressDialog::PumpMessages(os::DWORD msWait) {
  os::PumpProgressWindow(m_window.get(), msWait);
}
