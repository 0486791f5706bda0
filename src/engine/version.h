// The engine version gate: is the system's Windows Installer new enough, and is an engine
// redistributable new enough to be worth running. Versions are major * 100 + minor.
#pragma once

#include "common/failure.h"
#include "common/setup_rules.h"
#include "platform/owners.h"
#include "platform/os.h"

// MINIMUM_MSI ("200" when absent): 0 and *pdwMinimum; kExitOutOfMemory with "Out of Memory";
// kExitInvalidSetting with IDS_INVALID_VER for a text that is not a whole decimal number of at
// least kMinimumMsiFloor.
[[nodiscard]]
os::DWORD ReadMinimumVersion(os::HMODULE hModule, os::DWORD* pdwMinimum, Failure* failure);

// The two halves of a file's fixed version (all ones until read); either output may be null.
// A version block without its fixed part counts as no version (ERROR_RESOURCE_DATA_NOT_FOUND).
[[nodiscard]]
os::DWORD QueryFileVersion(const char* szPath, os::DWORD* pdwMS, os::DWORD* pdwLS);

// True when the engine in the system directory is older than the minimum, or its version
// cannot be learned. When it is new enough, the engine library the check loaded stays loaded
// in *keepLoaded, so that the installation finds it in memory.
bool EngineUpgradeNeeded(os::DWORD dwMinimum, Library* keepLoaded);

// True when a redistributable's version, (major - 10) * 100 + minor, is at least the minimum.
// A major version below 10 has no place on that scale and never passes.
bool RedistributableVersionOk(const char* szPath, os::DWORD dwMinimum);
