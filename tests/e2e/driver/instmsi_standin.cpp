// instmsi_standin: stands in for the Windows Installer redistributable that a setup starts to
// upgrade the engine. It upgrades nothing: it records how it was started, waits, and ends with
// a chosen code. Built twice, with file versions 15.0 and 14.99 (instmsi_standin.rc).
//
// When run it
//   - appends its command line (GetCommandLineA), byte for byte, and "\n" to the file named by
//     INSTMSI_STANDIN_LOG, else to "<its own path>.cmdline";
//   - sleeps INSTMSI_STANDIN_SLEEP milliseconds, else what "<its folder>\instmsi.sleep" holds,
//     else 0; with INSTMSI_STANDIN_PROBE=<file> it asks its parent's progress bar for its
//     position every 200 ms meanwhile (SendMessageTimeout, 1 s) and appends one line per
//     question to that file: "pos N" when answered, "silent" when not, "nowindow" when the
//     parent has no progress bar;
//   - exits with INSTMSI_STANDIN_EXITCODE, else what "<its folder>\instmsi.exitcode" holds,
//     else 0 (decimal).
// The variables come first because a downloaded copy runs from the setup's own download
// folder, where no file of the test's lies beside it; the files serve a copy run from the
// test's own folder.
#include <windows.h>
#include <commctrl.h>
#include <tlhelp32.h>

#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

const DWORD kProbeEveryMs = 200;
const UINT kProbeTimeoutMs = 1000;

std::string Variable(const char* name, bool* found) {
  char buf[1024];
  DWORD n = GetEnvironmentVariableA(name, buf, sizeof(buf));
  *found = n > 0 && n < sizeof(buf);
  return *found ? std::string(buf, n) : std::string();
}

bool ReadSmallFile(const std::string& path, std::string* out) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char buf[64];
  DWORD n = 0;
  BOOL ok = ReadFile(file, buf, sizeof(buf) - 1, &n, nullptr);
  CloseHandle(file);
  if (!ok) return false;
  out->assign(buf, n);
  return true;
}

bool Append(const std::string& path, const std::string& text) {
  HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == text.size();
}

// The variable, else the file beside the program, else the default; decimal, and a value
// that is not a number is the default too.
DWORD Setting(const char* variable, const std::string& file, DWORD fallback) {
  bool found = false;
  std::string text = Variable(variable, &found);
  if (!found && !ReadSmallFile(file, &text)) return fallback;
  char* end = nullptr;
  unsigned long value = strtoul(text.c_str(), &end, 10);
  return end == text.c_str() ? fallback : static_cast<DWORD>(value);
}

DWORD ParentId() {
  DWORD self = GetCurrentProcessId(), parent = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
    if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
  CloseHandle(snapshot);
  return parent;
}

struct BarSearch {
  DWORD pid;
  HWND bar;
};

BOOL CALLBACK FindBarChild(HWND hwnd, LPARAM lParam) {
  char cls[64] = "";
  GetClassNameA(hwnd, cls, sizeof(cls));
  if (lstrcmpiA(cls, PROGRESS_CLASSA) != 0) return TRUE;
  reinterpret_cast<BarSearch*>(lParam)->bar = hwnd;
  return FALSE;
}

BOOL CALLBACK FindBarTop(HWND hwnd, LPARAM lParam) {
  BarSearch* search = reinterpret_cast<BarSearch*>(lParam);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid == search->pid) EnumChildWindows(hwnd, FindBarChild, lParam);
  return search->bar == nullptr;
}

std::string Probe(DWORD parent) {
  BarSearch search = {parent, nullptr};
  if (parent != 0) EnumWindows(FindBarTop, reinterpret_cast<LPARAM>(&search));
  if (search.bar == nullptr) return "nowindow\n";
  DWORD_PTR pos = 0;
  if (!SendMessageTimeoutA(search.bar, PBM_GETPOS, 0, 0, SMTO_NORMAL, kProbeTimeoutMs, &pos))
    return "silent\n";
  char line[32];
  wsprintfA(line, "pos %d\n", static_cast<int>(pos));
  return line;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 0x5E1F;  // no name of its own: nothing to go by
  std::string path(self, n);
  std::string folder = path.substr(0, path.find_last_of('\\') + 1);

  bool found = false;
  std::string log = Variable("INSTMSI_STANDIN_LOG", &found);
  if (!found) log = path + ".cmdline";
  Append(log, std::string(GetCommandLineA()) + "\n");

  DWORD sleep = Setting("INSTMSI_STANDIN_SLEEP", folder + "instmsi.sleep", 0);
  std::string probe = Variable("INSTMSI_STANDIN_PROBE", &found);
  if (found) {
    DWORD parent = ParentId();
    DWORD start = GetTickCount();
    while (GetTickCount() - start < sleep) {
      Append(probe, Probe(parent));
      DWORD elapsed = GetTickCount() - start;
      if (elapsed < sleep) Sleep(sleep - elapsed < kProbeEveryMs ? sleep - elapsed : kProbeEveryMs);
    }
  } else {
    Sleep(sleep);
  }
  return static_cast<int>(Setting("INSTMSI_STANDIN_EXITCODE", folder + "instmsi.exitcode", 0));
}
