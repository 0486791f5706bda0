// Extraction of the embedded package into the Corvane folder under the common application data
// folder: the target path rules, every failure and its message, and the single write.
#include "source/extract.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/text.h"
#include "fake/fake_files.h"
#include "fake/fake_os.h"
#include "fake/fake_system.h"
#include "helpers.h"

namespace {

const os::HWND kOwner = reinterpret_cast<os::HWND>(0x5150);
const char kTarget[] = "C:\\ProgramData\\Corvane\\setup.msi";
const os::DWORD kEFail = 0x80004005u;

// A compound-file header followed by enough bytes (NULs included) to be a real package's size.
std::string PackageBytes(size_t size, char seed) {
  std::string bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  for (size_t i = 0; bytes.size() < size; ++i)
    bytes.push_back(static_cast<char>((i * 31 + seed) % 256));
  return bytes;
}

std::string ExtractMessage(const std::string& path) {
  return "Setup was unable to extract the msi package or patch to '" + path + "'.";
}

// One extraction row: a traced machine with SHFolder.dll and an embedded package, and the
// path slot the extraction fills, freed when the row ends.
struct Extraction {
  explicit Extraction(const std::string& name = RowScope::TestName(),
                      const char* file = __builtin_FILE(), int line = __builtin_LINE())
      : scope(name, kTraced, file, line), bytes(PackageBytes(300000, 7)) {
    fake::InstallShFolder();
    fake::SetResource(os::RT_RCDATA, "MSI_RESOURCE", bytes);
  }

  bool Extract(const std::string& packageName) {
    Failure failure;
    RunContext run = {fake::kSetupModule, "C:\\dl\\setup.exe", "Setup", nullptr, &failure};
    result = ExtractEmbeddedPackage(run, kOwner, packageName.c_str(), &slot);
    ShownAtExit(result, failure, kOwner);
    return result == os::ERROR_SUCCESS;
  }
  std::string Slot() const { return slot != nullptr ? slot.get() : "<none>"; }

