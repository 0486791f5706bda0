/*
 * Works on the shared state of the fake machine: the row scope's constructor resets it and loads
 * the string table, the readers look up what the code under test recorded there, and the
 * destructor turns what the row left behind into test failures. The readers therefore see the
 * current row's records, and must be called before another scope resets them.
 */
#include "helpers.h"

#include <optional>

#include "fake/fake_report.h"
#include "ui/messages.h"

os::DWORD ShownAtExit(os::DWORD code, const Failure& failure, os::HWND owner) {
  ShowFailure(fake::kSetupModule, owner, kCaption, failure);
  return code;
}

std::vector<std::string> BoxTexts() {
  std::vector<std::string> texts;
  for (const fake::MessageBoxCall& box : fake::S().messageBoxes) texts.push_back(box.text);
  return texts;
}

fake::MessageBoxCall OnlyBox() {
  const std::vector<fake::MessageBoxCall>& boxes = fake::S().messageBoxes;
  if (boxes.size() == 1) return boxes[0];
  ADD_FAILURE() << boxes.size() << " message boxes where one was expected";
  return fake::MessageBoxCall{nullptr, "", "", 0};
}

bool TraceHas(const std::string& text) { return fake::Trace().find(text) != std::string::npos; }

bool TraceHasLine(const std::string& line) {
  for (const std::string& out : fake::S().debugOutput)
    if (out == line) return true;
  return false;
}

std::string FailedCallsText() { return fake::FailedCallsText(); }

std::string RowScope::TestName() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return test != nullptr ? test->name() : "";
}

RowScope::RowScope(const std::string& name, TraceMode trace, const char* file, int line)
    : trace_(file, line, "row: " + name) {
  fake::Reset();
  fake::LoadDefaultStrings();
  if (trace == kTraced) fake::S().environment["_MSI_WEB_BOOTSTRAP_DEBUG"] = "1";
}

RowScope::RowScope(TraceMode trace, const char* file, int line)
    : RowScope(TestName(), trace, file, line) {}

RowScope::~RowScope() {
  // The failed calls are read first so that the scoped trace, kept alive by the optional, is in
  // place when the problems are added and names the scripted failures with them.
  std::string failed = FailedCallsText();
  std::optional<::testing::ScopedTrace> failedTrace;
  if (!failed.empty()) failedTrace.emplace(__FILE__, __LINE__, "scripted failures: " + failed);
  for (const std::string& problem : fake::RowEndProblems()) ADD_FAILURE() << problem;
}
