// The progress window: a modeless dialog (IDD_PROGRESS) with the application icon, two status
// lines, a progress bar and a Cancel button. It is also the run's owner window for messages.
#pragma once

#include "platform/owners.h"
#include "platform/progress_window.h"

// Not copyable: the window keeps the address of the object's Cancel flag.
class CProgressDialog : NonCopyable {
 public:
  CProgressDialog();
  ~CProgressDialog() { Close(); }

  // Creates, titles, centres and shows the dialog. False only when the dialog cannot be
  // created. A silent run makes no window here: the texts and the bar are kept, and the hidden
  // dialog is made with them only when a message needs its owner (EnsureOwnerWindow).
  bool Create(os::HMODULE hInstance, os::HWND hParent, const char* szTitle, bool fSilent);
  // True when the user has pressed Cancel: the text is then left as it was. Before Create and
  // after Close the text goes nowhere.
  [[nodiscard]] bool SetMainText(const char* szText);
  [[nodiscard]] bool SetDetailText(const char* szText);
  // String `id` of `hModule`, formatted with `szInsert` (at most 1023 characters), in the upper
  // status line, or the lower one with fDetail. True when the user has pressed Cancel: the
  // text is then left as it was.
  [[nodiscard]] bool ShowStatus(os::HMODULE hModule, os::UINT id, const char* szInsert,
                                bool fDetail);
  bool IsCancelled() const { return m_fCancelled; }
  // The window that owns a message: the dialog (made now, hidden, when a silent run deferred
  // it), else the parent.
  os::HWND EnsureOwnerWindow();
  void BeginProgress(os::DWORD ulMax);
  void AdvanceProgress(os::DWORD ulDelta);
  bool Close();
  // Serves the thread's messages, after waiting up to `msWait` for input.
  void PumpMessages(os::DWORD msWait = 0);

  // Read-only views for the run and its tests.
  os::HWND GetDialogWindow() const { return os::ProgressWindowHandle(m_window.get()); }
  bool IsCreated() const { return m_fCreated; }
  const char* GetTitle() const { return m_szTitle; }
  os::DWORD GetRangeMax() const { return m_ulRangeMax; }
  os::DWORD GetPosition() const { return m_ulPosition; }

 private:
  bool SetItemText(int id, const char* szText);
  // Makes the dialog, shown or not; a hidden one gets the texts and the bar kept so far.
  bool MakeDialog(bool fShow);

  os::HMODULE m_hInstance;
  OwnedProgressWindow m_window;
  os::HWND m_hParent;
  char m_szTitle[256];
  bool m_fCreated;
  bool m_fCancelled;
  bool m_fDeferred;  // silent: the hidden dialog is not made yet
  char m_szMainText[1024];
  char m_szDetailText[1024];
  os::DWORD m_ulRangeMax;
  os::DWORD m_ulPosition;
};