  RowScope scope;  // first: the row's checks run after the slot is freed
  std::string bytes;
  HeapString slot;
  os::DWORD result = 12345;
};

TEST(ExtractTest, WritesThePackageInOneWriteAndHandsItsPathBack) {
  Extraction x;
  x.slot.Reset(DupString("an earlier path"));  // replaced, not leaked

  ASSERT_TRUE(x.Extract("pkg\\setup.msi"));
  EXPECT_EQ(x.result, 0u);
  EXPECT_EQ(x.Slot(), kTarget);
  EXPECT_EQ(fake::S().liveBlocks, 1);  // the new path buffer only
  EXPECT_TRUE(fake::FileBytes(kTarget) == x.bytes);
  ASSERT_EQ(fake::Files().writeCalls.size(), 1u);
  EXPECT_EQ(fake::Files().writeCalls[0].second, x.bytes.size());
  EXPECT_TRUE(fake::S().messageBoxes.empty());
  EXPECT_TRUE(TraceHasLine("[Resource] szName = MSI_RESOURCE\n")) << fake::Trace();

  ASSERT_EQ(fake::Files().folderCalls.size(), 1u);
  const fake::FolderPathCall& call = fake::Files().folderCalls[0];
  EXPECT_EQ(call.owner, kOwner);
  EXPECT_EQ(call.csidl, 0x8023);
  EXPECT_EQ(call.token, nullptr);
  EXPECT_EQ(call.flags, 0u);
  EXPECT_TRUE(fake::FolderExists("C:\\ProgramData\\Corvane"));
}

TEST(ExtractTest, ALaterExtractionReplacesTheFileAndReusesTheFolder) {
  Extraction x;
  fake::AddFile(kTarget, PackageBytes(900000, 1));  // larger than the new package
  ASSERT_TRUE(x.Extract("setup.msi"));
  std::string second = PackageBytes(1000, 9);
  fake::SetResource(os::RT_RCDATA, "MSI_RESOURCE", second);
  ASSERT_TRUE(x.Extract("setup.msi")) << fake::S().messageBoxes.size();
  EXPECT_EQ(x.Slot(), kTarget);
  EXPECT_TRUE(fake::FileBytes(kTarget) == second);
  EXPECT_TRUE(fake::S().messageBoxes.empty());
}

TEST(ExtractTest, TargetPathRules) {
  const std::string longFolder = "C:\\" + std::string(230, 'a');
  const std::string longTarget = longFolder + "\\Corvane\\a-package-with-a-long-name.msi";
  struct Row {
    const char* name;
    std::string folder;
    std::string packageName;
    bool dbcs;
    std::string target;
  } rows[] = {
      {"file name after the last backslash", "C:\\ProgramData", "pkg\\sub\\name.msi", false,
       "C:\\ProgramData\\Corvane\\name.msi"},
      {"a name without separator is used whole", "C:\\ProgramData", "name.msi", false,
       "C:\\ProgramData\\Corvane\\name.msi"},
      {"a forward slash separates too", "C:\\ProgramData", "sub/name.msi", false,
       "C:\\ProgramData\\Corvane\\name.msi"},
      {"a root folder gets no second backslash", "D:\\", "setup.msi", false,
       "D:\\Corvane\\setup.msi"},
      {"a trail byte equal to a backslash does not split the name", "C:\\ProgramData",
       "pkg\\\x83\\name.msi", true, "C:\\ProgramData\\Corvane\\\x83\\name.msi"},
      {"a folder ending in such a trail byte still gets its backslash", "C:\\\x83\\", "setup.msi",
       true, "C:\\\x83\\\\Corvane\\setup.msi"},
      {"a target over 259 characters is cut and used as cut", longFolder,
       "a-package-with-a-long-name.msi", false, longTarget.substr(0, 259)},
      {"a device-like name that is none", "C:\\ProgramData", "COM10.msi", false,
       "C:\\ProgramData\\Corvane\\COM10.msi"},
  };
  for (const Row& row : rows) {
    Extraction x(row.name);
    fake::S().dbcs = row.dbcs;
    fake::AddFolder("D:\\");
    fake::Files().commonAppData = row.folder;

    EXPECT_TRUE(x.Extract(row.packageName));
    EXPECT_EQ(x.result, 0u);
    EXPECT_EQ(x.Slot(), row.target);
    EXPECT_TRUE(fake::FileBytes(row.target) == x.bytes);
    EXPECT_TRUE(fake::S().messageBoxes.empty());
  }
}

// A package name is the author's, and may be hostile: whatever it holds, the package is written
// directly inside the Corvane folder, or not at all.
TEST(ExtractTest, NoPackageNameWritesOutsideTheFolder) {
  const std::string folder = "C:\\ProgramData\\Corvane\\";
  struct Row {
    const char* name;
    std::string packageName;
    std::string fileName;  // empty: refused
  } rows[] = {
      {"dot-dot with slashes", "../../evil.msi", "evil.msi"},
      {"dot-dot with backslashes", "..\\..\\windows\\evil.msi", "evil.msi"},
      {"dot-dot into the system folder", "../../windows/evil.msi", "evil.msi"},
      {"an absolute path", "C:\\windows\\evil.msi", "evil.msi"},
      {"a UNC path", "\\\\server\\share\\evil.msi", "evil.msi"},
      {"empty after a backslash", "pkg\\", ""},
      {"empty after a slash", "pkg/", ""},
      {"empty", "", ""},
      {"dot", ".", ""},
      {"dot-dot at the end", "pkg/..", ""},
      {"dot-dot alone", "..", ""},
      {"a drive-relative name", "C:evil.msi", ""},
      {"a stream", "setup.msi:evil", ""},
      {"the null device", "NUL", ""},
      {"a device with an extension", "con.msi", ""},
      {"a numbered device", "lpt9", ""},
      {"a device with blanks before the extension", "con  .msi", ""},
      {"a star", "a*b.msi", ""},
      {"a bar", "sub\\a|b.msi", ""},
      {"a question mark", "a?b.msi", ""},
      {"a double quote", "a\"b.msi", ""},
      {"a less-than sign", "a<b.msi", ""},
      {"a greater-than sign", "a>b.msi", ""},
      {"a control character", "a\x01" "b.msi", ""},
      {"the last control character", "\x1f.msi", ""},
      {"a trailing dot", "pkg.msi.", ""},
      {"a trailing blank", "pkg.msi ", ""},
      {"blanks and dots only", ". .", ""},
      // What the system takes: blanks and dots inside, and other punctuation.
      {"blanks and dots inside", "sub/my  pkg..v2.msi", "my  pkg..v2.msi"},
      {"punctuation", "a#b$c%d&e'f(g)h+i,j;k=l@m[n]o^p`q{r}s~t!.msi",
       "a#b$c%d&e'f(g)h+i,j;k=l@m[n]o^p`q{r}s~t!.msi"},
      {"a device name inside a longer name", "con1.msi", "con1.msi"},
      {"the highest character", "\x7f.msi", "\x7f.msi"},
  };
  for (const Row& row : rows) {
    Extraction x(row.name);
    size_t filesBefore = fake::Files().files.size();
    bool ok = x.Extract(row.packageName);
    if (!row.fileName.empty()) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(x.Slot(), folder + row.fileName);
      EXPECT_TRUE(fake::FileBytes(folder + row.fileName) == x.bytes);
      EXPECT_EQ(fake::Files().files.size(), filesBefore + 1);
      EXPECT_TRUE(fake::S().messageBoxes.empty());
      continue;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(x.result, os::ERROR_CANNOT_MAKE);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{ExtractMessage(
                              folder + row.packageName.substr(row.packageName.find_last_of(
                                                                  "\\/") + 1))});
    EXPECT_TRUE(fake::Files().createFileCalls.empty());
    EXPECT_EQ(fake::Files().files.size(), filesBefore);
    EXPECT_TRUE(TraceHasLine("[Error] The package name '" + row.packageName +
                             "' names no file inside the extraction folder\n"));
  }
}

