// The program's entry point: restricts where later DLL loads look, then hands the own module
// and the command line to the run.
#include "driver/setup_run.h"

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

}  // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR lpCmdLine, int) {
  RestrictDllSearch();
  return static_cast<int>(RunSetup(reinterpret_cast<os::HMODULE>(hInstance), lpCmdLine));
}
