// The diagnostic trace: printf-style lines to the debugger output, switched on by the
// environment variable _MSI_WEB_BOOTSTRAP_DEBUG beginning with "1". Where
// _MSI_WEB_BOOTSTRAP_LOG names a file, every line also goes there, whatever the switch says,
// each after its time stamp and the process id.
#pragma once

#include "platform/os.h"

// -1 undecided, 0 off, 1 on. Decided once per process, at the first TraceOut.
extern int g_nTraceSwitch;

void ReadTraceSwitch();
void TraceOut(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The name the engine's own log takes: the log file's with ".msi.log" after it; null without a
// log file.
const os::WCHAR* EngineLogName();
// Writes what is left of a line begun in pieces and closes the log file. The run's end calls
// it: nothing is traced after that.
void EndTraceLog();
