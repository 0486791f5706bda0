// setupcfg new: a setup from a stub and a package, with what every embedded setup needs, and
// the packager's own values winning over each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "cli_helpers.h"
#include "product_res.h"
#include "setupcfg/package_writer.h"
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

// A package written here that asks for the engine `pageCount` (x 100), in the temporary
// folder under `name`.
std::string EnginePackage(const std::string& name, int pageCount) {
  std::string path = Out(name);
  EXPECT_TRUE(package_writer::WritePackage(
      path, false, true, {{"ProductName", "Needs More"}, {"ProductVersion", "2.0"}}, pageCount));
  return path;
}

// The value show gives a property, or "(none)".
std::string Property(const std::string& exe, const std::string& name) {
  std::string lines = "\n" + Properties(exe);
  size_t at = lines.find("\n" + name + "=");
  if (at == std::string::npos) return "(none)";
  at += name.size() + 2;
  return lines.substr(at, lines.find('\n', at) - at);
}

// The package's minimum engine goes into MINIMUM_MSI when the setup would ask for less, unless
// the packager gives or removes MINIMUM_MSI; check tells a setup that lets too old an engine
// start the package.
TEST(NewTest, PackageMinimumEngineBecomesTheSetups) {
  if (!Exists(kStub)) GTEST_SKIP() << "needs " << kStub;
  const std::string five = EnginePackage("five.msi", 500), two = EnginePackage("two.msi", 200),
                    one = EnginePackage("one.msi", 100);
  const std::string below = "below the embedded package's minimum engine 500";
  struct Row {
    std::vector<std::string> args;
    std::string minimum;  // MINIMUM_MSI as show gives it
    bool note;            // set says it wrote MINIMUM_MSI
    std::string problem;  // in check's report; empty: not there
  } rows[] = {
      {{"new", "--package", five}, "500", true, ""},
      {{"new", "--package", two}, "(none)", false, ""},
      // Below the setup's floor of 150: nothing the setup would refuse is written.
      {{"new", "--package", one}, "(none)", false, ""},
      {{"new", "--package", five, "MINIMUM_MSI=300"}, "300", false, "MINIMUM_MSI 300 is " + below},
      {{"new", "--package", five, "MINIMUM_MSI=600"}, "600", false, ""},
      {{"new", "--package", five, "--unset", "MINIMUM_MSI"}, "(none)", false,
       "MINIMUM_MSI (not set: 200) is " + below},
  };
  const std::string out = Out("engine.exe");
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"-o", out, "--stub", kStub, "INSTMSIW=w.exe", "INSTMSIA=a.exe"});
    std::string err, report;
    ASSERT_EQ(Cli(args, nullptr, &err), 0) << err;
    EXPECT_EQ(Property(out, "MINIMUM_MSI"), row.minimum);
    EXPECT_EQ(err.find("setupcfg: note: MINIMUM_MSI=500, the oldest engine the package accepts\n") !=
                  std::string::npos,
              row.note)
        << err;
    EXPECT_EQ(Cli({"check", out}, &report), row.problem.empty() ? 0 : 1) << report;
    if (!row.problem.empty()) {
      EXPECT_NE(report.find(row.problem + ": on a machine whose Windows Installer lies between the two"),
                std::string::npos) << report;
    }
  }
  // A MINIMUM_MSI the setup refuses is reported as that alone.
  std::string report;
  ASSERT_EQ(Cli({"new", "-o", out, "--stub", kStub, "--package", five, "MINIMUM_MSI=2.0"}), 0);
  EXPECT_EQ(Cli({"check", out}, &report), 1);
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
  EXPECT_NE(report.find("'2.0' is an invalid Msi version"), std::string::npos) << report;
  // set --package and --pin raise what the setup already asks for, and never lower it.
  const std::string made = Out("engine_made.exe");
  ASSERT_EQ(Cli({"new", "-o", made, "--stub", kStub, "--package", two, "MINIMUM_MSI=400"}), 0);
  ASSERT_EQ(Cli({"set", made, "-o", out, "--package", five}), 0);
  EXPECT_EQ(Property(out, "MINIMUM_MSI"), "500");
  ASSERT_EQ(Cli({"set", made, "-o", out, "--no-package", "BASEURL=http://example.test/", "--pin", five}), 0);
  EXPECT_EQ(Property(out, "MINIMUM_MSI"), "500");
  ASSERT_EQ(Cli({"set", out, "-o", made, "--package", two}), 0);
  EXPECT_EQ(Property(made, "MINIMUM_MSI"), "500");
  for (const std::string& file : {out, made, five, two, one}) std::remove(file.c_str());
}

