// The capability part of the fake seam: the progress window's record and the probes' answers.
// The operations that can fail on Windows are fallible by name, so that the fault script and
// the sweeps fail them like any raw call.
#include "fake/capability/fake_capabilities.h"

#include <algorithm>

#include "fake/fake_system.h"
#include "res/ids.h"

namespace fake {

namespace {

CapabilityState g_caps;

const uintptr_t kHandleBase = 0x20000;

// A window's handle is its place in the record; both directions.
os::HWND HandleFor(size_t index) {
  return reinterpret_cast<os::HWND>(kHandleBase + (index + 1) * 0x10);
}

ProgressWindow* Record(os::HPROGRESSWINDOW window) {
  uintptr_t v = reinterpret_cast<uintptr_t>(window);
  if (v <= kHandleBase || (v - kHandleBase) % 0x10 != 0) return nullptr;
  size_t index = (v - kHandleBase) / 0x10 - 1;
  return index < g_caps.windows.size() ? &g_caps.windows[index] : nullptr;
}

// The record of a window the logic may still use; null for null, an unknown or a closed one.
ProgressWindow* Open(os::HPROGRESSWINDOW window) {
  ProgressWindow* w = Record(window);
  return w != nullptr && !w->closed ? w : nullptr;
}

void Log(const std::string& call) { g_caps.calls.push_back(call); }

// The user presses the window's Cancel: the window sets its caller's flag.
void PressCancel(ProgressWindow* w) {
  w->cancelPressed = true;
  if (w->cancelled != nullptr) *w->cancelled = true;
}

}  // namespace

CapabilityState& Caps() { return g_caps; }

void ResetUi() { g_caps = CapabilityState(); }

void AddWindowLeftovers(std::vector<std::string>* left) {
  for (const ProgressWindow& w : g_caps.windows)
    if (!w.closed) left->push_back("window left open: progress \"" + w.title + "\"");
}

// A pump here takes no message from a queue: it cannot go on without end.
bool PumpRanAway() { return false; }

const ProgressWindow* LastWindow() {
  return g_caps.windows.empty() ? nullptr : &g_caps.windows.back();
}

const ProgressWindow* WindowOf(os::HWND hwnd) {
  return Record(reinterpret_cast<os::HPROGRESSWINDOW>(hwnd));
}

os::HWND LastDialog() { return g_caps.windows.empty() ? nullptr : g_caps.windows.back().hwnd; }

std::string ControlText(os::HWND hwnd, int item) {
  const ProgressWindow* w = WindowOf(hwnd);
  if (w == nullptr) return std::string();
  return item == IDC_MAIN_TEXT ? w->mainText : item == IDC_DETAIL_TEXT ? w->detailText : "";
}

void ClickCancelAt(int pump) { g_caps.cancelAtPump.push_back(pump); }

void ClickCancel() {
  for (auto w = g_caps.windows.rbegin(); w != g_caps.windows.rend(); ++w)
    if (!w->closed) {
      PressCancel(&*w);
      return;
    }
}

}  // namespace fake

using fake::g_caps;

namespace os {

HPROGRESSWINDOW OpenProgressWindow(HMODULE module, HWND parent, const char* title, bool show,
                                   bool* cancelled) {
  DWORD error = fake::Fallible("OpenProgressWindow");
  fake::Log(show ? "open shown" : "open hidden");
  if (error == 0 && module != fake::kSetupModule) error = ERROR_RESOURCE_NAME_NOT_FOUND;
  if (error != 0) {
    fake::SetError(error);
    return nullptr;
  }
  fake::ProgressWindow w;
  w.hwnd = fake::HandleFor(g_caps.windows.size());
  w.module = module;
  w.parent = parent;
  w.title = title;
  w.shown = show;
  w.cancelled = cancelled;
  g_caps.windows.push_back(w);
  return reinterpret_cast<HPROGRESSWINDOW>(w.hwnd);
}

void SetProgressWindowText(HPROGRESSWINDOW window, int item, const char* text) {
  fake::Note("SetProgressWindowText");
  fake::Log("text " + std::to_string(item) + " " + text);
  if (fake::ProgressWindow* w = fake::Open(window)) {
    if (item == IDC_MAIN_TEXT) w->mainText = text;
    if (item == IDC_DETAIL_TEXT) w->detailText = text;
  }
}

void SetProgressWindowBar(HPROGRESSWINDOW window, DWORD rangeMax, DWORD position) {
  fake::Note("SetProgressWindowBar");
  fake::Log("bar " + std::to_string(rangeMax) + " " + std::to_string(position));
  if (fake::ProgressWindow* w = fake::Open(window)) {
    w->rangeMax = rangeMax;
    w->position = position;
  }
}

void AdvanceProgressWindowBar(HPROGRESSWINDOW window, DWORD delta) {
  fake::Note("AdvanceProgressWindowBar");
  fake::Log("advance " + std::to_string(delta));
  if (fake::ProgressWindow* w = fake::Open(window)) {
    w->position += delta;
    w->advances.push_back(delta);
  }
}

void PumpProgressWindow(HPROGRESSWINDOW window, DWORD msWait) {
  fake::Note("PumpProgressWindow");
  fake::Log("pump " + std::to_string(msWait));
  fake::S().tickCount += msWait;  // no input comes: the wait lasts
  int n = ++g_caps.pumps;
  std::vector<int>& at = g_caps.cancelAtPump;
  bool pressed = std::find(at.begin(), at.end(), n) != at.end();
  fake::ProgressWindow* w = fake::Open(window);
  if (w != nullptr && pressed) fake::PressCancel(w);
}

void CloseProgressWindow(HPROGRESSWINDOW window) {
  fake::Note("CloseProgressWindow");
  fake::Log("close");
  if (fake::ProgressWindow* w = fake::Open(window)) w->closed = true;
}

bool IsWin9xFamily(DWORD* majorVersion) {
  const fake::SystemState& sys = fake::System();
  bool failed = fake::Fallible("IsWin9xFamily") != 0;  // the system cannot say
  if (majorVersion != nullptr) *majorVersion = failed ? 0 : sys.major;
  return failed || sys.platformId != VER_PLATFORM_WIN32_NT;
}

bool IsAdministrator(bool, DWORD) {
  return fake::Fallible("IsAdministrator") == 0 && g_caps.administrator;
}

bool ClaimSingleInstance(bool win9x, DWORD majorVersion) {
  DWORD error = fake::Fallible("ClaimSingleInstance");
  g_caps.claims.push_back(std::to_string(win9x) + " " + std::to_string(majorVersion));
  return error == 0 && !g_caps.anotherSetupRunning;
}

DWORD RunChildWhilePumping(char* commandLine) {
  DWORD error = fake::Fallible("RunChildWhilePumping");
  g_caps.children.push_back(commandLine);
  if (error != 0) {
    fake::SetError(error);
    return error;
  }
  const fake::SystemState& sys = fake::System();
  return sys.runChild ? sys.runChild(commandLine) : 0;
}

void RestartSystem(bool win9x) {
  fake::Note("RestartSystem");
  g_caps.restarts.push_back(win9x);
}

}  // namespace os
