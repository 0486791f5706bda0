// The message routines: strings, insertion styles, icons, owners and the engine's own texts.
#include <gtest/gtest.h>

#include <string>

#include "config/messages.h"
#include "fake/fake_os.h"
#include "res/ids.h"

namespace {

const os::HWND kOwner = reinterpret_cast<os::HWND>(0x1234);
const char kCaption[] = "Windows Installer Installation Wrapper";

class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    fake::LoadDefaultStrings();
    engine_ = &fake::AddLibrary("c:\\windows\\system32\\msi.dll");
  }
  void TearDown() override { EXPECT_EQ(fake::S().liveBlocks, 0); }
  const fake::MessageBoxCall& OnlyBox() {
    EXPECT_EQ(fake::S().messageBoxes.size(), 1u);
    return fake::S().messageBoxes.back();
  }
  fake::Library* engine_ = nullptr;
};

TEST_F(MessagesTest, EachRoutineShowsItsStringWithItsIcon) {
  struct Row {
    const char* name;
    std::function<void()> show;
    std::string text;
    os::UINT icon;
  } rows[] = {
      {"out of memory", [] { ShowOutOfMemory(fake::kSetupModule, kOwner, kCaption); },
       "Out of Memory", os::MB_ICONERROR},
      {"usage", [] { ShowUsage(fake::kSetupModule, kOwner, kCaption); },
       "Usage:\n   /q|/s :  Perform a quiet installation.", os::MB_ICONINFORMATION},
      {"cancelled", [] { ShowCancelled(fake::kSetupModule, kOwner, kCaption); },
       "Setup was cancelled", os::MB_ICONWARNING},
      {"missing resource",
       [] { ShowMissingResource(fake::kSetupModule, kOwner, kCaption, "DATABASE"); },
       "The required resource 'DATABASE' is missing.", os::MB_ICONWARNING},
      {"plain error", [] { ShowError(fake::kSetupModule, kOwner, kCaption, IDS_FAILED_INSTMSI); },
       "Setup was unable to upgrade the Windows Installer.", os::MB_ICONERROR},
      {"message-format insert",
       [] {
         ShowErrorWithInsert(fake::kSetupModule, kOwner, kCaption, IDS_NOMSI, "C:\\dl\\a.msi");
       },
       "Setup was unable to find the msi package or patch 'C:\\dl\\a.msi'.", os::MB_ICONERROR},
      {"empty insert",
       [] { ShowErrorWithInsert(fake::kSetupModule, kOwner, kCaption, IDS_EXTRACT_FAILED, ""); },
       "Setup was unable to extract the msi package or patch to ''.", os::MB_ICONERROR},
      {"printf text",
       [] {
         ShowErrorFormatted(fake::kSetupModule, kOwner, kCaption, IDS_INVALID_OPERATION, "FOO");
       },
       "The setup was authored with an incorrect operation resource 'FOO' and cannot continue.",
       os::MB_ICONERROR},
      {"printf text and number",
       [] {
         ShowErrorFormatted(fake::kSetupModule, kOwner, kCaption, IDS_INVALID_VER, "149", 150);
       },
       "'149' is an invalid Msi version. Be sure that it is numeric and is at least '150'.",
       os::MB_ICONERROR},
  };
  for (const Row& row : rows) {
    fake::S().messageBoxes.clear();
    row.show();
    ASSERT_EQ(fake::S().messageBoxes.size(), 1u) << row.name;
    const fake::MessageBoxCall& box = fake::S().messageBoxes[0];
    EXPECT_EQ(box.text, row.text) << row.name;
    EXPECT_EQ(box.caption, kCaption) << row.name;
    EXPECT_EQ(box.type, row.icon) << row.name;
    EXPECT_EQ(box.owner, kOwner) << row.name;
  }
}

TEST_F(MessagesTest, MissingStringGivesAnEmptyBoxWithTheCaption) {
  fake::S().strings.erase(IDS_FAILED_INSTMSI);
  ShowError(fake::kSetupModule, nullptr, kCaption, IDS_FAILED_INSTMSI);
  EXPECT_EQ(OnlyBox().text, "");
  EXPECT_EQ(OnlyBox().caption, kCaption);
}

TEST_F(MessagesTest, InsertThatCannotBeFormattedFallsBackToOutOfMemory) {
  fake::FailCall("FormatMessageA", 1, os::ERROR_INVALID_PARAMETER);
  ShowErrorWithInsert(fake::kSetupModule, kOwner, kCaption, IDS_NOMSI, "x.msi");
  EXPECT_EQ(OnlyBox().text, "Out of Memory");
  EXPECT_EQ(OnlyBox().type, os::MB_ICONERROR);
}

TEST_F(MessagesTest, InsertFormatterOutOfMemoryFallsBackToOutOfMemory) {
  // The system's allocation of the text fails.
  fake::FailCall("FormatMessageA", 1, os::ERROR_NOT_ENOUGH_MEMORY);
  ShowErrorWithInsert(fake::kSetupModule, kOwner, kCaption, IDS_NOMSI, "x.msi");
  EXPECT_EQ(OnlyBox().text, "Out of Memory");
}

TEST_F(MessagesTest, PrintfResultIsCutAtTheFormattersLimit) {
  std::string longName(2000, 'n');
  ShowMissingResource(fake::kSetupModule, kOwner, kCaption, longName.c_str());
  EXPECT_EQ(OnlyBox().text.size(), 1023u);
  EXPECT_EQ(OnlyBox().text.substr(0, 26), "The required resource 'nnn");
}

TEST_F(MessagesTest, InstallerErrorIsFilteredReplacedAndWordedByTheEngine) {
  engine_->strings[1601] = "The Windows Installer service could not be accessed.";
  engine_->strings[1605] = "This action is only valid for products that are currently installed.";
  engine_->strings[1619] = "This installation package could not be opened.";
  engine_->strings[1] = "Incorrect function.";
  struct Row {
    os::DWORD code;
    const char* text;  // null: no message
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
      {1620, "An error occured installing the package.  Windows Installer returned '1620'."},
      {0, "An error occured installing the package.  Windows Installer returned '0'."},
  };
  for (const Row& row : rows) {
    fake::S().messageBoxes.clear();
    ShowInstallerError(fake::kSetupModule, engine_->handle, nullptr, kCaption, row.code);
    if (row.text == nullptr) {
      EXPECT_TRUE(fake::S().messageBoxes.empty()) << row.code;
      continue;
    }
    ASSERT_EQ(fake::S().messageBoxes.size(), 1u) << row.code;
    EXPECT_EQ(fake::S().messageBoxes[0].text, row.text) << row.code;
    EXPECT_EQ(fake::S().messageBoxes[0].type, os::MB_ICONERROR) << row.code;
    EXPECT_EQ(fake::S().messageBoxes[0].owner, nullptr) << row.code;
  }
}

TEST_F(MessagesTest, ReplacedCodeWithoutEngineTextShowsMessage32WithTheReplacement) {
  ShowInstallerError(fake::kSetupModule, engine_->handle, nullptr, kCaption, 2);
  EXPECT_EQ(OnlyBox().text,
            "An error occured installing the package.  Windows Installer returned '1619'.");
}

}  // namespace
