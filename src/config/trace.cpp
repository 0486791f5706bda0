#include "config/trace.h"

#include <stdarg.h>
#include <string.h>

#include "platform/os.h"
#include "platform/owners.h"

int g_nTraceSwitch = -1;

void ReadTraceSwitch() {
  g_nTraceSwitch = 0;
  char szValue[64];
  memset(szValue, 0, sizeof(szValue));
  // A value of 64 characters or more is not stored, so the buffer stays empty.
  if (os::GetEnvironmentVariableA("_MSI_WEB_BOOTSTRAP_DEBUG", szValue, sizeof(szValue)) != 0 &&
      szValue[0] == '1')
    g_nTraceSwitch = 1;
}

void TraceOut(const char* fmt, ...) {
  if (g_nTraceSwitch == -1) ReadTraceSwitch();
  if (g_nTraceSwitch == 0) return;

  size_t cb = 512;
  for (;;) {
    HeapString line(static_cast<char*>(os::Alloc(cb)));
    if (line == nullptr) return;  // the line is lost; the run goes on
    va_list ap;
    va_start(ap, fmt);
    bool fits = os::FormatV(line, cb, fmt, ap);
    va_end(ap);
    if (fits) {
      os::OutputDebugStringA(line);
      return;
    }
    cb *= 2;
  }
}
