// The real backend of the platform seam: each operation is the Windows call of the same name.
// The seam is declared before <windows.h>, whose macros share many of its names.
#include "platform/os.h"

namespace os {
// Implements the platform seam by forwarding to the Windows calls, from memory, strings and the
// registry to files, tokens, dialogs and the message loop. The two handle constants are defined
// before <windows.h>, which turns their names into macros. Handles and structures cross by
// reinterpretation, not by copying, so the size and offset checks below are what keeps those casts
// valid. Where Windows reports a count through a pointer, a local usually receives it first and is
// then copied to the caller.
const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));
// Going through intptr_t sets every bit at either pointer width. Failed file opens are compared
// with this value, not with null.
const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
}  // namespace os

#include <windows.h>
#include <commctrl.h>
#include <stddef.h>
#include <stdio.h>

// Two of the seam's names are macros here on 32-bit builds.
#undef SetWindowLongPtrA
#undef GetWindowLongPtrA

namespace {
// Reinterprets a handle or pointer as its counterpart across the seam, with T named and U deduced.
// It cannot remove const, so the calls that need that add a const_cast.
template <typename T, typename U>
T As(U value) {
  return reinterpret_cast<T>(value);
}
}  // namespace

static_assert(sizeof(os::OSVERSIONINFOEXA) == sizeof(OSVERSIONINFOEXA), "OSVERSIONINFOEXA");
// GetWindowRect lets Windows write straight into the seam's structure.
static_assert(sizeof(os::RECT) == sizeof(RECT), "RECT");
// The seam's structure may be larger but never smaller, since PeekMessageA has Windows fill it in
// place.
static_assert(sizeof(os::MSG) >= sizeof(MSG), "MSG");
// time follows the window, message and parameter fields, so a change in their total size or
// padding shows up in its offset.
static_assert(offsetof(os::MSG, time) == offsetof(MSG, time), "MSG layout");
// Groups are walked as an array, so a different element size would misplace each entry after the
// first.
static_assert(sizeof(os::SID_AND_ATTRIBUTES) == sizeof(SID_AND_ATTRIBUTES), "SID_AND_ATTRIBUTES");
static_assert(offsetof(os::TOKEN_GROUPS, Groups) == offsetof(TOKEN_GROUPS, Groups), "TOKEN_GROUPS");

namespace os {

void* Alloc(size_t cb) { return ::HeapAlloc(::GetProcessHeap(), 0, cb); }
// As Alloc, but every byte starts as zero.
void* AllocZero(size_t cb) { return ::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, cb); }
// Null is accepted and ignored. Other pointers must come from Alloc or AllocZero.
void Free(void* p) {
  if (p != nullptr) ::HeapFree(::GetProcessHeap(), 0, p);
}
void* LocalFree(void* p) { return ::LocalFree(p); }

// Nothing runs before the platform's call, since another Windows call here could overwrite the
// code the caller is after.
DWORD GetLastError() { return ::GetLastError(); }
void SetLastError(DWORD code) { ::SetLastError(code); }

char* CharNextA(const char* p) { return ::CharNextA(p); }
char* CharPrevA(const char* start, const char* p) { return ::CharPrevA(start, p); }
int CompareStringA(LCID locale, DWORD flags, const char* a, int cchA, const char* b, int cchB) {
  return ::CompareStringA(locale, flags, a, cchA, b, cchB);
}
// Compares by the user's locale, not by byte value, so the order can differ from strcmp's.
int lstrcmpA(const char* a, const char* b) { return ::lstrcmpA(a, b); }
// The text pointer is only cast. With cchSrc -1 the returned count includes the terminator, and
// cbDst 0 asks for the needed size without writing.
int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* src, int cchSrc, char* dst,
                        int cbDst, const char* defaultChar, BOOL* usedDefault) {
  return ::WideCharToMultiByte(codePage, flags, As<LPCWCH>(src), cchSrc, dst, cbDst, defaultChar,
                               usedDefault);
}
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int cbSrc, WCHAR* dst,
                        int cchDst) {
  return ::MultiByteToWideChar(codePage, flags, src, cbSrc, As<LPWSTR>(dst), cchDst);
}
bool FormatV(char* buf, size_t cb, const char* fmt, va_list ap) {
  if (cb == 0) return false;
  // msvcrt's _vsnprintf: -1 when the text does not fit the count, and no terminator when it
  // fills it exactly.
  int n = ::_vsnprintf(buf, cb - 1, fmt, ap);
  // Written on every path: an exact fit leaves no terminator, and neither does a cut text.
  buf[cb - 1] = '\0';
  return n >= 0;
}
int wvsprintfA(char* buf, const char* fmt, va_list ap) { return ::wvsprintfA(buf, fmt, ap); }

