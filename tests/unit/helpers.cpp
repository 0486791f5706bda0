#include "helpers.h"

#include <optional>

#include "config/extract.h"
#include "fake/fake_engine.h"
#include "fake/fake_system.h"
#include "fake/fake_ui.h"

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

std::string FailedCallsText() {
  std::string text;
  for (const std::string& call : fake::FailedCalls()) text += (text.empty() ? "" : ", ") + call;
  return text;
}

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
  ReleaseFolderPathProvider();
  const fake::State& s = fake::S();
  std::string failed = FailedCallsText();
  std::optional<::testing::ScopedTrace> failedTrace;
  if (!failed.empty()) failedTrace.emplace(__FILE__, __LINE__, "scripted failures: " + failed);
  EXPECT_EQ(s.liveBlocks, 0) << "heap blocks left";
  for (const auto& h : s.handles)
    if (h.second.kind != "mutex")
      ADD_FAILURE() << h.second.kind << " handle left open " << h.second.name;
  for (const auto& key : s.openKeys) ADD_FAILURE() << "registry key left open: " << key.second;
  for (const auto& lib : s.libraries)
    if (lib.second.loads != 0) ADD_FAILURE() << "library left loaded: " << lib.first;
  EXPECT_EQ(s.loadedLibraries, 0) << "library loads not freed";
  EXPECT_EQ(s.badCloses, 0) << "handles, keys or libraries closed that were not open";
  EXPECT_EQ(fake::System().liveSids, 0) << "SIDs left";
  for (os::MSIHANDLE h : fake::E().open) ADD_FAILURE() << "engine handle left open: " << h;
  for (os::MSIHANDLE h : fake::E().badCloses)
    ADD_FAILURE() << "engine handle closed but not open: " << h;
  EXPECT_FALSE(fake::Ui().peekRunaway) << "the message pump never found the queue empty";
  for (const fake::Fault& f : s.faults)
    if (!f.onward && f.hits == 0)
      ADD_FAILURE() << "the scripted failure of " << (f.name.empty() ? "fallible call" : f.name)
                    << " #" << f.first << " never came";
}
