// The list of the run's own exit codes against the README's table, and against itself.
#include "common/exit_codes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

std::string CodeText(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof(text), code >= 0x80000000u ? "0x%08X" : "%u", code);
  return text;
}

// The table's rows between its head and the closing "any other" row are the list, in order.
TEST(ExitCodesTest, TheReadmeTableIsTheListRowForRow) {
  std::ifstream in(std::string(SETUP_SOURCE_DIR) + "/README.md");
  std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string head = "| code | when |\n|---|---|\n";
  size_t start = readme.find(head);
  ASSERT_NE(start, std::string::npos);
  start += head.size();
  size_t end = readme.find("| any other |", start);
  ASSERT_NE(end, std::string::npos);
  std::string expected;
  for (const SetupExitCodeInfo& row : kSetupExitCodes)
    expected += "| " + CodeText(row.code) + " | " + row.when + " |\n";
  EXPECT_EQ(readme.substr(start, end - start), expected);
}

// Two names for one code would let the code and its reader mean two things by it.
TEST(ExitCodesTest, EachCodeHasOneName) {
  std::set<uint32_t> seen;
  for (const SetupExitCodeInfo& row : kSetupExitCodes)
    EXPECT_TRUE(seen.insert(row.code).second) << CodeText(row.code);
}

}  // namespace
