// The process's start code: restricts where later DLL loads look, runs the static
// constructors, then hands the own module and the command line to the program's entry.
#include "platform/os.h"

#include <windows.h>

#include <type_traits>

namespace {

typedef BOOL(WINAPI* PFN_SetDefaultDllDirectories)(DWORD);
typedef BOOL(WINAPI* PFN_SetDllDirectoryA)(LPCSTR);
static_assert(std::is_same<PFN_SetDefaultDllDirectories,
                           decltype(&::SetDefaultDllDirectories)>::value,
              "SetDefaultDllDirectories");
static_assert(std::is_same<PFN_SetDllDirectoryA, decltype(&::SetDllDirectoryA)>::value,
              "SetDllDirectoryA");

// Administrators run setups from a Downloads folder: every load after this one searches the
// system directory only, so a DLL planted beside the setup or in the current directory is
// never taken, not even as a dependency of a system library. Where kernel32 lacks the call,
// at least the current directory leaves the search.
void RestrictDllSearch() {
  ::HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
  if (kernel == nullptr) return;
  PFN_SetDefaultDllDirectories pfnSetDefault = reinterpret_cast<PFN_SetDefaultDllDirectories>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (pfnSetDefault != nullptr && pfnSetDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
  PFN_SetDllDirectoryA pfnSetDirectory = reinterpret_cast<PFN_SetDllDirectoryA>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "SetDllDirectoryA")));
  if (pfnSetDirectory != nullptr) pfnSetDirectory("");
}

// The command line after the program's own name, as the C runtime hands it to WinMain: the
// name ends at the first blank outside quotes, and the blanks after it are skipped.
char* ArgumentsAfterProgramName(char* p) {
  bool fQuoted = false;
  for (; *p != '\0' && (fQuoted || static_cast<unsigned char>(*p) > ' '); ++p)
    if (*p == '"') fQuoted = !fQuoted;
  while (*p != '\0' && static_cast<unsigned char>(*p) <= ' ') ++p;
  return p;
}

typedef void (*PFN_Constructor)();
extern "C" PFN_Constructor __CTOR_LIST__[];

// The linker's list of static constructors: a -1 (or count) word, the entries, a null.
void RunStaticConstructors() {
  for (PFN_Constructor* p = __CTOR_LIST__ + 1; *p != nullptr; ++p) (*p)();
}

// What atexit registered, run last first when the process ends.
PFN_Constructor g_exitFunctions[8];
int g_cExitFunctions = 0;

}  // namespace

// The import library offers msvcrt's atexit only as data, which would be called as code; the
// program registers a handful at most, so it keeps its own list.
extern "C" int atexit(PFN_Constructor function) {
  if (g_cExitFunctions == static_cast<int>(sizeof(g_exitFunctions) / sizeof(g_exitFunctions[0])))
    return -1;
  g_exitFunctions[g_cExitFunctions++] = function;
  return 0;
}

// The process starts here, without the C runtime's start-up code: msvcrt sets itself up when
// it loads, the program has no thread-local data, imported data or exceptions to prepare,
// and leaving that code out keeps several kilobytes out of every setup. The stack is aligned
// again because 32-bit Windows starts a thread on a 4-byte boundary.
extern "C" __attribute__((force_align_arg_pointer, noreturn, used)) void WinMainCRTStartup() {
  RestrictDllSearch();
  RunStaticConstructors();
  os::DWORD code = os::ProgramMain(reinterpret_cast<os::HMODULE>(::GetModuleHandleA(nullptr)),
                                   ArgumentsAfterProgramName(::GetCommandLineA()));
  while (g_cExitFunctions > 0) g_exitFunctions[--g_cExitFunctions]();
  ::ExitProcess(code);
}
