// The trace switch and the output routine.
#include <gtest/gtest.h>

#include <string>

#include "config/trace.h"
#include "fake/fake_files.h"
#include "fake/fake_os.h"
#include "helpers.h"

namespace {

// The first character alone decides: "10" turns the trace on, " 1" and "true" do not. The last two
// rows bracket the read buffer: "1" and 62 zeros make 63 characters and are read, while one more
// zero makes 64, and the trace stays off although the value begins with a one.
TEST(TraceSwitch, OnlyAValueBeginningWithOneTurnsTheTraceOn) {
  struct Row {
    const char* name;
    // Tells an unset variable from one set to nothing; both leave the trace off.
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
    // Has to come before the first TraceOut, which reads the variable and settles the switch for
    // the rest of the row.
    if (row.set) fake::S().environment["_MSI_WEB_BOOTSTRAP_DEBUG"] = row.value;
    TraceOut("[Info] line %d\n", 7);
    EXPECT_EQ(fake::Trace(), row.on ? "[Info] line 7\n" : "") << row.name;
    EXPECT_EQ(g_nTraceSwitch, row.on ? 1 : 0) << row.name;
  }
}

TEST(TraceSwitch, IsDecidedOnceAtTheFirstCall) {
  {
    // Each half has a scope of its own, so that the decision made in the first does not carry over
    // into the second.
    RowScope scope("off at the first call", kUntraced);
    TraceOut("first\n");
    fake::S().environment["_MSI_WEB_BOOTSTRAP_DEBUG"] = "1";
    TraceOut("second\n");
    EXPECT_EQ(fake::Trace(), "");
  }
  {
    RowScope scope("on at the first call", kTraced);
    TraceOut("first\n");
    // Taking the variable away after the first call must not silence the second line.
    fake::S().environment.clear();
    TraceOut("second\n");
    EXPECT_EQ(fake::Trace(), "first\nsecond\n");
  }
}

// Holds with neither the switch nor a log file set: a line that goes nowhere is dropped before a
// buffer is taken for it. A log file alone would need the line even with the switch off.
TEST(TraceOut, OffCostsNoAllocation) {
  RowScope scope;
  TraceOut("[Info] %s\n", "x");
  TraceOut("[Info] %s\n", "y");
  EXPECT_EQ(fake::CallCount("Alloc"), 0);
}

// The terminator needs a byte too, so 511 characters fit the first 512 bytes and 512 characters
// need a second buffer. For 5000 the sizes run 512, 1024, 2048, 4096, 8192: five allocations.
TEST(TraceOut, LongLinesGrowTheBufferUntilTheyFitWhole) {
  struct Row {
    size_t length;
    int allocations;  // 512, 1024, ... bytes
  } rows[] = {{511, 1}, {512, 2}, {1023, 2}, {1024, 3}, {5000, 5}};
  for (const Row& row : rows) {
    RowScope scope(std::to_string(row.length) + " characters", kTraced);
    std::string line(row.length, 'x');
    TraceOut("%s", line.c_str());
    // Stops the test here when there is no line, since the next check reads the first element.
    ASSERT_EQ(fake::S().debugOutput.size(), 1u) << row.length;
    EXPECT_EQ(fake::S().debugOutput[0], line) << row.length;
    EXPECT_EQ(fake::CallCount("Alloc"), row.allocations) << row.length;
  }
}

// Three calls give three pieces of output, the first without a line end: for the debugger, pieces
// of one line are not joined.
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

// 600 characters do not fit 512 bytes, so the line takes two allocations: failAt 1 hits the first
// buffer, failAt 2 the larger one.
TEST(TraceOut, AllocationFailureDropsTheLineSilently) {
  for (int failAt : {1, 2}) {
    RowScope scope("allocation " + std::to_string(failAt), kTraced);
    fake::FailCall("Alloc", failAt, os::ERROR_NOT_ENOUGH_MEMORY);
    TraceOut("%s", std::string(600, 'x').c_str());
    EXPECT_TRUE(fake::S().debugOutput.empty()) << failAt;
    // With failAt 2 the first buffer was already taken, and it must be given back although the
    // line is lost.
    EXPECT_EQ(fake::S().liveBlocks, 0) << failAt;
    // The failure costs one line only; tracing goes on with the next.
    TraceOut("next\n");
    EXPECT_EQ(fake::Trace(), "next\n") << failAt;
  }
}

// The log file: every line, on or off, after its time stamp and process id, one write a line.
const char kLog[] = "C:\\logs\\setup.log";
const char kStamp[] = "2026-12-16 09:05:07.042 4660 ";

// Six calls make five lines. A piece without a line end stays open: " and szCommandLine" continues
// it, whereas a piece that begins with "[Info]" starts a new line and closes the open one first.
TEST(LogFile, TakesEveryLineWholeWhateverTheSwitchSays) {
  for (TraceMode mode : {kUntraced, kTraced}) {
    RowScope scope(mode == kTraced ? "switch on" : "switch off", mode);
    // The log is appended to, so what an earlier run wrote has to be still there at the end.
    fake::AddFile(kLog, "an earlier run's line\r\n");
    fake::S().environment["_MSI_WEB_BOOTSTRAP_LOG"] = kLog;
    TraceOut("[Info] first %d\n", 1);
    TraceOut("[Info] Calling MsiInstallProduct with szInstallPath = %s", "C:\\p.msi");
    TraceOut(" and szCommandLine = %s\n", "{null}");
    TraceOut("[Info] The product version is '%s'. Minor upgrade will take place.", "1.0");
    TraceOut("[Info] %s\n", std::string(5000, 'x').c_str());
    // Moves the clock on, so that the last line shows the time is read anew and not kept from the
    // first line.
    fake::S().localTime.wSecond = 8;
    TraceOut("[WVT] last\n");
    EndTraceLog();
    EXPECT_EQ(fake::FileBytes(kLog),
              std::string("an earlier run's line\r\n") + kStamp + "[Info] first 1\r\n" + kStamp +
                  "[Info] Calling MsiInstallProduct with szInstallPath = C:\\p.msi and "
                  "szCommandLine = {null}\r\n" +
                  kStamp +
                  "[Info] The product version is '1.0'. Minor upgrade will take place.\r\n" +
                  kStamp + "[Info] " + std::string(5000, 'x') + "\r\n" +
                  "2026-12-16 09:05:08.042 4660 [WVT] last\r\n");
    // A line reaches the file in one write, so that another run's lines never come inside it.
    EXPECT_EQ(fake::Files().writeCalls.size(), 5u);
    // The debugger sees the calls as they were made, and only with the switch on.
    EXPECT_EQ(fake::S().debugOutput.size(), mode == kTraced ? 6u : 0u);
  }
}

// The failure to open is traced once, ahead of the line that caused the log to be looked for. An
// empty name counts as no log wanted and is not reported.
TEST(LogFile, ALogThatCannotBeOpenedIsATraceLineAndNothingElse) {
  struct Row {
    const char* name;
    std::string value;
    const char* traced;  // null: no line about the log
  } rows[] = {
      {"a folder that does not exist", "C:\\nowhere\\setup.log", "[Info] No log file: error 3\n"},
      {"a folder", "C:\\dl", "[Info] No log file: error 5\n"},
      {"an empty name", "", nullptr},
  };
  for (const Row& row : rows) {
    RowScope scope(row.name, kTraced);
    fake::S().environment["_MSI_WEB_BOOTSTRAP_LOG"] = row.value;
    TraceOut("[Info] line\n");
    EXPECT_EQ(fake::Trace(), std::string(row.traced ? row.traced : "") + "[Info] line\n");
    // Without an open log there is no log name to offer for the engine either.
    EXPECT_EQ(EngineLogName(), nullptr);
    EXPECT_TRUE(fake::Files().writeCalls.empty());
    EndTraceLog();
  }
}

TEST(LogFile, FailuresOnTheWayLoseALineOrTheLogNeverTheRun) {
  struct Row {
    const char* name;
    const char* call;
    // Which call of that name fails, counted from 1 within the row.
    int k;
    // In the first two rows the log is given up for good: the second line does not try again. In
    // the last two only the first line is lost.
    std::string expected;  // the log's bytes; empty: no log was made
  } rows[] = {
      {"the variable cannot be read", "GetEnvironmentVariableW", 2, ""},
      {"no memory for the name", "Alloc", 1, ""},
      {"no memory for a line", "Alloc", 3, std::string(kStamp) + "[Info] two\r\n"},
      {"a write fails", "WriteFile", 1, std::string(kStamp) + "[Info] two\r\n"},
  };
  for (const Row& row : rows) {
    RowScope scope(row.name, kUntraced);
    // The folder exists but the file does not, so the file's presence afterwards tells whether the
    // log was ever opened.
    fake::AddFolder("C:\\logs");
    fake::S().environment["_MSI_WEB_BOOTSTRAP_LOG"] = kLog;
    fake::FailCall(row.call, row.k, os::ERROR_NOT_ENOUGH_MEMORY);
    TraceOut("[Info] one\n");
    TraceOut("[Info] two\n");
    EndTraceLog();
    EXPECT_EQ(fake::FileExists(kLog), !row.expected.empty());
    EXPECT_EQ(fake::FileBytes(kLog), row.expected);
  }
}

}  // namespace
