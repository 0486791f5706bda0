// The real backend of the seam's core: each operation is the Windows call of the same name.
#include "platform/os.h"

#include "platform/win32/backend.h"

// Checks the seam's own constants, types and structures against the platform's, then implements
// the seam's core on top of Windows: memory, strings, modules, resources, registry and messages.
// The list below is expanded twice, before <windows.h> to capture the seam's values and after it
// to compare them, so a mismatch stops the build. Most operations convert handle types and
// forward. Module paths and system libraries take extra steps to yield a path the ANSI calls can
// use.
#define CORE_CONSTANTS(X)                                                                    \
  X(TRUE) X(FALSE) X(MAX_PATH) X(ERROR_SUCCESS) X(ERROR_FILE_NOT_FOUND)                    \
  X(ERROR_PATH_NOT_FOUND) X(ERROR_TOO_MANY_OPEN_FILES) X(ERROR_NOT_ENOUGH_MEMORY)          \
  X(ERROR_OUTOFMEMORY) X(ERROR_CANNOT_MAKE) X(ERROR_INVALID_PARAMETER)                     \
  X(ERROR_CALL_NOT_IMPLEMENTED) X(ERROR_INSUFFICIENT_BUFFER) X(ERROR_INVALID_NAME)         \
  X(ERROR_PROC_NOT_FOUND)                                                                  \
  X(ERROR_BAD_ARGUMENTS) X(ERROR_LOCK_FAILED) X(ERROR_ALREADY_EXISTS) X(ERROR_WRITE_FAULT) X(ERROR_SHARING_VIOLATION) X(ERROR_DISK_FULL) X(ERROR_FILENAME_EXCED_RANGE) X(ERROR_MORE_DATA)   \
  X(ERROR_NO_MORE_ITEMS) X(ERROR_APPHELP_BLOCK) X(ERROR_INSTALL_USEREXIT)                  \
  X(ERROR_INSTALL_FAILURE) X(ERROR_INSTALL_SUSPEND) X(ERROR_INSTALL_ALREADY_RUNNING)       \
  X(ERROR_INSTALL_PACKAGE_OPEN_FAILED) X(ERROR_FUNCTION_FAILED)                            \
  X(ERROR_SUCCESS_REBOOT_INITIATED) X(ERROR_RESOURCE_NAME_NOT_FOUND)                       \
  X(ERROR_SUCCESS_REBOOT_REQUIRED) X(S_OK) X(E_FAIL) X(NORM_IGNORECASE) X(CSTR_LESS_THAN)  \
  X(CSTR_EQUAL) X(CSTR_GREATER_THAN) X(CP_ACP) X(KEY_READ) X(REG_SZ) X(REG_MULTI_SZ)       \
  X(MB_OK) X(MB_YESNO) X(MB_ICONERROR) X(MB_ICONQUESTION) X(MB_ICONWARNING)                \
  X(MB_ICONINFORMATION) X(IDOK) X(IDCANCEL) X(IDYES) X(IDNO)                               \
  X(FORMAT_MESSAGE_ALLOCATE_BUFFER) X(FORMAT_MESSAGE_FROM_STRING)                          \
  X(FORMAT_MESSAGE_ARGUMENT_ARRAY)
// Must stay above <windows.h>: once that header is in, most of these names are macros and no
// longer reach the constants of namespace os.
CORE_CONSTANTS(SEAM_CAPTURE)
constexpr unsigned kSeam_RT_RCDATA = os::RT_RCDATA;

namespace os {
// The seam's predefined key is a token of its own, which RegOpenKeyExA below turns into the
// platform's (sign-extended on x86_64).
const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));
}  // namespace os
// A second name for the seam's key, bound while HKEY_LOCAL_MACHINE is not yet a macro.
// RegOpenKeyExA compares its root with it.
static const os::HKEY& kSeamLocalMachine = os::HKEY_LOCAL_MACHINE;

#include <windows.h>
#include <stdio.h>
#include <string.h>

