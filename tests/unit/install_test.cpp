// Operation selection and the engine calls: which operations fit which package, which
// MsiInstallProductA / MsiApplyPatchA calls a run makes with which command lines, the package
// queries and their handles, and the failures around the engine.
#include "driver/install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/text.h"
#include "source/extract.h"
#include "driver/setup_run.h"
#include "fake/fake_engine.h"
#include "fake/fake_files.h"
#include "fake/fake_os.h"
#include "fake/capability/fake_capabilities.h"
#include "helpers.h"
#include "res/ids.h"

namespace {

// Run adds the file under this full path but sets DATABASE to the bare name "setup.msi". An engine
// call that carries the full path thus shows that the setup found the name in the folder of its
// executable.
const char kPackage[] = "C:\\dl\\setup.msi";
const char kPatch[] = "C:\\dl\\fix.msp";
// With its braces the code has 38 characters, so it fits with its terminator into the 40 bytes
// that the property query reads into.
const char kCode[] = "{85F093CF-3563-447C-8AFB-7697E82565C8}";
// An update of a known product without PROPERTIES passes kReinstall. At the passive and silent
// levels a second call with kAddLocal follows; at the interactive level the first is the whole
// installation.
const char kReinstall[] = "REINSTALL=ALL REINSTALLMODE=vomus LAUNCHPROGRAM=0 REBOOT=R";
const char kAddLocal[] = "ADDLOCAL=ALL REBOOT=R";
// Unlike kReinstall's mode this one lacks the "v", which makes the engine recache the package from
// its source.
const char kPatchDefault[] = "REINSTALL=ALL REINSTALLMODE=omus";

typedef std::map<std::string, std::string> Properties;

// The UI_LEVEL property that gives the run this interface level.
const char* UiLevelProperty(os::UINT level) {
  // The rows write the levels as numbers: 2 gives Silent, 3 Passive, and what is neither, such as
  // 5, Interactive.
  return level == os::INSTALLUILEVEL_NONE    ? "Silent"
         : level == os::INSTALLUILEVEL_BASIC ? "Passive"
                                             : "Interactive";
}

// One row of the installation step: a traced machine with the engine and a whole run
// (RunSetup) of a setup whose package, or patch, lies beside it, with the row's operation and
// interface level. The row scope then sees every engine handle obtained closed exactly once
// (none left open, none closed twice) and nothing else left.
struct Installation {
  // The default arguments are evaluated where the row is constructed, so passing them on makes
  // failures point at the test and not at this constructor. The scope is built before the body
  // runs; installing the engine earlier would lose it to the scope's reset.
  explicit Installation(const std::string& name, const char* file = __builtin_FILE(),
                        int line = __builtin_LINE())
      : scope(name, kTraced, file, line) {
    fake::InstallEngine();
  }

  // The defaults describe a plain package run at the full interface level. DEFAULT is accepted for
  // a package and for a patch, so a row may switch `patch` alone.
  struct RunConfig {
    std::string operation = "DEFAULT";
    bool patch = false;
    os::UINT level = os::INSTALLUILEVEL_FULL;
  };

  // The whole setup runs inside this call, so everything a row varies (config, PROPERTIES, package
  // tables, engine results) must be in place before it. The files get dummy contents; the Property
  // table that the engine reads is registered separately with fake::AddPackage.
  os::DWORD Run() {
    fake::AddFile(config.patch ? kPatch : kPackage, config.patch ? "msp" : "msi");
    fake::SetProperty(config.patch ? "PATCH" : "DATABASE", config.patch ? "fix.msp" : "setup.msi");
    fake::SetProperty("OPERATION", config.operation);
    fake::SetProperty("UI_LEVEL", UiLevelProperty(config.level));
    char cmdLine[] = "";
    return RunSetup(fake::kSetupModule, cmdLine);
  }

  // Whether the trace ends with these lines, the exit code's last.
  static bool TraceEndsWith(const std::vector<std::string>& lines) {
    const std::vector<std::string>& out = fake::S().debugOutput;
    // The size is compared first because the iterator arithmetic after it needs at least that many
    // lines: with two lines traced and three expected, it would start before the beginning of the
    // vector.
    return out.size() >= lines.size() &&
           std::equal(lines.begin(), lines.end(), out.end() - static_cast<long>(lines.size()));
  }

