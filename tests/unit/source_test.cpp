// Package source resolution: the package next to the executable, the embedded one, or one
// downloaded from BASEURL and taken only when trusted.
#include "source/source.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/text.h"
#include "source/extract.h"
#include "fake/fake_files.h"
#include "fake/fake_net.h"
#include "fake/fake_os.h"
#include "fake/fake_trust.h"
#include "fake/capability/fake_capabilities.h"
#include "helpers.h"
#include "res/ids.h"


namespace {

// One resolution row: a traced machine with SHFolder.dll, the progress window (not created
// unless a row creates it) and the source being resolved, which frees what it holds when the
// row ends.
struct Resolution {
  explicit Resolution(const std::string& name = RowScope::TestName(),
                      const char* file = __builtin_FILE(), int line = __builtin_LINE())
      : scope(name, kTraced, file, line) {
    fake::InstallShFolder();
  }

  os::DWORD Resolve(const std::string& setupExe, const std::string& packageName) {
    Failure failure;
    RunContext run = {fake::kSetupModule, setupExe.c_str(), "Setup", &progress, &failure};
    return ShownAtExit(ResolvePackageSource(run, packageName.c_str(), false, &source), failure,
                       progress.EnsureOwnerWindow());
  }
  std::string InstallPath() const {
    return source.szInstallPath != nullptr ? source.szInstallPath.get() : "<none>";
  }