// In a double-byte code page a trail byte equal to a refused character is part of its
// character, not that character: the name is written, where byte by byte it would be refused.
TEST(ExtractTest, TrailByteEqualToARefusedCharacterIsNoneOfThem) {
  const std::string folder = "C:\\ProgramData\\Corvane\\";
  for (const char* name : {"a\x81|b.msi", "\x95|.msi", "pkg.ms\x81|"}) {
    Extraction x(name);
    fake::S().dbcs = true;
    ASSERT_TRUE(x.Extract(name));
    EXPECT_EQ(x.Slot(), folder + name);
    EXPECT_TRUE(fake::FileBytes(folder + name) == x.bytes);
  }
  Extraction x("code page of one byte");
  EXPECT_FALSE(x.Extract("a\x81|b.msi"));
  EXPECT_EQ(x.result, os::ERROR_CANNOT_MAKE);
  EXPECT_TRUE(fake::Files().createFileCalls.empty());
}

// The name is found in one forward pass: a long name costs linear time, in a double-byte code
// page too (where stepping back by characters rescans from the start).
TEST(ExtractTest, ALongPackageNameIsScannedOnce) {
  Extraction x;
  fake::S().dbcs = true;
  const std::string name = std::string(1 << 18, 'n') + "\\\x83\\setup.msi";
  ASSERT_TRUE(x.Extract(name));
  EXPECT_EQ(x.Slot(), "C:\\ProgramData\\Corvane\\\x83\\setup.msi");
  // Only short folder texts are stepped back over (the system directory's, for SHFolder.dll
  // and advapi32.dll, and the common application data folder's last character), never the
  // name.
  EXPECT_LE(fake::CallCount("CharPrevA"), 3);
  EXPECT_LE(fake::CallCount("CharNextA"), static_cast<int>(name.size()) + 100);
}

