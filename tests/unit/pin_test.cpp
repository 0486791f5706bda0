// Packages pinned by hash: PACKAGE_SHA256 is checked on the package of every source before
// anything else is done with it, and anything but the named digest ends the run unchecked
// by the engine.
#include "source/pin.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "driver/setup_run.h"
#include "fake/fake_crypto.h"
#include "fake/fake_engine.h"
#include "fake/fake_files.h"
#include "fake/fake_net.h"
#include "fake/fake_os.h"
#include "fake/fake_trust.h"
#include "fake/capability/fake_capabilities.h"
#include "helpers.h"
#include "res/ids.h"

namespace {

// The package's bytes (a compound file, as every package is) and their digest; and the empty
// message's digest (FIPS 180-4).
const std::string kPackage = fake::PackageBytes("abc");
const char* const kBytes = kPackage.c_str();
const std::string kPackageDigest = fake::Sha256Hex(kPackage);
const char* const kDigest = kPackageDigest.c_str();
const std::string kUpperDigest = [] {
  std::string upper = kPackageDigest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}();
const char kOtherDigest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

const char kAdjacent[] = "C:\\dl\\setup.msi";
const char kExtracted[] = "C:\\ProgramData\\Corvane\\setup.msi";
const char kUrl[] = "http://dl.example.test/corvane/setup.msi";
const char kCache[] = "C:\\ProgramData\\Corvane\\~setup1234.dl\\setup.msi";

enum Source { kBeside, kEmbedded, kDownloaded };
const Source kSources[] = {kBeside, kEmbedded, kDownloaded};

struct Package {
  const char* name;
  const char* file;   // the file that is hashed
  const char* given;  // what the engine is given
  const char* shown;  // what a refusal names
};

Package PackageOf(Source source) {
  switch (source) {
    case kBeside:
      return {"beside", kAdjacent, kAdjacent, kAdjacent};
    case kEmbedded:
      return {"embedded", kExtracted, kExtracted, kExtracted};
    default:
      return {"downloaded", kCache, kCache, kUrl};
  }
}

// A machine whose setup has the package `kBytes` from `source` (a download signed like the
// setup), the engine, and PACKAGE_SHA256 = `pin` unless null.
void Arrange(Source source, const char* pin) {
  fake::InstallEngine();
  fake::InstallShFolder();
  fake::SetProperty("DATABASE", "setup.msi");
  if (pin != nullptr) fake::SetProperty("PACKAGE_SHA256", pin);
  const Package package = PackageOf(source);
  fake::AddPackage(package.file, {{"ProductCode", "{85F093CF-3563-447C-8AFB-7697E82565C8}"},
                                  {"ProductVersion", "1.0"}});
  switch (source) {
    case kBeside:
      fake::AddFile(kAdjacent, kBytes);
      break;
    case kEmbedded:
      fake::SetProperty("BASEURL", "local");
      fake::SetResource(os::RT_RCDATA, "MSI_RESOURCE", kBytes);
      break;
    case kDownloaded:
      fake::SetProperty("BASEURL", "http://dl.example.test/corvane");
      fake::AddDownload(kUrl, kBytes);
      fake::SignFile(fake::S().moduleFileName, "Corvane");
      fake::SignFile(kCache, "Corvane");
      break;
  }
}

os::DWORD RunWhole() {
  char cmdLine[] = "";
  return RunSetup(fake::kSetupModule, cmdLine);
}

std::string Untrusted(const std::string& shown) {
  return "Installation failed.  '" + shown + "' is not trusted.";
}

// What every refusal has in common: one box owned by the progress window, the engine never
// called, no package file left where the run wrote one, and the exit code traced.
void ExpectRefused(Source source, os::DWORD code, const std::string& box) {
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{box});
  EXPECT_EQ(OnlyBox().owner, fake::LastDialog());
  EXPECT_TRUE(fake::EngineCalls().empty());
  EXPECT_EQ(fake::S().debugOutput.back(),
            "[Info] Setup exit code is " + std::to_string(code) + "\n");
  if (source == kEmbedded) {
    EXPECT_FALSE(fake::FileExists(kExtracted));
    EXPECT_EQ(fake::Files().deleteFileCalls, std::vector<std::string>{kExtracted});
  } else if (source == kBeside) {
    EXPECT_TRUE(fake::Files().deleteFileCalls.empty());  // the user's own file stays
  }
  if (source == kDownloaded) {
    EXPECT_TRUE(fake::Trust().calls.empty());  // refused before the signature was looked at
    EXPECT_FALSE(fake::FileExists(kCache));
    EXPECT_FALSE(fake::FolderExists("C:\\ProgramData\\Corvane\\~setup1234.dl"));
  }
}

