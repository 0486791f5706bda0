// The verification mode: "/v" and one file path. The verdict is the process exit code.
#pragma once

#include "platform/os.h"

const os::DWORD TRUST_E_PROVIDER_UNKNOWN = 0x800B0001u;
const os::DWORD TRUST_E_SUBJECT_NOT_TRUSTED = 0x800B0004u;

// ERROR_BAD_ARGUMENTS unless exactly one token follows the switch; otherwise the verdict's
// exit code. `cmdLine` is changed in place (the file token is terminated).
os::DWORD RunVerificationMode(const char* szSetupExe, char* cmdLine);
