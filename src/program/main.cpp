// The program's entry: the whole run, from the command line to the exit code.
#include "driver/setup_run.h"

os::DWORD os::ProgramMain(os::HMODULE self, char* arguments) { return RunSetup(self, arguments); }