// The same list after <windows.h>, so a constant added to the list is both captured and compared
// without further edits.
CORE_CONSTANTS(SEAM_CHECK_CONSTANT)
SEAM_CHECK_SIZE(os::SYSTEMTIME, SYSTEMTIME)
SEAM_CHECK_FIELD(os::SYSTEMTIME, wYear, SYSTEMTIME, wYear)
SEAM_CHECK_FIELD(os::SYSTEMTIME, wMonth, SYSTEMTIME, wMonth)
SEAM_CHECK_FIELD(os::SYSTEMTIME, wDayOfWeek, SYSTEMTIME, wDayOfWeek)
SEAM_CHECK_FIELD(os::SYSTEMTIME, wDay, SYSTEMTIME, wDay)
SEAM_CHECK_FIELD(os::SYSTEMTIME, wHour, SYSTEMTIME, wHour)
SEAM_CHECK_FIELD(os::SYSTEMTIME, wMinute, SYSTEMTIME, wMinute)
SEAM_CHECK_FIELD(os::SYSTEMTIME, wSecond, SYSTEMTIME, wSecond)
SEAM_CHECK_FIELD(os::SYSTEMTIME, wMilliseconds, SYSTEMTIME, wMilliseconds)
static_assert(os::LOCALE_EN_US ==
                  MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT),
              "LOCALE_EN_US");
// Wide strings cross the seam by pointer cast alone, so both character types must have the same
// width.
static_assert(sizeof(os::WCHAR) == sizeof(WCHAR), "WCHAR");
// These types pass between the seam and Windows by plain conversion. Only their widths are
// compared here, not their signedness.
static_assert(sizeof(os::DWORD) == sizeof(DWORD) && sizeof(os::LONG) == sizeof(LONG) &&
                  sizeof(os::HRESULT) == sizeof(HRESULT) && sizeof(os::WPARAM) == sizeof(WPARAM) &&
                  sizeof(os::LPARAM) == sizeof(LPARAM) && sizeof(os::INT_PTR) == sizeof(INT_PTR) &&
                  sizeof(os::UINT) == sizeof(UINT) && sizeof(os::BOOL) == sizeof(BOOL) &&
                  sizeof(os::BYTE) == sizeof(BYTE) && sizeof(os::WORD) == sizeof(WORD) &&
                  sizeof(os::LRESULT) == sizeof(LRESULT) && sizeof(os::LCID) == sizeof(LCID) &&
                  sizeof(os::REGSAM) == sizeof(REGSAM),
              "integer types");

namespace {
// Outside namespace os, where the macro's cast names the platform's HKEY.
const ::HKEY kLocalMachine = HKEY_LOCAL_MACHINE;
// A pointer made from a number is no compile-time constant, so the invalid handle cannot be
// checked like the constants: the seam's is the platform's macro itself.
const ::HANDLE kInvalidHandle = INVALID_HANDLE_VALUE;
}  // namespace
#undef INVALID_HANDLE_VALUE
namespace os {
// The name can be declared only after the #undef, and the platform's value had to be saved in
// kInvalidHandle before it.
const HANDLE INVALID_HANDLE_VALUE = kInvalidHandle;
}  // namespace os

// Writes an ANSI form of the path to ansi, first from the long name, then from its short name. A
// false result can leave a partial or lossy text in the buffer, so callers must not use it then.
bool AnsiPathOf(const wchar_t* wide, char* ansi, unsigned long cch) {
  ::BOOL fLossy = FALSE;
  // Length -1 converts the terminator too, so a successful result is a complete string. A folder
  // name the code page lacks sets fLossy, and the code goes on to the short name.
  if (::WideCharToMultiByte(CP_ACP, 0, wide, -1, ansi, static_cast<int>(cch), nullptr,
                            &fLossy) != 0 &&
      !fLossy)
    return true;
  ::WCHAR szShort[MAX_PATH];
  ::DWORD cchShort = ::GetShortPathNameW(wide, szShort, MAX_PATH);
  // The first attempt may have set the flag, and the last test must speak of the short name alone.
  fLossy = FALSE;
  // GetShortPathNameW returns 0 on failure and the needed size when the buffer is too small, so
  // szShort is read only for lengths 1 to 259.
  return cchShort != 0 && cchShort < MAX_PATH &&
         ::WideCharToMultiByte(CP_ACP, 0, szShort, -1, ansi, static_cast<int>(cch), nullptr,
                               &fLossy) != 0 &&
         !fLossy;
}

namespace os {

// The memory is not cleared, and null means failure. Release it with Free, which uses the same
// process heap.
void* Alloc(size_t cb) { return ::HeapAlloc(::GetProcessHeap(), 0, cb); }
void* AllocZero(size_t cb) { return ::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, cb); }
void Free(void* p) {
  if (p != nullptr) ::HeapFree(::GetProcessHeap(), 0, p);
}
// For memory Windows took from the local heap, such as a FormatMessageA result with
// FORMAT_MESSAGE_ALLOCATE_BUFFER. It doesn't pair with Alloc. Null means success.
void* LocalFree(void* p) { return ::LocalFree(p); }
BOOL CloseHandle(HANDLE h) { return ::CloseHandle(h); }

