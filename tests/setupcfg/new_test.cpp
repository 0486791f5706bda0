// setupcfg new: a setup from a stub and a package, with what every embedded setup needs, and
// the packager's own values winning over each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "cli_helpers.h"
#include "sha256.h"

namespace {

const std::string kStub = std::string(SETUPCFG_TEST_BUILD_ROOT) + "/x86_64/stub/setup.exe";
const std::string kPackage = SETUPCFG_TEST_SAMPLE_MSI;

std::string Out(const std::string& name) { return ::testing::TempDir() + "setupcfg_new_" + name; }

// The property lines `show` gives.
std::string Properties(const std::string& exe) {
  std::string shown, lines;
  EXPECT_EQ(Cli({"show", exe}, &shown), 0);
  for (size_t at = 0; at < shown.size();) {
    size_t end = shown.find('\n', at);
    std::string line = shown.substr(at, end - at);
    if (line.find('=') != std::string::npos && line.find(':') == std::string::npos) lines += line + "\n";
    at = end + 1;
  }
  return lines;
}

TEST(NewTest, PackageNamesItselfAndTheProductUnlessThePackagerDoes) {
  if (!Exists(kStub) || !Exists(kPackage)) GTEST_SKIP() << "needs " << kStub << " and " << kPackage;
  std::ifstream in(kPackage, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string pin = "PACKAGE_SHA256=" + setupcfg::Sha256Hex(bytes.data(), bytes.size()) + "\n";
  struct Row {
    std::vector<std::string> args;
    std::string properties;  // without the pin
  } rows[] = {
      {{}, "BASEURL=local\nDATABASE=corvane-sample.msi\nPRODUCTNAME=Corvane Sample Tool\n"},
      {{"DATABASE=other.msi", "PRODUCTNAME=Mine", "UI_LEVEL=Silent"},
       "BASEURL=local\nDATABASE=other.msi\nPRODUCTNAME=Mine\nUI_LEVEL=Silent\n"},
      // A patch named by the packager is not joined by a DATABASE of the default.
      {{"PATCH=fix.msp"}, "BASEURL=local\nPATCH=fix.msp\nPRODUCTNAME=Corvane Sample Tool\n"},
      // An option's value is no assignment, even when it reads like one.
      {{"--version-string", "Comments=DATABASE=x"},
       "BASEURL=local\nDATABASE=corvane-sample.msi\nPRODUCTNAME=Corvane Sample Tool\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    std::string out = Out("made.exe"), err;
    std::vector<std::string> args = {"new", "-o", out, "--package", kPackage, "--stub", kStub};
    args.insert(args.end(), row.args.begin(), row.args.end());
    ASSERT_EQ(Cli(args, nullptr, &err), 0) << err;
    // show lists the properties in name order, the pin among them.
    std::vector<std::string> lines;
    std::string all = row.properties + pin;
    for (size_t at = 0; at < all.size(); at = all.find('\n', at) + 1) lines.push_back(all.substr(at, all.find('\n', at) + 1 - at));
    std::sort(lines.begin(), lines.end());
    std::string expected;
    for (const std::string& line : lines) expected += line;
    EXPECT_EQ(Properties(out), expected);
    std::remove(out.c_str());
  }
}

TEST(NewTest, WithoutAPackageOrAKnownArchitectureNothingIsMade) {
  std::string out = Out("refused.exe"), err;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"new", "-o", out, "--stub", kStub},
           {"new", "-o", out, "--package", kPackage, "--arch", "arm64"},
           {"new", "-o", out, "--package", kPackage, "--arch"}}) {
    EXPECT_EQ(Cli(args, nullptr, &err), 2) << ::testing::PrintToString(args);
    EXPECT_FALSE(Exists(out));
  }
}

}  // namespace
