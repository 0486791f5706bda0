// Operation selection and the engine calls that install the product or apply the patch.
#pragma once

#include "driver/setup_run.h"

// 0 with run->fUpdate set or cleared, or kExitInvalidSetting after IDS_INVALID_OPERATION.
[[nodiscard]]
os::DWORD ValidateOperation(SetupRun* run);
// The result of the engine call that ran last, or the code of a failure before it.
[[nodiscard]]
os::DWORD RunInstallation(SetupRun* run);
// Reads one value of the package's Property table into a 40-character buffer.
[[nodiscard]]
os::DWORD QueryPackageProperty(const InstallerApi* engine, const char* szDatabase,
                               const char* szQuery, char* szValue);
