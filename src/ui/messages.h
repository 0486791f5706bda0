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

void ShowOutOfMemory(os::HMODULE module, os::HWND owner, const char* caption);
void ShowUsage(os::HMODULE module, os::HWND owner, const char* caption);
void ShowCancelled(os::HMODULE module, os::HWND owner, const char* caption);
void ShowMissingResource(os::HMODULE module, os::HWND owner, const char* caption,
                         const char* name);
void ShowError(os::HMODULE module, os::HWND owner, const char* caption, os::UINT id);
// Message-format text: `text` fills "%1".
void ShowErrorWithInsert(os::HMODULE module, os::HWND owner, const char* caption, os::UINT id,
                         const char* text);
// printf-style text: the values its marks ask for, in order.
void ShowErrorFormatted(os::HMODULE module, os::HWND owner, const char* caption, os::UINT id,
                        ...);
// A question with Yes and No; true only for Yes (a box that cannot be shown answers nothing).
bool AskYesNo(os::HMODULE module, os::HWND owner, const char* caption, os::UINT id);
// Words a failure code of the engine from the engine's own string table; silent for the codes
// that need no message.
void ShowInstallerError(os::HMODULE module, os::HMODULE engineModule, os::HWND owner,
                        const char* caption, os::DWORD code);
// The run's failure, worded by its kind through the routines above; nothing for none.
void ShowFailure(os::HMODULE module, os::HWND owner, const char* caption, const Failure& failure);
