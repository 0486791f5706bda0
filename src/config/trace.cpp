#include "config/trace.h"

#include <stdarg.h>
#include <string.h>

#include "common/text.h"
#include "platform/files.h"
#include "platform/owners.h"
#include "platform/system.h"

int g_nTraceSwitch = -1;

namespace {

const os::WCHAR kLogVariable[] = u"_MSI_WEB_BOOTSTRAP_LOG";
const os::WCHAR kEngineLogSuffix[] = u".msi.log";
const os::DWORD kCchSuffix = sizeof(kEngineLogSuffix) / sizeof(os::WCHAR) - 1;
// The longest value an environment variable can hold.
const os::DWORD kCchLongestValue = 32767;

struct TraceLog {
  KernelHandle file;
  HeapPtr<os::WCHAR> engineLogName;
  // A line written in pieces, held until its end so that it reaches the file in one write.
  HeapString pending;
  size_t cchPending = 0;
};
TraceLog g_log;

void OpenTraceLog() {
  os::DWORD cch = os::GetEnvironmentVariableW(kLogVariable, nullptr, 0);
  if (cch == 0 || cch > kCchLongestValue) return;
  HeapPtr<os::WCHAR> name(
      static_cast<os::WCHAR*>(os::Alloc((cch + kCchSuffix) * sizeof(os::WCHAR))));
  if (name == nullptr) return;
  os::DWORD got = os::GetEnvironmentVariableW(kLogVariable, name.get(), cch);
  if (got == 0 || got >= cch) return;
  g_log.file.Reset(os::OpenForAppend(name.get()));
  if (!g_log.file.IsOpen()) {
    TraceOut("[Info] No log file: error %u\n", os::GetLastError());
    return;
  }
  memcpy(name.get() + got, kEngineLogSuffix, sizeof(kEngineLogSuffix));
  g_log.engineLogName.Reset(name.Detach());
}

void WritePending() {
  if (g_log.cchPending == 0) return;
  // Room for two more characters was kept: the line ends as Windows' text files do.
  char* line = g_log.pending.get();
  size_t cch = g_log.cchPending;
  if (line[cch - 1] == '\n') --cch;
  line[cch++] = '\r';
  line[cch++] = '\n';
  os::DWORD written = 0;
  os::WriteFile(g_log.file.get(), line, static_cast<os::DWORD>(cch), &written, nullptr);
  g_log.pending.Reset();
  g_log.cchPending = 0;
}

// A text that begins with a space continues the line before it; any other begins a line of
// its own, after the time stamp. A line goes to the file when it ends with "\n", or when the
// next one begins.
void LogText(const char* text) {
  if (text[0] != ' ') WritePending();
  char szStamp[48] = "";
  if (g_log.cchPending == 0) {
    os::SYSTEMTIME now;
    os::GetLocalTime(&now);
    FormatBounded(szStamp, sizeof(szStamp), "%04d-%02d-%02d %02d:%02d:%02d.%03d %u ",
                  now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                  now.wMilliseconds, os::GetCurrentProcessId());
  }
  size_t cchStamp = strlen(szStamp), cchText = strlen(text);
  size_t cch = g_log.cchPending + cchStamp + cchText;
  HeapString line(static_cast<char*>(os::Alloc(cch + 2)));
  if (line == nullptr) {  // the line is lost, as a trace line would be
    g_log.pending.Reset();
    g_log.cchPending = 0;
    return;
  }
  if (g_log.cchPending > 0) memcpy(line.get(), g_log.pending.get(), g_log.cchPending);
  memcpy(line.get() + g_log.cchPending, szStamp, cchStamp);
  memcpy(line.get() + g_log.cchPending + cchStamp, text, cchText);
  g_log.pending.Reset(line.Detach());
  g_log.cchPending = cch;
  if (cchText > 0 && text[cchText - 1] == '\n') WritePending();
}

}  // namespace

void ReadTraceSwitch() {
  g_nTraceSwitch = 0;
  char szValue[64];
  memset(szValue, 0, sizeof(szValue));
  // A value of 64 characters or more is not stored, so the buffer stays empty.
  if (os::GetEnvironmentVariableA("_MSI_WEB_BOOTSTRAP_DEBUG", szValue, sizeof(szValue)) != 0 &&
      szValue[0] == '1')
    g_nTraceSwitch = 1;
  OpenTraceLog();
}

void TraceOut(const char* fmt, ...) {
  if (g_nTraceSwitch == -1) ReadTraceSwitch();
  if (g_nTraceSwitch == 0 && !g_log.file.IsOpen()) return;

  size_t cb = 512;
  for (;;) {
    HeapString line(static_cast<char*>(os::Alloc(cb)));
    if (line == nullptr) return;  // the line is lost; the run goes on
    va_list ap;
    va_start(ap, fmt);
    bool fits = os::FormatV(line.get(), cb, fmt, ap);
    va_end(ap);
    if (fits) {
      if (g_nTraceSwitch == 1) os::OutputDebugStringA(line.get());
      if (g_log.file.IsOpen()) LogText(line.get());
      return;
    }
    cb *= 2;
  }
}

const os::WCHAR* EngineLogName() { return g_log.engineLogName.get(); }

void EndTraceLog() {
  if (g_log.file.IsOpen()) WritePending();
  g_log.file.Reset();
  g_log.engineLogName.Reset();
}