TEST(PinTest, EachSourceInstallsOnlyThePackageItsPinNames) {
  struct Row {
    const char* name;
    const char* pin;  // null: none
    os::DWORD exitCode;
  } rows[] = {
      {"no pin", nullptr, 0},
      {"pin", kDigest, 0},
      {"pin in upper case", kUpperDigest.c_str(), 0},
      {"another package's pin", kOtherDigest, 4},
  };
  for (Source source : kSources) {
    for (const Row& row : rows) {
      const Package package = PackageOf(source);
      RowScope scope(std::string(package.name) + ", " + row.name, kTraced);
      Arrange(source, row.pin);
      EXPECT_EQ(RunWhole(), row.exitCode);
      // The package was hashed only when pinned, and then where it lay.
      EXPECT_EQ(fake::Crypto().hashed,
                row.pin != nullptr ? std::vector<std::string>{package.file}
                                   : std::vector<std::string>{});
      if (row.exitCode == 0) {
        EXPECT_TRUE(fake::S().messageBoxes.empty());
        ASSERT_EQ(fake::E().installCalls.size(), 1u);
        EXPECT_EQ(fake::E().installCalls[0].package, package.given);
        EXPECT_EQ(TraceHasLine("[Info] Package SHA-256 matches PACKAGE_SHA256\n"),
                  row.pin != nullptr);
        // A download's signature is looked at only where no pin vouches for it: the pin lives
        // in the setup's resources, which the setup's own signature covers.
        bool signatureChecked = false;
        for (const fake::VerifyCall& call : fake::Trust().calls)
          signatureChecked = signatureChecked || call.file == kCache;
        EXPECT_EQ(signatureChecked, source == kDownloaded && row.pin == nullptr);
      } else {
        ExpectRefused(source, 4, Untrusted(package.shown));
        EXPECT_TRUE(TraceHasLine(std::string("[Error] Package SHA-256 ") + kDigest +
                                 " differs from PACKAGE_SHA256 " + kOtherDigest + "\n"));
      }
    }
  }
}

TEST(PinTest, AMalformedPinRefusesThePackageUnread) {
  const std::string digits(kDigest);
  const std::string malformed[] = {
      "",
      digits.substr(0, 63),
      digits + "0",
      " " + digits.substr(1),
      digits.substr(0, 63) + "g",
      "0x" + digits.substr(2),
  };
  for (Source source : kSources) {
    for (const std::string& pin : malformed) {
      RowScope scope(std::string(PackageOf(source).name) + ", '" + pin + "'", kTraced);
      Arrange(source, pin.c_str());
      EXPECT_EQ(RunWhole(), 4u);
      EXPECT_EQ(fake::CallCount("HashFileSha256"), 0);
      EXPECT_TRUE(TraceHasLine(
          "[Error] PACKAGE_SHA256 is malformed: not 64 hexadecimal digits\n"));
      ExpectRefused(source, 4, Untrusted(PackageOf(source).shown));
    }
  }
}

TEST(PinTest, WithoutSha256APinnedPackageIsRefused) {
  for (Source source : kSources) {
    RowScope scope(PackageOf(source).name, kTraced);
    Arrange(source, kDigest);
    fake::Crypto().sha256 = false;
    EXPECT_EQ(RunWhole(), 120u);
    EXPECT_TRUE(fake::Crypto().hashed.empty());
    EXPECT_TRUE(TraceHasLine(
        "[Error] SHA-256 is not available: the pinned package is refused\n"));
    ExpectRefused(source, 120, "This version of Windows does not support digital signatures.");
  }
}

// The check alone: a package that cannot be read, and memory that runs out.
TEST(PinTest, FailuresOfTheCheckEachHaveTheirMessage) {
  struct Row {
    const char* name;
    const char* file;             // created with kBytes, or null
    const char* failingCall;      // fails once with `error`, or null
    os::DWORD error;
    os::DWORD result;
    const char* box;
    const char* trace;            // a whole line, or null
  } rows[] = {
      {"no such file", nullptr, nullptr, 0, 4,
       "Installation failed.  'C:\\dl\\setup.msi' is not trusted.",
       "[Error] Package C:\\dl\\setup.msi cannot be read for its SHA-256: error 2\n"},
      {"a folder", "C:\\dl\\setup.msi\\", nullptr, 0, 4,
       "Installation failed.  'C:\\dl\\setup.msi' is not trusted.",
       "[Error] Package C:\\dl\\setup.msi cannot be read for its SHA-256: error 5\n"},
      {"read error", kAdjacent, "HashFileSha256", 23, 4,
       "Installation failed.  'C:\\dl\\setup.msi' is not trusted.",
       "[Error] Package C:\\dl\\setup.msi cannot be read for its SHA-256: error 23\n"},
      {"no read buffer", kAdjacent, "HashFileSha256", os::ERROR_OUTOFMEMORY, 14,
       "Out of Memory", nullptr},
      {"no memory for the pin", kAdjacent, "Alloc", os::ERROR_NOT_ENOUGH_MEMORY, 14,
       "Out of Memory", nullptr},
  };
  for (const Row& row : rows) {
    RowScope scope(row.name, kTraced);
    fake::SetProperty("PACKAGE_SHA256", kDigest);
    if (row.file != nullptr) {
      std::string file = row.file;
      if (file.back() == '\\')
        fake::AddFolder(file);
      else
        fake::AddFile(file, kBytes);
    }
    if (row.failingCall != nullptr)
      fake::FailCall(row.failingCall, fake::CallCount(row.failingCall) + 1, row.error);
    const os::HWND owner = reinterpret_cast<os::HWND>(0x1234);
    Failure failure;
    RunContext run = {fake::kSetupModule, "C:\\dl\\setup.exe", "Setup", nullptr, &failure};
    EXPECT_EQ(ShownAtExit(CheckPackagePin(run, kAdjacent, kAdjacent), failure, owner), row.result);
    EXPECT_EQ(OnlyBox().text, row.box);
    EXPECT_EQ(OnlyBox().owner, owner);
    if (row.trace != nullptr) {
      EXPECT_TRUE(TraceHasLine(row.trace));
    }
  }
}

}  // namespace
