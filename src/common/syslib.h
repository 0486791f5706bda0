// Loading a system DLL by its bare name from the system directory only, so that a DLL planted
// beside the setup (say, in a Downloads folder) or in the current directory is never loaded.
#pragma once

#include "platform/os.h"

// Null (with the system's error, or ERROR_INSUFFICIENT_BUFFER for a path that does not fit)
// when the library cannot be loaded.
os::HMODULE LoadSystemLibrary(const char* name);

// An entry point of a loaded library as the caller's function pointer type; null when the
// library does not export it.
template <typename T>
T LookupProc(os::HMODULE module, const char* name) {
  return reinterpret_cast<T>(os::GetProcAddress(module, name));
}