// The Corvane folder is trusted with the package only when nobody else can have made or
// changed it: a new one is made so that only SYSTEM, Administrators and the user running the
// setup may write to it; an existing one must be a plain folder that one of them owns.
TEST(ExtractTest, TheFolderIsTrustedBeforeThePackageIsWritten) {
  const std::string folder = "C:\\ProgramData\\Corvane";
  const std::string protectedSddl =
      "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;S-1-5-21-1111-2222-3333-1001)"
      "(A;OICI;FRFX;;;BU)";
  const char* const kNone = "<not created>";
  struct Row {
    const char* name;
    std::function<void()> arrange;
    std::string createdWith;  // the security CreateDirectoryA asked for; kNone: not created
    const char* distrust;     // the trace's reason, or null when the package is written
  } rows[] = {
      {"a new folder is protected", [] {}, protectedSddl, nullptr},
      {"an existing folder of Administrators",
       [] { fake::AddFolder("C:\\ProgramData\\Corvane"); }, kNone, nullptr},
      {"an existing folder of SYSTEM",
       [] {
         fake::AddFolder("C:\\ProgramData\\Corvane");
         fake::Files().owners[fake::FileKey("C:\\ProgramData\\Corvane")] = "S-1-5-18";
       },
       kNone, nullptr},
      {"an existing folder of the user running the setup",
       [] {
         fake::AddFolder("C:\\ProgramData\\Corvane");
         fake::Files().owners[fake::FileKey("C:\\ProgramData\\Corvane")] =
             fake::System().userSid;
       },
       kNone, nullptr},
      {"a folder another user made first",
       [] {
         fake::AddFolder("C:\\ProgramData\\Corvane");
         fake::Files().owners[fake::FileKey("C:\\ProgramData\\Corvane")] =
             "S-1-5-21-1111-2222-3333-1002";
       },
       kNone, "belongs to another user"},
      {"a junction planted at its name",
       [] {
         fake::AddFolder("C:\\ProgramData\\Corvane");
         fake::Files().reparsePoints.insert(fake::FileKey("C:\\ProgramData\\Corvane"));
       },
       kNone, "is a junction or link"},
      {"a file at its name", [] { fake::AddFile("C:\\ProgramData\\Corvane", "x"); }, kNone,
       "is not a folder"},
      {"an owner that cannot be read",
       [] { fake::FailCall("GetNamedSecurityInfoA", 1, fake::ERROR_ACCESS_DENIED); },
       protectedSddl, "has an owner that cannot be read"},
      {"a user the token cannot tell gets no protected folder",
       [] { fake::FailCall("OpenProcessToken", 1, fake::ERROR_ACCESS_DENIED); }, "", nullptr},
      {"NT 4 cannot describe the protection, but checks the owner",
       [] { fake::SetWindowsNT(4); }, "", nullptr},
      {"NT 4 still refuses another user's folder",
       [] {
         fake::SetWindowsNT(4);
         fake::AddFolder("C:\\ProgramData\\Corvane");
         fake::Files().owners[fake::FileKey("C:\\ProgramData\\Corvane")] =
             "S-1-5-21-1111-2222-3333-1002";
       },
       kNone, "belongs to another user"},
      {"the 9x family has no security", [] { fake::SetWindows9x(); }, "", nullptr},
  };
  for (const Row& row : rows) {
    Extraction x(row.name);
    fake::S().dbcs = false;
    row.arrange();
    bool ok = x.Extract("setup.msi");
    auto created = fake::Files().createdWithSecurity.find(fake::FileKey(folder));
    EXPECT_EQ(created != fake::Files().createdWithSecurity.end() ? created->second : kNone,
              row.createdWith);
    if (row.distrust == nullptr) {
      EXPECT_TRUE(ok);
      EXPECT_TRUE(fake::FileBytes(kTarget) == x.bytes);
      EXPECT_TRUE(fake::S().messageBoxes.empty());
      EXPECT_FALSE(TraceHas("[Error] The extraction folder"));
      continue;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(x.result, os::ERROR_CANNOT_MAKE);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{ExtractMessage(kTarget)});
    EXPECT_TRUE(TraceHasLine("[Error] The extraction folder " + folder + " " + row.distrust +
                             "\n"));
    EXPECT_TRUE(fake::Files().createFileCalls.empty());
    EXPECT_FALSE(fake::FileExists(kTarget));
  }
}

// A folder path so long that "Corvane" and its separator do not fit whole is refused: cut
// there, the package would become a file beside the folder. Only the file name may be cut.
TEST(ExtractTest, AFolderThatDoesNotFitAPathIsRefused) {
  for (size_t length : {251u, 252u, 253u, 258u}) {
    Extraction x("common application data folder of " + std::to_string(length) + " characters");
    const std::string base = "C:\\" + std::string(length - 3, 'a');
    fake::AddFolder(base);
    fake::Files().commonAppData = base;
    size_t filesBefore = fake::Files().files.size();
    EXPECT_FALSE(x.Extract("setup.msi"));
    EXPECT_EQ(x.result, os::ERROR_CANNOT_MAKE);
    ASSERT_EQ(fake::S().messageBoxes.size(), 1u);
    EXPECT_TRUE(TraceHas("does not fit a path\n"));
    EXPECT_TRUE(fake::Files().createDirectoryCalls.empty());
    EXPECT_TRUE(fake::Files().createFileCalls.empty());
    EXPECT_EQ(fake::Files().files.size(), filesBefore);
  }
}

