// Setup property resources: the reader's two-pass protocol, its results and its trace lines.
#include <gtest/gtest.h>

#include <optional>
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
  os::DWORD Read(const char* name) { return ReadSetupProperty(fake::kSetupModule, name, &slot, 0); }

  RowScope scope;  // first: the row's checks run after the slot is freed
  HeapString slot;
};

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(ReadSetupPropertyTest, EachStoredFormGivesItsResultTextAndTrace) {
  struct Row {
    const char* name;
    std::optional<std::string> stored;  // the resource's bytes; none: no such resource
    bool noData;                        // the resource gives no data
    int failingConversion;              // the WideCharToMultiByte call that fails (0: none)
    os::DWORD result;
    const char* text;  // the slot's text; null: a buffer whose content is not promised
    std::string trace;
  } rows[] = {
      {"UTF-16 with its terminator", std::string("l\0o\0c\0a\0l\0\0\0", 12), false, 0, 0,
       "local", "[Resource] lpName = NAME, lpBuf = local\n"},
      {"empty value is present", fake::Utf16(""), false, 0, 0, "",
       "[Resource] lpName = NAME, lpBuf = \n"},
      {"resource without data reads as empty", std::string("xx"), true, 0, 0, "",
       "[Resource] lpName = NAME, lpBuf = \n"},
      {"no terminator: the text ends with the data", fake::Utf16("INSTALL", false), false, 0, 0,
       "INSTALL", "[Resource] lpName = NAME, lpBuf = INSTALL\n"},
      {"an odd trailing byte is not half a character", fake::Utf16("Silent", false) + "x",
       false, 0, 0, "Silent", "[Resource] lpName = NAME, lpBuf = Silent\n"},
      {"the text ends at the first terminator", fake::Utf16("INSTALL") + fake::Utf16("UPD"),
       false, 0, 0, "INSTALL", "[Resource] lpName = NAME, lpBuf = INSTALL\n"},
      // The caller keeps the first buffer whenever the read does not run out of memory.
      {"missing property: one trace line", std::nullopt, false, 0,
       os::ERROR_RESOURCE_NAME_NOT_FOUND, nullptr, "[Resource] lpName = NAME NOT FOUND\n"},
      {"text cannot be measured: 1627 without trace", fake::Utf16("pkg.msi"), false, 1,
       os::ERROR_FUNCTION_FAILED, nullptr, ""},
      {"text cannot be converted: 1627 without trace", fake::Utf16("pkg.msi"), false, 2,
       os::ERROR_FUNCTION_FAILED, nullptr, ""},
  };
  for (const Row& row : rows) {
    PropertyRead r(row.name);
    if (row.stored) fake::SetPropertyBytes("NAME", *row.stored);
    if (row.noData) fake::FailEveryCallWith("LockResource", "#40/NAME", os::ERROR_LOCK_FAILED);
    if (row.failingConversion != 0)
      fake::FailCall("WideCharToMultiByte", row.failingConversion, os::ERROR_INVALID_PARAMETER);

    EXPECT_EQ(r.Read("NAME"), row.result);
    ASSERT_NE(r.slot, nullptr);
    if (row.text != nullptr) {
      EXPECT_STREQ(r.slot.get(), row.text);
    }
    EXPECT_EQ(fake::Trace(), row.trace);
    EXPECT_TRUE(fake::S().messageBoxes.empty()) << "the reader shows nothing";
  }
}

TEST(ReadSetupPropertyTest, LengthDecidesBetweenOneAndTwoPasses) {
  struct Row {
    const char* name;
    std::u16string stored;
    bool dbcs;
    std::string text;
    int allocations;  // the first buffer of 256 bytes, then one of the exact size
  } rows[] = {
      {"short value", std::u16string(5, u'v'), false, std::string(5, 'v'), 1},
      {"255 bytes fit the first buffer", std::u16string(255, u'v'), false, std::string(255, 'v'),
       1},
      {"256 bytes take the second pass", std::u16string(256, u'v'), false, std::string(256, 'v'),
       2},
      {"long value", std::u16string(5000, u'v'), false, std::string(5000, 'v'), 2},
      // 200 characters that each need two bytes in the double-byte code page: 401 bytes.
      {"double-byte value needs more bytes than characters", std::u16string(200, u'\u3042'),
       true, Repeat("\x82\x42", 200), 2},
  };
  for (const Row& row : rows) {
    PropertyRead r(row.name, kUntraced);  // count only the reader's allocations
    fake::S().dbcs = row.dbcs;
    const char* bytes = reinterpret_cast<const char*>(row.stored.c_str());
    fake::SetPropertyBytes("PROPERTIES", std::string(bytes, (row.stored.size() + 1) * 2));
    EXPECT_EQ(r.Read("PROPERTIES"), 0u);
    ASSERT_NE(r.slot, nullptr);
    EXPECT_EQ(std::string(r.slot.get()), row.text);
    EXPECT_EQ(fake::CallCount("Alloc"), row.allocations);
  }
}

TEST(ReadSetupPropertyTest, PatchReadReusesTheBufferOfTheFailedDatabaseRead) {
  PropertyRead r(RowScope::TestName(), kUntraced);  // count only the reader's allocations
  fake::SetProperty("PATCH", "fix.msp");
  EXPECT_EQ(r.Read("DATABASE"), os::ERROR_RESOURCE_NAME_NOT_FOUND);
  char* first = r.slot.get();
  ASSERT_EQ(r.Read("PATCH"), 0u);
  EXPECT_EQ(r.slot.get(), first);
  EXPECT_STREQ(r.slot.get(), "fix.msp");
  EXPECT_EQ(fake::CallCount("Alloc"), 1);

  // A long patch name replaces the reused buffer with one of the exact size.
  std::string longName(300, 'p');
  fake::SetProperty("PATCH", longName);
  ASSERT_EQ(r.Read("PATCH"), 0u);
  EXPECT_EQ(std::string(r.slot.get()), longName);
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
