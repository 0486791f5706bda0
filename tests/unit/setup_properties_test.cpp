// The list of setup properties setupcfg knows (common/setup_properties.h) against the names the
// setup really looks up: runs that between them reach every property read, on both families.
#include "common/setup_properties.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include "driver/setup_run.h"
#include "fake/fake_engine.h"
#include "fake/fake_files.h"
#include "fake/fake_os.h"
#include "fake/fake_system.h"
#include "helpers.h"
#include "tools/setupcfg/sha256.h"

namespace {

const char kPackage[] = "\xD0\xCF\x11\xE0 package";

// The property names one run of the setup asked its module for.
std::set<std::string> PropertiesLookedUp(const std::string& name, const std::string& cmdLine,
                                         const std::function<void()>& arrange) {
  RowScope scope(name);
  fake::InstallEngine();
  fake::InstallShFolder();
  arrange();
  std::string line = cmdLine;
  (void)RunSetup(fake::kSetupModule, &line[0]);
  std::set<std::string> names;
  const std::string prefix = "#40/";
  for (const std::string& key : fake::S().resourcesLookedUp)
    if (key.compare(0, prefix.size(), prefix) == 0) names.insert(key.substr(prefix.size()));
  return names;
}

TEST(SetupPropertiesTest, TheListNamesExactlyThePropertiesTheSetupReads) {
  auto embedded = [] {
    for (const char* p : {"BASEURL=local", "DATABASE=pkg.msi", "OPERATION=INSTALL", "UI_LEVEL=Silent",
                          "QUIET_MESSAGES=log", "PRODUCTNAME=Tool", "PROPERTIES=A=1"}) {
      std::string text(p);
      fake::SetProperty(text.substr(0, text.find('=')), text.substr(text.find('=') + 1));
    }
    fake::SetProperty("PACKAGE_SHA256", setupcfg::Sha256Hex(kPackage, sizeof(kPackage) - 1));
    fake::SetResource(os::RT_RCDATA, "MSI_RESOURCE", kPackage);
  };
  // An upgrade asked for and accepted: the redistributable's name, then where it lies.
  auto upgrade = [] {
    fake::SetProperty("MINIMUM_MSI", "9900");
    fake::SetProperty("INSTMSIA", "Ansi/InstMsiA.exe");
    fake::SetProperty("INSTMSIW", "Unicode/InstMsiW.exe");
    fake::SetProperty("INSTLOCATION", "http://dl.example.test/msi");
    fake::SetProperty("PATCH", "fix.msp");
    fake::S().answerMessageBox = [](const fake::MessageBoxCall& box) {
      return (box.type & os::MB_YESNO) != 0 ? os::IDYES : os::IDOK;
    };
  };
  std::set<std::string> read;
  for (const std::string& n : PropertiesLookedUp("embedded, quiet", "/q", embedded)) read.insert(n);
  for (const std::string& n : PropertiesLookedUp("upgrade on NT", "", upgrade)) read.insert(n);
  for (const std::string& n : PropertiesLookedUp("upgrade on 9x", "", [&] {
         upgrade();
         fake::SetWindows9x();
       }))
    read.insert(n);

  std::set<std::string> listed;
  for (const SetupPropertyInfo& p : kSetupProperties) listed.insert(p.name);
  EXPECT_EQ(listed, read);
}

// The README's reference is this list, row for row.
TEST(SetupPropertiesTest, TheReadmeListsEachPropertyAsTheToolDoes) {
  std::ifstream in(std::string(SETUP_SOURCE_DIR) + "/README.md");
  std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(readme.empty());
  for (const SetupPropertyInfo& p : kSetupProperties) {
    std::string row = std::string("\n| `") + p.name + "` | " + p.values + " | " + p.absent + " | " + p.meaning + " |\n";
    EXPECT_NE(readme.find(row), std::string::npos) << row;
  }
}

}  // namespace
