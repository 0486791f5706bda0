// Paths beside the running executable: the package next to it, the engine redistributable in
// a folder below it.
#pragma once

#include "platform/owners.h"
#include "platform/os.h"

// The full path of `szRelative` taken relative to the folder of `szSetupExe`, with "." and
// ".." resolved and "/" made "\\". 0 with *pszFull set; ERROR_OUTOFMEMORY; or the failure's
// code with *pszShown the text to name in the message: empty when the executable's own path
// could not be made absolute, else the joined text.
[[nodiscard]]
os::DWORD FullPathBesideExecutable(const char* szSetupExe, const char* szRelative,
                                   HeapString* pszFull, HeapString* pszShown);