// The window and every box the setup shows are titled with IDS_CAPTION: new makes it the
// product's, unless the packager gives one.
TEST(NewTest, CaptionIsTheProductsSetup) {
  if (!Exists(kStub) || !Exists(kPackage)) GTEST_SKIP() << "needs " << kStub << " and " << kPackage;
  const struct {
    std::vector<std::string> args;
    std::string caption;
  } rows[] = {
      {{}, "Corvane Sample Tool Setup"},
      {{"PRODUCTNAME=Fabrikam Tools"}, "Fabrikam Tools Setup"},
      {{"--string", "IDS_CAPTION=Installing Things"}, "Installing Things"},
      {{"--string", "0xB=Hex Title"}, "Hex Title"},
      {{"PRODUCTNAME=100% Sure"}, "Windows Installer Installation Wrapper"},
  };
  const std::string out = Out("caption.exe");
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    std::vector<std::string> args = {"new", "-o", out, "--package", kPackage, "--stub", kStub};
    args.insert(args.end(), row.args.begin(), row.args.end());
    std::string err;
    ASSERT_EQ(Cli(args, nullptr, &err), 0) << err;
    std::ifstream in(out, std::ios::binary);
    setupcfg::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    setupcfg::PeImage image;
    setupcfg::ResourceTree tree;
    std::string error;
    ASSERT_TRUE(setupcfg::ReadImage(bytes, &image, &tree, &error)) << error;
    setupcfg::StringTable table;
    ASSERT_TRUE(setupcfg::ReadStringTable(tree, setupcfg::kEnglish, &table, &error)) << error;
    EXPECT_EQ(setupcfg::Utf16ToUtf8(table[11]), row.caption);
  }
  std::remove(out.c_str());
}

// Options that take one value refuse a second one: exit 2, one line and the usage, no output.
TEST(NewTest, RepeatedSingleOptionsAreRefused) {
  const std::string out = Out("twice.exe"), other = Out("other.exe");
  std::remove(out.c_str());
  std::remove(other.c_str());
  const std::vector<std::vector<std::string>> rows = {
      {"--stub", kStub, "--stub", kStub},
      {"--arch", "i686", "--arch", "x86_64"},
      {"--package", kPackage, "--package", kPackage},
      {"-o", other},
      {"--icon", "a.ico", "--icon", "b.ico"},
      {"--file-version", "1.0", "--file-version", "2.0"},
      {"--product-version", "1.0", "--product-version", "2.0"},
      {"--product-version", "1.0", "--version-string", "productversion=2.0"},
      {"--version-string", "CompanyName=A", "--version-string", "CompanyName=B"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row));
    std::vector<std::string> args = {"new", "-o", out};
    if (row[0] != "--package") args.insert(args.end(), {"--package", kPackage});
    if (row[0] != "--stub") args.insert(args.end(), {"--stub", kStub});
    args.insert(args.end(), row.begin(), row.end());
    std::string err;
    EXPECT_EQ(Cli(args, nullptr, &err), 2);
    EXPECT_EQ(err.find("setupcfg: "), 0u) << err;
    EXPECT_NE(err.substr(0, err.find('\n')).find(" is given twice"), std::string::npos) << err;
    EXPECT_FALSE(Exists(out));
    EXPECT_FALSE(Exists(other));
  }
  // set's own: --pin twice.
  std::string err;
  EXPECT_EQ(Cli({"set", kStub, "-o", out, "--pin", kPackage, "--pin", kPackage}, nullptr, &err), 2);
  EXPECT_NE(err.find("--pin is given twice"), std::string::npos) << err;
  EXPECT_FALSE(Exists(out));
}

}  // namespace