  RowScope scope;  // first: the row's checks run after the source is freed
  CProgressDialog progress;
  PackageSource source;
};

// The texts of the boxes shown; each is an error box without owner (the progress window was
// never created here) with the caption.
std::vector<std::string> Boxes() {
  for (const fake::MessageBoxCall& box : fake::S().messageBoxes) {
    EXPECT_EQ(box.type, os::MB_ICONERROR);
    EXPECT_EQ(box.owner, nullptr);
    EXPECT_EQ(box.caption, kCaption);
  }
  return BoxTexts();
}

std::string NotFound(const std::string& path) {
  return "Setup was unable to find the msi package or patch '" + path + "'.";
}

TEST(SourceTest, AdjacentPackageIsJoinedToTheExecutablesFolder) {
  struct Row {
    const char* name;
    const char* setupExe;
    const char* packageName;
    const char* existing;  // a file, or a folder when it ends with a backslash
    os::DWORD result;
    const char* installPath;
    std::vector<std::string> messages;
  } rows[] = {
      // clang-format off
      {"subfolder", "C:\\dl\\setup.exe", "pkg\\setup.msi",
       "C:\\dl\\pkg\\setup.msi", 0, "C:\\dl\\pkg\\setup.msi", {}},
      {"parent folder", "C:\\dl\\setup.exe", "..\\setup.msi",
       "C:\\setup.msi", 0, "C:\\setup.msi", {}},
      {"dots and forward slashes", "C:\\dl\\setup.exe", "./pkg/../setup.msi",
       "C:\\dl\\setup.msi", 0, "C:\\dl\\setup.msi", {}},
      {"a folder passes", "C:\\dl\\setup.exe", "pkg",
       "C:\\dl\\pkg\\", 0, "C:\\dl\\pkg", {}},
      {"no such file", "C:\\dl\\setup.exe", "setup.msi",
       "C:\\dl\\other.msi", 2, nullptr, {NotFound("C:\\dl\\setup.msi")}},
      {"no such file, shown normalised", "C:\\dl\\setup.exe", "pkg\\..\\..\\gone.msi",
       "C:\\dl\\pkg\\", 2, nullptr, {NotFound("C:\\gone.msi")}},
      // Only a relative executable path can grow past the second buffer (2 x 16 bytes): the
      // lookup is then repeated with the size the system asks for.
      {"full path longer than the buffer", "setup.exe", "a.msi",
       "C:\\some\\rather\\long\\current\\folder\\a.msi", 0,
       "C:\\some\\rather\\long\\current\\folder\\a.msi", {}},
      // clang-format on
  };
  for (const Row& row : rows) {
    Resolution r(row.name);
    fake::Files().currentDirectory = "C:\\some\\rather\\long\\current\\folder";
    std::string existing = row.existing;
    if (existing.back() == '\\')
      fake::AddFolder(existing);
    else
      fake::AddFile(existing, "msi");

    EXPECT_EQ(r.Resolve(row.setupExe, row.packageName), row.result);
    if (row.installPath != nullptr) {
      EXPECT_EQ(r.InstallPath(), row.installPath);
    }
    EXPECT_EQ(Boxes(), row.messages);
    EXPECT_TRUE(fake::Files().folderCalls.empty());  // nothing extracted
  }
}

TEST(SourceTest, APathThatCannotBeMadeAbsoluteEndsWithTheSystemsCode) {
  struct Row {
    const char* name;
    int failingCall;
    os::DWORD error;
    std::string message;
  } rows[] = {
      {"the executable's path", 1, 161, "The path '' is invalid."},
      {"the joined package path", 2, 206, "The path 'C:\\dl\\..\\setup.msi' is invalid."},
  };
  for (const Row& row : rows) {
    Resolution r(row.name);
    fake::AddFile("C:\\setup.msi", "msi");
    fake::FailCall("GetFullPathNameA", row.failingCall, row.error);
    EXPECT_EQ(r.Resolve("C:\\dl\\setup.exe", "..\\setup.msi"), row.error);
    EXPECT_EQ(Boxes(), std::vector<std::string>{row.message});
    EXPECT_EQ(r.source.szInstallPath, nullptr);
    EXPECT_TRUE(fake::Files().attributeCalls.empty());
  }
}

TEST(SourceTest, BaseUrlLocalInAnyCaseExtractsTheEmbeddedPackage) {
  for (const char* value : {"local", "LOCAL", "LoCaL"}) {
    Resolution r(value);
    fake::SetProperty("BASEURL", value);
    fake::SetResource(os::RT_RCDATA, "MSI_RESOURCE", "\xD0\xCF\x11\xE0 package");
    EXPECT_EQ(r.Resolve("C:\\dl\\setup.exe", "pkg\\setup.msi"), 0u);
    EXPECT_EQ(r.InstallPath(), "C:\\ProgramData\\Corvane\\setup.msi");
    EXPECT_EQ(fake::FileBytes("C:\\ProgramData\\Corvane\\setup.msi"), "\xD0\xCF\x11\xE0 package");
    EXPECT_TRUE(fake::Files().fullPathCalls.empty());  // not looked for next to the exe
    EXPECT_TRUE(Boxes().empty());
  }
}

TEST(SourceTest, AFailedExtractionIsFinal) {
  Resolution r;
  // A package lies next to the executable, but the embedded source was chosen.
  fake::AddFile("C:\\dl\\setup.msi", "msi");
  fake::SetProperty("BASEURL", "Local");
  EXPECT_EQ(r.Resolve("C:\\dl\\setup.exe", "setup.msi"), 1814u);
  EXPECT_EQ(Boxes(),
            std::vector<std::string>{"Setup was unable to extract the msi package or patch to "
                                     "'C:\\ProgramData\\Corvane\\setup.msi'."});
  EXPECT_TRUE(fake::Files().fullPathCalls.empty());
  // Only the extraction folder was looked at, never the package beside the executable.
  EXPECT_EQ(fake::Files().attributeCalls, std::vector<std::string>{"C:\\ProgramData\\Corvane"});
}

TEST(SourceTest, OutOfMemoryReadingBaseUrl) {
  Resolution r;
  fake::SetProperty("BASEURL", "local");
  fake::FailCallsFrom("Alloc", fake::CallCount("Alloc") + 1, os::ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(r.Resolve("C:\\dl\\setup.exe", "setup.msi"), 14u);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Out of Memory"});
  EXPECT_TRUE(fake::Files().folderCalls.empty());
}

// A package from BASEURL: downloaded, announced as being verified, checked against the
// setup's own signer; the engine is to be given the canonical URL. Each refusal has its
// message, owned by the progress window, and its code; the download stays for the exit point
// to release.
TEST(SourceTest, DownloadedPackageIsTakenOnlyWhenTrusted) {
  const char kUrl[] = "http://dl.example.test/corvane/setup.msi";
  const char kCache[] = "C:\\ProgramData\\Corvane\\~setup1234.dl\\setup.msi";
  struct Row {
    const char* name;
    std::function<void()> arrange;
    os::DWORD result;
    const char* box;  // null: none
  };
  const Row rows[] = {
      {"signed like the setup",
       [&] {
         fake::SignFile("C:\\dl\\setup.exe", "Corvane");
         fake::SignFile(kCache, "Corvane");
       },
       0, nullptr},
      {"unsigned", [] {}, 4,
       "Installation failed.  'http://dl.example.test/corvane/setup.msi' is not trusted."},
      {"no trust provider", [] { fake::FailEveryCall("VerifyFileTrust", os::ERROR_PROC_NOT_FOUND); }, 120,
       "This version of Windows does not support digital signatures."},
      {"refused by the server", [&] { fake::Net().replies.clear(); }, 2,
       "Setup was unable to find the msi package or patch "
       "'http://dl.example.test/corvane/setup.msi'."},
  };
  for (const Row& row : rows) {
    Resolution r(row.name);
    r.progress.Create(fake::kSetupModule, nullptr, kCaption, false);
    fake::SetProperty("BASEURL", "http://dl.example.test/corvane");
    fake::AddDownload(kUrl, fake::PackageBytes());
    row.arrange();
    EXPECT_EQ(r.Resolve("C:\\dl\\setup.exe", "setup.msi"), row.result);
    EXPECT_TRUE(r.source.packageDownload.fStarted);
    if (row.box == nullptr) {
      EXPECT_TRUE(fake::S().messageBoxes.empty());
      // The engine gets the very file the checks read, not the URL to fetch again.
      EXPECT_EQ(r.InstallPath(), kCache);
      EXPECT_STREQ(r.source.LocalPackagePath(), kCache);
      EXPECT_TRUE(r.source.packageDownload.hHeld.IsOpen());
    } else {
      fake::MessageBoxCall box = OnlyBox();
      EXPECT_EQ(box.text, row.box);
      EXPECT_EQ(box.owner, r.progress.GetDialogWindow());
    }
    if (row.result != os::ERROR_FILE_NOT_FOUND) {
      EXPECT_EQ(fake::ControlText(r.progress.GetDialogWindow(), 105),
                "Verifying digital signature of 'setup.msi'");
    }
    if (row.result == 0 || row.result == 4) {
      // The package's trust is checked on the file the run wrote.
      ASSERT_FALSE(fake::Trust().calls.empty());
      EXPECT_EQ(fake::Trust().calls.back().file, kCache);
    }
  }
}

}  // namespace
