// setupcfg's own command line: help and version wherever a person asks for them, the property
// names the setup reads, and the files it writes into.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli_helpers.h"
#include "common/setup_properties.h"

namespace {

const std::string kBuildRoot = SETUPCFG_TEST_BUILD_ROOT;
const std::string kSetup = kBuildRoot + "/x86_64/setup.exe";
const std::string kStub = kBuildRoot + "/x86_64/stub/setup.exe";
const std::string kPackage = SETUPCFG_TEST_SAMPLE_MSI;
// A PE file of the project's that is no setup: the Windows build of setupcfg itself.
const std::string kNotASetup = kBuildRoot + "/x86_64/setupcfg.exe";

std::string Out(const std::string& name) { return ::testing::TempDir() + "setupcfg_cli_" + name; }

size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(CliTest, HelpAndVersionAnswerOnStandardOutputWithSuccess) {
  struct Row {
    std::vector<std::string> args;
    const char* shows;  // what the text must hold
  } rows[] = {
      {{"--help"}, "commands:\n"},
      {{"-h"}, "commands:\n"},
      {{"help"}, "commands:\n"},
      {{"help", "sign"}, "usage: setupcfg sign"},
      // A command's own help, wherever --help stands: never a file named --help.
      {{"show", "--help"}, "usage: setupcfg show"},
      {{"set", "in.exe", "-o", "out.exe", "-h"}, "usage: setupcfg set"},
      {{"new", "--help"}, "usage: setupcfg new"},
      {{"check", "--help"}, "usage: setupcfg check"},
      {{"sign", "--help"}, "usage: setupcfg sign"},
      {{"properties", "--help"}, "usage: setupcfg properties"},
      {{"--version"}, "setupcfg " SETUP_VERSION_TEXT "\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    std::string out, err;
    EXPECT_EQ(Cli(row.args, &out, &err), 0);
    EXPECT_NE(out.find(row.shows), std::string::npos) << out;
    EXPECT_EQ(err, "");
  }
  // Every command the full help names has help of its own.
  std::string all;
  ASSERT_EQ(Cli({"--help"}, &all), 0);
  for (const char* command : {"show", "set", "new", "check", "sign", "properties", "help"})
    EXPECT_NE(all.find(std::string("\n  ") + command + " "), std::string::npos) << command;
}

TEST(CliTest, WrongUsageStillFailsWithTheUsage) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"frobnicate"}, {"help", "frobnicate"}, {"properties", "extra"}, {"--versions"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    std::string out, err;
    EXPECT_EQ(Cli(args, &out, &err), 2);
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("\nusage: setupcfg show"), std::string::npos) << err;
  }
}

TEST(CliTest, PropertiesListsEveryNameTheSetupReadsWithItsValuesAndDefault) {
  std::string out;
  ASSERT_EQ(Cli({"properties"}, &out), 0);
  for (const SetupPropertyInfo& p : kSetupProperties) {
    SCOPED_TRACE(p.name);
    size_t at = out.find(std::string(p.name) + "\n");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_TRUE(at == 0 || out[at - 1] == '\n');
    size_t end = out.find("\n", out.find("absent: ", at));
    std::string entry = out.substr(at, end - at);
    EXPECT_NE(entry.find(std::string("values: ") + p.values), std::string::npos) << entry;
    EXPECT_NE(entry.find(std::string("absent: ") + p.absent), std::string::npos) << entry;
  }
  EXPECT_EQ(Lines(out), 4 * (sizeof(kSetupProperties) / sizeof(kSetupProperties[0])));
}

TEST(CliTest, SetRefusesANameTheSetupDoesNotReadAndSuggestsTheCloseOne) {
  if (!Exists(kSetup)) GTEST_SKIP() << "needs " << kSetup;
  struct Row {
    const char* assignment;
    const char* said;  // the suggestion, or what is said without one
  } rows[] = {
      {"OPERATON=INSTALL", "(did you mean OPERATION?)"},
      {"ui_levl=Silent", "(did you mean UI_LEVEL?)"},
      {"PACKAGE_SHA265=00", "(did you mean PACKAGE_SHA256?)"},
      {"XYZZY=1", "XYZZY is no property the setup reads: "},
      // Two letters off a short name is another word, not a typo of it.
      {"AB=1", "AB is no property the setup reads: "},
  };
  std::string out = Out("names.exe");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.assignment);
    std::string err;
    EXPECT_EQ(Cli({"set", kSetup, "-o", out, row.assignment}, nullptr, &err), 2);
    EXPECT_NE(err.find(row.said), std::string::npos) << err;
    if (std::string(row.said).find("did you mean") == std::string::npos) {
      EXPECT_EQ(err.find("did you mean"), std::string::npos) << err;
    }
    EXPECT_FALSE(Exists(out));
  }
  std::string err;
  EXPECT_EQ(Cli({"new", "-o", out, "--package", kPackage, "--stub", kStub, "UI_LEVL=Silent"}, nullptr, &err), 2);
  EXPECT_NE(err.find("(did you mean UI_LEVEL?)"), std::string::npos) << err;
  EXPECT_FALSE(Exists(out));

  // Written all the same on request; check then names it, and a known name passes.
  ASSERT_EQ(Cli({"set", kSetup, "-o", out, "OPERATON=MINPATCH", "--force"}), 0);
  std::string report;
  EXPECT_EQ(Cli({"check", out}, &report), 1);
  EXPECT_EQ(report, out + ": OPERATON is no property the setup reads: it has no effect (did you mean OPERATION?)\n");
  // The stray name goes the ordinary way.
  ASSERT_EQ(Cli({"set", out, "-o", out, "--unset", "OPERATON"}), 0);
  EXPECT_EQ(Cli({"check", out}, &report), 0) << report;
  std::remove(out.c_str());
}

TEST(CliTest, OnlyASetupOfThisToolIsWrittenOrChecked) {
  if (!Exists(kNotASetup) || !Exists(kSetup)) GTEST_SKIP() << "needs " << kNotASetup;
  std::string out = Out("notasetup.exe"), err;
  EXPECT_EQ(Cli({"set", kNotASetup, "-o", out, "UI_LEVEL=Silent"}, nullptr, &err), 1);
  EXPECT_EQ(err, "setupcfg: " + kNotASetup +
                     ": not a setup made from this tool's stubs (its manifest does not name Corvane.Setup)\n");
  EXPECT_FALSE(Exists(out));
  EXPECT_EQ(Cli({"check", kNotASetup}, nullptr, &err), 1);
  EXPECT_EQ(Lines(err), 1u) << err;
  // --force writes into any PE the rewriter can take; show reads any.
  EXPECT_EQ(Cli({"set", kNotASetup, "-o", out, "UI_LEVEL=Silent", "--force"}), 0);
  std::string shown;
  EXPECT_EQ(Cli({"show", out}, &shown), 0);
  EXPECT_NE(shown.find("UI_LEVEL=Silent\n"), std::string::npos) << shown;
  std::remove(out.c_str());
}

TEST(CliTest, NewSaysWhatItMadeInOneLine) {
  if (!Exists(kStub) || !Exists(kPackage)) GTEST_SKIP() << "needs " << kStub << " and " << kPackage;
  std::string out = Out("new.exe"), said, err;
  ASSERT_EQ(Cli({"new", "-o", out, "--package", kPackage, "--stub", kStub}, &said, &err), 0) << err;
  EXPECT_EQ(said, out + ": a setup of 'Corvane Sample Tool', its package embedded and pinned, made from " + kStub + "\n");
  std::remove(out.c_str());
}

}  // namespace