  // First member, so that the reset comes before anything else of the row and the check for
  // leftovers comes after the rest is destroyed.
  RowScope scope;
  RunConfig config;
};

// Calls ValidateOperation directly instead of a whole run. The names match in any case but must
// match whole: "installupd" passes, "INSTALL " with its trailing space gives 87, as does the empty
// name. DEFAULT fits both kinds, but sets the update flag for a patch and clears it for a package.
TEST(InstallTest, OperationMustFitThePackageKind) {
  struct Row {
    const char* operation;
    bool patch;
    os::DWORD result;
    // The expected fUpdate, compared where the operation is accepted; in the rows with result 87
    // the value is a filler.
    bool update;
  } rows[] = {
      {"DEFAULT", false, 0, false},   {"INSTALL", false, 0, false},
      {"Install", false, 0, false},   {"INSTALLUPD", false, 0, true},
      {"installupd", false, 0, true}, {"MINPATCH", false, 87, false},
      {"MAJPATCH", false, 87, false}, {"FOO", false, 87, false},
      {"", false, 87, false},         {"INSTALL ", false, 87, false},
      {"DEFAULT", true, 0, true},     {"default", true, 0, true},
      {"MINPATCH", true, 0, true},    {"minPatch", true, 0, true},
      {"MAJPATCH", true, 0, false},   {"majpatch", true, 0, false},
      {"INSTALL", true, 87, false},   {"INSTALLUPD", true, 87, false},
      {"FOO", true, 87, false},
  };
  for (const Row& row : rows) {
    RowScope scope(std::string(row.patch ? "patch, " : "package, ") + "'" + row.operation + "'",
                   kTraced);
    // Without RunSetup around the check, the row fills in the state by hand. It is declared after
    // the scope so that what it holds is released before the scope looks for leftovers.
    SetupRun state;
    state.szOperation.Reset(DupString(row.operation));
    state.fPatch = row.patch;
    state.fUpdate = !row.update;  // whatever it held before, the check decides
    state.context.hModule = fake::kSetupModule;
    os::LoadStringA(fake::kSetupModule, IDS_CAPTION, state.szCaption, sizeof(state.szCaption));

    // ShownAtExit takes the failure by reference and reads it in its body, so it sees what
    // ValidateOperation wrote there whichever argument is evaluated first.
    EXPECT_EQ(ShownAtExit(ValidateOperation(&state), state.failure, nullptr), row.result);
    if (row.result == 0) {
      EXPECT_EQ(state.fUpdate, row.update);
      EXPECT_TRUE(fake::S().messageBoxes.empty());
      EXPECT_FALSE(TraceHas("[Error]"));
    } else {
      // An ASSERT because the next line indexes the box. It returns from the test when it fails,
      // so the rows after this one do not run then.
      ASSERT_EQ(fake::S().messageBoxes.size(), 1u);
      const fake::MessageBoxCall& box = fake::S().messageBoxes[0];
      EXPECT_EQ(box.text, std::string("The setup was authored with an incorrect operation "
                                      "resource '") +
                              row.operation + "' and cannot continue.");
      EXPECT_EQ(box.type, os::MB_ICONERROR);
      EXPECT_EQ(box.caption, kCaption);
      EXPECT_EQ(box.owner, nullptr);
      EXPECT_TRUE(
          TraceHas(std::string("[Error] Operation ") + row.operation +
                   (row.patch ? " is not valid for a patch\n" : " is not valid for a package\n")))
          << fake::Trace();
    }
    EXPECT_TRUE(fake::S().loadLibraryCalls.empty());  // nothing beyond the check
  }
}

// Each row is a whole run, checked through what the fake engine recorded. INSTALL does not open
// the package at all. INSTALLUPD reads the product code, asks for that product's state, and reads
// the version when the product is known; where one of these steps gives no usable answer, it falls
// back to a first-time install with PROPERTIES or an empty command line.
TEST(InstallTest, ProductPackageEngineCalls) {
  // A value needs room for its terminator in 40 bytes, so 39 characters are the longest that can
  // be read and 40 are one too many.
  const std::string code40(40, 'C'), version39(39, '1'), version40(40, '1');
  const Properties full = {{"ProductCode", kCode}, {"ProductVersion", "1.0.0"}};
  const char* const kKnown =
      "[Info] The product code '{85F093CF-3563-447C-8AFB-7697E82565C8}' is known. Will use QFE "
      "recache and reinstall upgrade logic...\n";
  const char* const kUnknown =
      "[Info] The product code '{85F093CF-3563-447C-8AFB-7697E82565C8}' is unknown. Will use "
      "first time install logic...\n";
  const char* const kNoCode =
      "[Info] Unable to process product code. Will treat as first time install...\n";
  const char* const kNoVersion =
      "[Info] Unable to process product version. Will treat as first time install...\n";
  // The package queries each row expects: Property views (each on the package opened read-only)
  // and product state queries, in order.
  const std::vector<std::string> kNone = {};
  // Expected where the decision falls before the version matters: the code is missing or too long,
  // or the product is unknown or absent. Reading the version in these rows would be a failure.
  const std::vector<std::string> kCodeOnly = {
      "SELECT `Value` FROM `Property` WHERE `Property`='ProductCode'"};
  const std::vector<std::string> kCodeAndVersion = {
      "SELECT `Value` FROM `Property` WHERE `Property`='ProductCode'",
      "SELECT `Value` FROM `Property` WHERE `Property`='ProductVersion'"};
  const std::vector<std::string> kStateOfCode = {kCode};
  struct Row {
    const char* name;
    const char* operation;
    const char* properties;  // PROPERTIES, or null when absent
    os::UINT level;
    // The version rows show that the first byte decides, compared as a signed value: "1.0.0"
    // begins with 49 and byte 6 is also above 5, so both are minor. Byte 5, the terminator of an
    // empty version (0) and 0xC1 (-63 when signed) are major and take the first-time command line.
    Properties table;  // the package's Property table
    // These are the engine's INSTALLSTATE numbers: 5 is installed, 1 advertised, 2 absent and -1
    // unknown. The rows expect 5 and 1 to count as known, the other two as unknown.
    int state;         // the product's state for the engine
    // One entry for each expected MsiInstallProductA call, in order. {""} therefore means one call
    // with an empty command line, not the absence of a call.
    std::vector<std::string> cmdLines;
    std::vector<std::string> viewQueries;
    std::vector<std::string> stateQueries;
    const char* traceLine;  // the line that tells the decision
  } rows[] = {
      // clang-format off
      {"first-time install",
       "INSTALL", nullptr, 5, full, 5, {""},
       kNone, kNone, nullptr},
      {"first-time install with PROPERTIES, silent",
       "INSTALL", "ALLUSERS=1", 2, full, 5, {"ALLUSERS=1"},
       kNone, kNone, nullptr},
      {"update of an installed product, interactive",
       "INSTALLUPD", nullptr, 5, full, 5, {kReinstall},
       kCodeAndVersion, kStateOfCode, kKnown},
      {"update of an advertised product, passive",
       "INSTALLUPD", nullptr, 3, full, 1, {kReinstall, kAddLocal},
       kCodeAndVersion, kStateOfCode,
       "[Info] The product version is '1.0.0'. Minor upgrade will take place."},
      {"update of an installed product, silent",
       "INSTALLUPD", nullptr, 2, full, 5, {kReinstall, kAddLocal},
       kCodeAndVersion, kStateOfCode,
       "[Info] MsiQueryProductState returned 5\n"},
      {"update with PROPERTIES, passive",
       "INSTALLUPD", "FOO=1", 3, full, 5, {"FOO=1"},
       kCodeAndVersion, kStateOfCode, nullptr},
      {"update of an unknown product, passive",
       "INSTALLUPD", nullptr, 3, full, -1, {""},
       kCodeOnly, kStateOfCode, kUnknown},
      {"update of an absent product, silent",
       "INSTALLUPD", nullptr, 2, full, 2, {""},
       kCodeOnly, kStateOfCode, "[Info] MsiQueryProductState returned 2\n"},
      {"update of an absent product with PROPERTIES",
       "INSTALLUPD", "X=1", 2, full, 2, {"X=1"},
       kCodeOnly, kStateOfCode, nullptr},
      {"no ProductCode row",
       "INSTALLUPD", nullptr, 3, {{"ProductVersion", "1.0.0"}}, 5, {""},
       kCodeOnly, kNone, kNoCode},
      {"ProductCode of 40 characters",
       "INSTALLUPD", nullptr, 3, {{"ProductCode", code40}, {"ProductVersion", "1.0.0"}}, 5, {""},
       kCodeOnly, kNone, kNoCode},
      {"no ProductVersion row",
       "INSTALLUPD", nullptr, 3, {{"ProductCode", kCode}}, 5, {""},
       kCodeAndVersion, kStateOfCode, kNoVersion},
      {"ProductVersion of 40 characters",
       "INSTALLUPD", nullptr, 3, {{"ProductCode", kCode}, {"ProductVersion", version40}}, 5, {""},
       kCodeAndVersion, kStateOfCode, kNoVersion},
      {"ProductVersion of 39 characters",
       "INSTALLUPD", nullptr, 5, {{"ProductCode", kCode}, {"ProductVersion", version39}}, 5,
       {kReinstall}, kCodeAndVersion, kStateOfCode, nullptr},
      {"version beginning with byte 5 is major",
       "INSTALLUPD", nullptr, 3, {{"ProductCode", kCode}, {"ProductVersion", "\x05" "1.0"}}, 5,
       {""}, kCodeAndVersion, kStateOfCode,
       "[Info] The product version is '\x05" "1.0'. Major upgrade will take place."},
      {"version beginning with byte 6 is minor",
       "INSTALLUPD", nullptr, 3, {{"ProductCode", kCode}, {"ProductVersion", "\x06"}}, 5,
       {kReinstall, kAddLocal}, kCodeAndVersion, kStateOfCode, "Minor upgrade will take place."},
      {"empty version is major",
       "INSTALLUPD", nullptr, 3, {{"ProductCode", kCode}, {"ProductVersion", ""}}, 5, {""},
       kCodeAndVersion, kStateOfCode,
       "[Info] The product version is ''. Major upgrade will take place."},
      {"version beginning above 127 is major",
       "INSTALLUPD", nullptr, 3, {{"ProductCode", kCode}, {"ProductVersion", "\xC1" "2.0"}}, 5,
       {""}, kCodeAndVersion, kStateOfCode, "Major upgrade will take place."},
      // clang-format on
  };
  for (const Row& row : rows) {
    Installation t(row.name);
    t.config.operation = row.operation;
    t.config.level = row.level;
    if (row.properties != nullptr) fake::SetProperty("PROPERTIES", row.properties);
    fake::AddPackage(kPackage, row.table);
    fake::E().productStates[kCode] = row.state;
    // A 40-character code cut to a 40-byte buffer would leave these 39. With state 5 behind them,
    // a setup that used the cut code would take the product for installed and pass kReinstall,
    // which fails the row's expected empty command line.
    fake::E().productStates[code40.substr(0, 39)] = 5;  // a cut code must not count

    EXPECT_EQ(t.Run(), 0u);
    std::vector<std::string> cmdLines;
    for (const fake::InstallCall& call : fake::E().installCalls) {
      EXPECT_EQ(call.package, kPackage);
      // Without PROPERTIES the engine gets an empty string and not a null pointer. For a patch it
      // is the other way round, see PatchCommandLine.
      EXPECT_FALSE(call.cmdLine.null);
      cmdLines.push_back(call.cmdLine.text);
    }
    EXPECT_EQ(cmdLines, row.cmdLines);
    EXPECT_TRUE(fake::E().patchCalls.empty());
    // One element although an update may make two install calls: the level is set once for both
    // phases, and no owner window is given with it.
    EXPECT_EQ(fake::E().uiLevels, std::vector<os::UINT>{row.level});
    EXPECT_EQ(fake::E().uiWindowGiven, std::vector<bool>{false});
    EXPECT_TRUE(fake::S().messageBoxes.empty());
    if (row.traceLine != nullptr) {
      EXPECT_TRUE(TraceHas(row.traceLine)) << fake::Trace();
    }
    // This line reports PROPERTIES as the setup was given it, not the command line of the call: an
    // update that passes kReinstall still traces {null} here.
    EXPECT_TRUE(TraceHas(
        std::string("[Info] Calling MsiInstallProduct with szInstallPath = ") + kPackage +
        " and szCommandLine = " + (row.properties != nullptr ? row.properties : "{null}") + "\n"));
    // The phase 2 line ends every installation, also where no second phase ran (the rows of
    // one command line): it then repeats the first phase's result.
    EXPECT_TRUE(Installation::TraceEndsWith({"[Info] MsiInstallProduct returned 0\n",
                                             "[Info] MsiInstallProduct phase 2 returned 0\n",
                                             "[Info] Setup exit code is 0\n"}))
        << fake::Trace();

    EXPECT_EQ(fake::E().viewQueries, row.viewQueries);
    // The package is opened anew for each property, so a row that reads code and version expects
    // two entries here and a row without queries none.
    EXPECT_EQ(fake::E().openedDatabases,
              std::vector<std::string>(row.viewQueries.size(), kPackage));
    EXPECT_EQ(fake::E().openedReadOnly, std::vector<bool>(row.viewQueries.size(), true));
    EXPECT_EQ(fake::E().stateQueries, row.stateQueries);
  }
}

// An update without PROPERTIES at the basic level makes two install calls. A failed first call is
// shown but does not stop the second, whose result alone becomes the exit code: 1605 then 3010
// ends with 3010 and one message. A failure of the second call, 1603 here, is returned without a
// message.
TEST(InstallTest, PhaseTwoRunsAfterAFailedPhaseOneAndGivesTheExitCode) {
  struct Row {
    const char* name;
    std::vector<os::UINT> results;
    os::DWORD exitCode;
    std::vector<std::string> messages;
    std::vector<std::string> traceEnd;
  } rows[] = {
      {"phase 1 fails", {1605, 3010}, 3010, {"This action is only valid for installed products."},
       {"[Info] MsiInstallProduct returned 1605\n",
        "[Info] MsiInstallProduct phase 2 returned 3010\n", "[Info] Setup exit code is 3010\n"}},
      {"phase 2 fails", {0, 1603}, 1603, {},
       {"[Info] MsiInstallProduct returned 0\n",
        "[Info] MsiInstallProduct phase 2 returned 1603\n", "[Info] Setup exit code is 1603\n"}},
  };
  for (const Row& row : rows) {
    Installation t(row.name);
    // The text for an engine error comes from the engine library's own string table, so the row
    // has to put it there for the message to be found.
    fake::S().libraries[fake::kEnginePath].strings[1605] =
        "This action is only valid for installed products.";
    t.config.operation = "INSTALLUPD";
    t.config.level = os::INSTALLUILEVEL_BASIC;
    fake::AddPackage(kPackage, {{"ProductCode", kCode}, {"ProductVersion", "2.1"}});
    fake::E().productStates[kCode] = os::INSTALLSTATE_DEFAULT;
    // The results are handed out in the order of the calls, the first to phase 1 and the second to
    // phase 2.
    fake::E().installResults.assign(row.results.begin(), row.results.end());

    EXPECT_EQ(t.Run(), row.exitCode);
    ASSERT_EQ(fake::E().installCalls.size(), 2u);
    EXPECT_EQ(fake::E().installCalls[1].cmdLine.text, kAddLocal);
    EXPECT_EQ(BoxTexts(), row.messages);
    for (const fake::MessageBoxCall& box : fake::S().messageBoxes) {
      EXPECT_EQ(box.owner, nullptr);
      EXPECT_EQ(box.type, os::MB_ICONERROR);
    }
    EXPECT_TRUE(Installation::TraceEndsWith(row.traceEnd)) << fake::Trace();
  }
}

// The three rows are the three ways a result is told: 1602 without a message, 1605 with the text
// in the engine's string table, and 1624, for which the table is given no text, with the setup's
// general message and the number in it.
TEST(InstallTest, EngineResultIsTheExitCodeAndItsMessageIsTheEngines) {
  // One phase only: the phase 2 line repeats its result.
  struct Row {
    os::UINT result;
    std::vector<std::string> messages;
    std::vector<std::string> traceEnd;
  } rows[] = {
      // Cancelled in the engine's own interface: nothing more to say.
      {1602, {},
       {"[Info] MsiInstallProduct returned 1602\n",
        "[Info] MsiInstallProduct phase 2 returned 1602\n", "[Info] Setup exit code is 1602\n"}},
      {1605, {"This action is only valid for installed products."},
       {"[Info] MsiInstallProduct returned 1605\n",
        "[Info] MsiInstallProduct phase 2 returned 1605\n", "[Info] Setup exit code is 1605\n"}},
      {1624, {"An error occurred installing the package.  Windows Installer returned '1624'."},
       {"[Info] MsiInstallProduct returned 1624\n",
        "[Info] MsiInstallProduct phase 2 returned 1624\n", "[Info] Setup exit code is 1624\n"}},
  };
  for (const Row& row : rows) {
    Installation t("engine result " + std::to_string(row.result));
    fake::S().libraries[fake::kEnginePath].strings[1605] =
        "This action is only valid for installed products.";
    // INSTALL does not query the package, so no Property table has to be registered for these
    // rows.
    t.config.operation = "INSTALL";
    fake::E().installResults = {row.result};
    EXPECT_EQ(t.Run(), row.result);
    EXPECT_EQ(fake::E().installCalls.size(), 1u);
    EXPECT_EQ(BoxTexts(), row.messages);
    EXPECT_TRUE(Installation::TraceEndsWith(row.traceEnd)) << fake::Trace();
  }
}

// PROPERTIES replaces the default command line as a whole and is not merged with it. Without
// PROPERTIES, MINPATCH and DEFAULT pass kPatchDefault, while MAJPATCH passes a null pointer.
TEST(InstallTest, PatchCommandLine) {
  struct Row {
    const char* operation;
    const char* properties;
    const char* cmdLine;  // null: none passed
    bool usesDefault;     // the trace says the default command line is used
  } rows[] = {
      {"MINPATCH", nullptr, kPatchDefault, true},
      {"DEFAULT", nullptr, kPatchDefault, true},
      {"MAJPATCH", nullptr, nullptr, false},
      {"MINPATCH", "REINSTALL=Main", "REINSTALL=Main", false},
      {"MAJPATCH", "REINSTALL=Main", "REINSTALL=Main", false},
  };
  for (const Row& row : rows) {
    Installation t(std::string(row.operation) + (row.properties ? " with PROPERTIES" : ""));
    t.config.operation = row.operation;
    t.config.patch = true;
    if (row.properties != nullptr) fake::SetProperty("PROPERTIES", row.properties);
    // 3010 is the engine's success with a restart pending. As it is not 0, finding it as the exit
    // code shows that the engine's result was passed through.
    fake::E().patchResults = {3010};

    EXPECT_EQ(t.Run(), 3010u);
    ASSERT_EQ(fake::E().patchCalls.size(), 1u);
    const fake::PatchCall& call = fake::E().patchCalls[0];
    EXPECT_EQ(call.patch, kPatch);
    EXPECT_TRUE(call.installPackage.null);
    EXPECT_EQ(call.installType, os::INSTALLTYPE_DEFAULT);
    EXPECT_EQ(call.cmdLine.null, row.cmdLine == nullptr);
    if (row.cmdLine != nullptr) {
      EXPECT_EQ(call.cmdLine.text, row.cmdLine);
    }
    EXPECT_TRUE(fake::E().installCalls.empty());
    EXPECT_TRUE(fake::E().openedDatabases.empty());
    EXPECT_TRUE(fake::S().messageBoxes.empty());  // 3010 is not shown

    // Compared with the column and not just expected to be true, so the line must also be missing
    // where PROPERTIES or MAJPATCH rules the default out.
    EXPECT_EQ(TraceHas("[Info] Patch is a MINPATCH (small or minor update patch) so using "
                       "default command line 'REINSTALL=ALL REINSTALLMODE=omus'\n"),
              row.usesDefault);
    EXPECT_TRUE(TraceHas(std::string("[Info] Calling MsiApplyPatch with szPatchPackage = ") +
                         kPatch +
                         " and szInstallPackage = {null} and eInstallType = "
                         "INSTALLTYPE_DEFAULT and szCommandLine = " +
                         (row.cmdLine != nullptr ? row.cmdLine : "{null}") + "\n"))
        << fake::Trace();
    EXPECT_TRUE(Installation::TraceEndsWith(
        {"[Info] MsiApplyPatch returned 3010\n", "[Info] Setup exit code is 3010\n"}))
        << fake::Trace();
  }
}

// Calls the query by itself and stops it at each step. The closing is not checked in the body: the
// scope's destructor reports a handle left open or closed twice.
TEST(InstallTest, QueryClosesEveryHandleItObtainedAndNoOther) {
  const std::string value39(39, '7'), value40(40, '7');
  const Properties code = {{"ProductCode", kCode}};
  struct Row {
    const char* name;
    const char* failing;  // the engine call that fails, or null
    os::UINT failCode;
    Properties table;
    os::DWORD result;
    // Handles come in the order database, view, record, so the count tells how far the query got.
    // A view that cannot be executed leaves 2 to close; a missing row also gives 2, with 259 (no
    // more items); a value too long gives 3, with 234 (more data).
    size_t handles;
  } rows[] = {
      {"value read", nullptr, 0, code, 0, 3},
      {"value of 39 characters", nullptr, 0, {{"ProductCode", value39}}, 0, 3},
      {"database cannot be opened", "MsiOpenDatabaseA", 110, code, 110, 0},
      {"view cannot be opened", "MsiDatabaseOpenViewA", 1615, code, 1615, 1},
      {"view cannot be executed", "MsiViewExecute", 13, code, 13, 2},
      {"no row", nullptr, 0, {{"ProductName", "Corvane"}}, 259, 2},
      {"value of 40 characters", nullptr, 0, {{"ProductCode", value40}}, 234, 3},
      {"value cannot be read", "MsiRecordGetStringA", 1627, code, 1627, 3},
  };
  for (const Row& row : rows) {
    RowScope scope(row.name);
    fake::InstallEngine();
    InstallerApi engine;
    fake::AddPackage(kPackage, row.table);
    // Fails the first call of that function. If the query did not get as far as that call, the
    // scope would report the scripted failure as one that never came.
    if (row.failing != nullptr) fake::FailCall(row.failing, 1, row.failCode);
    ASSERT_EQ(LoadInstallerApi(&engine), 0u);

    // Filled beforehand so that a query that returns 0 without writing a value does not pass the
    // comparison below.
    char value[40] = "untouched";
    EXPECT_EQ(QueryPackageProperty(&engine, kPackage,
                                   fake::PropertyQuery("ProductCode").c_str(), value),
              row.result);
    if (row.result == 0) {
      EXPECT_EQ(std::string(value), row.table.at("ProductCode"));
    }
    EXPECT_EQ(fake::E().obtained.size(), row.handles);
    // Three handles mean that a record was fetched and its string asked for: field 1, the one
    // column selected, with the full size of 40, terminator included.
    if (row.handles == 3) {
      EXPECT_EQ(fake::E().recordFields, std::vector<os::UINT>{1});
      EXPECT_EQ(fake::E().recordSizes, std::vector<os::DWORD>{40});
    }
  }
}

// No msi.dll where InstallerLocation points (the version gate reads the system directory's),
// or one without one of the entry points.
TEST(InstallTest, UnusableEngineEndsWith1603BeforeAnyEngineCall) {
  const char kNoEngine[] = "no msi.dll where InstallerLocation points";
  // The entry point's name serves as the row's name and as the export to remove; the first row
  // stands apart and keeps all exports.
  std::vector<std::string> rows = {kNoEngine};
  for (const std::string& entry : fake::EngineEntryPoints()) rows.push_back(entry);
  for (const std::string& row : rows) {
    Installation t(row);
    // The length 7 counts the six characters of the path and the terminating null, which registry
    // string data carries with it. The setup is expected to add "\msi.dll" to the path without
    // that null.
    if (row == kNoEngine)
      fake::S().registry["software\\microsoft\\windows\\currentversion\\installer"]
                        ["InstallerLocation"] = {os::REG_SZ, std::string("D:\\msi\0", 7)};
    else
      fake::S().libraries[fake::kEnginePath].exports.erase(row);
    t.config.operation = "INSTALLUPD";
    fake::AddPackage(kPackage, {{"ProductCode", kCode}, {"ProductVersion", "1.0"}});

    EXPECT_EQ(t.Run(), 1603u);
    if (row == kNoEngine) {
      EXPECT_EQ(fake::S().loadLibraryCalls.back(), "D:\\msi\\msi.dll");
    }
    // Not even the interface level has been set: the entry points are resolved together on
    // loading, so one that is missing ends the run before the others are used.
    EXPECT_TRUE(fake::EngineCalls().empty());
    ASSERT_EQ(fake::S().messageBoxes.size(), 1u);
    const fake::MessageBoxCall& box = fake::S().messageBoxes[0];
    EXPECT_EQ(box.text, "Setup was unable to upgrade the Windows Installer.");
    EXPECT_EQ(box.type, os::MB_ICONERROR);
    EXPECT_EQ(box.owner, nullptr);
  }
}

// With a log file, the engine keeps its own log beside it, every kind of entry, appended: turned
// on once, after the interface level and before the package's first engine call.
TEST(InstallTest, TheEnginesLogLiesBesideTheLogFile) {
  const std::vector<std::string> kInstall = {"MsiSetInternalUI", "MsiEnableLogW",
                                             "MsiInstallProductA"};
  const std::vector<std::string> kWithoutLog = {"MsiSetInternalUI", "MsiInstallProductA"};
  struct Row {
    const char* name;
    const char* log;  // null: no log file
    // Whether the engine library has MsiEnableLogW. Unlike the entry points of the test above,
    // this one is optional: without it the run still succeeds, just without the engine's log.
    bool exported;
    bool patch;
    std::vector<std::string> calls;
    bool enabled;  // the engine's log was turned on
  } rows[] = {
      {"package", "C:\\logs\\setup.log", true, false, kInstall, true},
      {"patch", "C:\\logs\\setup.log", true, true,
       {"MsiSetInternalUI", "MsiEnableLogW", "MsiApplyPatchA"}, true},
      {"no log file", nullptr, true, false, kWithoutLog, false},
      {"an engine without a log", "C:\\logs\\setup.log", false, false, kWithoutLog, false},
  };
  for (const Row& row : rows) {
    Installation t(row.name);
    if (row.log != nullptr) {
      fake::AddFolder("C:\\logs");
      fake::S().environment["_MSI_WEB_BOOTSTRAP_LOG"] = row.log;
    }
    if (!row.exported) fake::S().libraries[fake::kEnginePath].exports.erase("MsiEnableLogW");
    // The operation stays DEFAULT, which fits both kinds. For a package it means a first-time
    // install, so no database calls appear in the expected lists.
    t.config.patch = row.patch;
    EXPECT_EQ(t.Run(), 0u);
    EXPECT_EQ(fake::EngineCalls(), row.calls);
    ASSERT_EQ(fake::E().logCalls.size(), row.enabled ? 1u : 0u);
    EXPECT_EQ(TraceHasLine("[Info] MsiEnableLog returned 0\n"), row.enabled);
    // The rows without a log end here, because the checks below index the log call and read the
    // row's log file, whose name may be null.
    if (!row.enabled) continue;
    EXPECT_EQ(fake::E().logCalls[0].mode, 0x1FDFu);  // msiexec's /l*v
    EXPECT_EQ(fake::E().logCalls[0].file, "C:\\logs\\setup.log.msi.log");
    EXPECT_EQ(fake::E().logCalls[0].attributes, os::INSTALLLOGATTRIBUTES_APPEND |
                                                    os::INSTALLLOGATTRIBUTES_FLUSHEACHLINE);
    // The same line ends with "\r\n" in the log file and with "\n" in the debug output.
    EXPECT_NE(fake::FileBytes(row.log).find("[Info] MsiEnableLog returned 0\r\n"),
              std::string::npos);
  }
}

// What whole runs find on the fresh machine of their row: the engine, SHFolder.dll, a package
// and a patch next to the executable and the same package embedded; the product is installed.
void ArrangeMachine() {
  // All of this goes into the state that a row scope resets, so call it after the scope is
  // constructed.
  fake::InstallEngine();
  fake::InstallShFolder();
  fake::AddFile("C:\\dl\\setup.msi", "msi");
  fake::AddFile("C:\\dl\\fix.msp", "msp");
  for (const char* path : {"C:\\dl\\setup.msi", "C:\\ProgramData\\Corvane\\setup.msi"})
    fake::AddPackage(path, {{"ProductCode", kCode}, {"ProductVersion", "1.0"}});
  fake::E().productStates[kCode] = os::INSTALLSTATE_DEFAULT;
}

bool ProgressWindowGone() {
  const fake::ProgressWindow* dialog = fake::LastWindow();
  // False also when no window was created, so true proves both that there was one and that it has
  // been closed.
  return dialog != nullptr && dialog->closed;
}

TEST(InstallRunTest, TheEngineRunsAfterTheProgressWindowIsClosedAndMessagesHaveNoOwner) {
  struct Row {
    const char* name;
    bool engineUsable;
    os::DWORD exitCode;
    std::string message;
  } rows[] = {
      {"engine failure", true, 1605, "This action is only valid for installed products."},
      {"engine not usable", false, 1603, "Setup was unable to upgrade the Windows Installer."},
  };
  for (const Row& row : rows) {
    RowScope scope(row.name, kTraced);
    ArrangeMachine();
    fake::SetProperty("DATABASE", "setup.msi");
    fake::S().libraries[fake::kEnginePath].strings[1605] = row.message;
    if (!row.engineUsable) fake::S().libraries[fake::kEnginePath].exports.erase("MsiCloseHandle");
    fake::E().installResults = {1605};
    std::vector<bool> goneAtEngineCall, goneAtMessage;
    // The window is looked at during each engine call and message box, because after the run it
    // would be closed in any case and the order could no longer be seen.
    fake::E().onCall = [&](const std::string&) {
      goneAtEngineCall.push_back(ProgressWindowGone());
    };
    fake::S().answerMessageBox = [&](const fake::MessageBoxCall&) {
      goneAtMessage.push_back(ProgressWindowGone());
      return os::IDOK;
    };

    char cmdLine[] = "";
    EXPECT_EQ(RunSetup(fake::kSetupModule, cmdLine), row.exitCode);
    // One observation for each engine call, all true. For the unusable engine both sides are
    // empty, so the next check makes sure that the first row did reach the engine.
    EXPECT_EQ(goneAtEngineCall, std::vector<bool>(fake::EngineCalls().size(), true));
    EXPECT_EQ(fake::EngineCalls().empty(), !row.engineUsable);
    EXPECT_EQ(goneAtMessage, std::vector<bool>{true});
    ASSERT_EQ(fake::S().messageBoxes.size(), 1u);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{row.message});
    EXPECT_EQ(fake::S().messageBoxes[0].owner, nullptr);
    EXPECT_EQ(fake::S().debugOutput.back(),
              "[Info] Setup exit code is " + std::to_string(row.exitCode) + "\n");
  }
}

}  // namespace
