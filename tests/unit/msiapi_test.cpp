// Loading the engine library and its eleven entry points.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/msiapi.h"
#include "fake/fake_os.h"
#include "helpers.h"

namespace {

// Exercises LoadInstallerApi against a fake registry and fake libraries: where it looks for the
// engine, what it requires of the library, and what it leaves behind on failure. A test registers
// a library that exports these names, sets or omits the InstallerLocation value, then loads and
// inspects the result code, the module handle and the recorded load calls. All of that setup has
// to be in place before the load, and inside the RowScope.
const char* const kEntryPoints[] = {
    "MsiSetInternalUI",    "MsiInstallProductA",    "MsiApplyPatchA",   "MsiReinstallProductA",
    "MsiQueryProductStateA", "MsiOpenDatabaseA",    "MsiDatabaseOpenViewA", "MsiViewExecute",
    "MsiViewFetch",        "MsiRecordGetStringA",   "MsiCloseHandle"};
const char kInstallerKey[] = "software\\microsoft\\windows\\currentversion\\installer";

// Stands in for every export, since the tests need only a non-null address to be found under each
// name.
void EntryPoint() {}

// Returns the registered library so that a caller can still change it, as the test that removes
// one export at a time does.
fake::Library& AddEngine(const std::string& path) {
  fake::Library& lib = fake::AddLibrary(path);
  for (const char* name : kEntryPoints) lib.exports[name] = &EntryPoint;
  return lib;
}

// Takes the bytes exactly as stored, so that a row can leave out the terminator or put a NUL in
// the middle.
void SetInstallerLocation(os::DWORD type, const std::string& bytes) {
  fake::S().registry[kInstallerKey]["InstallerLocation"] = {type, bytes};
}

// The engine as loaded by a row, unloaded (by its own holder) when the row is done.
struct LoadedApi {
  InstallerApi api;
};

TEST(LoadInstallerApiTest, LibraryComesFromInstallerLocationOrTheSystemDirectory) {
  struct Row {
    const char* name;
    bool keyExists;
    os::DWORD type;
    // Values with a NUL are built with an explicit length, since a plain literal would stop at the
    // first one: "D:\msi" and its terminator make 7 bytes.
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
    RowScope scope(row.name);
    // Declared after the scope and so destroyed before it, which unloads the library while the
    // row's fake system is still there.
    LoadedApi engine;
    std::string expected = row.loadedFrom != nullptr
                               ? row.loadedFrom
                               : "D:\\" + std::string(300, 'l') + "\\msi.dll";
    // The library exists at the expected path alone, so a load from any other place would fail.
    AddEngine(expected);
    if (row.keyExists) fake::S().registry[kInstallerKey];
    // Type 0 marks a row whose key exists but holds no value.
    if (row.keyExists && row.type != 0) SetInstallerLocation(row.type, row.value);
    EXPECT_EQ(LoadInstallerApi(&engine.api), 0u) << row.name;
    ASSERT_EQ(fake::S().loadLibraryCalls.size(), 1u) << row.name;
    EXPECT_EQ(fake::S().loadLibraryCalls[0], expected) << row.name;
    EXPECT_NE(engine.api.MsiCloseHandle, nullptr) << row.name;
  }
}

TEST(LoadInstallerApiTest, BareNameIsNeverSearchedBesideTheExecutable) {
  RowScope scope;
  LoadedApi engine;
  AddEngine("C:\\windows\\system32\\msi.dll");
  ASSERT_EQ(LoadInstallerApi(&engine.api), 0u);
  for (const std::string& call : fake::S().loadLibraryCalls) EXPECT_NE(call, "msi.dll");
}

TEST(LoadInstallerApiTest, EveryEntryPointIsRequired) {
  for (const char* missing : kEntryPoints) {
    RowScope scope(missing);
    // A complete library is registered first and then loses one export, so each pass lacks exactly
    // that name.
    AddEngine("C:\\windows\\system32\\msi.dll").exports.erase(missing);
    InstallerApi api;
    EXPECT_EQ(LoadInstallerApi(&api), os::ERROR_INSTALL_FAILURE) << missing;
    EXPECT_EQ(api.hModule.get(), nullptr) << missing;
    EXPECT_EQ(fake::S().loadedLibraries, 0) << missing;  // nothing left loaded
  }
}

TEST(LoadInstallerApiTest, MissingLibraryIsNotUsable) {
  RowScope scope;
  LoadedApi engine;
  EXPECT_EQ(LoadInstallerApi(&engine.api), os::ERROR_INSTALL_FAILURE);
  EXPECT_EQ(engine.api.hModule.get(), nullptr);
}

TEST(LoadInstallerApiTest, LongLocationOutOfMemoryIsReported) {
  // A location this long takes at least two allocations, and each fails in turn. No library is
  // registered, so a failure that went unnoticed would end in ERROR_INSTALL_FAILURE instead of
  // ERROR_OUTOFMEMORY.
  for (int failAt : {1, 2}) {
    RowScope scope("allocation " + std::to_string(failAt));
    SetInstallerLocation(os::REG_SZ, "D:\\" + std::string(300, 'l') + '\0');
    fake::FailCall("Alloc", failAt, os::ERROR_NOT_ENOUGH_MEMORY);
    InstallerApi api;
    EXPECT_EQ(LoadInstallerApi(&api), os::ERROR_OUTOFMEMORY) << failAt;
    EXPECT_EQ(api.hModule.get(), nullptr) << failAt;
  }
}

}  // namespace
