// Whole runs with one failure each: on a table of machines, the 1st call of the run that can
// fail on Windows fails, then the 2nd, and so on until a run meets no failure; then the same
// for the run's allocations. Whatever a run makes of its failure, it ends with one defined
// code, shows at most one message (exactly one when it ends on a failure of its own), releases
// everything it took (the row scope), and never ends with success after a failure but for the
// failures a run absorbs (kAbsorbed).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/exit_codes.h"
#include "driver/setup_run.h"
#include "fake/fake_engine.h"
#include "fake/fake_files.h"
#include "fake/fake_net.h"
#include "fake/fake_os.h"
#include "fake/fake_system.h"
#include "fake/fake_trust.h"
#include "helpers.h"

namespace {

const char kProductCode[] = "{85F093CF-3563-447C-8AFB-7697E82565C8}";
const char kPackageBytes[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 package";
const char kExtracted[] = "C:\\ProgramData\\Corvane\\setup.msi";
const char kPackageUrl[] = "http://dl.example.test/corvane/setup.msi";
const char kCacheFile[] = "C:\\ProgramData\\Corvane\\~setup1234.dl\\setup.msi";
const os::DWORD kInjected = fake::ERROR_ACCESS_DENIED;

// The machine every row starts from: the engine, SHFolder.dll, a package and a patch beside
// the executable, the same package embedded; the package's product is not installed.
void ArrangeBase() {
  fake::InstallEngine();
  fake::InstallShFolder();
  fake::AddFile("C:\\dl\\setup.msi", "msi");
  fake::AddFile("C:\\dl\\fix.msp", "msp");
  for (const char* path : {"C:\\dl\\setup.msi", kExtracted, kCacheFile})
    fake::AddPackage(path, {{"ProductCode", kProductCode}, {"ProductVersion", "1.0"}});
  fake::SetResource(os::RT_RCDATA, "MSI_RESOURCE", kPackageBytes);
}

void InstallProduct() { fake::E().productStates[kProductCode] = os::INSTALLSTATE_DEFAULT; }

struct Machine {
  const char* name;
  const char* cmdLine;
  os::DWORD cleanResult;  // the run's result when nothing fails
  std::function<void()> arrange;
};

const std::vector<Machine>& Machines() {
  static const std::vector<Machine> machines = {
      {"embedded first install, interactive", "", 0,
       [] {
         fake::SetProperty("UI_LEVEL", "Interactive");
         fake::SetProperty("OPERATION", "INSTALLUPD");
         fake::SetProperty("BASEURL", "local");
         fake::SetProperty("DATABASE", "setup.msi");
       }},
      {"embedded update of an installed product", "", 0,
       [] {
         fake::SetProperty("OPERATION", "INSTALLUPD");
         fake::SetProperty("BASEURL", "local");
         fake::SetProperty("DATABASE", "setup.msi");
         InstallProduct();
       }},
      {"adjacent install, passive", "", 0,
       [] {
         fake::SetProperty("UI_LEVEL", "Passive");
         fake::SetProperty("OPERATION", "INSTALL");
         fake::SetProperty("PRODUCTNAME", "Corvane Notes");
         fake::SetProperty("DATABASE", "setup.msi");
       }},
      {"adjacent update of an installed product, passive, two phases", "", 0,
       [] {
         fake::SetProperty("UI_LEVEL", "Passive");
         fake::SetProperty("OPERATION", "INSTALLUPD");
         fake::SetProperty("DATABASE", "setup.msi");
         InstallProduct();
       }},
      {"adjacent install with PROPERTIES", "", 0,
       [] {
         fake::SetProperty("OPERATION", "INSTALL");
         fake::SetProperty("DATABASE", "setup.msi");
         fake::SetProperty("PROPERTIES", "ALLUSERS=1");
       }},
      {"patch, silent", "", 0,
       [] {
         fake::SetProperty("UI_LEVEL", "Silent");
         fake::SetProperty("OPERATION", "MINPATCH");
         fake::SetProperty("PATCH", "fix.msp");
       }},
      {"failing install, quiet switch", "/q", 1603,
       [] {
         fake::SetProperty("DATABASE", "setup.msi");
         fake::E().installResults = {1603};
       }},
      {"downloaded package signed like the setup, passive", "", 0,
       [] {
         fake::SetProperty("UI_LEVEL", "Passive");
         fake::SetProperty("OPERATION", "INSTALLUPD");
         fake::SetProperty("BASEURL", "http://dl.example.test/corvane/");
         fake::SetProperty("DATABASE", "setup.msi");
         fake::AddDownload(kPackageUrl, kPackageBytes, 4);
         fake::SignFile(fake::S().moduleFileName, "Corvane");
         fake::SignFile(kCacheFile, "Corvane");
       }},
      {"NT 4 with Terminal Server", "", 0,
       [] {
         fake::SetWindowsNT(4);
         fake::S().registry[fake::kProductOptionsKey]["ProductSuite"] = {
             os::REG_MULTI_SZ, std::string("Terminal Server\0\0", 17)};
         fake::SetProperty("DATABASE", "setup.msi");
       }},
  };
  return machines;
}

os::DWORD RunWith(std::string cmdLine) { return RunSetup(fake::kSetupModule, &cmdLine[0]); }

// The boxes that report a failure: the engine upgrade's question is none (a version that
// cannot be read means an upgrade is needed, and the question comes first).
size_t FailureBoxes() {
  size_t n = 0;
  for (const fake::MessageBoxCall& box : fake::S().messageBoxes)
    if ((box.type & os::MB_YESNO) == 0) ++n;
  return n;
}

bool EngineCallMade() { return !fake::E().installCalls.empty() || !fake::E().patchCalls.empty(); }

// A run that ended with 0 really installed: the engine was called, and an extracted package
// holds every byte of the resource. Nothing was shown, but for the one message a success may
// follow: the engine's failure of a quiet or passive update's first phase, whose second phase
// then gives the run its result. A run of two phases whose first phase did not fail shows
// nothing either.
void ExpectRealSuccess() {
  EXPECT_TRUE(EngineCallMade()) << FailedCallsText();
  bool firstPhaseFailed =
      fake::FailedCalls() == std::vector<std::string>{"MsiInstallProductA #1"} &&
      fake::E().installCalls.size() == 2;
  EXPECT_EQ(fake::S().messageBoxes.size(), firstPhaseFailed ? 1u : 0u)
      << FailedCallsText() << ": " << ::testing::PrintToString(BoxTexts());
  if (fake::FileExists(kExtracted)) {
    EXPECT_EQ(fake::FileBytes(kExtracted), kPackageBytes) << FailedCallsText();
  }
}

// The one call the fault script made fail: its name and its number among the calls of that
// name ("ReadFile #1").
struct FailedCall {
  std::string name;
  int number;
};
FailedCall TheFailedCall() {
  const std::string& text = fake::FailedCalls().at(0);
  size_t hash = text.find(" #");
  return {text.substr(0, hash), std::atoi(text.c_str() + hash + 2)};
}

// The failures a run absorbs and still installs, each for its reason. A success after any
// other failure is a failure swallowed.
struct Absorbed {
  std::vector<std::string> calls;
  const char* why;
  bool (*holds)(const FailedCall& call);  // a further condition; null: none
};
const Absorbed kAbsorbed[] = {
    {{"LoadStringA"}, "a string of the setup's table (the caption, a status text): shown empty",
     nullptr},
    {{"GetEnvironmentVariableA", "GetEnvironmentVariableW"},
     "the trace switch and the log file's name: no trace, no log", nullptr},
    {{"OpenForRead", "ReadFile"},
     "the run's first read, of its own file: whether it is signed cannot be known, and it runs "
     "as it always did",
     [](const FailedCall& call) { return call.number == 1; }},
    {{"FindResourceA", "LoadResource", "LockResource", "SizeofResource", "WideCharToMultiByte"},
     "a setup property the run can do without (UI_LEVEL, OPERATION, PRODUCTNAME, BASEURL, "
     "PROPERTIES): counted absent",
     nullptr},
    {{"CompareStringA"},
     "OPERATION or BASEURL compared with a name it does not match: a comparison that fails "
     "counts as unequal",
     nullptr},
    {{"OpenProgressWindow"}, "the progress window: the run goes on without one", nullptr},
    {{"IsWin9xFamily", "IsAdministrator", "RegOpenKeyExA"},
     "the probes, which fail safe (Terminal Services' reads the registry), and the engine's "
     "InstallerLocation, for which the system directory stands in",
     nullptr},
    {{"GetSystemDirectoryA", "LoadLibraryA", "GetProcAddress"},
     "an optional library or entry point: advapi32's file security, SHFolder's "
     "SHGetFolderPathW, the engine's MsiVerifyPackageA, MsiEnableLogW and "
     "MsiSourceListAddSourceExA",
     nullptr},
    {{"OpenProcessToken", "GetTokenInformation",
      "ConvertStringSecurityDescriptorToSecurityDescriptorA", "AllocateAndInitializeSid"},
     "the Corvane folder's security: a user that cannot be read leaves the folder made as it "
     "comes; an owner that cannot be compared with SYSTEM is compared with Administrators",
     nullptr},
    {{"MsiOpenDatabaseA", "MsiDatabaseOpenViewA", "MsiViewExecute", "MsiViewFetch",
      "MsiRecordGetStringA"},
     "the package's ProductCode or ProductVersion: a first-time install; for a download, no "
     "source added",
     nullptr},
    {{"HttpGet"}, "a connection that broke, tried again",
     [](const FailedCall&) { return fake::CallCount("HttpGet") > 1; }},
    {{"MsiInstallProductA"}, "an update's first phase: its second phase gives the result",
     [](const FailedCall& call) {
       return call.number == 1 && fake::E().installCalls.size() == 2;
     }},
    {{"DeleteFileA", "RemoveDirectoryA"}, "the download's removal, after the installation",
     nullptr},
};

// The entry of kAbsorbed that lets the run's one failure end in success, or null.
const Absorbed* AbsorbedBy() {
  FailedCall call = TheFailedCall();
  for (const Absorbed& absorbed : kAbsorbed)
    for (const std::string& name : absorbed.calls)
      if (name == call.name && (absorbed.holds == nullptr || absorbed.holds(call)))
        return &absorbed;
  return nullptr;
}

// The codes a run may end with: its own (the exit-code list), the engine's restart answer, and
// what failed on the way passed on: the failed call's own error (also as the HRESULT the shell
// folder service makes of it), E_FAIL where there is no shell folder service to ask, and
// ERROR_PROC_NOT_FOUND where wininet.dll has no canonicalizer.
bool IsDefinedCode(os::DWORD code) {
  for (os::DWORD passedOn : {os::ERROR_SUCCESS_REBOOT_REQUIRED, kInjected, 0x80070000u | kInjected,
                             static_cast<os::DWORD>(os::E_FAIL), os::ERROR_PROC_NOT_FOUND})
    if (code == passedOn) return true;
  for (const SetupExitCodeInfo& row : kSetupExitCodes)
    if (row.code == code) return true;
  return false;
}

// A failure the run may end on without a message of its own: another setup's guard (or one
// that cannot be made), the own path, and the message box itself.
bool EndsSilently(os::DWORD code) {
  std::string failed = FailedCallsText();
  return code == os::ERROR_INSTALL_ALREADY_RUNNING ||
         failed.rfind("GetModuleFileNameA", 0) == 0 || failed.rfind("MessageBoxA", 0) == 0;
}

// The rules every run that met its one failure is held to; the entries of kAbsorbed that let a
// success through go into `absorbedMet`.
void JudgeFailedRun(const Machine& machine, os::DWORD result,
                    std::set<const Absorbed*>* absorbedMet) {
  std::string failed = FailedCallsText();
  EXPECT_TRUE(IsDefinedCode(result)) << result << " after " << failed;
  EXPECT_LE(FailureBoxes(), 1u) << failed;
  if (result == os::ERROR_SUCCESS) {
    const Absorbed* absorbed = AbsorbedBy();
    EXPECT_NE(absorbed, nullptr) << "success after " << failed;
    absorbedMet->insert(absorbed);
    ExpectRealSuccess();
  }
  if (result != machine.cleanResult && !EndsSilently(result)) {
    EXPECT_EQ(FailureBoxes(), 1u) << result << " after " << failed;
  }
}

TEST(SweepTest, EveryFallibleCallOfARunFailedInTurn) {
  std::set<const Absorbed*> absorbedMet;
  for (const Machine& machine : Machines()) {
    SCOPED_TRACE(machine.name);
    int walked = 0;
    for (int n = 1;; ++n) {
      RowScope scope("fallible call " + std::to_string(n));
      ArrangeBase();
      machine.arrange();
      fake::FailNthFallibleCall(n, kInjected);
      os::DWORD result = RunWith(machine.cmdLine);
      if (fake::FailedCalls().empty()) {  // the run met no failure: the walk is over
        EXPECT_EQ(result, machine.cleanResult);
        fake::S().faults.clear();  // the scripted failure that never came is the walk's end
        walked = n - 1;
        break;
      }
      JudgeFailedRun(machine, result, &absorbedMet);
      ASSERT_LT(n, 2000) << "the run never stops meeting failures";
    }
    EXPECT_GT(walked, 20);
    std::printf("[ sweep    ] %-62s %3d fallible calls\n", machine.name, walked);
  }
  // Every entry of the list is one the runs need: none stands there for nothing.
  for (const Absorbed& absorbed : kAbsorbed)
    EXPECT_EQ(absorbedMet.count(&absorbed), 1u) << "never absorbed: " << absorbed.why;
}

// Every allocation of a run, failed in turn, each run judged by the rules of every failed run
// and by what a failed allocation may come to (kAllocationOutcomes), whichever allocation of
// the run it was: none reaches the engine. The rows run untraced: trace lines take allocations
// of their own, whose failure only drops the line. (The probes' allocations, which fail safe,
// are beneath their capability: tests/backend.)
const char kUpgradeQuestion[] =
    "This package requires a newer version of the Windows Installer. Do you want to update the "
    "version of the Windows Installer on your system?";

struct AllocationOutcome {
  os::DWORD result;
  std::vector<std::string> boxes;
  const char* why;
};
const AllocationOutcome kAllocationOutcomes[] = {
    {os::ERROR_OUTOFMEMORY, {"Out of Memory"}, "the run cannot go on without the memory"},
    {os::ERROR_INSTALL_USEREXIT,
     {kUpgradeQuestion, "Setup was cancelled"},
     "the version block of the engine's version gate: a version that cannot be read needs the "
     "upgrade, which the row's user declines"},
    {os::ERROR_TOO_MANY_OPEN_FILES,
     {"Installation failed.  'http://dl.example.test/corvane/setup.msi' is not trusted."},
     "a UTF-16 path of the download's trust check: a path that cannot be converted cannot be "
     "trusted"},
};

TEST(SweepTest, EveryAllocationOfARunFailedInTurn) {
  std::set<const Absorbed*> absorbedMet;
  std::set<const AllocationOutcome*> outcomesMet;
  for (const Machine& machine : Machines()) {
    SCOPED_TRACE(machine.name);
    int walked = 0;
    for (int k = 1;; ++k) {
      RowScope scope("allocation " + std::to_string(k));
      ArrangeBase();
      machine.arrange();
      fake::FailCall("Alloc", k, os::ERROR_NOT_ENOUGH_MEMORY);
      os::DWORD result = RunWith(machine.cmdLine);
      if (fake::FailedCalls().empty()) {
        EXPECT_EQ(result, machine.cleanResult);
        fake::S().faults.clear();
        walked = k - 1;
        break;
      }
      JudgeFailedRun(machine, result, &absorbedMet);
      const AllocationOutcome* outcome = nullptr;
      for (const AllocationOutcome& candidate : kAllocationOutcomes)
        if (candidate.result == result && candidate.boxes == BoxTexts()) outcome = &candidate;
      EXPECT_NE(outcome, nullptr) << result << " with " << ::testing::PrintToString(BoxTexts());
      outcomesMet.insert(outcome);
      for (const fake::MessageBoxCall& box : fake::S().messageBoxes) {
        if (box.text != "Out of Memory") continue;
        EXPECT_EQ(box.type, os::MB_ICONERROR);
        EXPECT_EQ(box.caption, kCaption);
      }
      EXPECT_FALSE(EngineCallMade());
      ASSERT_LT(k, 2000) << "the run never stops meeting failures";
    }
    EXPECT_GT(walked, 5);
    std::printf("[ sweep    ] %-62s %3d allocations\n", machine.name, walked);
  }
  for (const AllocationOutcome& outcome : kAllocationOutcomes)
    EXPECT_EQ(outcomesMet.count(&outcome), 1u) << "never met: " << outcome.why;
}

}  // namespace