const char kTemp[] = "C:\\ProgramData\\Corvane\\~setup1234.tmp";

// The package is written whole under a name of the run's own, made new, then put in the place
// of what stands at the path: a link planted there (the fake keeps a link as a reparse point of
// its own name) is replaced, not written through; a file held open stays as it is, and the
// run's own file goes.
TEST(ExtractTest, ThePackageIsMadeNewNeverWrittenThroughAnExistingName) {
  {
    Extraction x("a link at the path");
    fake::AddFile(kTarget, "the link");
    fake::Files().reparsePoints.insert(fake::FileKey(kTarget));
    ASSERT_TRUE(x.Extract("setup.msi"));
    EXPECT_EQ(fake::Files().createFileCalls, std::vector<std::string>{kTemp});
    EXPECT_EQ(fake::Files().moveCalls,
              (std::vector<std::pair<std::string, std::string>>{{kTemp, kTarget}}));
    EXPECT_TRUE(fake::FileBytes(kTarget) == x.bytes);
    EXPECT_FALSE(fake::Files().reparsePoints.count(fake::FileKey(kTarget)));
    EXPECT_FALSE(fake::FileExists(kTemp));
  }
  {
    Extraction x("a file held open at the path");
    fake::AddFile(kTarget, "held");
    fake::Files().lockedFiles.insert(fake::FileKey(kTarget));
    EXPECT_FALSE(x.Extract("setup.msi"));
    EXPECT_EQ(x.result, os::ERROR_CANNOT_MAKE);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{ExtractMessage(kTarget)});
    EXPECT_EQ(fake::FileBytes(kTarget), "held");
    EXPECT_FALSE(fake::FileExists(kTemp));
    EXPECT_TRUE(TraceHasLine(std::string("[Error] Writing the package to ") + kTarget +
                             " failed (32)\n"));
  }
  {
    Extraction x("the run's own name is taken");
    fake::AddFile(kTemp, "someone's");
    EXPECT_FALSE(x.Extract("setup.msi"));
    EXPECT_EQ(x.result, os::ERROR_CANNOT_MAKE);
    EXPECT_EQ(fake::FileBytes(kTemp), "someone's");
    EXPECT_TRUE(fake::Files().writeCalls.empty());
  }
}

// A disk that fills up: 82 and the box as for any file that cannot be made, no cut package
// left, and the system's reason in the trace.
TEST(ExtractTest, AFullDiskLeavesNoCutPackage) {
  Extraction x;
  fake::Files().freeBytes = x.bytes.size() / 2;
  EXPECT_FALSE(x.Extract("setup.msi"));
  EXPECT_EQ(x.result, os::ERROR_CANNOT_MAKE);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{ExtractMessage(kTarget)});
  EXPECT_FALSE(fake::FileExists(kTarget));
  EXPECT_FALSE(fake::FileExists(kTemp));
  EXPECT_TRUE(TraceHasLine(std::string("[Error] Writing the package to ") + kTarget +
                           " failed (112)\n"))
      << fake::Trace();
  EXPECT_FALSE(TraceHasLine("[Resource] szName = MSI_RESOURCE\n"));
}

