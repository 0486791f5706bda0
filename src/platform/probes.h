// The seam's system probes, as operations: the platform family, administrator rights, the
// single-instance claim, a child process run while the window answers, and the restart. How
// each is found out or done differs between Windows 9x, NT 4 and later systems; that is the
// probe's own business (platform/portable). What the run does with an answer is the logic's.
#pragma once

#include "platform/os.h"

namespace os {

// True for the Windows 9x family, and when the system cannot say (with major version 0);
// `majorVersion` may be null.
bool IsWin9xFamily(DWORD* majorVersion);
// Whether the process runs with an administrator's rights; false when it cannot be found out.
// The 9x family has no rights to hold: always true.
bool IsAdministrator(bool win9x, DWORD majorVersion);
// Claims the guard every setup of this kind takes for its session, or for the machine where
// sessions share it: true when this setup now holds it; false when another setup does, or it
// cannot be made. A claim held lasts until the process ends.
bool ClaimSingleInstance(bool win9x, DWORD majorVersion);
// Starts the command line's program and waits for it, dispatching the thread's messages
// meanwhile: its exit code, or the error of its start or of the wait.
DWORD RunChildWhilePumping(char* commandLine);
// Asks the system to restart, with the shutdown right enabled first on the NT family.
void RestartSystem(bool win9x);

}  // namespace os
