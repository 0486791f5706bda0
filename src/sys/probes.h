// Probes of the operating system: platform family, administrator rights, Terminal Services,
// and the single-instance guard.
#pragma once

#include "platform/system.h"

// The mutex names shared by every setup of this kind.
extern const char kGlobalMutexName[];
extern const char kLocalMutexName[];

bool IsWin9xPlatform(os::DWORD* pdwMajorVersion);
bool HasAdminRights(bool fWin9X, os::DWORD dwMajorVersion);
bool RunsTerminalServices(bool fWin9X, os::DWORD dwMajorVersion);
// True when another setup already holds the guard, or the guard cannot be made.
bool ClaimSingleInstance(bool fWin9X, os::DWORD dwMajorVersion);