TEST(ExtractTest, EachFailureShowsOneMessageAndReportsItsCode) {
  struct Row {
    const char* name;
    std::function<void()> arrange;
    os::DWORD result;
    std::string message;
    const char* traceLine;  // a line the trace must hold, or null
    bool writeAttempted;
  } rows[] = {
      {"SHFolder.dll missing", [] { fake::S().libraries.erase(fake::kShFolderPath); }, kEFail,
       ExtractMessage(""), nullptr, false},
      {"SHGetFolderPathA missing",
       [] { fake::S().libraries[fake::kShFolderPath].exports.erase("SHGetFolderPathA"); }, kEFail,
       ExtractMessage(""), nullptr, false},
      {"folder lookup fails",
       [] { fake::FailCall("SHGetFolderPathA", 1, 0x80070005u); }, 0x80070005u,
       ExtractMessage(""), nullptr, false},
      {"path buffer cannot be allocated",
       [] {
         fake::FailCallsFrom("Alloc", fake::CallCount("Alloc") + 1, os::ERROR_NOT_ENOUGH_MEMORY);
       },
       14, "Out of Memory", nullptr, false},
      {"MSI_RESOURCE missing", [] { fake::S().resources.erase("#10/MSI_RESOURCE"); }, 1814,
       ExtractMessage(kTarget), "[Resource] szName = MSI_RESOURCE NOT FOUND\n", false},
      {"resource data unavailable", [] { fake::FailEveryCallWith("LockResource", "#10/MSI_RESOURCE", os::ERROR_LOCK_FAILED); }, 167,
       ExtractMessage(kTarget), nullptr, false},
      // Not an empty package written and called extracted.
      {"resource size unavailable",
       [] { fake::FailCall("SizeofResource", 1, fake::ERROR_INVALID_HANDLE); }, 167,
       ExtractMessage(kTarget), nullptr, false},
      {"file locked", [] { fake::Files().lockedFiles.insert(fake::FileKey(kTarget)); }, 82,
       ExtractMessage(kTarget), "[Error] Writing the package to C:\\ProgramData\\Corvane\\setup.msi failed (32)\n", true},
      {"Corvane folder cannot be created",
       [] { fake::Files().deniedFolders.insert(fake::FileKey("C:\\ProgramData\\Corvane")); }, 82,
       ExtractMessage(kTarget),
       "[Error] The extraction folder C:\\ProgramData\\Corvane cannot be made (5)\n", false},
      // A folder that takes no new file (a read-only disk): the cause is traced.
      {"no file can be made in the folder",
       [] { fake::FailCall("CreateNewFile", 1, fake::ERROR_ACCESS_DENIED); }, 82,
       ExtractMessage(kTarget),
       "[Error] Writing the package to C:\\ProgramData\\Corvane\\setup.msi failed (5)\n", true},
  };
  for (const Row& row : rows) {
    Extraction x(row.name);
    row.arrange();
    EXPECT_FALSE(x.Extract("pkg\\setup.msi"));
    EXPECT_EQ(x.result, row.result);
    ASSERT_EQ(fake::S().messageBoxes.size(), 1u);
    const fake::MessageBoxCall& box = fake::S().messageBoxes[0];
    EXPECT_EQ(box.text, row.message);
    EXPECT_EQ(box.caption, kCaption);
    EXPECT_EQ(box.owner, kOwner);
    EXPECT_EQ(box.type, os::MB_ICONERROR);
    if (row.traceLine != nullptr) {
      EXPECT_TRUE(TraceHasLine(row.traceLine));
    }
    EXPECT_FALSE(TraceHasLine("[Resource] szName = MSI_RESOURCE\n"));
    EXPECT_EQ(fake::Files().createFileCalls.size(), row.writeAttempted ? 1u : 0u);
    if (!row.writeAttempted) {
      EXPECT_TRUE(fake::Files().writeCalls.empty());
    }
    EXPECT_FALSE(fake::FileExists(kTarget));
    EXPECT_FALSE(fake::FileExists(kTemp));
  }
}

TEST(ExtractTest, ProviderLoadsShFolderFromTheSystemDirectoryOnce) {
  struct Row {
    const char* name;
    bool installed;
  } rows[] = {{"library present", true}, {"library missing", false}};
  for (const Row& row : rows) {
    Extraction x(row.name);  // the row's end releases the library
    if (!row.installed) fake::S().libraries.erase(fake::kShFolderPath);
    FolderPathProvider* provider = GetFolderPathProvider();
    ASSERT_EQ(fake::S().loadLibraryCalls.size(), 1u);
    EXPECT_EQ(fake::FileKey(fake::S().loadLibraryCalls[0]), fake::kShFolderPath);
    if (row.installed) {
      EXPECT_EQ(provider->hLibrary.get(), fake::S().libraries[fake::kShFolderPath].handle);
      EXPECT_EQ(provider->pfnGetFolderPathA, &fake::FakeSHGetFolderPathA);
      EXPECT_NE(provider->pfnGetFolderPathW, nullptr);
      EXPECT_EQ(fake::S().loadedLibraries, 1);
    } else {
      EXPECT_EQ(provider->hLibrary.get(), nullptr);
      EXPECT_EQ(provider->pfnGetFolderPathA, nullptr);
      EXPECT_EQ(provider->pfnGetFolderPathW, nullptr);
    }
    EXPECT_EQ(GetFolderPathProvider(), provider);
    EXPECT_EQ(fake::S().loadLibraryCalls.size(), 1u);
  }
}

}  // namespace
