// Setup property resources: the reader's two-pass protocol, its results and its trace lines.
#include <gtest/gtest.h>

#include <string>

#include "config/props.h"
#include "fake/fake_os.h"
#include "helpers.h"

namespace {

// A row with the slot the reader fills, freed when the row ends.
struct PropertyRead {
  explicit PropertyRead(const std::string& name = RowScope::TestName(),
                        TraceMode trace = kTraced, const char* file = __builtin_FILE(),
                        int line = __builtin_LINE())
      : scope(name, trace, file, line) {}
  ~PropertyRead() { os::Free(slot); }
  os::DWORD Read(const char* name) { return ReadSetupProperty(fake::kSetupModule, name, &slot, 0); }

  RowScope scope;  // first: the row's checks run after the slot is freed
  char* slot = nullptr;
};

TEST(ReadSetupPropertyTest, LengthDecidesBetweenOneAndTwoPasses) {
  struct Row {
    const char* name;
    size_t length;
    int allocations;
  } rows[] = {
      {"short value", 5, 1},
      {"255 bytes fit the first buffer", 255, 1},
      {"256 bytes take the second pass", 256, 2},
      {"long value", 5000, 2},
  };
  for (const Row& row : rows) {
    PropertyRead r(row.name, kUntraced);
    std::string value(row.length, 'v');
    fake::SetProperty("PROPERTIES", value);
    EXPECT_EQ(r.Read("PROPERTIES"), 0u) << row.name;
    ASSERT_NE(r.slot, nullptr) << row.name;
    EXPECT_EQ(std::string(r.slot), value) << row.name;
    EXPECT_EQ(fake::CallCount("Alloc"), row.allocations) << row.name;
  }
}

TEST(ReadSetupPropertyTest, StoredBytesAreUtf16WithTerminator) {
  PropertyRead r;
  fake::SetPropertyBytes("BASEURL", std::string("l\0o\0c\0a\0l\0\0\0", 12));
  ASSERT_EQ(r.Read("BASEURL"), 0u);
  EXPECT_STREQ(r.slot, "local");
  EXPECT_EQ(fake::Trace(), "[Resource] lpName = BASEURL, lpBuf = local\n");
}

TEST(ReadSetupPropertyTest, EmptyValueIsPresent) {
  PropertyRead r;
  fake::SetProperty("BASEURL", "");
  ASSERT_EQ(r.Read("BASEURL"), 0u);
  EXPECT_STREQ(r.slot, "");
}

TEST(ReadSetupPropertyTest, ResourceWithoutDataReadsAsEmpty) {
  PropertyRead r;
  fake::SetPropertyBytes("BASEURL", "xx");
  fake::S().unlockable.insert("#40/BASEURL");
  ASSERT_EQ(r.Read("BASEURL"), 0u);
  EXPECT_STREQ(r.slot, "");
}

TEST(ReadSetupPropertyTest, MissingPropertyTracesOneLineAndShowsNothing) {
  PropertyRead r;
  EXPECT_EQ(r.Read("PRODUCTNAME"), os::ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(fake::Trace(), "[Resource] lpName = PRODUCTNAME NOT FOUND\n");
  EXPECT_TRUE(fake::S().messageBoxes.empty());
  EXPECT_NE(r.slot, nullptr);  // the first buffer stays with the caller
}

TEST(ReadSetupPropertyTest, ValueWithoutTerminatorEndsAtTheEndOfTheData) {
  PropertyRead r;
  fake::SetPropertyBytes("OPERATION", fake::Utf16("INSTALL", false));
  ASSERT_EQ(r.Read("OPERATION"), 0u);
  EXPECT_STREQ(r.slot, "INSTALL");
  // An odd trailing byte is not half a character.
  fake::SetPropertyBytes("UI_LEVEL", fake::Utf16("Silent", false) + "x");
  ASSERT_EQ(r.Read("UI_LEVEL"), 0u);
  EXPECT_STREQ(r.slot, "Silent");
}

TEST(ReadSetupPropertyTest, TextEndsAtTheFirstTerminator) {
  PropertyRead r;
  fake::SetPropertyBytes("OPERATION", fake::Utf16("INSTALL") + fake::Utf16("UPD"));
  ASSERT_EQ(r.Read("OPERATION"), 0u);
  EXPECT_STREQ(r.slot, "INSTALL");
}

TEST(ReadSetupPropertyTest, ConversionFailureIs1627WithoutTrace) {
  PropertyRead r;
  fake::SetProperty("DATABASE", "pkg.msi");
  fake::FailCall("WideCharToMultiByte", 1, os::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(r.Read("DATABASE"), os::ERROR_FUNCTION_FAILED);
  EXPECT_EQ(fake::Trace(), "");
}

TEST(ReadSetupPropertyTest, DoubleByteValueNeedsMoreBytesThanCharacters) {
  PropertyRead r(RowScope::TestName(), kUntraced);  // count only the reader's allocations
  fake::S().dbcs = true;
  // 200 characters that each need two bytes: 401 bytes, so the second pass.
  std::u16string wide(200, u'\u3042');
  std::string bytes(reinterpret_cast<const char*>(wide.c_str()), (wide.size() + 1) * 2);
  fake::SetPropertyBytes("PRODUCTNAME", bytes);
  ASSERT_EQ(r.Read("PRODUCTNAME"), 0u);
  EXPECT_EQ(std::string(r.slot).size(), 400u);
  EXPECT_EQ(fake::CallCount("Alloc"), 2);
}

TEST(ReadSetupPropertyTest, PatchReadReusesTheBufferOfTheFailedDatabaseRead) {
  PropertyRead r(RowScope::TestName(), kUntraced);  // count only the reader's allocations
  fake::SetProperty("PATCH", "fix.msp");
  EXPECT_EQ(r.Read("DATABASE"), os::ERROR_RESOURCE_NAME_NOT_FOUND);
  char* first = r.slot;
  ASSERT_EQ(r.Read("PATCH"), 0u);
  EXPECT_EQ(r.slot, first);
  EXPECT_STREQ(r.slot, "fix.msp");
  EXPECT_EQ(fake::CallCount("Alloc"), 1);

  // A long patch name replaces the reused buffer with one of the exact size.
  std::string longName(300, 'p');
  fake::SetProperty("PATCH", longName);
  ASSERT_EQ(r.Read("PATCH"), 0u);
  EXPECT_EQ(std::string(r.slot), longName);
  EXPECT_EQ(fake::CallCount("Alloc"), 2);
}

TEST(ReadSetupPropertyTest, OutOfMemoryAtEitherAllocationLeavesTheSlotEmpty) {
  for (int failAt : {1, 2}) {
    PropertyRead r("allocation " + std::to_string(failAt), kUntraced);
    fake::SetProperty("PROPERTIES", std::string(400, 'x'));
    fake::FailCall("Alloc", failAt, os::ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(r.Read("PROPERTIES"), os::ERROR_OUTOFMEMORY) << "allocation " << failAt;
    EXPECT_EQ(r.slot, nullptr) << "allocation " << failAt;
    EXPECT_EQ(fake::S().liveBlocks, 0) << "allocation " << failAt;
  }
}

TEST(LoadPropertyText, ReportsTheNeededSizeWithoutWriting) {
  RowScope scope;
  fake::SetProperty("BASEURL", "local");
  char buffer[8] = "xxxxxxx";
  os::DWORD size = 5;
  EXPECT_EQ(LoadPropertyText(fake::kSetupModule, os::MAKEINTRESOURCEA(40), "BASEURL", buffer,
                             &size),
            os::ERROR_MORE_DATA);
  EXPECT_EQ(size, 6u);
  EXPECT_STREQ(buffer, "xxxxxxx");
  size = 6;
  EXPECT_EQ(LoadPropertyText(fake::kSetupModule, os::MAKEINTRESOURCEA(40), "BASEURL", buffer,
                             &size),
            0u);
  EXPECT_STREQ(buffer, "local");
  EXPECT_EQ(size, 6u);

  fake::SetProperty("EMPTY", "");
  size = 0;
  EXPECT_EQ(LoadPropertyText(fake::kSetupModule, os::MAKEINTRESOURCEA(40), "EMPTY", buffer,
                             &size),
            os::ERROR_MORE_DATA);
  EXPECT_EQ(size, 1u);
}

}  // namespace
