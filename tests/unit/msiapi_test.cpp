// Loading the engine library and its eleven entry points.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/msiapi.h"
#include "fake/fake_os.h"

namespace {

const char* const kEntryPoints[] = {
    "MsiSetInternalUI",    "MsiInstallProductA",    "MsiApplyPatchA",   "MsiReinstallProductA",
    "MsiQueryProductStateA", "MsiOpenDatabaseA",    "MsiDatabaseOpenViewA", "MsiViewExecute",
    "MsiViewFetch",        "MsiRecordGetStringA",   "MsiCloseHandle"};
const char kInstallerKey[] = "software\\microsoft\\windows\\currentversion\\installer";

void EntryPoint() {}

fake::Library& AddEngine(const std::string& path) {
  fake::Library& lib = fake::AddLibrary(path);
  for (const char* name : kEntryPoints) lib.exports[name] = &EntryPoint;
  return lib;
}

void SetInstallerLocation(os::DWORD type, const std::string& bytes) {
  fake::S().registry[kInstallerKey]["InstallerLocation"] = {type, bytes};
}

class LoadInstallerApiTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }
  void TearDown() override {
    FreeInstallerApi(&api_);
    EXPECT_EQ(fake::S().loadedLibraries, 0);
    EXPECT_EQ(fake::S().liveBlocks, 0);
  }
  InstallerApi api_ = {};
};

TEST_F(LoadInstallerApiTest, LibraryComesFromInstallerLocationOrTheSystemDirectory) {
  struct Row {
    const char* name;
    bool keyExists;
    os::DWORD type;
    std::string value;
    const char* loadedFrom;
  } rows[] = {
      {"location present", true, os::REG_SZ, std::string("D:\\msi\0", 7), "D:\\msi\\msi.dll"},
      {"no key", false, 0, "", "C:\\windows\\system32\\msi.dll"},
      {"no value", true, 0, "", "C:\\windows\\system32\\msi.dll"},
      {"not REG_SZ", true, 2 /* REG_EXPAND_SZ */, std::string("D:\\msi\0", 7),
       "C:\\windows\\system32\\msi.dll"},
      {"empty value", true, os::REG_SZ, "", "C:\\windows\\system32\\msi.dll"},
      {"relative folder", true, os::REG_SZ, std::string("msi\0", 4),
       "C:\\windows\\system32\\msi.dll"},
      {"UNC folder", true, os::REG_SZ, std::string("\\\\srv\\msi\0", 10),
       "\\\\srv\\msi\\msi.dll"},
      {"value without terminator", true, os::REG_SZ, "D:\\msi", "D:\\msi\\msi.dll"},
      {"text ends at its first NUL", true, os::REG_SZ, std::string("D:\\a\0junk\0", 10),
       "D:\\a\\msi.dll"},
      {"longer than 260 bytes", true, os::REG_SZ, "D:\\" + std::string(300, 'l') + '\0',
       nullptr},
  };
  for (const Row& row : rows) {
    fake::Reset();
    std::string expected = row.loadedFrom != nullptr
                               ? row.loadedFrom
                               : "D:\\" + std::string(300, 'l') + "\\msi.dll";
    AddEngine(expected);
    if (row.keyExists) fake::S().registry[kInstallerKey];
    if (row.keyExists && row.type != 0) SetInstallerLocation(row.type, row.value);
    InstallerApi api = {};
    EXPECT_EQ(LoadInstallerApi(&api), 0u) << row.name;
    ASSERT_EQ(fake::S().loadLibraryCalls.size(), 1u) << row.name;
    EXPECT_EQ(fake::S().loadLibraryCalls[0], expected) << row.name;
    EXPECT_NE(api.MsiCloseHandle, nullptr) << row.name;
    FreeInstallerApi(&api);
    EXPECT_EQ(fake::S().liveBlocks, 0) << row.name;
  }
}

TEST_F(LoadInstallerApiTest, BareNameIsNeverSearchedBesideTheExecutable) {
  AddEngine("C:\\windows\\system32\\msi.dll");
  ASSERT_EQ(LoadInstallerApi(&api_), 0u);
  for (const std::string& call : fake::S().loadLibraryCalls) EXPECT_NE(call, "msi.dll");
}

TEST_F(LoadInstallerApiTest, EveryEntryPointIsRequired) {
  for (const char* missing : kEntryPoints) {
    fake::Reset();
    AddEngine("C:\\windows\\system32\\msi.dll").exports.erase(missing);
    InstallerApi api = {};
    EXPECT_EQ(LoadInstallerApi(&api), os::ERROR_INSTALL_FAILURE) << missing;
    EXPECT_EQ(api.hModule, nullptr) << missing;
    EXPECT_EQ(fake::S().loadedLibraries, 0) << missing;  // nothing left loaded
  }
}

TEST_F(LoadInstallerApiTest, MissingLibraryIsNotUsable) {
  EXPECT_EQ(LoadInstallerApi(&api_), os::ERROR_INSTALL_FAILURE);
  EXPECT_EQ(api_.hModule, nullptr);
}

TEST_F(LoadInstallerApiTest, LongLocationOutOfMemoryIsReported) {
  SetInstallerLocation(os::REG_SZ, "D:\\" + std::string(300, 'l') + '\0');
  for (int failAt : {1, 2}) {
    fake::S().faults.clear();
    fake::FailCall("Alloc", fake::CallCount("Alloc") + failAt, os::ERROR_NOT_ENOUGH_MEMORY);
    InstallerApi api = {};
    EXPECT_EQ(LoadInstallerApi(&api), os::ERROR_OUTOFMEMORY) << failAt;
    EXPECT_EQ(fake::S().liveBlocks, 0) << failAt;
  }
}

}  // namespace
