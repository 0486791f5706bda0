// The trace switch and the output routine.
#include <gtest/gtest.h>

#include <string>

#include "config/trace.h"
#include "fake/fake_os.h"
#include "helpers.h"

namespace {

TEST(TraceSwitch, OnlyAValueBeginningWithOneTurnsTheTraceOn) {
  struct Row {
    const char* name;
    bool set;
    std::string value;
    bool on;
  } rows[] = {
      {"unset", false, "", false},
      {"empty", true, "", false},
      {"zero", true, "0", false},
      {"true", true, "true", false},
      {"yes", true, "yes", false},
      {"one after a blank", true, " 1", false},
      {"one", true, "1", true},
      {"ten", true, "10", true},
      {"63 characters fit the buffer", true, "1" + std::string(62, '0'), true},
      {"64 characters are not read", true, "1" + std::string(63, '0'), false},
  };
  for (const Row& row : rows) {
    RowScope scope(row.name);
    if (row.set) fake::S().environment["_MSI_WEB_BOOTSTRAP_DEBUG"] = row.value;
    TraceOut("[Info] line %d\n", 7);
    EXPECT_EQ(fake::Trace(), row.on ? "[Info] line 7\n" : "") << row.name;
    EXPECT_EQ(g_nTraceSwitch, row.on ? 1 : 0) << row.name;
  }
}

TEST(TraceSwitch, IsDecidedOnceAtTheFirstCall) {
  {
    RowScope scope("off at the first call", kUntraced);
    TraceOut("first\n");
    fake::S().environment["_MSI_WEB_BOOTSTRAP_DEBUG"] = "1";
    TraceOut("second\n");
    EXPECT_EQ(fake::Trace(), "");
  }
  {
    RowScope scope("on at the first call", kTraced);
    TraceOut("first\n");
    fake::S().environment.clear();
    TraceOut("second\n");
    EXPECT_EQ(fake::Trace(), "first\nsecond\n");
  }
}

TEST(TraceOut, OffCostsNoAllocation) {
  RowScope scope;
  TraceOut("[Info] %s\n", "x");
  TraceOut("[Info] %s\n", "y");
  EXPECT_EQ(fake::CallCount("Alloc"), 0);
}

TEST(TraceOut, LongLinesGrowTheBufferUntilTheyFitWhole) {
  struct Row {
    size_t length;
    int allocations;  // 512, 1024, ... bytes
  } rows[] = {{511, 1}, {512, 2}, {1023, 2}, {1024, 3}, {5000, 5}};
  for (const Row& row : rows) {
    RowScope scope(std::to_string(row.length) + " characters", kTraced);
    std::string line(row.length, 'x');
    TraceOut("%s", line.c_str());
    ASSERT_EQ(fake::S().debugOutput.size(), 1u) << row.length;
    EXPECT_EQ(fake::S().debugOutput[0], line) << row.length;
    EXPECT_EQ(fake::CallCount("Alloc"), row.allocations) << row.length;
  }
}

TEST(TraceOut, LineIsHandedOverUnchangedAndInOrder) {
  RowScope scope(kTraced);
  TraceOut("[Info] Calling MsiInstallProduct with szInstallPath = %s", "C:\\p.msi");
  TraceOut(" and szCommandLine = %s\n", "{null}");
  TraceOut("[WVT] WVT returned 0x%X\n", 0x800B0100u);
  ASSERT_EQ(fake::S().debugOutput.size(), 3u);
  EXPECT_EQ(fake::S().debugOutput[0], "[Info] Calling MsiInstallProduct with szInstallPath = C:\\p.msi");
  EXPECT_EQ(fake::S().debugOutput[1], " and szCommandLine = {null}\n");
  EXPECT_EQ(fake::S().debugOutput[2], "[WVT] WVT returned 0x800B0100\n");
}

TEST(TraceOut, AllocationFailureDropsTheLineSilently) {
  for (int failAt : {1, 2}) {
    RowScope scope("allocation " + std::to_string(failAt), kTraced);
    fake::FailCall("Alloc", failAt, os::ERROR_NOT_ENOUGH_MEMORY);
    TraceOut("%s", std::string(600, 'x').c_str());
    EXPECT_TRUE(fake::S().debugOutput.empty()) << failAt;
    EXPECT_EQ(fake::S().liveBlocks, 0) << failAt;
    TraceOut("next\n");
    EXPECT_EQ(fake::Trace(), "next\n") << failAt;
  }
}

}  // namespace
