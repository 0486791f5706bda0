// Message boxes: every text the user sees comes from the string table of the executable (or,
// for engine failures, of the engine library).
#pragma once

#include "common/failure.h"
#include "platform/os.h"

// Where nobody can answer (a quiet run that logs its messages, a window station nobody sees),
// every message below goes to the trace as "[Message] <text>" instead of a box, and every
// question is answered No. Off until a run turns it on; a run sets it for the whole process.
void SendMessagesToTrace(bool fToTrace);
bool MessagesGoToTrace();

// A question with Yes and No; true only for Yes (a box that cannot be shown answers nothing).
bool AskYesNo(os::HMODULE module, os::HWND owner, const char* caption, os::UINT id);
// Words a failure code of the engine from the engine's own string table; silent for the codes
// that need no message.
void ShowInstallerError(os::HMODULE module, os::HMODULE engineModule, os::HWND owner,
                        const char* caption, os::DWORD code);
// The run's failure, worded by its kind: its string, formatted as the kind says, with the
// kind's icon; nothing for none.
void ShowFailure(os::HMODULE module, os::HWND owner, const char* caption, const Failure& failure);
