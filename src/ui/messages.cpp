#include "ui/messages.h"

#include <stdarg.h>
#include <string.h>

#include "config/trace.h"
#include "platform/owners.h"
#include "res/ids.h"

namespace {

const int kCchMessage = 1024;
// The system's formatter fails on texts of about 32 K characters, which would turn a real
// message into "Out of Memory"; nobody reads that much in a box anyway.
const size_t kCbInsert = 1024;
const char kEllipsis[] = "...";

// The insert itself when it fits kCbInsert bytes; else its first characters (never half of a
// double-byte one) and an ellipsis, in `buffer`.
const char* BoundedInsert(const char* text, char (&buffer)[kCbInsert]) {
  const size_t cbKeep = kCbInsert - sizeof(kEllipsis);
  const char* cut = text;
  const char* p = text;
  // At most kCbInsert bytes are looked at, however long the text.
  while (*p != '\0' && static_cast<size_t>(p - text) < kCbInsert) {
    p = os::CharNextA(p);
    if (static_cast<size_t>(p - text) <= cbKeep) cut = p;
  }
  if (*p == '\0' && static_cast<size_t>(p - text) < kCbInsert) return text;
  size_t cb = static_cast<size_t>(cut - text);
  memcpy(buffer, text, cb);
  memcpy(buffer + cb, kEllipsis, sizeof(kEllipsis));
  return buffer;
}

bool g_fMessagesToTrace = false;

// Every box goes through here: shown, or, where nobody can answer, written to the trace with
// the answer a box would default to (No for a question).
int Present(os::HWND owner, const char* text, const char* caption, os::UINT type) {
  if (g_fMessagesToTrace) {
    TraceOut("[Message] %s\n", text);
    return (type & os::MB_YESNO) != 0 ? os::IDNO : os::IDOK;
  }
  return os::MessageBoxA(owner, text, caption, type);
}

int ShowString(os::HMODULE module, os::HWND owner, const char* caption, os::UINT id,
               os::UINT icon) {
  char szText[kCchMessage] = "";
  os::LoadStringA(module, id, szText, kCchMessage);
  return Present(owner, szText, caption, icon);
}

void ShowPrintfV(os::HMODULE module, os::HWND owner, const char* caption, os::UINT id,
                 os::UINT icon, va_list ap) {
  char szTemplate[kCchMessage] = "";
  char szText[kCchMessage] = "";
  os::LoadStringA(module, id, szTemplate, kCchMessage);
  os::wvsprintfA(szText, szTemplate, ap);
  Present(owner, szText, caption, icon);
}

void ShowPrintf(os::HMODULE module, os::HWND owner, const char* caption, os::UINT id,
                os::UINT icon, ...) {
  va_list ap;
  va_start(ap, icon);
  ShowPrintfV(module, owner, caption, id, icon, ap);
  va_end(ap);
}

void ShowOutOfMemory(os::HMODULE module, os::HWND owner, const char* caption) {
  ShowString(module, owner, caption, IDS_OUTOFMEMORY, os::MB_ICONERROR);
}

// Message-format text: `text`, bounded, fills "%1".
void ShowErrorWithInsert(os::HMODULE module, os::HWND owner, const char* caption, os::UINT id,
                         const char* text) {
  char szTemplate[kCchMessage] = "";
  // A string that cannot be loaded gives an empty box, as for the other messages: the
  // formatter makes nothing of an empty template, which is no want of memory.
  if (os::LoadStringA(module, id, szTemplate, kCchMessage) <= 0) {
    Present(owner, "", caption, os::MB_ICONERROR);
    return;
  }
  char szInsert[kCbInsert];
  uintptr_t args[1] = {reinterpret_cast<uintptr_t>(BoundedInsert(text, szInsert))};
  LocalText szMessage;
  os::DWORD cch = os::FormatMessageA(os::FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                         os::FORMAT_MESSAGE_FROM_STRING |
                                         os::FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                     szTemplate, 0, 0, reinterpret_cast<char*>(szMessage.Out()),
                                     0, args);
  if (cch == 0 || szMessage.get() == nullptr) {
    ShowOutOfMemory(module, owner, caption);
    return;
  }
  Present(owner, szMessage.get(), caption, os::MB_ICONERROR);
}

// printf-style text: the values its marks ask for, in order.
void ShowErrorFormatted(os::HMODULE module, os::HWND owner, const char* caption, os::UINT id,
                        ...) {
  va_list ap;
  va_start(ap, id);
  ShowPrintfV(module, owner, caption, id, os::MB_ICONERROR, ap);
  va_end(ap);
}

}  // namespace

bool AskYesNo(os::HMODULE module, os::HWND owner, const char* caption, os::UINT id) {
  return ShowString(module, owner, caption, id, os::MB_YESNO | os::MB_ICONQUESTION) == os::IDYES;
}

void ShowInstallerError(os::HMODULE module, os::HMODULE engineModule, os::HWND owner,
                        const char* caption, os::DWORD code) {
  switch (code) {
    case os::ERROR_INSTALL_USEREXIT:
    case os::ERROR_INSTALL_FAILURE:
    case os::ERROR_INSTALL_SUSPEND:
    case os::ERROR_APPHELP_BLOCK:
    case os::ERROR_SUCCESS_REBOOT_INITIATED:
    case os::ERROR_SUCCESS_REBOOT_REQUIRED:
      return;
    case os::ERROR_FILE_NOT_FOUND:
    case os::ERROR_PATH_NOT_FOUND:
    case os::ERROR_INVALID_NAME:
      code = os::ERROR_INSTALL_PACKAGE_OPEN_FAILED;
      break;
    default:
      break;
  }
  char szText[kCchMessage] = "";
  if (os::LoadStringA(engineModule, code, szText, kCchMessage) > 0)
    Present(owner, szText, caption, os::MB_ICONERROR);
  else
    ShowErrorFormatted(module, owner, caption, IDS_INSTALL_ERROR, static_cast<int>(code));
}

void ShowFailure(os::HMODULE module, os::HWND owner, const char* caption,
                 const Failure& failure) {
  os::UINT icon = IconOf(failure.kind);
  switch (failure.kind) {
    case FailureKind::None:
      break;
    case FailureKind::ErrorWithInsert:
      ShowErrorWithInsert(module, owner, caption, failure.id, failure.insert);
      break;
    case FailureKind::MissingResource:
    case FailureKind::Printf:
      ShowPrintf(module, owner, caption, failure.id, icon, failure.insert, failure.number);
      break;
    default:
      ShowString(module, owner, caption, failure.id, icon);
      break;
  }
}

void SendMessagesToTrace(bool fToTrace) { g_fMessagesToTrace = fToTrace; }
bool MessagesGoToTrace() { return g_fMessagesToTrace; }
