// InspectPackage (and InspectPackageData, from memory) on the sample package, on databases and patches that libmsi writes here, and
// on files that are no package or that are damaged on purpose: every one must come back with
// a kind or an error, never a crash or a hang.
#include "package_info.h"

#include <libmsi.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "setupcfg/package_writer.h"

#ifndef SETUPCFG_TEST_SAMPLE_MSI
#error "SETUPCFG_TEST_SAMPLE_MSI must name the sample package built from res/sample"
#endif

namespace {

using package_writer::Property;
using package_writer::WritePackage;

typedef std::vector<unsigned char> Bytes;

const char kSampleProductName[] = "Corvane Sample Tool";
const char kSampleProductCode[] = "{85F093CF-3563-447C-8AFB-7697E82565C8}";
const char kSampleProductVersion[] = "1.0.0";

// The root storage classes as stored in a compound file's directory entry.
const unsigned char kPatchClass[16] = {0x86, 0x10, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00,
                                       0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
const unsigned char kTransformClass[16] = {0x82, 0x10, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00,
                                           0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
const unsigned char kNoClass[16] = {};

Bytes ReadAll(const std::string& path) {
  Bytes bytes;
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  unsigned char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
  fclose(file);
  return bytes;
}

void WriteAll(const std::string& path, const Bytes& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  if (!bytes.empty()) {
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  }
  ASSERT_EQ(fclose(file), 0);
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Where the root storage's class sits: the first directory sector's first entry, at 0x50.
size_t RootClassOffset(const Bytes& file) {
  unsigned shift = file[0x1E] | file[0x1F] << 8;
  uint32_t sector = file[0x30] | file[0x31] << 8 | file[0x32] << 16 | static_cast<uint32_t>(file[0x33]) << 24;
  return ((static_cast<size_t>(sector) + 1) << shift) + 0x50;
}

Bytes WithRootClass(Bytes file, const unsigned char (&cls)[16]) {
  size_t at = RootClassOffset(file);
  if (at + 16 <= file.size()) memcpy(&file[at], cls, 16);
  return file;
}

void Put32(Bytes* file, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*file)[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/package_info_test.XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made != nullptr) path_ = made;
  }
  ~TempDir() {
    if (!path_.empty()) {
      std::string command = "rm -rf '" + path_ + "'";
      if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", path_.c_str());
    }
  }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

const char* KindName(PackageInfo::Kind kind) {
  switch (kind) {
    case PackageInfo::NotInstaller: return "NotInstaller";
    case PackageInfo::Database: return "Database";
    case PackageInfo::Patch: return "Patch";
  }
  return "out of range";
}

// What a damaged file whose root class says `kind` comes back as: without inspection only the
// class is read, with it the file must also open.
PackageInfo::Kind DamagedKind(PackageInfo::Kind kind) {
  return PackageInspectionAvailable() ? PackageInfo::NotInstaller : kind;
}

class PackageInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    sample_ = ReadAll(SETUPCFG_TEST_SAMPLE_MSI);
    ASSERT_GT(sample_.size(), 4096u) << SETUPCFG_TEST_SAMPLE_MSI;
  }

  std::string Write(const std::string& name, const Bytes& bytes) {
    std::string path = dir_.File(name);
    WriteAll(path, bytes);
    return path;
  }

  // Inspects and checks what must hold of any answer: a false carries a one-line error, a
  // true none, and only a database has product properties.
  PackageInfo Inspect(const std::string& path, bool* returned) {
    PackageInfo info;
    info.kind = PackageInfo::Patch;  // stale values from an earlier call must not survive
    info.productName = info.productCode = info.productVersion = info.error = "stale";
    *returned = InspectPackage(path, &info);
    EXPECT_TRUE(info.kind == PackageInfo::NotInstaller || info.kind == PackageInfo::Database ||
                info.kind == PackageInfo::Patch);
    if (*returned) {
      EXPECT_EQ(info.error, "");
    } else {
      EXPECT_NE(info.error, "");
      EXPECT_EQ(info.error.find('\n'), std::string::npos) << info.error;
      EXPECT_EQ(info.kind, PackageInfo::NotInstaller);
    }
    if (info.kind != PackageInfo::Database) {
      EXPECT_EQ(info.productName, "");
      EXPECT_EQ(info.productCode, "");
      EXPECT_EQ(info.productVersion, "");
    }
    return info;
  }

  TempDir dir_;
  Bytes sample_;
};

TEST_F(PackageInfoTest, ThisBuildInspectsPackages) { EXPECT_TRUE(PackageInspectionAvailable()); }

TEST_F(PackageInfoTest, SamplePackageIsTheSampleProduct) {
  bool returned;
  PackageInfo info = Inspect(SETUPCFG_TEST_SAMPLE_MSI, &returned);
  ASSERT_TRUE(returned) << info.error;
  EXPECT_STREQ(KindName(info.kind), "Database");
  // Without inspection only the kind is known.
  bool inspected = PackageInspectionAvailable();
  EXPECT_EQ(info.productName, inspected ? kSampleProductName : "");
  EXPECT_EQ(info.productCode, inspected ? kSampleProductCode : "");
  EXPECT_EQ(info.productVersion, inspected ? kSampleProductVersion : "");
}

// Packages written here through libmsi: the kind follows the root class, and a database's
// product comes from its Property table, whatever else the table holds.
TEST_F(PackageInfoTest, WrittenPackages) {
  const std::vector<Property> product = {
      {"Manufacturer", "Elsewhere"},
      {"ProductVersion", "4.3.2.1"},
      {"ProductName", "Another Product"},
      {"ProductCode", "{0B1A2C3D-4E5F-4071-8293-A4B5C6D7E8F9}"},
      {"ProductLanguage", "1033"},
  };
  const std::vector<Property> nameOnly = {{"ProductNameX", "not this"}, {"ProductName", "Only a Name"}};
  const struct Case {
    const char* name;
    bool patch, propertyTable;
    std::vector<Property> properties;
    PackageInfo::Kind kind;
    const char *productName, *productCode, *productVersion, *manufacturer;
  } cases[] = {
      {"full.msi", false, true, product, PackageInfo::Database, "Another Product",
       "{0B1A2C3D-4E5F-4071-8293-A4B5C6D7E8F9}", "4.3.2.1", "Elsewhere"},
      {"name-only.msi", false, true, nameOnly, PackageInfo::Database, "Only a Name", "", "", ""},
      {"empty-table.msi", false, true, {}, PackageInfo::Database, "", "", "", ""},
      {"no-table.msi", false, false, {}, PackageInfo::Database, "", "", "", ""},
      {"bare.msp", true, false, {}, PackageInfo::Patch, "", "", "", ""},
      // A patch names no product of its own, even with a Property table in it.
      {"with-properties.msp", true, true, product, PackageInfo::Patch, "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_.File(c.name);
    ASSERT_TRUE(WritePackage(path, c.patch, c.propertyTable, c.properties));
    bool returned;
    PackageInfo info = Inspect(path, &returned);
    ASSERT_TRUE(returned) << info.error;
    EXPECT_STREQ(KindName(info.kind), KindName(c.kind));
    if (PackageInspectionAvailable()) {
      EXPECT_EQ(info.productName, c.productName);
      EXPECT_EQ(info.productCode, c.productCode);
      EXPECT_EQ(info.productVersion, c.productVersion);
      EXPECT_EQ(info.manufacturer, c.manufacturer);
    }
  }
}

// The sample with its root class changed: the class, not the file name or the tables, tells
// a database from a patch, and any other compound file (a document, a transform) is none.
TEST_F(PackageInfoTest, RootClassDecidesTheKind) {
  const struct Case {
    const char* name;
    const unsigned char (&cls)[16];
    PackageInfo::Kind kind;
  } cases[] = {
      {"as-patch.msi", kPatchClass, PackageInfo::Patch},
      {"as-transform.msi", kTransformClass, PackageInfo::NotInstaller},
      {"no-class.msi", kNoClass, PackageInfo::NotInstaller},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool returned;
    PackageInfo info = Inspect(Write(c.name, WithRootClass(sample_, c.cls)), &returned);
    ASSERT_TRUE(returned) << info.error;
    EXPECT_STREQ(KindName(info.kind), KindName(c.kind));
  }
}

// Files that are no package, or a package cut or broken: each is read and named NotInstaller
// (or, with only the class read, what the class says), never a crash.
TEST_F(PackageInfoTest, DamagedAndForeignFiles) {
  const Bytes signature(sample_.begin(), sample_.begin() + 8);
  Bytes randomAfterSignature = signature;
  std::mt19937 random(20240611);
  for (int i = 0; i < 64 * 1024; ++i) randomAfterSignature.push_back(static_cast<unsigned char>(random()));
  Bytes hugeSectorShift = sample_;
  hugeSectorShift[0x1E] = 30;
  Bytes directoryPastEnd = sample_;
  Put32(&directoryPastEnd, 0x30, 0x00FFFFFF);
  Bytes directoryEndOfChain = sample_;
  Put32(&directoryEndOfChain, 0x30, 0xFFFFFFFE);
  Bytes rootNotAStorage = sample_;
  rootNotAStorage[RootClassOffset(sample_) - 0x50 + 0x42] = 2;
  // The class stays, the allocation table and the directory after it are gone.
  Bytes tablesZeroed = sample_;
  size_t classEnd = RootClassOffset(sample_) + 16;
  std::fill(tablesZeroed.begin() + 0x4C, tablesZeroed.begin() + 0x200, 0xFF);
  std::fill(tablesZeroed.begin() + classEnd, tablesZeroed.end(), 0);
  Bytes exe = Text("MZ");
  exe.resize(4096, 0);

  const struct Case {
    const char* name;
    Bytes bytes;
    PackageInfo::Kind kind;
  } cases[] = {
      {"empty", {}, PackageInfo::NotInstaller},
      {"text", Text("[Setup]\nProductName=Corvane Sample Tool\n"), PackageInfo::NotInstaller},
      {"exe", exe, PackageInfo::NotInstaller},
      {"signature only", signature, PackageInfo::NotInstaller},
      {"header cut", Bytes(sample_.begin(), sample_.begin() + 511), PackageInfo::NotInstaller},
      {"header only", Bytes(sample_.begin(), sample_.begin() + 512), PackageInfo::NotInstaller},
      {"random after signature", randomAfterSignature, PackageInfo::NotInstaller},
      {"sector shift 30", hugeSectorShift, PackageInfo::NotInstaller},
      {"directory past the end", directoryPastEnd, PackageInfo::NotInstaller},
      {"directory at end of chain", directoryEndOfChain, PackageInfo::NotInstaller},
      {"root entry not a storage", rootNotAStorage, PackageInfo::NotInstaller},
      {"tables gone, class kept", tablesZeroed, DamagedKind(PackageInfo::Database)},
      {"cut after the directory", Bytes(sample_.begin(), sample_.begin() + RootClassOffset(sample_) + 128),
       DamagedKind(PackageInfo::Database)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool returned;
    PackageInfo info = Inspect(Write("damaged", c.bytes), &returned);
    ASSERT_TRUE(returned) << info.error;
    EXPECT_STREQ(KindName(info.kind), KindName(c.kind));
  }
}

// The sample cut at many lengths and with bytes overwritten here and there behind its header:
// whatever libmsi makes of each (it crashes on some), the answer must be well formed.
TEST_F(PackageInfoTest, CutAndScrambledSample) {
  std::vector<Bytes> variants;  // the cut ones first: they keep every byte they have
  for (size_t length = 512; length < sample_.size(); length += sample_.size() / 97 + 1) {
    variants.push_back(Bytes(sample_.begin(), sample_.begin() + length));
  }
  variants.push_back(Bytes(sample_.begin(), sample_.end() - 1));
  const size_t cuts = variants.size();
  std::mt19937 random(7);
  for (int round = 0; round < 150; ++round) {
    Bytes scrambled = sample_;
    int count = 1 + static_cast<int>(random() % 64);
    for (int i = 0; i < count; ++i) {
      size_t at = 512 + random() % (scrambled.size() - 512);
      scrambled[at] = static_cast<unsigned char>(random());
    }
    variants.push_back(scrambled);
  }
  int databases = 0;
  for (size_t i = 0; i < variants.size(); ++i) {
    SCOPED_TRACE("variant " + std::to_string(i));
    bool returned;
    PackageInfo info = Inspect(Write("variant", variants[i]), &returned);
    ASSERT_TRUE(returned) << info.error;
    EXPECT_NE(info.kind, PackageInfo::Patch);
    if (info.kind == PackageInfo::Database) {
      ++databases;
      // A cut file may lack properties, but the ones it has are the sample's; overwritten
      // bytes may fall in the string pool and change them.
      if (i < cuts && !info.productCode.empty()) {
        EXPECT_EQ(info.productCode, kSampleProductCode);
      }
    }
  }
  // A file cut before its tables cannot open; only the class is read without inspection.
  if (PackageInspectionAvailable()) {
    EXPECT_LT(databases, static_cast<int>(variants.size()));
  }
  RecordProperty("variants", static_cast<int>(variants.size()));
  RecordProperty("opened_as_database", databases);
}

// Names in `folder` (without . and ..), or {"<unreadable>"}.
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return {"<unreadable>"};
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// A package held in memory reads as the same file on disk does, and leaves nothing behind: no
// file in the temporary folder (TMPDIR points at an empty one here), no open descriptor. The
// cases include a file libmsi cannot open and a cut one, whose reader may die.
TEST_F(PackageInfoTest, PackageInMemoryReadsAsTheFileAndLeavesNothing) {
  std::string written = dir_.File("written.msi");
  ASSERT_TRUE(WritePackage(written, false, true, {{"ProductName", "From Memory"}, {"ProductCode", "{1}"}}));
  Bytes tablesZeroed = sample_;
  std::fill(tablesZeroed.begin() + RootClassOffset(sample_) + 16, tablesZeroed.end(), 0);
  const struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"sample", sample_},
      {"written", ReadAll(written)},
      {"as patch", WithRootClass(sample_, kPatchClass)},
      {"tables zeroed", tablesZeroed},
      {"cut in half", Bytes(sample_.begin(), sample_.begin() + sample_.size() / 2)},
      {"text", Text("not a package")},
      {"empty", {}},
  };
  TempDir temp;
  const char* oldTemp = getenv("TMPDIR");
  std::string savedTemp = oldTemp != nullptr ? oldTemp : "";
  ASSERT_EQ(setenv("TMPDIR", temp.path().c_str(), 1), 0);
  size_t descriptors = Listing("/proc/self/fd").size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool fromFile;
    PackageInfo expected = Inspect(Write("case", c.bytes), &fromFile);
    ASSERT_TRUE(fromFile) << expected.error;
    PackageInfo info;
    info.productName = info.error = "stale";
    ASSERT_TRUE(InspectPackageData(c.bytes.data(), c.bytes.size(), &info)) << info.error;
    EXPECT_EQ(info.error, "");
    EXPECT_STREQ(KindName(info.kind), KindName(expected.kind));
    EXPECT_EQ(info.productName, expected.productName);
    EXPECT_EQ(info.productCode, expected.productCode);
    EXPECT_EQ(info.productVersion, expected.productVersion);
    EXPECT_EQ(Listing(temp.path()), std::vector<std::string>());
    EXPECT_EQ(Listing("/proc/self/fd").size(), descriptors);
  }
  if (oldTemp != nullptr) setenv("TMPDIR", savedTemp.c_str(), 1); else unsetenv("TMPDIR");
  // The sample and the written package really were looked into, not only classified.
  PackageInfo sample, own;
  ASSERT_TRUE(InspectPackageData(sample_.data(), sample_.size(), &sample));
  EXPECT_EQ(sample.productCode, kSampleProductCode);
  Bytes ownBytes = ReadAll(written);
  ASSERT_TRUE(InspectPackageData(ownBytes.data(), ownBytes.size(), &own));
  EXPECT_EQ(own.productName, "From Memory");
}

