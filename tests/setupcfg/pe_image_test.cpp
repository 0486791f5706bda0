// setupcfg's PE resource reader and writer, and its command line, on the setups the Windows
// builds make (both bitnesses) and on hostile copies of them.
#include "pe_image.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "cli.h"
#include "cli_helpers.h"
#include "package_info.h"

namespace {

using setupcfg::Bytes;
using setupcfg::PeImage;
using setupcfg::ResourceName;
using setupcfg::ResourceTree;

const std::string kBuildRoot = SETUPCFG_TEST_BUILD_ROOT;

std::string SetupOf(const std::string& arch) { return kBuildRoot + "/" + arch + "/setup.exe"; }

Bytes Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}


uint32_t Get32(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
void Put32(Bytes* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "setupcfg_" + name;
}


class Images : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    path_ = SetupOf(GetParam());
    ASSERT_TRUE(Exists(path_)) << path_ << " is missing: build the Windows setups first "
                               << "(scripts/build-setup.sh)";
  }
  std::string path_;
};

// Unchanged resources written again: the tree reads back equal, every header the writer
// fixes is consistent, and the platform's own tool parses the file.
TEST_P(Images, RewrittenImageReadsBackWithSoundHeaders) {
  PeImage image;
  ResourceTree tree;
  std::string error;
  ASSERT_TRUE(setupcfg::ReadImage(Load(path_), &image, &tree, &error)) << error;
  EXPECT_EQ(image.pe32plus, GetParam() == "x86_64");
  ASSERT_TRUE(tree.count(ResourceName::Id(setupcfg::kRtSetupProperty)));
  Bytes out;
  ASSERT_TRUE(setupcfg::WriteImage(image, tree, &out, &error)) << error;

  PeImage again;
  ResourceTree treeAgain;
  ASSERT_TRUE(setupcfg::ReadImage(out, &again, &treeAgain, &error)) << error;
  EXPECT_TRUE(treeAgain == tree);
  EXPECT_EQ(Get32(out, again.optionalHeader + 64), setupcfg::PeChecksum(out, again.optionalHeader + 64));
  EXPECT_EQ(out.size() % again.fileAlignment, 0u);
  // The resources are the last section, and SizeOfImage ends with it.
  uint32_t last = again.sectionTable + 40u * (again.sections - 1);
  EXPECT_EQ(Get32(out, last + 12), again.DirectoryRva(2));
  uint32_t end = Get32(out, last + 12) + Get32(out, last + 8);
  EXPECT_EQ(Get32(out, again.optionalHeader + 56), (end + again.sectionAlignment - 1) / again.sectionAlignment * again.sectionAlignment);
  // The relocations moved down, and their directory with them, to a section that holds them.
  if (again.DirectorySize(5) != 0) {
    bool found = false;
    for (int i = 0; i < again.sections; ++i)
      found = found || Get32(out, again.sectionTable + 40u * i + 12) == again.DirectoryRva(5);
    EXPECT_TRUE(found);
  }
  std::string file = TempPath("rewritten_" + GetParam() + ".exe");
  Save(file, out);
  std::string objdump = GetParam() == "x86_64" ? "x86_64-w64-mingw32-objdump" : "i686-w64-mingw32-objdump";
  EXPECT_EQ(std::system((objdump + " -p '" + file + "' > /dev/null 2>&1").c_str()), 0);
  std::remove(file.c_str());
}

