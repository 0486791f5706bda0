// The platform seam: the Windows operations the setup logic uses, declared with Windows names,
// values and semantics. The logic never includes <windows.h>; the real backend (platform/win32)
// makes the calls, and the host tests link a scriptable fake (tests/fake) of the same shape.
//
// How the seam grows:
// - A raw Win32 call, declared as Windows declares it, wherever the logic's algorithm depends on
//   call-level behaviour: which calls are made, in which order, with which buffer sizes, and
//   what each failure returns. The logic then reads as a Windows program and the fake can fail
//   any single call.
// - One capability operation wherever the Windows form is COM or nested structures: the URL
//   download with its progress callback (net.h) and Authenticode verification with the
//   signer's certificate (trust.h). The COM class and the wintrust structures live in the
//   backend; the operation hands back plain values and calls plain callbacks, so that every
//   decision (status codes, Cancel, the UI choice, the certificate comparison, the traces)
//   stays in portable code that the host tests reach. A flat structure the logic only reads
//   (a version block's fixed part, a certificate context's leading fields) is declared here
//   and checked like the rest.
// - One capability operation wherever the logic needs an outcome, not a call order: the
//   progress window (progress_window.h) and the system probes (probes.h). Their
//   implementations are portable code over the raw calls (platform/portable), built with the
//   backend and tested over the raw fake (tests/backend); the logic's tests fake the
//   operations themselves.
// - Entry points of libraries that are no known system DLLs (msi, version, wininet, crypt32,
//   SHFolder, advapi32's later additions) are function pointer types here; the logic loads the
//   library from the system directory and looks them up by name.
// - One header per area, mirrored by one backend file and one fake file of the same name:
//   os.h (heap, text, modules and resources, environment, registry, message boxes), files.h,
//   system.h, ui.h, engine.h, net.h, trust.h, crypto.h; progress_window.h and probes.h are
//   implemented once, in platform/portable.
//   A backend file includes its seam header before <windows.h>, whose macros share many of its
//   names, and checks every constant, structure layout and entry-point type of its area
//   against the real headers at compile time.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdarg.h>

#if defined(_WIN32) && !defined(_WIN64)
#define OS_STDCALL __attribute__((stdcall))
#else
#define OS_STDCALL
#endif

namespace os {

typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef int32_t LONG;
typedef int32_t HRESULT;
typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef intptr_t INT_PTR;
typedef char16_t WCHAR;
typedef DWORD LCID;
typedef DWORD REGSAM;

// Opaque handle kinds; the backend converts them to the system's own.
typedef struct ModuleTag* HMODULE;
typedef struct WindowTag* HWND;
typedef struct KeyTag* HKEY;
typedef struct ResInfoTag* HRSRC;
typedef struct ResDataTag* HGLOBAL;
typedef struct IconTag* HICON;
typedef struct CursorTag* HCURSOR;
typedef void* HANDLE;
typedef void* PSID;
typedef void (*FARPROC)(void);

const BOOL TRUE = 1;
const BOOL FALSE = 0;
const DWORD MAX_PATH = 260;

// Win32 and Windows Installer result codes.
const DWORD ERROR_SUCCESS = 0;
const DWORD ERROR_FILE_NOT_FOUND = 2;
const DWORD ERROR_PATH_NOT_FOUND = 3;
const DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
const DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
const DWORD ERROR_WRITE_FAULT = 29;
const DWORD ERROR_SHARING_VIOLATION = 32;
const DWORD ERROR_OUTOFMEMORY = 14;
const DWORD ERROR_CANNOT_MAKE = 82;
const DWORD ERROR_DISK_FULL = 112;
const DWORD ERROR_INVALID_PARAMETER = 87;
const DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;
const DWORD ERROR_INSUFFICIENT_BUFFER = 122;
const DWORD ERROR_INVALID_NAME = 123;
const DWORD ERROR_PROC_NOT_FOUND = 127;
const DWORD ERROR_BAD_ARGUMENTS = 160;
const DWORD ERROR_LOCK_FAILED = 167;
const DWORD ERROR_ALREADY_EXISTS = 183;
const DWORD ERROR_FILENAME_EXCED_RANGE = 206;
const DWORD ERROR_MORE_DATA = 234;
const DWORD ERROR_NO_MORE_ITEMS = 259;
const DWORD ERROR_APPHELP_BLOCK = 1259;
const DWORD ERROR_INSTALL_USEREXIT = 1602;
const DWORD ERROR_INSTALL_FAILURE = 1603;
const DWORD ERROR_INSTALL_SUSPEND = 1604;
const DWORD ERROR_INSTALL_ALREADY_RUNNING = 1618;
const DWORD ERROR_INSTALL_PACKAGE_OPEN_FAILED = 1619;
const DWORD ERROR_FUNCTION_FAILED = 1627;
const DWORD ERROR_SUCCESS_REBOOT_INITIATED = 1641;
const DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
const DWORD ERROR_SUCCESS_REBOOT_REQUIRED = 3010;
const HRESULT S_OK = 0;
const HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);