// Milliseconds that wrap to 0 after about 49.7 days. Unsigned subtraction of two readings still
// gives the right interval across one wrap.
DWORD GetTickCount() { return ::GetTickCount(); }
DWORD GetLastError() { return ::GetLastError(); }
void SetLastError(DWORD code) { ::SetLastError(code); }

// Steps over a whole character, which can be two bytes in a double-byte code page, and stays put
// at the terminator.
char* CharNextA(const char* p) { return ::CharNextA(p); }
char* CharPrevA(const char* start, const char* p) { return ::CharPrevA(start, p); }
// Returns CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN (1, 2, 3), with 0 for failure, so the
// result cannot be tested like strcmp's.
int CompareStringA(LCID locale, DWORD flags, const char* a, int cchA, const char* b, int cchB) {
  return ::CompareStringA(locale, flags, a, cchA, b, cchB);
}
int lstrcmpA(const char* a, const char* b) { return ::lstrcmpA(a, b); }
int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* src, int cchSrc, char* dst,
                        int cbDst, const char* defaultChar, BOOL* usedDefault) {
  return ::WideCharToMultiByte(codePage, flags, As<LPCWCH>(src), cchSrc, dst, cbDst, defaultChar,
                               usedDefault);
}
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int cbSrc, WCHAR* dst,
                        int cchDst) {
  return ::MultiByteToWideChar(codePage, flags, src, cbSrc, As<LPWSTR>(dst), cchDst);
}
// False means the text was cut or could not be formatted, yet the buffer is terminated unless cb
// is 0. With cb 4, "abc" fits the count of 3 and returns true; "abcd" gives -1, leaves "abc" and
// returns false.
bool FormatV(char* buf, size_t cb, const char* fmt, va_list ap) {
  // Without this test, cb - 1 would wrap to a huge count and the terminator would land before the
  // buffer.
  if (cb == 0) return false;
  // msvcrt's _vsnprintf: -1 when the text does not fit the count, and no terminator when it
  // fills it exactly.
  int n = ::_vsnprintf(buf, cb - 1, fmt, ap);
  buf[cb - 1] = '\0';
  return n >= 0;
}
// No size is passed, so the caller's buffer must hold the whole result. The platform writes at
// most 1,024 characters.
int wvsprintfA(char* buf, const char* fmt, va_list ap) { return ::wvsprintfA(buf, fmt, ap); }

DWORD GetModuleFileNameA(HMODULE module, char* buf, DWORD cch) {
  // A folder the code page cannot name (a profile in another script) is named by its short
  // form, which every ANSI call can open; the 9x family has no wide call and no such folder.
  ::WCHAR szWide[MAX_PATH];
  ::DWORD cchWide = ::GetModuleFileNameW(As<::HMODULE>(module), szWide, MAX_PATH);
  // A length of MAX_PATH means the wide path was cut, so it is not converted. Any failure here
  // falls through to the ANSI call, which writes buf afresh.
  if (cchWide != 0 && cchWide < MAX_PATH && AnsiPathOf(szWide, buf, cch))
    return static_cast<DWORD>(strlen(buf));
  return ::GetModuleFileNameA(As<::HMODULE>(module), buf, cch);
}
HRSRC FindResourceA(HMODULE module, const char* name, const char* type) {
  return As<HRSRC>(::FindResourceA(As<::HMODULE>(module), name, type));
}
HGLOBAL LoadResource(HMODULE module, HRSRC res) {
  return As<HGLOBAL>(::LoadResource(As<::HMODULE>(module), As<::HRSRC>(res)));
}
// The pointer stays valid while the module is loaded and needs no release. The data carries no
// terminator of its own, so its length comes from SizeofResource.
const void* LockResource(HGLOBAL data) { return ::LockResource(As<::HGLOBAL>(data)); }
DWORD SizeofResource(HMODULE module, HRSRC res) {
  return ::SizeofResource(As<::HMODULE>(module), As<::HRSRC>(res));
}
int LoadStringA(HMODULE module, UINT id, char* buf, int cchMax) {
  return ::LoadStringA(As<::HINSTANCE>(module), id, buf, cchMax);
}
HMODULE LoadLibraryA(const char* path) { return As<HMODULE>(::LoadLibraryA(path)); }
FARPROC GetProcAddress(HMODULE module, const char* name) {
  return As<FARPROC>(::GetProcAddress(As<::HMODULE>(module), name));
}
BOOL FreeLibrary(HMODULE module) { return ::FreeLibrary(As<::HMODULE>(module)); }
UINT GetSystemDirectoryA(char* buf, UINT cch) { return ::GetSystemDirectoryA(buf, cch); }
// Loads a DLL by its full path in the system directory, so the search order plays no part in
// finding it. For "C:\Windows\System32" (19 characters) and "msi.dll", the backslash makes 20 and
// the name with its terminator 8, 28 bytes in all.
HMODULE LoadSystemLibrary(const char* name) {
  char szPath[MAX_PATH];
  UINT cch = ::GetSystemDirectoryA(szPath, MAX_PATH);
  if (cch == 0 || cch >= MAX_PATH) return nullptr;
  // CharPrevA finds the last whole character; in a double-byte code page the last byte alone can
  // equal a backslash without being one. At the longest accepted length, 259, the backslash still
  // fits in the last element.
  if (*::CharPrevA(szPath, szPath + cch) != '\\') szPath[cch++] = '\\';
  size_t cbName = strlen(name) + 1;
  // cbName includes the terminator, so a sum of exactly MAX_PATH fits. The error code is set by
  // hand because no Windows call has failed at this point.
  if (cch + cbName > MAX_PATH) {
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nullptr;
  }
  memcpy(szPath + cch, name, cbName);
  return As<HMODULE>(::LoadLibraryA(szPath));
}

