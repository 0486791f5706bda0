// The engine version gate: MINIMUM_MSI, the system engine's version, and the redistributable's.
#include "engine/version.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake/fake_engine.h"
#include "fake/fake_files.h"
#include "fake/fake_os.h"
#include "fake/fake_system.h"
#include "helpers.h"

namespace {

// The version rows set, drop or cripple the block filed under this path; the last row of the gate
// test moves the system directory away from it instead.
const char kSystemMsi[] = "C:\\windows\\system32\\msi.dll";

// Parsing follows strtoul in base 10: leading blanks and a sign pass, and overflow clamps to
// 4294967295 instead of being refused. Text left after the digits refuses the value, so "2.0"
// stops at the dot, "0x200" at the x and "200 " at its last blank. Without the resource the
// minimum is 200.
TEST(VersionTest, MinimumMsiIsAWholeNumberOfAtLeast150) {
  struct Row {
    const char* text;  // null: no MINIMUM_MSI resource
    os::DWORD result;
    // Compared only when result is 0; the 0 in refused rows is a filler.
    os::DWORD minimum;
  };
  const Row rows[] = {
      {nullptr, 0, 200},
      {"150", 0, 150},
      {" 300", 0, 300},
      {"+300", 0, 300},
      {"\t405", 0, 405},
      {"99999999999", 0, 4294967295u},
      {"4294967295", 0, 4294967295u},
      {"4294967296", 0, 4294967295u},
      {"-1", 0, 4294967295u},  // strtoul negates in the unsigned type
      {"149", 87, 0},
      {"2.0", 87, 0},
      {"abc", 87, 0},
      {"200 ", 87, 0},
      {"", 87, 0},
      {" ", 87, 0},
      {"+", 87, 0},
      {"0x200", 87, 0},
  };
  for (const Row& row : rows) {
    RowScope scope(row.text != nullptr ? "'" + std::string(row.text) + "'" : "absent", kTraced);
    // A null row leaves the resource absent and gets the default, while the empty string is a
    // resource that is present and is refused with 87.
    if (row.text != nullptr) fake::SetProperty("MINIMUM_MSI", row.text);
    os::DWORD minimum = 0;
    Failure failure;
    EXPECT_EQ(ShownAtExit(ReadMinimumVersion(fake::kSetupModule, &minimum, &failure), failure,
                          nullptr),
              row.result);
    if (row.result == 0) {
      EXPECT_EQ(minimum, row.minimum);
      EXPECT_TRUE(fake::S().messageBoxes.empty());
      // The trace prints the value as a signed int, so the minimum 4294967295 appears as -1.
      EXPECT_TRUE(TraceHasLine("[Resource] Minimum Msi Value = " +
                               std::to_string(static_cast<int>(row.minimum)) + "\n"));
    } else {
      fake::MessageBoxCall box = OnlyBox();
      // Using row.text here is sound because the one null row expects 0 and takes the other
      // branch.
      EXPECT_EQ(box.text, "'" + std::string(row.text) +
                              "' is an invalid Msi version. Be sure that it is numeric and is at "
                              "least '150'.");
      EXPECT_EQ(box.type, os::MB_ICONERROR);
      EXPECT_FALSE(TraceHas("Minimum Msi Value"));
    }
  }
}

TEST(VersionTest, MinimumMsiReadOutOfMemoryShowsItAndEndsWith14) {
  RowScope scope;
  fake::SetProperty("MINIMUM_MSI", "300");
  fake::FailCall("Alloc", 1, os::ERROR_NOT_ENOUGH_MEMORY);
  // 7 is neither the default 200 nor the 300 in the resource, so finding it again at the end
  // proves that a failed read leaves the caller's value alone.
  os::DWORD minimum = 7;
  Failure failure;
  EXPECT_EQ(ShownAtExit(ReadMinimumVersion(fake::kSetupModule, &minimum, &failure), failure,
                        nullptr),
            14u);
  EXPECT_EQ(OnlyBox().text, "Out of Memory");
  EXPECT_EQ(minimum, 7u);
}

// The system engine against the minimum, at the boundaries, and every way its version can stay
// unknown: each answers "upgrade" with its own trace.
TEST(VersionTest, EngineGateComparesMajorTimesHundredPlusMinor) {
  // Versions are compared as major * 100 + minor: 1.20 gives 120 and falls short of 150, while
  // 2.150 gives 350 and just meets 350.
  struct Row {
    const char* name;
    int major, minor;  // -1: no version block
    os::DWORD minimum;
    bool upgrade;
    const char* trace;
    std::function<void()> arrange;
  };
  const char kNoUpgrade[] =
      "[Info] No upgrade is necessary.  System version meets minimum requirements\n";
  // The last row's directory is 255 characters long; the 8 of "\msi.dll" would take the path to
  // 263, past the 260 of MAX_PATH. Traces for an unknown version end without a newline, unlike
  // those of a completed comparison, and the match below is exact.
  const Row rows[] = {
      {"2.0 meets 200", 2, 0, 200, false, kNoUpgrade, nullptr},
      {"build and revision play no part", 2, 0, 200, false, kNoUpgrade,
       [] { fake::SetFileVersion(kSystemMsi, 2, 0, 65535, 65535); }},
      {"1.20 is below 150", 1, 20, 150, true,
       "[Info] Windows Installer upgrade is required.  System Version = 120, Minimum Version = "
       "150.\n",
       nullptr},
      {"a minor of 150 adds on: 2.150 is 350", 2, 150, 350, false, kNoUpgrade, nullptr},
      {"eleven nines are never met", 4, 5, 4294967295u, true,
       "[Info] Windows Installer upgrade is required.  System Version = 405, Minimum Version = "
       "-1.\n",
       nullptr},
      {"no msi.dll to load", 4, 5, 200, true,
       "[Info] Can't load msi.dll; assuming upgrade is necessary",
       [] { fake::S().libraries.erase(fake::kEnginePath); }},
      {"no version block", -1, 0, 200, true,
       "[Info] Can't obtain version information; assuming upgrade is necessary", nullptr},
      {"a block without its fixed part", 4, 5, 200, true,
       "[Info] Can't obtain version information; assuming upgrade is necessary",
       [] { fake::Files().versions[fake::FileKey(kSystemMsi)].fixed = false; }},
      {"no version.dll", 4, 5, 200, true,
       "[Info] Can't obtain version information; assuming upgrade is necessary",
       [] { fake::S().libraries.erase("c:\\windows\\system32\\version.dll"); }},
      {"version.dll without VerQueryValueA", 4, 5, 200, true,
       "[Info] Can't obtain version information; assuming upgrade is necessary",
       [] { fake::InstallVersionDll("VerQueryValueA"); }},
      {"no system directory", 4, 5, 200, true,
       "[Info] Can't obtain system directory; assuming upgrade is necessary",
       [] { fake::FailCall("GetSystemDirectoryA", 1, fake::ERROR_ACCESS_DENIED); }},
      {"a system directory that leaves no room for the name", 4, 5, 200, true,
       "[Info] Can't obtain msi.dll path; assuming upgrade is necessary",
       [] { fake::S().systemDirectory = "C:\\" + std::string(252, 'w'); }},
  };
  for (const Row& row : rows) {
    RowScope scope(row.name, kTraced);
    fake::InstallEngine();
    // Clearing first makes a major of -1 mean no block at all, whatever the engine's set-up left
    // there.
    fake::Files().versions.clear();
    if (row.major >= 0)
      fake::SetFileVersion(kSystemMsi, static_cast<os::DWORD>(row.major),
                           static_cast<os::DWORD>(row.minor));
    // This runs last so that a row can override or remove what was just set up. A nullptr entry
    // makes an empty std::function, which would throw if called, hence the test.
    if (row.arrange) row.arrange();
    Library held;
    EXPECT_EQ(EngineUpgradeNeeded(row.minimum, &held), row.upgrade);
    // An engine new enough stays loaded for the installation; one to be replaced never does.
    EXPECT_EQ(held.IsOpen(), !row.upgrade);
    // The count covers every library still loaded, so a helper such as version.dll must have been
    // released by the time the gate answers.
    EXPECT_EQ(fake::S().loadedLibraries, held.IsOpen() ? 1 : 0);
    // Released before the trace is read, so letting go of the engine must not add a line after the
    // gate's own.
    held.Reset();
    // An assertion that stops the test, because back() on an empty list is undefined.
    ASSERT_FALSE(fake::S().debugOutput.empty());
    EXPECT_EQ(fake::S().debugOutput.back(), row.trace);
    EXPECT_TRUE(fake::S().messageBoxes.empty());
    // The engine itself is loaded from the system directory by its full path.
    for (const std::string& path : fake::S().loadLibraryCalls)
      EXPECT_EQ(path.rfind(fake::S().systemDirectory, 0), 0u) << path;
  }
}

// The scale here is (major - 10) * 100 + minor: 12.0 gives 200, 13.1 gives 301 and 11.99 gives
// 199, one short of 200. For 9.50 it gives -50, which as an unsigned value is 4294967246 and would
// pass a plain comparison with 150; so the major needs a check of its own.
TEST(VersionTest, RedistributableCountsFromMajorTen) {
  const char kRedist[] = "C:\\dl\\Unicode\\InstMsiW.exe";
  struct Row {
    int major, minor;  // -1: no version block
    os::DWORD minimum;
    bool ok;
    const char* trace;  // the last line; null when nothing is written
  };
  const Row rows[] = {
      {12, 0, 200, true, nullptr},
      {13, 1, 301, true, nullptr},
      {11, 99, 200, false,
       "[Info] InstMsi is improper version for upgrade. InstMsi Version = 199, Minimum Version = "
       "200.\n"},
      // Below major 10 the scale has no meaning: such a file never passes, however its wrapped
      // value would compare.
      {9, 50, 150, false,
       "[Info] InstMsi is improper version for upgrade. InstMsi Version = -50, Minimum Version = "
       "150.\n"},
      {3, 1, 150, false,
       "[Info] InstMsi is improper version for upgrade. InstMsi Version = -699, Minimum Version "
       "= 150.\n"},
      {-1, 0, 150, false,
       "[Info] Can't obtain version information for instmsi; assuming it is not the proper "
       "version\n"},
  };
  for (const Row& row : rows) {
    RowScope scope(std::to_string(row.major) + "." + std::to_string(row.minor), kTraced);
    // The file exists in every row, so the row with -1 tests a missing version block and not a
    // missing file.
    fake::AddFile(kRedist, "MZ");
    if (row.major >= 0)
      fake::SetFileVersion(kRedist, static_cast<os::DWORD>(row.major),
                           static_cast<os::DWORD>(row.minor), 1, 2);
    EXPECT_EQ(RedistributableVersionOk(kRedist, row.minimum), row.ok);
    // Success is silent even with tracing on; only a refusal writes a line.
    if (row.trace == nullptr)
      EXPECT_TRUE(fake::S().debugOutput.empty());
    else
      EXPECT_EQ(fake::S().debugOutput.back(), row.trace);
  }
}

const char kFile[] = "C:\\dl\\InstMsiA.exe";

TEST(VersionTest, QueryFileVersionReportsEachFailureAndWritesOnlyTheGivenHalves) {
  {
    RowScope scope("both halves");
    fake::SetFileVersion(kFile, 12, 3, 4, 5);
    os::DWORD ms = 0, ls = 0;
    EXPECT_EQ(QueryFileVersion(kFile, &ms, &ls), 0u);
    EXPECT_EQ(ms, 0x000C0003u);
    EXPECT_EQ(ls, 0x00040005u);
    // Either output may be left out; with both null the call still reports whether the version
    // could be read.
    EXPECT_EQ(QueryFileVersion(kFile, nullptr, nullptr), 0u);
  }
  struct Row {
    const char* name;
    std::function<void()> arrange;
    os::DWORD result;
  };
  // The rows follow the order of the steps: find the file, find its block, allocate room, read the
  // block, then locate the fixed part inside it.
  const Row rows[] = {
      {"no such file", [] {}, os::ERROR_FILE_NOT_FOUND},
      {"a file without a block", [] { fake::AddFile(kFile, "MZ"); }, 1813},
      {"the block cannot be allocated",
       [] {
         fake::SetFileVersion(kFile, 12, 0);
         fake::FailCall("Alloc", 1, os::ERROR_NOT_ENOUGH_MEMORY);
       },
       os::ERROR_NOT_ENOUGH_MEMORY},
      {"the block cannot be read",
       [] {
         fake::SetFileVersion(kFile, 12, 0);
         fake::FailCall("GetFileVersionInfoA", 1, fake::ERROR_ACCESS_DENIED);
       },
       fake::ERROR_ACCESS_DENIED},
      {"no fixed part",
       [] {
         fake::SetFileVersion(kFile, 12, 0);
         // The block stays readable and only its fixed part is gone, so the failure comes after a
         // successful read.
         fake::Files().versions[fake::FileKey(kFile)].fixed = false;
       },
       1812},
  };
  for (const Row& row : rows) {
    RowScope scope(row.name);
    row.arrange();
    // Starting from 0 shows that a failure overwrites both halves with 0xFFFFFFFF, unlike
    // ReadMinimumVersion, which leaves its output untouched when memory runs out.
    os::DWORD ms = 0, ls = 0;
    EXPECT_EQ(QueryFileVersion(kFile, &ms, &ls), row.result);
    EXPECT_EQ(ms, 0xFFFFFFFFu);
    EXPECT_EQ(ls, 0xFFFFFFFFu);
  }
}

}  // namespace
