// The command-line scanner and classifier. Only the first token decides the mode.
#pragma once

#include "platform/os.h"

enum class SetupMode : char { Normal, Usage, Verify, Quiet };

// Finds the token that starts at or after `text`. 0 with the outputs that were given set
// (start: first character behind an opening quote; last: the character before the token's
// terminator), or ERROR_NO_MORE_ITEMS when there is none.
os::DWORD ScanToken(const char* text, const char** start, const char** last, bool* quoted);

SetupMode ClassifyCommandLine(const char* text);

// The verification mode ("/v" and one file path), whose verdict is the process exit code.
// kExitBadArguments unless exactly one token follows the switch; otherwise the verdict as
// the exit code: 0, kExitVerifyNoProvider or kExitVerifyUntrusted. `cmdLine` is
// changed in place (the file token is terminated).
[[nodiscard]]
os::DWORD RunVerificationMode(const char* szSetupExe, char* cmdLine);