// ---- Heap (HeapAlloc on the process heap) -------------------------------------------------
void* Alloc(size_t cb);      // null on failure
void* AllocZero(size_t cb);  // zero-filled; null on failure
void Free(void* p);          // null is allowed; the last error is left as it was
void* LocalFree(void* p);    // for buffers the system allocated (FormatMessageA)

// ---- Kernel handles -----------------------------------------------------------------------
extern const HANDLE INVALID_HANDLE_VALUE;
BOOL CloseHandle(HANDLE h);

// ---- Time ---------------------------------------------------------------------------------
// Milliseconds since the system started; wraps after 49.7 days, so only differences count.
DWORD GetTickCount();

// ---- Errors -------------------------------------------------------------------------------
DWORD GetLastError();
void SetLastError(DWORD code);

// ---- Text ---------------------------------------------------------------------------------
char* CharNextA(const char* p);
char* CharPrevA(const char* start, const char* p);
const LCID LOCALE_EN_US = 1033;
const DWORD NORM_IGNORECASE = 0x1;
const int CSTR_LESS_THAN = 1, CSTR_EQUAL = 2, CSTR_GREATER_THAN = 3;
int CompareStringA(LCID locale, DWORD flags, const char* a, int cchA, const char* b, int cchB);
int lstrcmpA(const char* a, const char* b);
const UINT CP_ACP = 0;
int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* src, int cchSrc, char* dst,
                        int cbDst, const char* defaultChar, BOOL* usedDefault);
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int cbSrc, WCHAR* dst,
                        int cchDst);
// printf-style formatting bounded by cb bytes; always terminates (cutting at cb - 1) and
// reports whether the whole text and its terminator fitted.
bool FormatV(char* buf, size_t cb, const char* fmt, va_list ap);
// user32's wvsprintfA: at most 1024 characters with the terminator.
int wvsprintfA(char* buf, const char* fmt, va_list ap);

// ---- Modules and resources ----------------------------------------------------------------
inline const char* MAKEINTRESOURCEA(unsigned id) {
  return reinterpret_cast<const char*>(static_cast<uintptr_t>(id));
}
inline bool IS_INTRESOURCE(const char* p) { return (reinterpret_cast<uintptr_t>(p) >> 16) == 0; }
const unsigned RT_RCDATA = 10;
const unsigned RT_SETUP_PROPERTY = 40;
DWORD GetModuleFileNameA(HMODULE module, char* buf, DWORD cch);
HRSRC FindResourceA(HMODULE module, const char* name, const char* type);
HGLOBAL LoadResource(HMODULE module, HRSRC res);
const void* LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC res);
int LoadStringA(HMODULE module, UINT id, char* buf, int cchMax);
HMODULE LoadLibraryA(const char* path);
FARPROC GetProcAddress(HMODULE module, const char* name);
BOOL FreeLibrary(HMODULE module);
UINT GetSystemDirectoryA(char* buf, UINT cch);
// A system library by its bare name, loaded from the system directory by full path, so that a
// DLL planted beside the setup (say, in a Downloads folder) or in the current directory is
// never taken. Null, with the system's error (ERROR_INSUFFICIENT_BUFFER for a path that does
// not fit), when it cannot be loaded.
HMODULE LoadSystemLibrary(const char* name);
// An entry point of a loaded library as the caller's function pointer type; null when the
// library does not export it.
template <typename T>
T LookupProc(HMODULE module, const char* name) {
  return reinterpret_cast<T>(GetProcAddress(module, name));
}

// ---- Environment and debugger output ------------------------------------------------------
DWORD GetEnvironmentVariableA(const char* name, char* buf, DWORD cch);
DWORD GetEnvironmentVariableW(const WCHAR* name, WCHAR* buf, DWORD cch);
void OutputDebugStringA(const char* text);
struct SYSTEMTIME {
  WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};
void GetLocalTime(SYSTEMTIME* time);

// ---- Registry -----------------------------------------------------------------------------
extern const HKEY HKEY_LOCAL_MACHINE;
const REGSAM KEY_READ = 0x20019;
const DWORD REG_SZ = 1, REG_MULTI_SZ = 7;
LONG RegOpenKeyExA(HKEY root, const char* subKey, DWORD options, REGSAM sam, HKEY* out);
LONG RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* cbData);
LONG RegCloseKey(HKEY key);

// ---- Message boxes and message formatting -------------------------------------------------
const UINT MB_OK = 0x0, MB_YESNO = 0x4, MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20,
           MB_ICONWARNING = 0x30, MB_ICONINFORMATION = 0x40;
const int IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7;
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);
const DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x100, FORMAT_MESSAGE_FROM_STRING = 0x400,
            FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x2000;
// With FORMAT_MESSAGE_ALLOCATE_BUFFER, `buffer` is really a char** that receives a LocalAlloc'ed
// text. `args` is the argument array (FORMAT_MESSAGE_ARGUMENT_ARRAY).
DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                     char* buffer, DWORD size, const uintptr_t* args);

// ---- The program --------------------------------------------------------------------------
// Defined by the program, not the backend: its entry, which the backend's start code calls once
// the DLL search is restricted, with the own module and the command line after the program's
// name. Its result is the process's exit code.
DWORD ProgramMain(HMODULE self, char* arguments);

}  // namespace os