// set writes properties and the package as the setup reads them, show reads them back, and
// the input is left as it was.
// The manifest every built setup carries (resource 24/1): themed controls from Common
// Controls 6, per-monitor DPI awareness, the systems from Vista to 11, and no elevation asked.
TEST_P(Images, ManifestAsksForThemedControlsAndPerMonitorDpi) {
  PeImage image;
  ResourceTree tree;
  std::string error;
  ASSERT_TRUE(setupcfg::ReadImage(Load(path_), &image, &tree, &error)) << error;
  const uint16_t kRtManifest = 24;
  ASSERT_TRUE(tree.count(ResourceName::Id(kRtManifest)));
  const setupcfg::Names& names = tree.at(ResourceName::Id(kRtManifest));
  ASSERT_EQ(names.size(), 1u);
  ASSERT_TRUE(names.count(ResourceName::Id(1)));
  ASSERT_EQ(names.at(ResourceName::Id(1)).size(), 1u);
  const Bytes& bytes = names.at(ResourceName::Id(1)).begin()->second.bytes;
  const std::string manifest(bytes.begin(), bytes.end());
  for (const char* needed :
       {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
        "publicKeyToken=\"6595b64144ccf1df\"", "<ws:dpiAware>true/pm</ws:dpiAware>",
        "<ws2:dpiAwareness>PerMonitorV2,PerMonitor</ws2:dpiAwareness>",
        "<requestedExecutionLevel level=\"asInvoker\"",
        "{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
        "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})
    EXPECT_NE(manifest.find(needed), std::string::npos) << needed << "\n" << manifest;
  EXPECT_EQ(manifest.find("requireAdministrator"), std::string::npos);
}

TEST_P(Images, SetThenShowRoundTrips) {
  std::string out = TempPath("set_" + GetParam() + ".exe");
  std::string package = TempPath("package_" + GetParam() + ".bin");  // one per image: they run at once
  Bytes payload(300000);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + 3);
  Save(package, payload);
  Bytes before = Load(path_);
  ASSERT_EQ(Cli({"set", path_, "-o", out, "BASEURL=http://example.test/pkg", "ui_level=Silent",
                 "PRODUCTNAME=Caf\xC3\xA9 \xE2\x82\xAC", "--package", package}),
            0);
  EXPECT_TRUE(Load(path_) == before);

  PeImage image;
  ResourceTree tree;
  std::string error;
  Bytes written = Load(out);
  ASSERT_TRUE(setupcfg::ReadImage(written, &image, &tree, &error)) << error;
  // Resources that carry a package start on a page of the file, where the loader can map them.
  EXPECT_EQ(Get32(written, image.sectionTable + 40u * (image.sections - 1) + 20) % 4096, 0u);
  const auto& props = tree[ResourceName::Id(setupcfg::kRtSetupProperty)];
  // UTF-16LE with the terminator, language neutral, the name in upper case.
  Bytes expected = {'S', 0, 'i', 0, 'l', 0, 'e', 0, 'n', 0, 't', 0, 0, 0};
  ASSERT_TRUE(props.count(ResourceName::Text("UI_LEVEL")));
  EXPECT_TRUE(props.at(ResourceName::Text("UI_LEVEL")).at(0).bytes == expected);
  Bytes euro = {'C', 0, 'a', 0, 'f', 0, 0xE9, 0, ' ', 0, 0xAC, 0x20, 0, 0};
  EXPECT_TRUE(props.at(ResourceName::Text("PRODUCTNAME")).at(0).bytes == euro);
  EXPECT_TRUE(tree[ResourceName::Id(setupcfg::kRtRcData)][ResourceName::Text("MSI_RESOURCE")][0].bytes == payload);

  std::string shown;
  ASSERT_EQ(Cli({"show", out}, &shown), 0);
  EXPECT_NE(shown.find("BASEURL=http://example.test/pkg\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("PRODUCTNAME=Caf\xC3\xA9 \xE2\x82\xAC\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("package: 300000 bytes, not a Windows Installer file\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("signature: none\n"), std::string::npos) << shown;
  // Names in order: BASEURL before DATABASE before PRODUCTNAME before UI_LEVEL.
  EXPECT_LT(shown.find("BASEURL="), shown.find("DATABASE="));
  EXPECT_LT(shown.find("PRODUCTNAME="), shown.find("UI_LEVEL="));

  // Removing: one property, then the package, then every property.
  std::string out2 = TempPath("set2_" + GetParam() + ".exe");
  ASSERT_EQ(Cli({"set", out, "-o", out2, "--unset", "BASEURL", "--no-package"}), 0);
  ASSERT_EQ(Cli({"show", out2}, &shown), 0);
  EXPECT_EQ(shown.find("BASEURL="), std::string::npos);
  EXPECT_NE(shown.find("package: none\n"), std::string::npos);
  ASSERT_EQ(Cli({"set", out2, "-o", out2, "--clear", "DATABASE=x.msi"}), 0);
  ASSERT_EQ(Cli({"show", out2}, &shown), 0);
  // The version resource PRODUCTNAME gave stays with the setup.
  EXPECT_EQ(shown, "DATABASE=x.msi\npackage: none\nversion: file 0.0.0.0, product 0.0.0.0\n"
                   "version: FileDescription=Caf\xC3\xA9 \xE2\x82\xAC Setup\n"
                   "version: OriginalFilename=setupcfg_set2_" + GetParam() + ".exe\n"
                   "version: ProductName=Caf\xC3\xA9 \xE2\x82\xAC\n"
                   "icon: 16x16, 32x32\nstrings: 0x0409\nsignature: none\n");
  std::remove(out.c_str());
  std::remove(out2.c_str());
  std::remove(package.c_str());
}

uint16_t Get16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
void Put16(Bytes* b, size_t at, uint16_t v) {
  (*b)[at] = static_cast<uint8_t>(v);
  (*b)[at + 1] = static_cast<uint8_t>(v >> 8);
}

// A small PE32+ image laid out as mingw and Wine lay out theirs: after its resources come the
// relocations, a build id that the debug directory points at, and a discardable DWARF section;
// after the sections its COFF symbol table, whose string table holds the long names of two
// sections ("/4", "/21"), then a certificate table.
struct Synthetic {
  enum { kText, kRdata, kRsrc, kReloc, kBuildId, kDebugInfo, kSections };
  static constexpr uint32_t kPe = 0x80, kOpt = kPe + 24, kDirs = kOpt + 112, kTable = kOpt + 240;
  static constexpr uint32_t kSymbols = 0x1000, kSymbolCount = 4;
  static constexpr uint32_t kDebugEntry = 0x600;  // in .rdata, at RVA 0x2000
  Bytes bytes = Bytes(0x1000, 0);
  std::string longNames;  // the string table: its size, then the names "/4" and "/16" point at

  static uint32_t Va(int i) { return 0x1000u * (i + 1); }
  static uint32_t Raw(int i) { return 0x400u + 0x200u * i; }
  uint32_t Header(int i) const { return kTable + 40u * i; }

  Synthetic() {
    Bytes& b = bytes;
    b[0] = 'M';
    b[1] = 'Z';
    Put32(&b, 0x3C, kPe);
    std::memcpy(&b[kPe], "PE\0\0", 4);
    Put16(&b, kPe + 4, 0x8664);
    Put16(&b, kPe + 6, kSections);
    Put32(&b, kPe + 12, kSymbols);
    Put32(&b, kPe + 16, kSymbolCount);
    Put16(&b, kPe + 20, 240);
    Put16(&b, kPe + 22, 0x2022);
    Put16(&b, kOpt, 0x20B);
    Put32(&b, kOpt + 16, Va(kText));  // entry point
    Put32(&b, kOpt + 24, 0x40000000);  // image base (low half)
    Put32(&b, kOpt + 32, 0x1000);
    Put32(&b, kOpt + 36, 0x200);
    Put16(&b, kOpt + 40, 6);
    Put16(&b, kOpt + 48, 6);
    Put32(&b, kOpt + 56, Va(kSections));
    Put32(&b, kOpt + 60, 0x400);
    Put16(&b, kOpt + 68, 2);  // GUI
    Put32(&b, kOpt + 108, 16);
    const char* names[kSections] = {".text", "/4", ".rsrc", ".reloc", ".buildid", "/16"};
    const uint32_t characteristics[kSections] = {0x60000020, 0x40000040, 0x40000040,
                                                 0x42000040, 0x40000040, 0x42000040};
    for (int i = 0; i < kSections; ++i) {
      std::memcpy(&b[Header(i)], names[i], std::strlen(names[i]));
      Put32(&b, Header(i) + 8, 0x100);
      Put32(&b, Header(i) + 12, Va(i));
      Put32(&b, Header(i) + 16, 0x200);
      Put32(&b, Header(i) + 20, Raw(i));
      Put32(&b, Header(i) + 36, characteristics[i]);
      for (uint32_t k = 0; k < 0x100; ++k) b[Raw(i) + k] = static_cast<uint8_t>(0x11 * (i + 1) + k);
    }
    // One RCDATA resource, #1, neutral: "abcd".
    uint32_t r = Raw(kRsrc);
    std::fill(b.begin() + r, b.begin() + r + 0x100, 0);
    const uint32_t rsrc[] = {0, 0, 0, 1, 10, 0x80000000u | 24,        // root: type 10
                             0, 0, 0, 1, 1, 0x80000000u | 48,         // names: #1
                             0, 0, 0, 1, 0, 72,                       // languages: 0
                             Va(kRsrc) + 88, 4, 0, 0};                // data entry
    for (size_t k = 0; k < sizeof rsrc / sizeof rsrc[0]; ++k) {
      // Directory headers hold two 16-bit counts in their fourth word: named 0, ids 1.
      uint32_t value = rsrc[k];
      if (k % 6 == 3 && k < 18) value = 1u << 16;
      Put32(&b, r + 4 * k, value);
    }
    std::memcpy(&b[r + 88], "abcd", 4);
    Put32(&b, kDirs + 8 * 2, Va(kRsrc));
    Put32(&b, kDirs + 8 * 2 + 4, 92);
    // One relocation, in .text.
    Put32(&b, Raw(kReloc), Va(kText));
    Put32(&b, Raw(kReloc) + 4, 12);
    Put16(&b, Raw(kReloc) + 8, 0xA000 | 0x10);
    Put16(&b, Raw(kReloc) + 10, 0);
    Put32(&b, kDirs + 8 * 5, Va(kReloc));
    Put32(&b, kDirs + 8 * 5 + 4, 12);
    // The debug directory in .rdata, its entry's data (a CodeView record) in .buildid.
    Put32(&b, kDirs + 8 * 6, Va(kRdata));
    Put32(&b, kDirs + 8 * 6 + 4, 28);
    std::fill(b.begin() + kDebugEntry, b.begin() + kDebugEntry + 28, 0);
    Put32(&b, kDebugEntry + 12, 2);  // CodeView
    Put32(&b, kDebugEntry + 16, 24);
    Put32(&b, kDebugEntry + 20, Va(kBuildId) + 0x10);
    Put32(&b, kDebugEntry + 24, Raw(kBuildId) + 0x10);
    std::memcpy(&b[Raw(kBuildId) + 0x10], "RSDSbuild-id-of-sixteen!", 24);
    // Symbols: one in .text, the section symbol of .rsrc with its auxiliary record, one in
    // the DWARF section. Names of up to 8 characters are stored inline.
    b.resize(kSymbols + 18 * kSymbolCount, 0);
    auto symbol = [&](uint32_t index, const char* name, uint32_t value, uint16_t section, uint8_t cls, uint8_t aux) {
      uint32_t at = kSymbols + 18 * index;
      std::memcpy(&b[at], name, std::strlen(name));
      Put32(&b, at + 8, value);
      Put16(&b, at + 12, section);
      b[at + 16] = cls;
      b[at + 17] = aux;
    };
    symbol(0, "main", 0x10, kText + 1, 2, 0);
    symbol(1, ".rsrc", 0, kRsrc + 1, 3, 1);
    Put32(&b, kSymbols + 18 * 2, 92);  // the auxiliary record: the section's length
    symbol(3, "dwarf", 0x20, kDebugInfo + 1, 3, 0);
    longNames = std::string("\0\0\0\0.rdata_long\0.debug_info\0", 28);
    for (int i = 0; i < 4; ++i) longNames[i] = static_cast<char>(longNames.size() >> (8 * i));
    b.insert(b.end(), longNames.begin(), longNames.end());
    // A certificate table, 8-aligned after the symbols.
    b.resize((b.size() + 7) / 8 * 8, 0);
    Put32(&b, kDirs + 8 * 4, static_cast<uint32_t>(b.size()));
    Put32(&b, kDirs + 8 * 4 + 4, 16);
    b.insert(b.end(), {16, 0, 0, 0, 0, 2, 2, 0, 'n', 'o', 't', 's', 'i', 'g', 'n', 'd'});
    Put32(&b, kOpt + 64, setupcfg::PeChecksum(b, kOpt + 64));
  }
};

// The section names in `objdump -h`'s order, or "" when objdump does not parse the file.
std::string ObjdumpSections(const Bytes& image, const std::string& name) {
  std::string file = TempPath(name), list = TempPath(name + ".txt");
  Save(file, image);
  int rc = std::system(("x86_64-w64-mingw32-objdump -h '" + file + "' > '" + list + "' 2>&1").c_str());
  std::ifstream in(list);
  std::string line, names;
  while (std::getline(in, line)) {
    // "  3 .reloc  000001d4  ..." : an index, then the name.
    size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos || !std::isdigit(static_cast<unsigned char>(line[at]))) continue;
    size_t nameAt = line.find_first_not_of(' ', line.find(' ', at));
    names += line.substr(nameAt, line.find(' ', nameAt) - nameAt) + " ";
  }
  std::remove(file.c_str());
  std::remove(list.c_str());
  return rc == 0 ? names : "";
}

// The relocations, the build id and the DWARF section after the resources move down behind the
// new resources, with the directories and the debug entry that point into them; the symbol
// table and its long names move to the end with section numbers that follow their sections;
// the certificate table goes. The result parses, reads back, and is written again unchanged.
TEST(SyntheticImage, SectionsAfterTheResourcesAndTheSymbolTableMove) {
  Synthetic in;
  ASSERT_EQ(ObjdumpSections(in.bytes, "synthetic_in.exe"), ".text .rdata_long .rsrc .reloc .buildid .debug_info ");
  PeImage image;
  ResourceTree tree;
  std::string error;
  ASSERT_TRUE(setupcfg::ReadImage(in.bytes, &image, &tree, &error)) << error;
  ASSERT_EQ(tree[ResourceName::Id(10)][ResourceName::Id(1)][0].bytes, Bytes({'a', 'b', 'c', 'd'}));
  tree[ResourceName::Id(setupcfg::kRtSetupProperty)][ResourceName::Text("SOMEPROP")][0].bytes = {'v', 0, 0, 0};
  Bytes out;
  ASSERT_TRUE(setupcfg::WriteImage(image, tree, &out, &error)) << error;

  EXPECT_EQ(ObjdumpSections(out, "synthetic_out.exe"), ".text .rdata_long .reloc .buildid .debug_info .rsrc ");
  PeImage again;
  ResourceTree treeAgain;
  ASSERT_TRUE(setupcfg::ReadImage(out, &again, &treeAgain, &error)) << error;
  EXPECT_TRUE(treeAgain == tree);
  EXPECT_EQ(again.DirectorySize(4), 0u);
  EXPECT_EQ(Get32(out, again.optionalHeader + 64), setupcfg::PeChecksum(out, again.optionalHeader + 64));
  auto section = [&](int i, int field) { return Get32(out, again.sectionTable + 40u * i + field); };
  // Each moved section's bytes are where its new header says, and its directory follows it.
  const int movedFrom[] = {Synthetic::kReloc, Synthetic::kBuildId, Synthetic::kDebugInfo};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    int now = Synthetic::kRsrc + k;
    EXPECT_TRUE(std::equal(out.begin() + section(now, 20), out.begin() + section(now, 20) + 0x200,
                           in.bytes.begin() + Synthetic::Raw(movedFrom[k])));
  }
  EXPECT_EQ(again.DirectoryRva(5), section(Synthetic::kRsrc, 12));
  EXPECT_EQ(again.DirectoryRva(2), section(Synthetic::kSections - 1, 12));
  EXPECT_EQ(Get32(out, again.optionalHeader + 56), section(Synthetic::kSections - 1, 12) + 0x1000);
  // The debug entry (in .rdata, which stays) points at the build id in its new place.
  uint32_t idRva = Get32(out, Synthetic::kDebugEntry + 20), idAt = Get32(out, Synthetic::kDebugEntry + 24);
  EXPECT_EQ(idRva, section(Synthetic::kRsrc + 1, 12) + 0x10);
  EXPECT_EQ(idAt, section(Synthetic::kRsrc + 1, 20) + 0x10);
  EXPECT_EQ(std::string(out.begin() + idAt, out.begin() + idAt + 24), "RSDSbuild-id-of-sixteen!");
  // The symbol table, whole, after the last section; its section numbers follow the move.
  uint32_t symbols = Get32(out, Synthetic::kPe + 12);
  EXPECT_EQ(symbols, section(Synthetic::kSections - 1, 20) + section(Synthetic::kSections - 1, 16));
  EXPECT_EQ(Get32(out, Synthetic::kPe + 16), Synthetic::kSymbolCount);
  ASSERT_EQ(out.size(), symbols + 18 * Synthetic::kSymbolCount + in.longNames.size());
  EXPECT_EQ(std::string(out.begin() + symbols + 18 * Synthetic::kSymbolCount, out.end()), in.longNames);
  EXPECT_EQ(Get16(out, symbols + 12), 1);                      // main, in .text
  EXPECT_EQ(Get16(out, symbols + 18 + 12), Synthetic::kSections);  // .rsrc, now the last
  EXPECT_EQ(Get16(out, symbols + 54 + 12), Synthetic::kDebugInfo);  // one place up
  // Written again, nothing moves any more.
  Bytes twice;
  ASSERT_TRUE(setupcfg::WriteImage(again, treeAgain, &twice, &error)) << error;
  EXPECT_TRUE(twice == out);
}

// The debug directory itself in a section that moves (the build id): the directory's RVA and
// its entry, in the moved copy, follow the section.
TEST(SyntheticImage, DebugDirectoryInAMovedSectionMovesWithIt) {
  Synthetic in;
  const uint32_t within = 0x40;
  std::copy(in.bytes.begin() + Synthetic::kDebugEntry, in.bytes.begin() + Synthetic::kDebugEntry + 28,
            in.bytes.begin() + Synthetic::Raw(Synthetic::kBuildId) + within);
  Put32(&in.bytes, Synthetic::kDirs + 8 * 6, Synthetic::Va(Synthetic::kBuildId) + within);
  PeImage image;
  ResourceTree tree;
  std::string error;
  ASSERT_TRUE(setupcfg::ReadImage(in.bytes, &image, &tree, &error)) << error;
  Bytes out;
  ASSERT_TRUE(setupcfg::WriteImage(image, tree, &out, &error)) << error;
  uint32_t header = image.sectionTable + 40u * (Synthetic::kRsrc + 1);  // .buildid, one place up
  uint32_t va = Get32(out, header + 12), raw = Get32(out, header + 20);
  ASSERT_NE(va, Synthetic::Va(Synthetic::kBuildId));
  EXPECT_EQ(Get32(out, Synthetic::kDirs + 8 * 6), va + within);
  EXPECT_EQ(Get32(out, raw + within + 20), va + 0x10);
  EXPECT_EQ(Get32(out, raw + within + 24), raw + 0x10);
  EXPECT_EQ(ObjdumpSections(out, "synthetic_debug.exe"), ".text .rdata_long .reloc .buildid .debug_info .rsrc ");
}

// Layouts the writer cannot keep whole: one line each, never an output.
TEST(SyntheticImage, LayoutsThatCannotBeKeptAreRefused) {
  const struct Row {
    const char* name;
    std::function<void(Synthetic*)> change;
    const char* message;
  } rows[] = {
      {"an overlay after the certificate", [](Synthetic* s) { s->bytes.insert(s->bytes.end(), 4096, 'x'); },
       "neither its symbol table nor its signature"},
      {"data between the sections and the symbols",
       [](Synthetic* s) {
         s->bytes.insert(s->bytes.begin() + Synthetic::kSymbols, 0x200, 'x');
         Put32(&s->bytes, Synthetic::kPe + 12, Synthetic::kSymbols + 0x200);
         Put32(&s->bytes, Synthetic::kDirs + 8 * 4, Get32(s->bytes, Synthetic::kDirs + 8 * 4) + 0x200);
       },
       "neither its symbol table nor its signature"},
      {"symbols inside a section", [](Synthetic* s) { Put32(&s->bytes, Synthetic::kPe + 12, Synthetic::Raw(0)); },
       "the symbol table lies inside the sections"},
      {"more symbols than the file holds", [](Synthetic* s) { Put32(&s->bytes, Synthetic::kPe + 16, 0x10000000); },
       "the symbol table lies outside the file"},
      {"a string table larger than the file",
       [](Synthetic* s) { Put32(&s->bytes, Synthetic::kSymbols + 18 * Synthetic::kSymbolCount, 0x7FFFFFFF); },
       "strings lie outside the file"},
      {"a writable section after the resources",
       [](Synthetic* s) { Put32(&s->bytes, s->Header(Synthetic::kDebugInfo) + 36, 0xC0000040); },
       "neither relocations, debug data nor discardable"},
      {"debug data after the last section",
       [](Synthetic* s) { Put32(&s->bytes, Synthetic::kDebugEntry + 24, Synthetic::kSymbols); },
       "debug data lies in the resources or outside the sections"},
      {"debug data in the resources",
       [](Synthetic* s) { Put32(&s->bytes, Synthetic::kDebugEntry + 20, Synthetic::Va(Synthetic::kRsrc)); },
       "debug data lies in the resources"},
      {"a relocation in a section that moves",
       [](Synthetic* s) { Put32(&s->bytes, Synthetic::Raw(Synthetic::kReloc), Synthetic::Va(Synthetic::kBuildId)); },
       "a relocation lies in a section that would move"},
      {"the exports in a section that moves",
       [](Synthetic* s) { Put32(&s->bytes, Synthetic::kDirs, Synthetic::Va(Synthetic::kBuildId)); Put32(&s->bytes, Synthetic::kDirs + 4, 40); },
       "a data directory points into a section that would move"},
      {"COFF line numbers", [](Synthetic* s) { Put32(&s->bytes, s->Header(Synthetic::kText) + 28, Synthetic::kSymbols); },
       "COFF relocations or line numbers"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Synthetic s;
    row.change(&s);
    PeImage image;
    ResourceTree tree;
    std::string error;
    ASSERT_TRUE(setupcfg::ReadImage(s.bytes, &image, &tree, &error)) << error;
    Bytes out;
    EXPECT_FALSE(setupcfg::WriteImage(image, tree, &out, &error));
    EXPECT_NE(error.find(row.message), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_TRUE(out.empty());
  }
}

// show and check of a setup in a folder that cannot be written, with TMPDIR an empty folder:
// both work, and no file is even made in either folder for a while (inotify sees a temporary
// file that is removed again before the run ends), also in a check that finds problems and a
// show whose package the reader cannot open. As root the folder's mode binds no one, so the
// events and the listings are what is checked.
TEST(SetupcfgTest, ShowAndCheckWriteNothingBesideTheSetupNorInTheTemporaryFolder) {
  char pattern[] = "/tmp/setupcfg_readonly.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string folder = pattern, temp = folder + "/tmp";
  ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
  std::string setup = folder + "/setup.exe", damaged = folder + "/damaged.exe", notInstaller = folder + "/plain.exe";
  std::string package = folder + "/package.msi";
  Bytes msi = Load(SETUPCFG_TEST_SAMPLE_MSI);
  ASSERT_GT(msi.size(), 4096u);
  Save(package, Bytes(msi.begin(), msi.begin() + msi.size() / 3));  // the class kept, the tables cut
  ASSERT_EQ(Cli({"set", SetupOf("x86_64"), "-o", setup}), 0);
  ASSERT_EQ(Cli({"set", SetupOf("x86_64"), "-o", damaged, "--package", package}), 0);
  Save(package, Bytes(100, 'x'));
  ASSERT_EQ(Cli({"set", SetupOf("x86_64"), "-o", notInstaller, "--package", package}), 0);
  std::remove(package.c_str());
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  const char* oldTemp = getenv("TMPDIR");
  std::string savedTemp = oldTemp != nullptr ? oldTemp : "";
  setenv("TMPDIR", temp.c_str(), 1);
  auto listing = [](const std::string& dir) {
    std::string names;
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
    std::vector<std::string> all;
    while (struct dirent* e = d ? readdir(d.get()) : nullptr) all.push_back(e->d_name);
    std::sort(all.begin(), all.end());
    for (const std::string& n : all) names += n + " ";
    return names;
  };
  const std::string before = listing(folder);
  EXPECT_EQ(before, ". .. damaged.exe plain.exe setup.exe tmp ");
  const struct Run {
    std::vector<std::string> args;
    int rc;
    const char* out;
  } runs[] = {
      {{"show", setup}, 0, "ProductCode={85F093CF-3563-447C-8AFB-7697E82565C8}"},
      {{"check", setup}, 0, ""},
      {{"show", damaged}, 0, "not a Windows Installer file"},
      {{"check", damaged}, 1, "is not a Windows Installer package or patch"},
      {{"check", notInstaller}, 1, "is not a Windows Installer package or patch"},
  };
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  ASSERT_GE(inotify_add_watch(watch, temp.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  for (const Run& run : runs) {
    SCOPED_TRACE(run.args[0] + " " + run.args[1]);
    std::string out, err;
    EXPECT_EQ(Cli(run.args, &out, &err), run.rc) << err;
    alignas(struct inotify_event) char events[4096];
    ssize_t got = read(watch, events, sizeof events);
    EXPECT_EQ(got, -1) << "a file was made: "
                       << (got > 0 ? reinterpret_cast<struct inotify_event*>(events)->name : "");
    EXPECT_NE(out.find(run.out), std::string::npos) << out;
    EXPECT_EQ(listing(folder), before);
    EXPECT_EQ(listing(temp), ". .. ");
  }
  close(watch);
  if (oldTemp != nullptr) setenv("TMPDIR", savedTemp.c_str(), 1); else unsetenv("TMPDIR");
  chmod(folder.c_str(), 0755);
  std::system(("rm -rf '" + folder + "'").c_str());
}

INSTANTIATE_TEST_SUITE_P(BothBitnesses, Images, ::testing::Values("i686", "x86_64"));

// The 32-bit setup without a package, with every capability built in, stays within the size budget,
// SETUP_SIZE_BUDGET in CMakeLists.txt (48 KiB until downloads and extraction learnt to survive a
// hostile network and disk, and packages could be pinned by hash; 52 KiB until unattended runs kept
// a log file and turned on the engine's, which cost 2 KiB of the file; 54 KiB until the setup wrote
// its downloads itself and held them for the engine, 4 KiB, and a signed setup checked its own
// digest, 2.5 KiB; 60 KiB until it judged package names and base URLs by the system's rules and
// took other programs' help and quiet switches, which cost one 512-byte step of the code section,
// whose last step had 12 bytes to spare; 60.5 KiB until the stubs carried a version resource of
// their own, 656 bytes of resources, which cost two steps of the resource section here). Sizes are
// exact, so every build checks the budget.
TEST(SetupcfgTest, SetupWithoutPackageFitsItsBudget) {
  std::string out = TempPath("budget.exe");
  ASSERT_EQ(Cli({"set", SetupOf("i686"), "-o", out, "--no-package"}), 0);
  size_t size = Load(out).size();
  EXPECT_LE(size, static_cast<size_t>(SETUP_SIZE_BUDGET))
      << "i686 setup.exe without a package: " << size << " bytes";
  std::remove(out.c_str());
}

// The shipped setup carries the sample package: show names its product.
TEST(SetupcfgTest, ShowNamesTheEmbeddedProduct) {
  std::string shown, err;
  ASSERT_TRUE(Exists(SetupOf("x86_64")));
  ASSERT_EQ(Cli({"show", SetupOf("x86_64")}, &shown, &err), 0) << err;
  EXPECT_NE(shown.find("BASEURL=local\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("ProductCode={85F093CF-3563-447C-8AFB-7697E82565C8}"), std::string::npos) << shown;
}

// Every setup problem check knows, each on its own setup; one line each, exit 1.
TEST(SetupcfgTest, CheckReportsWhatTheSetupWouldMeet) {
  struct Row {
    std::vector<std::string> settings;
    const char* problem;  // null: none
  };
  const Row rows[] = {
      {{}, nullptr},
      {{"--unset", "DATABASE"}, "neither DATABASE nor PATCH is set"},
      {{"OPERATION=MINPATCH"}, "incorrect operation resource 'MINPATCH'"},
      {{"UI_LEVEL=quiet"}, "UI_LEVEL 'quiet' is none of"},
      {{"MINIMUM_MSI=149"}, "'149' is an invalid Msi version"},
      {{"MINIMUM_MSI=2.0"}, "'2.0' is an invalid Msi version"},
      // The setup's own reading: a negative number beyond 32 bits is 4294967295, valid.
      {{"MINIMUM_MSI=-99999999999"}, nullptr},
      {{"--no-package"}, "BASEURL is local but no package is embedded"},
      {{"BASEURL=downloads"}, "BASEURL 'downloads' is no URL the setup can download from (it takes http, https"},
      {{"MINIMUM_MSI=500", "--unset", "INSTMSIW"},
       "may call for an engine upgrade, but INSTMSIW is not set"},
      {{"--unset", "DATABASE", "PATCH=fix.msp", "OPERATION=MINPATCH"}, "PATCH names a package"},
      {{"PACKAGE_SHA256=abc"}, "PACKAGE_SHA256 'abc' is not 64 hexadecimal digits"},
      {{"PACKAGE_SHA256=" + std::string(64, '0')},
       "PACKAGE_SHA256 is not the SHA-256 of the embedded package"},
      // Only an embedded package that the setup extracts is held to the pin here.
      {{"BASEURL=http://example.test/", "PACKAGE_SHA256=" + std::string(64, '0')}, nullptr},
      {{"--package", SETUPCFG_TEST_SAMPLE_MSI}, nullptr},
  };
  std::string notInstaller = TempPath("notinstaller.bin");
  Save(notInstaller, Bytes(100, 'x'));
  for (const Row& row : rows) {
    std::string out = TempPath("check.exe");
    std::vector<std::string> args = {"set", SetupOf("x86_64"), "-o", out};
    args.insert(args.end(), row.settings.begin(), row.settings.end());
    ASSERT_EQ(Cli(args), 0);
    std::string report;
    int rc = Cli({"check", out}, &report);
    if (row.problem == nullptr) {
      EXPECT_EQ(rc, 0) << report;
      EXPECT_EQ(report, out + ": no problems found: the setup runs as configured\n");
    } else {
      EXPECT_EQ(rc, 1) << row.problem;
      EXPECT_NE(report.find(row.problem), std::string::npos) << report;
      EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
    }
    std::remove(out.c_str());
  }
  std::string out = TempPath("check.exe");
  ASSERT_EQ(Cli({"set", SetupOf("x86_64"), "-o", out, "--package", notInstaller}), 0);
  std::string report;
  EXPECT_EQ(Cli({"check", out}, &report), 1);
  EXPECT_NE(report.find("is not a Windows Installer package or patch"), std::string::npos) << report;
  std::remove(out.c_str());
  std::remove(notInstaller.c_str());
}

// Hostile or broken inputs: one clear error line, exit 1, and no output file at all.
TEST(SetupcfgTest, BadInputsGiveOneErrorAndNoOutput) {
  Bytes good = Load(SetupOf("x86_64"));
  ASSERT_FALSE(good.empty());
  PeImage image;
  ResourceTree tree;
  std::string error;
  ASSERT_TRUE(setupcfg::ReadImage(good, &image, &tree, &error));
  uint32_t rsrcRva = image.DirectoryRva(2);
  // File offset of the resource directory: in the section that starts at its RVA.
  uint32_t rsrc = 0;
  for (int i = 0; i < image.sections; ++i)
    if (Get32(good, image.sectionTable + 40u * i + 12) == rsrcRva) rsrc = Get32(good, image.sectionTable + 40u * i + 20);
  ASSERT_NE(rsrc, 0u);
  uint32_t firstEntry = rsrc + 16;
  struct Row {
    const char* name;
    std::function<void(Bytes*)> damage;
    const char* message;
  };
  const Row rows[] = {
      {"not a PE", [](Bytes* b) { *b = Bytes(4000, 'x'); }, "not a PE image"},
      {"empty", [](Bytes* b) { b->clear(); }, "not a PE image"},
      {"truncated headers", [](Bytes* b) { b->resize(200); }, ""},
      {"PE offset past the end", [](Bytes* b) { Put32(b, 0x3C, 0x7FFFFFF0u); }, "no PE signature"},
      {"section data past the end", [&](Bytes* b) { Put32(b, image.sectionTable + 20, 0xFFFFFF00u); }, "outside the file"},
      {"a directory that points to itself",
       [&](Bytes* b) { Put32(b, firstEntry + 4, 0x80000000u); }, "reached twice"},
      {"0xFFFF entries",
       [&](Bytes* b) {
         (*b)[rsrc + 12] = 0xFF; (*b)[rsrc + 13] = 0xFF;
         (*b)[rsrc + 14] = 0xFF; (*b)[rsrc + 15] = 0xFF;
       },
       "run past the resource section"},
      {"resource name offset past the end",
       [&](Bytes* b) { Put32(b, firstEntry, 0xFFFFFFF0u); }, "outside the resource section"},
      {"resource data past the end",
       [&](Bytes* b) {
         // The first data entry: follow type, name and language.
         uint32_t d1 = Get32(*b, firstEntry + 4) & 0x7FFFFFFF;
         uint32_t d2 = Get32(*b, rsrc + d1 + 16 + 4) & 0x7FFFFFFF;
         uint32_t data = Get32(*b, rsrc + d2 + 16 + 4);
         Put32(b, rsrc + data + 4, 0xFFFFFFF0u);
       },
       "outside the file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes bad = good;
    row.damage(&bad);
    std::string in = TempPath("bad.exe"), out = TempPath("bad_out.exe");
    Save(in, bad);
    std::remove(out.c_str());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"show", in}, {"check", in}, {"set", in, "-o", out, "DATABASE=a.msi"}}) {
      std::string o, e;
      EXPECT_EQ(Cli(args, &o, &e), 1) << args[0];
      EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
      EXPECT_EQ(e.rfind("setupcfg: ", 0), 0u) << e;
      EXPECT_NE(e.find(row.message), std::string::npos) << e;
      EXPECT_FALSE(Exists(out));
    }
    std::remove(in.c_str());
  }
  // An output folder that cannot be written: an error, and nothing left behind there either.
  std::string o, e;
  EXPECT_EQ(Cli({"set", SetupOf("x86_64"), "-o", "/nonexistent-folder/out.exe", "DATABASE=a.msi"}, &o, &e), 1);
  EXPECT_NE(e.find("cannot be written"), std::string::npos) << e;
}

TEST(SetupcfgTest, WrongUsageShowsTheUsageAndExits2) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"frobnicate"}, {"show"}, {"show", "a", "b"},
        {"set", "a.exe"}, {"set", "a.exe", "-o"}, {"set", "a.exe", "-o", "b.exe", "1BAD NAME=x"},
        {"set", "a.exe", "-o", "b.exe", "--package", "p", "--no-package"},
        {"sign", "a.exe", "-o", "b.exe"}, {"set", "a.exe", "-o", "b.exe", "--bogus"}}) {
    std::string o, e;
    EXPECT_EQ(Cli(args, &o, &e), 2);
    EXPECT_NE(e.find("usage: setupcfg show"), std::string::npos) << e;
  }
}

}  // namespace
