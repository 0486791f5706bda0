// The command-line scanner and the classification of the first token.
#include <gtest/gtest.h>

#include <string>

#include "driver/cmdline.h"
#include "fake/fake_os.h"
#include "helpers.h"

namespace {

struct ClassifyRow {
  const char* name;
  const char* cmdLine;  // null: no command line at all
  SetupMode mode;
};

const ClassifyRow kClassifyRows[] = {
    {"absent", nullptr, SetupMode::Normal},
    {"empty", "", SetupMode::Normal},
    {"blanks and tabs only", " \t  \t", SetupMode::Normal},
    {"slash q", "/q", SetupMode::Quiet},
    {"slash Q", "/Q", SetupMode::Quiet},
    {"slash s", "/s", SetupMode::Quiet},
    {"slash S", "/S", SetupMode::Quiet},
    {"hyphen q", "-q", SetupMode::Quiet},
    {"hyphen Q", "-Q", SetupMode::Quiet},
    {"hyphen s", "-s", SetupMode::Quiet},
    {"hyphen S", "-S", SetupMode::Quiet},
    {"slash v", "/v", SetupMode::Verify},
    {"slash V", "/V", SetupMode::Verify},
    {"hyphen v", "-v", SetupMode::Verify},
    {"hyphen V", "-V", SetupMode::Verify},
    {"slash question mark", "/?", SetupMode::Usage},
    {"hyphen question mark", "-?", SetupMode::Usage},
    {"slash h", "/h", SetupMode::Usage},
    {"slash H", "/H", SetupMode::Usage},
    {"slash help", "/help", SetupMode::Usage},
    {"slash HeLp", "/HeLp", SetupMode::Usage},
    {"double hyphen help", "--help", SetupMode::Usage},
    {"double hyphen HELP", "--HELP", SetupMode::Usage},
    {"help with more words", "/? /q", SetupMode::Usage},
    {"hyphen h", "-h", SetupMode::Normal},
    {"hyphen help", "-help", SetupMode::Normal},
    {"slash hel", "/hel", SetupMode::Normal},
    {"slash helpx", "/helpx", SetupMode::Normal},
    {"slash question marks", "/??", SetupMode::Normal},
    {"quoted slash question mark", "\"/?\"", SetupMode::Normal},
    {"quoted double hyphen help", "\"--help\"", SetupMode::Normal},
    {"hyphen x", "-x", SetupMode::Normal},
    {"slash x", "/x", SetupMode::Normal},
    {"two letters", "ab", SetupMode::Usage},
    {"two digits", "12", SetupMode::Usage},
    {"one character", "/", SetupMode::Normal},
    {"one letter", "q", SetupMode::Normal},
    {"slash qn", "/qn", SetupMode::Quiet},
    {"slash QN", "/QN", SetupMode::Quiet},
    {"slash quiet", "/quiet", SetupMode::Quiet},
    {"slash QUIET", "/QUIET", SetupMode::Quiet},
    {"slash quiet with more words", "/quiet /norestart", SetupMode::Quiet},
    {"slash qn ended by a tab", "/Qn\tx", SetupMode::Quiet},
    {"hyphen qn", "-qn", SetupMode::Normal},
    {"hyphen quiet", "-quiet", SetupMode::Normal},
    {"slash qb", "/qb", SetupMode::Normal},
    {"slash quietly", "/quietly", SetupMode::Normal},
    {"quoted slash quiet", "\"/quiet\"", SetupMode::Normal},
    {"quoted slash q", "\"/q\"", SetupMode::Normal},
    {"quoted two letters", "\"ab\"", SetupMode::Normal},
    {"lone quote", "\"", SetupMode::Normal},
    {"quiet with more words", "/q extra words", SetupMode::Quiet},
    {"usage with more words", "ab /q", SetupMode::Usage},
    {"leading blanks and tab", " \t /s", SetupMode::Quiet},
    {"switch ended by a tab", "/v\tfile", SetupMode::Verify},
    {"second token ignored", "/x /q", SetupMode::Normal},
};

TEST(ClassifyCommandLine, FirstTokenDecidesTheMode) {
  for (const ClassifyRow& row : kClassifyRows) {
    RowScope scope(row.name);
    EXPECT_EQ(ClassifyCommandLine(row.cmdLine), row.mode) << row.name;
  }
}

TEST(ClassifyCommandLine, DoubleByteCharacterCountsAsOneCharacter) {
  RowScope scope;
  fake::S().dbcs = true;
  // A slash followed by one double-byte character is two characters, not three bytes.
  EXPECT_EQ(ClassifyCommandLine("/\x82q"), SetupMode::Normal);
  // Two double-byte characters: two characters not beginning with / or -.
  EXPECT_EQ(ClassifyCommandLine("\x82\xa0\x82\xa2"), SetupMode::Usage);
  // Byte-wise the token "\x82/" would start with a lead byte; by characters it is one
  // character, so it is not a two-character token.
  EXPECT_EQ(ClassifyCommandLine("\x82/"), SetupMode::Normal);
  // A lead byte before the bytes of a word is no part of it: "/q" and "n" with a double-byte
  // character between them, and a word whose last byte is a double-byte character's lead.
  EXPECT_EQ(ClassifyCommandLine("/q\x82n"), SetupMode::Normal);
  EXPECT_EQ(ClassifyCommandLine("/hel\x82p"), SetupMode::Normal);
  EXPECT_EQ(ClassifyCommandLine("/\x82?"), SetupMode::Normal);
}

struct ScanRow {
  const char* name;
  const char* text;
  os::DWORD result;
  const char* token;  // the text from start to last inclusive
  bool quoted;
};

const ScanRow kScanRows[] = {
    {"absent", nullptr, os::ERROR_NO_MORE_ITEMS, nullptr, false},
    {"empty", "", os::ERROR_NO_MORE_ITEMS, nullptr, false},
    {"blanks only", "  \t ", os::ERROR_NO_MORE_ITEMS, nullptr, false},
    {"plain", "abc def", 0, "abc", false},
    {"leading blanks", " \t abc", 0, "abc", false},
    {"ended by tab", "abc\tdef", 0, "abc", false},
    {"quoted with blanks", "\"a b c\" d", 0, "a b c", true},
    {"quoted runs to the end", "\"a b", 0, "a b", true},
    {"one character", "x", 0, "x", false},
    {"quoted one character", "\"x\"", 0, "x", true},
    {"quote inside unquoted token", "a\"b c", 0, "a\"b", false},
};

TEST(ScanToken, FindsStartLastAndQuoting) {
  for (const ScanRow& row : kScanRows) {
    RowScope scope(row.name);
    const char* start = nullptr;
    const char* last = nullptr;
    bool quoted = false;
    EXPECT_EQ(ScanToken(row.text, &start, &last, &quoted), row.result) << row.name;
    if (row.result != 0) continue;
    ASSERT_NE(start, nullptr) << row.name;
    ASSERT_NE(last, nullptr) << row.name;
    EXPECT_EQ(std::string(start, last + 1), row.token) << row.name;
    EXPECT_EQ(quoted, row.quoted) << row.name;
  }
}

TEST(ScanToken, LoneQuoteGivesTheTerminatorAsStartAndLast) {
  RowScope scope;
  const char text[] = "  \"";
  const char* start = nullptr;
  const char* last = nullptr;
  bool quoted = false;
  ASSERT_EQ(ScanToken(text, &start, &last, &quoted), 0u);
  EXPECT_EQ(start, text + 3);
  EXPECT_EQ(last, text + 3);
  EXPECT_TRUE(quoted);
}

TEST(ScanToken, OutputsAreOptionalAndTheNextTokenFollowsLast) {
  RowScope scope;
  const char text[] = "/v \"C:\\a b\\f.exe\"  next";
  const char* last = nullptr;
  ASSERT_EQ(ScanToken(text, nullptr, &last, nullptr), 0u);
  const char* start = nullptr;
  bool quoted = false;
  ASSERT_EQ(ScanToken(last + 1, &start, &last, &quoted), 0u);
  EXPECT_EQ(std::string(start, last + 1), "C:\\a b\\f.exe");
  EXPECT_TRUE(quoted);
  EXPECT_EQ(*(last + 1), '"');  // the terminator is never consumed
  ASSERT_EQ(ScanToken(last + 2, &start, &last, nullptr), 0u);
  EXPECT_EQ(std::string(start, last + 1), "next");
}

TEST(ScanToken, TrailBytesEqualToBlankOrQuoteDoNotEndAToken) {
  RowScope scope;
  fake::S().dbcs = true;
  // 0x81 0x20 and 0x81 0x22 are single double-byte characters whose trail bytes equal a blank
  // and a quote.
  const char text[] = "a\x81 b\x81\"c next";
  const char* start = nullptr;
  const char* last = nullptr;
  ASSERT_EQ(ScanToken(text, &start, &last, nullptr), 0u);
  EXPECT_EQ(std::string(start, last + 1), "a\x81 b\x81\"c");
  const char quoted[] = "\"x\x81\"y\" z";
  ASSERT_EQ(ScanToken(quoted, &start, &last, nullptr), 0u);
  EXPECT_EQ(std::string(start, last + 1), "x\x81\"y");
}

}  // namespace
