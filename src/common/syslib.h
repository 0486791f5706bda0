// Loading a system DLL by its bare name from the system directory only, so that a DLL planted
// beside the setup (say, in a Downloads folder) or in the current directory is never loaded.
#pragma once

#include "platform/os.h"

// Null (with the system's error, or ERROR_INSUFFICIENT_BUFFER for a path that does not fit)
// when the library cannot be loaded.
os::HMODULE LoadSystemLibrary(const char* name);
