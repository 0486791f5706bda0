// The messages: each failure kind's string, insertion style and icon, owners, and the
// engine's own texts.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ui/messages.h"
#include "fake/fake_os.h"
#include "helpers.h"
#include "res/ids.h"

namespace {

// Checks the message boxes that setup's failures lead to: a Failure object takes the failure,
// ShownAtExit has it shown in the fake system, and the test compares the box recorded there. Codes
// returned by the engine take another way, through ShowInstallerError, which is given a fake
// engine library whose string table the test fills. Recorded boxes, strings and planned call
// failures are state shared by the whole fake system, so a RowScope is opened before anything is
// arranged, and the checks read that state before the scope ends.
const os::HWND kOwner = reinterpret_cast<os::HWND>(0x1234);

// The engine library, whose string table words the engine's codes.
fake::Library& AddEngineLibrary() { return fake::AddLibrary("c:\\windows\\system32\\msi.dll"); }

// Each row raises one kind of failure and compares the whole box. The icon follows the kind:
// information for the usage text, a warning for a cancelled run or a missing resource, and an
// error for the rest.
TEST(MessagesTest, EachFailureKindShowsItsStringWithItsIcon) {
  struct Row {
    const char* name;
    // The closure holds its own Failure, which is gone once it returns, so the box must be shown
    // and recorded within the call.
    std::function<void()> show;
    std::string text;
    os::UINT icon;
  } rows[] = {
      {"out of memory", [] {
         Failure f;
         ShownAtExit(f.OutOfMemory(), f, kOwner);
       },
       "Out of Memory", os::MB_ICONERROR},
      {"usage", [] {
         Failure f;
         ShownAtExit(f.Usage(0), f, kOwner);
       },
       "Usage: setup [/q|/s|/quiet|/qn] [/?|/help]\n   /q :  Perform a quiet installation.", os::MB_ICONINFORMATION},
      {"cancelled", [] {
         Failure f;
         ShownAtExit(f.Cancelled(), f, kOwner);
       },
       "Setup was cancelled", os::MB_ICONWARNING},
      {"missing resource",
       [] {
         Failure f;
         ShownAtExit(f.MissingResource(1814, "DATABASE"), f, kOwner);
       },
       "The required resource 'DATABASE' is missing.", os::MB_ICONWARNING},
      {"plain error", [] {
         Failure f;
         ShownAtExit(f.Error(1603, IDS_FAILED_INSTMSI), f, kOwner);
       },
       "Setup was unable to upgrade the Windows Installer.", os::MB_ICONERROR},
      {"message-format insert",
       [] {
         Failure f;
         ShownAtExit(f.ErrorWithInsert(2, IDS_NOMSI, "C:\\dl\\a.msi"), f, kOwner);
       },
       "Setup was unable to find the msi package or patch 'C:\\dl\\a.msi'.", os::MB_ICONERROR},
      {"empty insert",
       [] {
         // An empty insert is still a valid one: the message keeps its own words and shows an
         // empty pair of quotes.
         Failure f;
         ShownAtExit(f.ErrorWithInsert(82, IDS_EXTRACT_FAILED, ""), f, kOwner);
       },
       "Setup was unable to extract the msi package or patch to ''.", os::MB_ICONERROR},
      {"printf text",
       [] {
         Failure f;
         ShownAtExit(f.Printf(87, IDS_INVALID_OPERATION, "FOO"), f, kOwner);
       },
       "The setup was authored with an incorrect operation resource 'FOO' and cannot continue.",
       os::MB_ICONERROR},
      {"printf text and number",
       [] {
         // The arguments must match the string's own conversions in type and order: the found
         // version is passed as text, the lowest accepted one as a number.
         Failure f;
         ShownAtExit(f.Printf(87, IDS_INVALID_VER, "149", 150), f, kOwner);
       },
       "'149' is an invalid Msi version. Be sure that it is numeric and is at least '150'.",
       os::MB_ICONERROR},
  };
  for (const Row& row : rows) {
    RowScope scope(row.name);
    row.show();
    // Asserted rather than expected, because the next line takes element 0, which does not exist
    // when no box was shown.
    ASSERT_EQ(fake::S().messageBoxes.size(), 1u) << row.name;
    const fake::MessageBoxCall& box = fake::S().messageBoxes[0];
    EXPECT_EQ(box.text, row.text) << row.name;
    EXPECT_EQ(box.caption, kCaption) << row.name;
    EXPECT_EQ(box.type, row.icon) << row.name;
    EXPECT_EQ(box.owner, kOwner) << row.name;
  }
}

// A text that cannot be made: an insert the formatter cannot take falls back to "Out of
// Memory"; a message whose string is missing or cannot be loaded is an empty box under the
// caption, not "Out of Memory".
TEST(MessagesTest, TextThatCannotBeMadeIsOutOfMemoryOrAnEmptyBox) {
  struct Row {
    const char* name;
    // Sets up the fault inside the row's scope. The FormatMessageA rows each fail call number 1,
    // which works only if the count of calls starts again with every row.
    std::function<void()> arrange;
    // Chooses the way the text is made: with an insert it passes through the system's formatter,
    // while the plain message needs only its string to be loaded.
    bool insert;  // ErrorWithInsert(2, IDS_NOMSI, "x.msi"), else Error(1603, IDS_FAILED_INSTMSI)
    const char* text;
  } rows[] = {
      {"formatter refuses the text",
       [] { fake::FailCall("FormatMessageA", 1, os::ERROR_INVALID_PARAMETER); }, true,
       "Out of Memory"},
      {"system cannot allocate the text",
       [] { fake::FailCall("FormatMessageA", 1, os::ERROR_NOT_ENOUGH_MEMORY); }, true,
       "Out of Memory"},
      {"insert message that cannot be loaded",
       [] { fake::FailCall("LoadStringA", 1, os::ERROR_RESOURCE_NAME_NOT_FOUND); }, true, ""},
      {"plain message whose string is missing",
       [] { fake::S().strings.erase(IDS_FAILED_INSTMSI); }, false, ""},
  };
  for (const Row& row : rows) {
    RowScope scope(row.name);
    row.arrange();
    Failure failure;
    ShownAtExit(row.insert ? failure.ErrorWithInsert(2, IDS_NOMSI, "x.msi")
                           : failure.Error(1603, IDS_FAILED_INSTMSI),
                failure, kOwner);
    // Whatever becomes of the text, the box keeps the error icon, the owner and the caption of the
    // message it stands for.
    EXPECT_EQ(OnlyBox().text, row.text);
    EXPECT_EQ(OnlyBox().type, os::MB_ICONERROR);
    EXPECT_EQ(OnlyBox().owner, kOwner);
    EXPECT_EQ(OnlyBox().caption, kCaption);
  }
}

// An insert is cut to 1023 bytes at most, ellipsis included, so that the system's formatter
// (which fails on texts of about 32 K characters) shows the real message, never "Out of
// Memory" for want of nothing.
TEST(MessagesTest, LongInsertIsCutWithAnEllipsis) {
  const std::string head = "Setup was unable to find the msi package or patch '";
  // One character of two bytes; a cut between them would leave half a character in front of the
  // ellipsis.
  const std::string dbcsChar = "\x82\xA0";
  struct Row {
    const char* name;
    std::string insert;
    bool dbcs;
    // A cut keeps at most 1020 bytes and adds three dots. The URL keeps its 7 leading bytes and
    // 1013 more, 1020 in all. After 1019 single bytes a double-byte character would end at byte
    // 1021, so it is dropped and 1022 bytes are shown; after 1018 it ends at byte 1020 and stays,
    // which gives 1023.
    std::string shown;  // the insert as the box shows it
  } rows[] = {
      {"1023 bytes fit", std::string(1023, 'a'), false, std::string(1023, 'a')},
      {"1024 bytes are cut", std::string(1024, 'a'), false, std::string(1020, 'a') + "..."},
      {"a 60 K URL", "http://" + std::string(60000, 'u'), false,
       "http://" + std::string(1013, 'u') + "..."},
      {"a double-byte character across the cut stays whole", std::string(1019, 'a') +
       dbcsChar + std::string(100, 'b'), true, std::string(1019, 'a') + "..."},
      {"a double-byte character before the cut is kept", std::string(1018, 'a') + dbcsChar +
       std::string(100, 'b'), true, std::string(1018, 'a') + dbcsChar + "..."},
  };
  for (const Row& row : rows) {
    RowScope scope(row.name);
    fake::S().dbcs = row.dbcs;
    Failure failure;
    ShownAtExit(failure.ErrorWithInsert(2, IDS_NOMSI, row.insert.c_str()), failure, kOwner);
    // The limit holds for the insert alone: with 1023 bytes of insert the whole text is longer
    // than 1023, and its closing quote and full stop must still be there.
    EXPECT_EQ(OnlyBox().text, head + row.shown + "'.");
    EXPECT_EQ(OnlyBox().type, os::MB_ICONERROR);
  }
}

// Here the limit falls on the finished text, not on the insert. Uncut, the message would have 23
// bytes before the name, 2000 of name and 13 after it, 2036 in all; only the first 1023 are shown,
// so the closing words are lost.
TEST(MessagesTest, PrintfResultIsCutAtTheFormattersLimit) {
  RowScope scope;
  std::string longName(2000, 'n');
  Failure failure;
  ShownAtExit(failure.MissingResource(1814, longName.c_str()), failure, kOwner);
  EXPECT_EQ(OnlyBox().text.size(), 1023u);
  // The 26 characters compared are the 23 that precede the name and its first three letters, which
  // shows that the cut takes the end and leaves the start alone.
  EXPECT_EQ(OnlyBox().text.substr(0, 26), "The required resource 'nnn");
}

// Three things can happen to a code: it is dropped without a box, it is replaced by 1619 (as 2, 3
// and 123 are), or it is kept. What remains is worded by the engine's string table, or by setup's
// general message with the number when the table has no entry.
TEST(MessagesTest, InstallerErrorIsFilteredReplacedAndWordedByTheEngine) {
  struct Row {
    os::DWORD code;
    const char* text;  // null: no message
    // Rows that leave this out get true; the last row sets it to false to repeat code 2 against an
    // engine with an empty string table.
    bool engineWords = true;  // the engine's string table words its codes
  } rows[] = {
      {1602, nullptr},
      {1603, nullptr},
      {1604, nullptr},
      {1259, nullptr},
      {1641, nullptr},
      {3010, nullptr},
      {1601, "The Windows Installer service could not be accessed."},
      {1605, "This action is only valid for products that are currently installed."},
      {2, "This installation package could not be opened."},
      {3, "This installation package could not be opened."},
      {123, "This installation package could not be opened."},
      {1, "Incorrect function."},
      {1620, "An error occurred installing the package.  Windows Installer returned '1620'."},
      {0, "An error occurred installing the package.  Windows Installer returned '0'."},
      // A replaced code the engine does not word: message 32 with the replacement.
      {2, "An error occurred installing the package.  Windows Installer returned '1619'.",
       false},
  };
  for (const Row& row : rows) {
    RowScope scope("code " + std::to_string(row.code) + (row.engineWords ? "" : ", no texts"));
    fake::Library& engine = AddEngineLibrary();
    if (row.engineWords) {
      engine.strings[1601] = "The Windows Installer service could not be accessed.";
      engine.strings[1605] =
          "This action is only valid for products that are currently installed.";
      // Codes 2, 3 and 123 have no entries of their own here, so their rows find this text only if
      // the code was replaced before the lookup.
      engine.strings[1619] = "This installation package could not be opened.";
      engine.strings[1] = "Incorrect function.";
    }
    ShowInstallerError(fake::kSetupModule, engine.handle, nullptr, kCaption, row.code);
    if (row.text == nullptr) {
      EXPECT_TRUE(fake::S().messageBoxes.empty()) << row.code;
      continue;
    }
    ASSERT_EQ(fake::S().messageBoxes.size(), 1u) << row.code;
    EXPECT_EQ(fake::S().messageBoxes[0].text, row.text) << row.code;
    EXPECT_EQ(fake::S().messageBoxes[0].type, os::MB_ICONERROR) << row.code;
    // The call above passes a null owner, so the box has none, unlike the boxes of the Failure
    // tests.
    EXPECT_EQ(fake::S().messageBoxes[0].owner, nullptr) << row.code;
  }
}

}  // namespace
