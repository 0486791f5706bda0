// What the steps of a run work with, handed to each first: the setup's module (its strings and
// properties), its own path, the caption of its boxes, its progress window, and the failure
// that ends the run, which only the run's exit point shows. The run owns them all; a context
// only points at them, and lives as long as the run.
#pragma once

#include "common/failure.h"
#include "platform/os.h"
#include "ui/progress.h"

struct RunContext {
  os::HMODULE hModule;
  const char* szSetupExe;
  const char* szCaption;
  CProgressDialog* progress;
  Failure* failure;
};
