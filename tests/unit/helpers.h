// What the unit tests share: the setup's caption, readers of the message boxes and the trace,
// and the row scope that gives each test row a fresh machine and checks, when the row ends,
// that it left nothing behind.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/failure.h"
#include "fake/fake_os.h"

// The caption every message box and the progress window carry (string 1 of the table).
inline constexpr char kCaption[] = "Windows Installer Installation Wrapper";

// A procedure's result with its failure shown as the run's exit point shows it: owned by
// `owner`, under kCaption. For `ShownAtExit(Procedure(..., &failure), failure, owner)`.
os::DWORD ShownAtExit(os::DWORD code, const Failure& failure, os::HWND owner);

// The texts of the message boxes shown, in order.
std::vector<std::string> BoxTexts();
// The one message box shown; a failure (and an empty box) when there was not exactly one.
fake::MessageBoxCall OnlyBox();
// Whether the trace holds `text` anywhere, or `line` as one whole line.
bool TraceHas(const std::string& text);
bool TraceHasLine(const std::string& line);
// The calls the fault script made fail, e.g. "Alloc #3, MsiViewFetch #1"; empty for none.
std::string FailedCallsText();

enum TraceMode { kUntraced, kTraced };

// One test row. Constructed at the start of a row it gives a fresh machine (fake::Reset and the
// executable's string table as shipped), with the trace switched on (kTraced) or its variable
// unset; every failure inside the row names it. When the row ends it checks that the row left
// nothing: no heap block, kernel handle, registry key, loaded library (SHFolder.dll's
// process-lifetime load is released first), engine handle, SID or token, nothing closed that
// was not open, and no one-shot scripted failure that never came. The single-instance mutex is
// exempt: a setup holds it until its process ends.
//
// Declare it before anything the row owns, so that what the row holds is released first.
class RowScope {
 public:
  explicit RowScope(const std::string& name = TestName(), TraceMode trace = kUntraced,
                    const char* file = __builtin_FILE(), int line = __builtin_LINE());
  explicit RowScope(TraceMode trace, const char* file = __builtin_FILE(),
                    int line = __builtin_LINE());
  ~RowScope();
  RowScope(const RowScope&) = delete;
  RowScope& operator=(const RowScope&) = delete;

  // The running test's name: a row's name when the test is a single case.
  static std::string TestName();

 private:
  ::testing::ScopedTrace trace_;
};
