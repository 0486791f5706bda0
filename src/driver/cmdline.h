// The command-line scanner and classifier. Only the first token decides the mode.
#pragma once

#include "platform/os.h"

enum SetupMode { Normal, Usage, Verify, Quiet };

// Finds the token that starts at or after `text`. 0 with the outputs that were given set
// (start: first character behind an opening quote; last: the character before the token's
// terminator), or ERROR_NO_MORE_ITEMS when there is none.
os::DWORD ScanToken(const char* text, const char** start, const char** last, bool* quoted);

SetupMode ClassifyCommandLine(const char* text);