// What cannot be read at all is an error that names the path, not a kind.
TEST_F(PackageInfoTest, UnreadablePaths) {
  const struct Case {
    const char* name;
    std::string path;
  } cases[] = {
      {"missing file", dir_.File("no-such-file.msi")},
      {"missing folder", dir_.File("no-such-folder/sample.msi")},
      {"directory", dir_.path()},
      {"character device", "/dev/null"},
      {"empty path", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool returned;
    PackageInfo info = Inspect(c.path, &returned);
    EXPECT_FALSE(returned);
    if (!c.path.empty()) {
      EXPECT_NE(info.error.find(c.path), std::string::npos) << info.error;
    }
  }
}

// A FIFO would block a plain read until a writer comes: it must be refused, not waited on.
TEST_F(PackageInfoTest, FifoIsRefusedWithoutWaiting) {
  std::string path = dir_.File("fifo");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  bool returned;
  PackageInfo info = Inspect(path, &returned);
  EXPECT_FALSE(returned);
  EXPECT_NE(info.error.find("not a regular file"), std::string::npos) << info.error;
}

}  // namespace

namespace {

// Where the sample's summary property set lies in the file: its format id, which the stream
// (in the mini stream, so unbroken in the file) holds 28 bytes after its start.
size_t SummaryAt(const Bytes& file) {
  const unsigned char format[16] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                    0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
  auto at = std::search(file.begin(), file.end(), format, format + 16);
  return at == file.end() ? 0 : static_cast<size_t>(at - file.begin()) - 28;
}

uint32_t Get32At(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

void Put32At(Bytes* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

// The engine a database asks for: PID_PAGECOUNT of its summary information, as wixl writes it
// from InstallerVersion (the sample's 200) and libmsi from what it is given; a patch names none.
TEST_F(PackageInfoTest, MinimumEngineFromTheSummary) {
  const std::vector<Property> product = {{"ProductName", "Needs More"}, {"ProductVersion", "2.0"}};
  const struct Case {
    const char* name;
    bool patch;
    int pageCount;
    uint32_t minimum;
  } cases[] = {
      {"five.msi", false, 500, 500},
      {"three-one.msi", false, 301, 301},
      {"none.msi", false, 0, 0},
      {"five.msp", true, 500, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_.File(c.name);
    ASSERT_TRUE(WritePackage(path, c.patch, !c.patch, product, c.pageCount));
    Bytes bytes = ReadAll(path);
    PackageInfo info;
    ASSERT_TRUE(InspectPackageData(bytes.data(), bytes.size(), &info)) << info.error;
    EXPECT_EQ(info.minimumEngine, c.minimum);
  }
  PackageInfo sample, patch;
  ASSERT_TRUE(InspectPackageData(sample_.data(), sample_.size(), &sample));
  EXPECT_EQ(sample.minimumEngine, 200u);
  Bytes asPatch = WithRootClass(sample_, kPatchClass);
  ASSERT_TRUE(InspectPackageData(asPatch.data(), asPatch.size(), &patch));
  EXPECT_EQ(patch.minimumEngine, 0u);
}

// A summary property set whose counts, offsets or types do not hold is no answer, however it
// lies; nothing is read outside the stream.
TEST_F(PackageInfoTest, DamagedSummaryGivesNoMinimum) {
  size_t set = SummaryAt(sample_);
  ASSERT_NE(set, 0u);
  uint32_t value = 0;
  ASSERT_TRUE(ReadSummaryPageCount(sample_.data(), sample_.size(), &value));
  ASSERT_EQ(value, 200u);
  size_t section = set + Get32At(sample_, set + 44);
  uint32_t count = Get32At(sample_, section + 4);
  size_t pageCount = 0;
  for (uint32_t i = 0; i < count && pageCount == 0; ++i)
    if (Get32At(sample_, section + 8 + 8 * i) == 14) pageCount = section + 8 + 8 * i;
  ASSERT_NE(pageCount, 0u);
  size_t valueAt = section + Get32At(sample_, pageCount + 4);
  const struct Case {
    const char* name;
    size_t at;
    uint32_t value;
  } cases[] = {
      {"byte order", set, 0xFFFF},
      {"no section", set + 24, 0},
      {"section beyond the stream", set + 44, 0xFFFFFFF0},
      {"count beyond the section", section + 4, 0x20000000},
      {"count of all ones", section + 4, 0xFFFFFFFF},
      {"value beyond the stream", pageCount + 4, 0x7FFFFFF0},
      {"value a text", valueAt, 30},
      {"no page count", pageCount, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes damaged = sample_;
    Put32At(&damaged, c.at, c.value);
    value = 12345;
    EXPECT_FALSE(ReadSummaryPageCount(damaged.data(), damaged.size(), &value));
    EXPECT_EQ(value, 12345u);
  }
  // No summary stream at all, and no compound file.
  Bytes renamed = sample_;
  const unsigned char name[] = {'S', 0, 'u', 0, 'm', 0, 'm', 0, 'a', 0, 'r', 0, 'y', 0};
  auto entry = std::search(renamed.begin(), renamed.end(), name, name + sizeof name);
  ASSERT_NE(entry, renamed.end());
  *entry = 'T';
  EXPECT_FALSE(ReadSummaryPageCount(renamed.data(), renamed.size(), &value));
  Bytes text = Text("not a package");
  EXPECT_FALSE(ReadSummaryPageCount(text.data(), text.size(), &value));
}