// A null module names the program's own executable. A result equal to cch means the path was cut.
DWORD GetModuleFileNameA(HMODULE module, char* buf, DWORD cch) {
  return ::GetModuleFileNameA(As<::HMODULE>(module), buf, cch);
}
HRSRC FindResourceA(HMODULE module, const char* name, const char* type) {
  return As<HRSRC>(::FindResourceA(As<::HMODULE>(module), name, type));
}
HGLOBAL LoadResource(HMODULE module, HRSRC res) {
  return As<HGLOBAL>(::LoadResource(As<::HMODULE>(module), As<::HRSRC>(res)));
}
const void* LockResource(HGLOBAL data) { return ::LockResource(As<::HGLOBAL>(data)); }
DWORD SizeofResource(HMODULE module, HRSRC res) {
  return ::SizeofResource(As<::HMODULE>(module), As<::HRSRC>(res));
}
// cchMax counts the terminator. A longer string is cut to fit, and 0 means the string was not
// found.
int LoadStringA(HMODULE module, UINT id, char* buf, int cchMax) {
  return ::LoadStringA(As<::HINSTANCE>(module), id, buf, cchMax);
}
HMODULE LoadLibraryA(const char* path) { return As<HMODULE>(::LoadLibraryA(path)); }
// The result has a generic type, so the caller must cast it to the function's exact signature, and
// it is valid only until the module is freed.
FARPROC GetProcAddress(HMODULE module, const char* name) {
  return As<FARPROC>(::GetProcAddress(As<::HMODULE>(module), name));
}
BOOL FreeLibrary(HMODULE module) { return ::FreeLibrary(As<::HMODULE>(module)); }
UINT GetSystemDirectoryA(char* buf, UINT cch) { return ::GetSystemDirectoryA(buf, cch); }

DWORD GetEnvironmentVariableA(const char* name, char* buf, DWORD cch) {
  return ::GetEnvironmentVariableA(name, buf, cch);
}
void OutputDebugStringA(const char* text) { ::OutputDebugStringA(text); }

LONG RegOpenKeyExA(HKEY root, const char* subKey, DWORD options, REGSAM sam, HKEY* out) {
  ::HKEY key = nullptr;
  LONG rc = ::RegOpenKeyExA(As<::HKEY>(root), subKey, options, sam, &key);
  *out = As<HKEY>(key);
  return rc;
}
LONG RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* cbData) {
  ::DWORD dwType = 0, cb = cbData != nullptr ? *cbData : 0;
  // Passing null data with a size pointer asks for the size alone. A REG_SZ value may be stored
  // without its terminator, so the caller must not count on one.
  LONG rc = ::RegQueryValueExA(As<::HKEY>(key), name, As<::LPDWORD>(reserved), &dwType, data,
                               cbData != nullptr ? &cb : nullptr);
  if (type != nullptr) *type = dwType;
  if (cbData != nullptr) *cbData = cb;
  return rc;
}
LONG RegCloseKey(HKEY key) { return ::RegCloseKey(As<::HKEY>(key)); }

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
  return ::MessageBoxA(As<::HWND>(owner), text, caption, type);
}
DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                     char* buffer, DWORD size, const uintptr_t* args) {
  return ::FormatMessageA(flags, source, messageId, languageId, buffer, size,
                          As<va_list*>(const_cast<uintptr_t*>(args)));
}

// Works on the text alone and doesn't check that the file exists. If buf is too small, the result
// is the size needed, terminator included.
DWORD GetFullPathNameA(const char* path, DWORD cb, char* buf, char** filePart) {
  return ::GetFullPathNameA(path, cb, buf, filePart);
}
// Failure returns a value with all bits set, so it must be ruled out before any single attribute
// is tested.
DWORD GetFileAttributesA(const char* path) { return ::GetFileAttributesA(path); }
// Creates only the last folder of the path; its parents must exist already.
BOOL CreateDirectoryA(const char* path, void* securityAttributes) {
  return ::CreateDirectoryA(path, static_cast<LPSECURITY_ATTRIBUTES>(securityAttributes));
}
// An existing file is emptied, and the share mode of 0 keeps others from opening it until the
// handle is closed. Failure gives INVALID_HANDLE_VALUE, not null.
HANDLE CreateFileForWriteA(const char* path) {
  return ::CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}
BOOL WriteFile(HANDLE file, const void* data, DWORD cb, DWORD* written, void* overlapped) {
  ::DWORD n = 0;
  BOOL ok = ::WriteFile(file, data, cb, &n, static_cast<LPOVERLAPPED>(overlapped));
  // n starts at 0, so the caller reads a defined count even after a failed write. Callers that
  // don't need it may pass null.
  if (written != nullptr) *written = n;
  return ok;
}
BOOL CloseHandle(HANDLE h) { return ::CloseHandle(h); }

