// Package source resolution: adjacent to the executable, embedded, or downloaded.
#pragma once

#include "driver/setup_run.h"

// 0 with run->szInstallPath set, or the code that ends the run (its message already shown).
os::DWORD ResolvePackageSource(SetupRun* run);
