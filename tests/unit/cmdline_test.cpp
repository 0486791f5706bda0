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
    {"absent", nullptr, Normal},
    {"empty", "", Normal},
    {"blanks and tabs only", " \t  \t", Normal},
    {"slash q", "/q", Quiet},
    {"slash Q", "/Q", Quiet},
    {"slash s", "/s", Quiet},
    {"slash S", "/S", Quiet},
    {"hyphen q", "-q", Quiet},
    {"hyphen Q", "-Q", Quiet},
    {"hyphen s", "-s", Quiet},
    {"hyphen S", "-S", Quiet},
    {"slash v", "/v", Verify},
    {"slash V", "/V", Verify},
    {"hyphen v", "-v", Verify},
    {"hyphen V", "-V", Verify},
    {"slash question mark", "/?", Usage},
    {"hyphen question mark", "-?", Usage},
    {"slash h", "/h", Usage},
    {"slash H", "/H", Usage},
    {"slash help", "/help", Usage},
    {"slash HeLp", "/HeLp", Usage},
    {"double hyphen help", "--help", Usage},
    {"double hyphen HELP", "--HELP", Usage},
    {"help with more words", "/? /q", Usage},
    {"hyphen h", "-h", Normal},
    {"hyphen help", "-help", Normal},
    {"slash hel", "/hel", Normal},
    {"slash helpx", "/helpx", Normal},
    {"slash question marks", "/??", Normal},
    {"quoted slash question mark", "\"/?\"", Normal},
    {"quoted double hyphen help", "\"--help\"", Normal},
    {"hyphen x", "-x", Normal},
    {"slash x", "/x", Normal},
    {"two letters", "ab", Usage},
    {"two digits", "12", Usage},
    {"one character", "/", Normal},
    {"one letter", "q", Normal},
    {"slash qn", "/qn", Quiet},
    {"slash QN", "/QN", Quiet},
    {"slash quiet", "/quiet", Quiet},
    {"slash QUIET", "/QUIET", Quiet},
    {"slash quiet with more words", "/quiet /norestart", Quiet},
    {"slash qn ended by a tab", "/Qn\tx", Quiet},
    {"hyphen qn", "-qn", Normal},
    {"hyphen quiet", "-quiet", Normal},
    {"slash qb", "/qb", Normal},
    {"slash quietly", "/quietly", Normal},
    {"quoted slash quiet", "\"/quiet\"", Normal},
    {"quoted slash q", "\"/q\"", Normal},
    {"quoted two letters", "\"ab\"", Normal},
    {"lone quote", "\"", Normal},
    {"quiet with more words", "/q extra words", Quiet},
    {"usage with more words", "ab /q", Usage},
    {"leading blanks and tab", " \t /s", Quiet},
    {"switch ended by a tab", "/v\tfile", Verify},
    {"second token ignored", "/x /q", Normal},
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
  EXPECT_EQ(ClassifyCommandLine("/\x82q"), Normal);
  // Two double-byte characters: two characters not beginning with / or -.
  EXPECT_EQ(ClassifyCommandLine("\x82\xa0\x82\xa2"), Usage);
  // Byte-wise the token "\x82/" would start with a lead byte; by characters it is one
  // character, so it is not a two-character token.
  EXPECT_EQ(ClassifyCommandLine("\x82/"), Normal);
  // A lead byte before the bytes of a word is no part of it: "/q" and "n" with a double-byte
  // character between them, and a word whose last byte is a double-byte character's lead.
  EXPECT_EQ(ClassifyCommandLine("/q\x82n"), Normal);
  EXPECT_EQ(ClassifyCommandLine("/hel\x82p"), Normal);
  EXPECT_EQ(ClassifyCommandLine("/\x82?"), Normal);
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