BOOL GetVersionExA(OSVERSIONINFOEXA* info) {
  return ::GetVersionExA(As<LPOSVERSIONINFOA>(info));
}
BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority, BYTE count, DWORD s0,
                              DWORD s1, DWORD s2, DWORD s3, DWORD s4, DWORD s5, DWORD s6,
                              DWORD s7, PSID* sid) {
  return ::AllocateAndInitializeSid(
      const_cast<::PSID_IDENTIFIER_AUTHORITY>(As<const ::SID_IDENTIFIER_AUTHORITY*>(authority)),
      count, s0, s1, s2, s3, s4, s5, s6, s7, sid);
}
void* FreeSid(PSID sid) { return ::FreeSid(sid); }
BOOL EqualSid(PSID a, PSID b) { return ::EqualSid(a, b); }
HANDLE GetCurrentProcess() { return ::GetCurrentProcess(); }
BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) {
  return ::OpenProcessToken(process, access, token);
}
BOOL GetTokenInformation(HANDLE token, int infoClass, void* info, DWORD cb, DWORD* cbReturned) {
  ::DWORD n = 0;
  BOOL ok = ::GetTokenInformation(token, static_cast<TOKEN_INFORMATION_CLASS>(infoClass), info,
                                  cb, &n);
  if (cbReturned != nullptr) *cbReturned = n;
  return ok;
}
HANDLE CreateMutexA(void* securityAttributes, BOOL initialOwner, const char* name) {
  return ::CreateMutexA(static_cast<LPSECURITY_ATTRIBUTES>(securityAttributes), initialOwner,
                        name);
}

// Windows gets a local copy of the request, so the caller's structure stays const.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* icc) {
  ::INITCOMMONCONTROLSEX real = {sizeof(real), icc->dwICC};
  // The caller's own size replaces the one set above, so the caller must fill in dwSize for
  // Windows to accept the request.
  real.dwSize = icc->dwSize;
  return ::InitCommonControlsEx(&real);
}
// The dialog is modeless: the call returns at once, and the caller must pump messages and end it
// with DestroyWindow. param reaches proc with WM_INITDIALOG.
HWND CreateDialogParamA(HMODULE module, const char* templateName, HWND parent, DLGPROC proc,
                        LPARAM param) {
  return As<HWND>(::CreateDialogParamA(As<::HINSTANCE>(module), templateName,
                                       As<::HWND>(parent), As<::DLGPROC>(proc), param));
}
BOOL DestroyWindow(HWND wnd) { return ::DestroyWindow(As<::HWND>(wnd)); }
BOOL SetWindowTextA(HWND wnd, const char* text) { return ::SetWindowTextA(As<::HWND>(wnd), text); }
BOOL GetWindowRect(HWND wnd, RECT* rect) { return ::GetWindowRect(As<::HWND>(wnd), As<::RECT*>(rect)); }
BOOL SystemParametersInfoA(UINT action, UINT param, void* data, UINT winIni) {
  return ::SystemParametersInfoA(action, param, data, winIni);
}
int GetSystemMetrics(int index) { return ::GetSystemMetrics(index); }
// cx and cy are a width and a height, while GetWindowRect gives edges: left 100 and right 420 make
// cx 320.
BOOL MoveWindow(HWND wnd, int x, int y, int cx, int cy, BOOL repaint) {
  return ::MoveWindow(As<::HWND>(wnd), x, y, cx, cy, repaint);
}
BOOL SetDlgItemTextA(HWND dlg, int id, const char* text) {
  return ::SetDlgItemTextA(As<::HWND>(dlg), id, text);
}
HWND GetDlgItem(HWND dlg, int id) { return As<HWND>(::GetDlgItem(As<::HWND>(dlg), id)); }
HWND SetFocus(HWND wnd) { return As<HWND>(::SetFocus(As<::HWND>(wnd))); }
// Returns whether the window was visible before, not whether the call succeeded.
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
// Returns at once, with zero when no message is waiting; msg holds a message only after a nonzero
// result.
BOOL PeekMessageA(MSG* msg, HWND wnd, UINT filterMin, UINT filterMax, UINT remove) {
  return ::PeekMessageA(As<::MSG*>(msg), As<::HWND>(wnd), filterMin, filterMax, remove);
}
// Nonzero means the message has been handled as dialog input, so it must not go on to
// TranslateMessage or DispatchMessageA.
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
// On 32-bit builds a LONG is as wide as a pointer, so the narrowing cast loses nothing.
intptr_t SetWindowLongPtrA(HWND wnd, int index, intptr_t value) {
  return ::SetWindowLongA(As<::HWND>(wnd), index, static_cast<LONG>(value));
}
intptr_t GetWindowLongPtrA(HWND wnd, int index) {
  return ::GetWindowLongA(As<::HWND>(wnd), index);
}
#endif

}  // namespace os
