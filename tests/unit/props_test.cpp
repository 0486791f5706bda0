// Setup property resources: the reader's two-pass protocol, its results and its trace lines.
#include <gtest/gtest.h>

#include <string>

#include "config/props.h"
#include "fake/fake_os.h"

namespace {

class ReadSetupPropertyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    fake::S().environment["_MSI_WEB_BOOTSTRAP_DEBUG"] = "1";
  }
  void TearDown() override {
    os::Free(slot_);
    EXPECT_EQ(fake::S().liveBlocks, 0);
  }
  os::DWORD Read(const char* name) { return ReadSetupProperty(fake::kSetupModule, name, &slot_, 0); }
  char* slot_ = nullptr;
};

TEST_F(ReadSetupPropertyTest, LengthDecidesBetweenOneAndTwoPasses) {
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
    fake::Reset();
    std::string value(row.length, 'v');
    fake::SetProperty("PROPERTIES", value);
    char* slot = nullptr;
    EXPECT_EQ(ReadSetupProperty(fake::kSetupModule, "PROPERTIES", &slot, 0), 0u) << row.name;
    ASSERT_NE(slot, nullptr) << row.name;
    EXPECT_EQ(std::string(slot), value) << row.name;
    EXPECT_EQ(fake::CallCount("Alloc"), row.allocations) << row.name;
    os::Free(slot);
  }
}

TEST_F(ReadSetupPropertyTest, StoredBytesAreUtf16WithTerminator) {
  fake::SetPropertyBytes("BASEURL", std::string("l\0o\0c\0a\0l\0\0\0", 12));
  ASSERT_EQ(Read("BASEURL"), 0u);
  EXPECT_STREQ(slot_, "local");
  EXPECT_EQ(fake::Trace(), "[Resource] lpName = BASEURL, lpBuf = local\n");
}

TEST_F(ReadSetupPropertyTest, EmptyValueIsPresent) {
  fake::SetProperty("BASEURL", "");
  ASSERT_EQ(Read("BASEURL"), 0u);
  EXPECT_STREQ(slot_, "");
}

TEST_F(ReadSetupPropertyTest, ResourceWithoutDataReadsAsEmpty) {
  fake::SetPropertyBytes("BASEURL", "xx");
  fake::S().unlockable.insert("#40/BASEURL");
  ASSERT_EQ(Read("BASEURL"), 0u);
  EXPECT_STREQ(slot_, "");
}

TEST_F(ReadSetupPropertyTest, MissingPropertyTracesOneLineAndShowsNothing) {
  EXPECT_EQ(Read("PRODUCTNAME"), os::ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(fake::Trace(), "[Resource] lpName = PRODUCTNAME NOT FOUND\n");
  EXPECT_TRUE(fake::S().messageBoxes.empty());
  EXPECT_NE(slot_, nullptr);  // the first buffer stays with the caller
}

TEST_F(ReadSetupPropertyTest, ValueWithoutTerminatorEndsAtTheEndOfTheData) {
  fake::SetPropertyBytes("OPERATION", fake::Utf16("INSTALL", false));
  ASSERT_EQ(Read("OPERATION"), 0u);
  EXPECT_STREQ(slot_, "INSTALL");
  // An odd trailing byte is not half a character.
  fake::SetPropertyBytes("UI_LEVEL", fake::Utf16("Silent", false) + "x");
  ASSERT_EQ(Read("UI_LEVEL"), 0u);
  EXPECT_STREQ(slot_, "Silent");
}

TEST_F(ReadSetupPropertyTest, TextEndsAtTheFirstTerminator) {
  fake::SetPropertyBytes("OPERATION", fake::Utf16("INSTALL") + fake::Utf16("UPD"));
  ASSERT_EQ(Read("OPERATION"), 0u);
  EXPECT_STREQ(slot_, "INSTALL");
}

TEST_F(ReadSetupPropertyTest, ConversionFailureIs1627WithoutTrace) {
  fake::SetProperty("DATABASE", "pkg.msi");
  fake::FailCall("WideCharToMultiByte", 1, os::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Read("DATABASE"), os::ERROR_FUNCTION_FAILED);
  EXPECT_EQ(fake::Trace(), "");
}

TEST_F(ReadSetupPropertyTest, DoubleByteValueNeedsMoreBytesThanCharacters) {
  fake::S().environment.clear();  // count only the reader's allocations
  fake::S().dbcs = true;
  // 200 characters that each need two bytes: 401 bytes, so the second pass.
  std::u16string wide(200, u'\u3042');
  std::string bytes(reinterpret_cast<const char*>(wide.c_str()), (wide.size() + 1) * 2);
  fake::SetPropertyBytes("PRODUCTNAME", bytes);
  ASSERT_EQ(Read("PRODUCTNAME"), 0u);
  EXPECT_EQ(std::string(slot_).size(), 400u);
  EXPECT_EQ(fake::CallCount("Alloc"), 2);
}

TEST_F(ReadSetupPropertyTest, PatchReadReusesTheBufferOfTheFailedDatabaseRead) {
  fake::S().environment.clear();  // count only the reader's allocations
  fake::SetProperty("PATCH", "fix.msp");
  EXPECT_EQ(Read("DATABASE"), os::ERROR_RESOURCE_NAME_NOT_FOUND);
  char* first = slot_;
  ASSERT_EQ(Read("PATCH"), 0u);
  EXPECT_EQ(slot_, first);
  EXPECT_STREQ(slot_, "fix.msp");
  EXPECT_EQ(fake::CallCount("Alloc"), 1);

  // A long patch name replaces the reused buffer with one of the exact size.
  std::string longName(300, 'p');
  fake::SetProperty("PATCH", longName);
  ASSERT_EQ(Read("PATCH"), 0u);
  EXPECT_EQ(std::string(slot_), longName);
  EXPECT_EQ(fake::CallCount("Alloc"), 2);
}

TEST_F(ReadSetupPropertyTest, OutOfMemoryAtEitherAllocationLeavesTheSlotEmpty) {
  for (int failAt : {1, 2}) {
    fake::Reset();
    fake::SetProperty("PROPERTIES", std::string(400, 'x'));
    fake::FailCall("Alloc", failAt, os::ERROR_NOT_ENOUGH_MEMORY);
    char* slot = nullptr;
    EXPECT_EQ(ReadSetupProperty(fake::kSetupModule, "PROPERTIES", &slot, 0),
              os::ERROR_OUTOFMEMORY)
        << "allocation " << failAt;
    EXPECT_EQ(slot, nullptr) << "allocation " << failAt;
    EXPECT_EQ(fake::S().liveBlocks, 0) << "allocation " << failAt;
  }
}

TEST(LoadPropertyText, ReportsTheNeededSizeWithoutWriting) {
  fake::Reset();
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