DWORD GetEnvironmentVariableA(const char* name, char* buf, DWORD cch) {
  return ::GetEnvironmentVariableA(name, buf, cch);
}
DWORD GetEnvironmentVariableW(const WCHAR* name, WCHAR* buf, DWORD cch) {
  return ::GetEnvironmentVariableW(reinterpret_cast<const ::WCHAR*>(name),
                                   reinterpret_cast<::WCHAR*>(buf), cch);
}
void OutputDebugStringA(const char* text) { ::OutputDebugStringA(text); }
void GetLocalTime(SYSTEMTIME* time) { ::GetLocalTime(reinterpret_cast<::SYSTEMTIME*>(time)); }

LONG RegOpenKeyExA(HKEY root, const char* subKey, DWORD options, REGSAM sam, HKEY* out) {
  ::HKEY key = nullptr;
  ::HKEY realRoot = root == kSeamLocalMachine ? kLocalMachine : As<::HKEY>(root);
  // key starts as null, so *out receives a defined value even when the open fails.
  LONG rc = ::RegOpenKeyExA(realRoot, subKey, options, sam, &key);
  *out = As<HKEY>(key);
  return rc;
}
LONG RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* cbData) {
  ::DWORD dwType = 0, cb = cbData != nullptr ? *cbData : 0;
  LONG rc = ::RegQueryValueExA(As<::HKEY>(key), name, As<::LPDWORD>(reserved), &dwType, data,
                               cbData != nullptr ? &cb : nullptr);
  if (type != nullptr) *type = dwType;
  // Copied back on failure too: with ERROR_MORE_DATA it tells the caller how large a buffer to
  // bring.
  if (cbData != nullptr) *cbData = cb;
  return rc;
}
LONG RegCloseKey(HKEY key) { return ::RegCloseKey(As<::HKEY>(key)); }

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
  return ::MessageBoxA(As<::HWND>(owner), text, caption, type);
}
// args is read as an array of pointer-sized values only with FORMAT_MESSAGE_ARGUMENT_ARRAY;
// otherwise Windows takes it for a real va_list. With FORMAT_MESSAGE_ALLOCATE_BUFFER, buffer must
// be the address of a char pointer.
DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                     char* buffer, DWORD size, const uintptr_t* args) {
  return ::FormatMessageA(flags, source, messageId, languageId, buffer, size,
                          As<va_list*>(const_cast<uintptr_t*>(args)));
}

}  // namespace os

// A resource type given by number is the number in a pointer.
#undef MAKEINTRESOURCEA
// Without the pointer cast RT_RCDATA becomes a plain number that static_assert can compare. It
// comes last because the macro yields no resource name from here on.
#define MAKEINTRESOURCEA(i) (i)
static_assert(kSeam_RT_RCDATA == RT_RCDATA, "RT_RCDATA");
