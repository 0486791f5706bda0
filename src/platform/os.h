// The platform seam: every Windows operation the setup logic uses, declared with Windows
// names, values and semantics. The logic never includes <windows.h>; the real backend
// (platform/win32) makes the Windows calls, and the host tests link a scriptable fake.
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
typedef INT_PTR(OS_STDCALL* DLGPROC)(HWND, UINT, WPARAM, LPARAM);

const BOOL TRUE = 1;
const BOOL FALSE = 0;
const DWORD MAX_PATH = 260;

// Win32 and Windows Installer result codes.
const DWORD ERROR_SUCCESS = 0;
const DWORD ERROR_FILE_NOT_FOUND = 2;
const DWORD ERROR_PATH_NOT_FOUND = 3;
const DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
const DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
const DWORD ERROR_OUTOFMEMORY = 14;
const DWORD ERROR_CANNOT_MAKE = 82;
const DWORD ERROR_INVALID_PARAMETER = 87;
const DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;
const DWORD ERROR_INSUFFICIENT_BUFFER = 122;
const DWORD ERROR_INVALID_NAME = 123;
const DWORD ERROR_BAD_ARGUMENTS = 160;
const DWORD ERROR_LOCK_FAILED = 167;
const DWORD ERROR_ALREADY_EXISTS = 183;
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
void Free(void* p);          // null is allowed
void* LocalFree(void* p);    // for buffers the system allocated (FormatMessageA)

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

// ---- Environment and debugger output ------------------------------------------------------
DWORD GetEnvironmentVariableA(const char* name, char* buf, DWORD cch);
void OutputDebugStringA(const char* text);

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

// ---- Files --------------------------------------------------------------------------------
const DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
const DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
extern const HANDLE INVALID_HANDLE_VALUE;
DWORD GetFullPathNameA(const char* path, DWORD cb, char* buf, char** filePart);
DWORD GetFileAttributesA(const char* path);
BOOL CreateDirectoryA(const char* path, void* securityAttributes);
// Opens `path` for writing in binary mode: creates it, or cuts an existing file to length 0.
HANDLE CreateFileForWriteA(const char* path);
BOOL WriteFile(HANDLE file, const void* data, DWORD cb, DWORD* written, void* overlapped);
BOOL CloseHandle(HANDLE h);

// ---- Shell folder service (SHFolder.dll) --------------------------------------------------
typedef HRESULT(OS_STDCALL* PFN_SHGetFolderPathA)(HWND, int, HANDLE, DWORD, char*);
const int CSIDL_COMMON_APPDATA = 0x23, CSIDL_FLAG_CREATE = 0x8000;

// ---- System version, security, synchronisation --------------------------------------------
struct OSVERSIONINFOEXA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
const DWORD OSVERSIONINFOA_SIZE = 148;  // the structure without the extended tail
const DWORD OSVERSIONINFOEXA_SIZE = 156;
const DWORD VER_PLATFORM_WIN32_NT = 2;
const WORD VER_SUITE_TERMINAL = 0x0010, VER_SUITE_SINGLEUSERTS = 0x0100;
BOOL GetVersionExA(OSVERSIONINFOEXA* info);  // dwOSVersionInfoSize says which form

struct SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
};
const DWORD SECURITY_BUILTIN_DOMAIN_RID = 32, DOMAIN_ALIAS_RID_ADMINS = 544;
BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority, BYTE subAuthorityCount,
                              DWORD s0, DWORD s1, DWORD s2, DWORD s3, DWORD s4, DWORD s5,
                              DWORD s6, DWORD s7, PSID* sid);
void* FreeSid(PSID sid);
BOOL EqualSid(PSID a, PSID b);
HANDLE GetCurrentProcess();
const DWORD TOKEN_QUERY = 0x0008, TOKEN_ADJUST_PRIVILEGES = 0x0020, TOKEN_READ = 0x20008;
BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token);
const int TokenGroups = 2;
struct SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
};
struct TOKEN_GROUPS {
  DWORD GroupCount;
  SID_AND_ATTRIBUTES Groups[1];
};
BOOL GetTokenInformation(HANDLE token, int infoClass, void* info, DWORD cb, DWORD* cbReturned);
typedef BOOL(OS_STDCALL* PFN_CheckTokenMembership)(HANDLE, PSID, BOOL*);
HANDLE CreateMutexA(void* securityAttributes, BOOL initialOwner, const char* name);

// ---- Windows, dialogs and the message loop ------------------------------------------------
struct RECT {
  LONG left, top, right, bottom;
};
struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  LONG ptX, ptY;
  DWORD reserved;  // room for layouts that carry one more field
};
struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};
const DWORD ICC_PROGRESS_CLASS = 0x20;
const UINT WM_INITDIALOG = 0x0110, WM_COMMAND = 0x0111, WM_SETCURSOR = 0x0020,
           WM_SETICON = 0x0080, WM_KEYDOWN = 0x0100, WM_CLOSE = 0x0010;
const UINT PBM_SETPOS = 1026, PBM_DELTAPOS = 1027, PBM_SETRANGE32 = 1030;
const UINT SPI_GETWORKAREA = 0x30;
const int SM_CXSCREEN = 0, SM_CYSCREEN = 1;
const int SW_HIDE = 0, SW_SHOW = 5;
const UINT PM_REMOVE = 1;
const WPARAM ICON_BIG = 1;
const unsigned IDC_WAIT = 32514;
const int GWLP_USERDATA = -21;
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* icc);
HWND CreateDialogParamA(HMODULE module, const char* templateName, HWND parent, DLGPROC proc,
                        LPARAM param);
BOOL DestroyWindow(HWND wnd);
BOOL SetWindowTextA(HWND wnd, const char* text);
BOOL GetWindowRect(HWND wnd, RECT* rect);
BOOL SystemParametersInfoA(UINT action, UINT param, void* data, UINT winIni);
int GetSystemMetrics(int index);
BOOL MoveWindow(HWND wnd, int x, int y, int cx, int cy, BOOL repaint);
BOOL SetDlgItemTextA(HWND dlg, int id, const char* text);
HWND GetDlgItem(HWND dlg, int id);
HWND SetFocus(HWND wnd);
BOOL ShowWindow(HWND wnd, int cmd);
BOOL SetForegroundWindow(HWND wnd);
HICON LoadIconA(HMODULE module, const char* name);
HCURSOR LoadCursorA(HMODULE module, const char* name);
HCURSOR SetCursor(HCURSOR cursor);
LRESULT SendMessageA(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL PeekMessageA(MSG* msg, HWND wnd, UINT filterMin, UINT filterMax, UINT remove);
BOOL IsDialogMessageA(HWND dlg, MSG* msg);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageA(const MSG* msg);
intptr_t SetWindowLongPtrA(HWND wnd, int index, intptr_t value);
intptr_t GetWindowLongPtrA(HWND wnd, int index);
}  // namespace os
