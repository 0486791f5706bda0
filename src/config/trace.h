// The diagnostic trace: printf-style lines to the debugger output, switched on by the
// environment variable _MSI_WEB_BOOTSTRAP_DEBUG beginning with "1".
#pragma once

// -1 undecided, 0 off, 1 on. Decided once per process, at the first TraceOut.
extern int g_nTraceSwitch;

void ReadTraceSwitch();
void TraceOut(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
