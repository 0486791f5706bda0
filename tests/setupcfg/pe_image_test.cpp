// setupcfg's PE resource reader and writer, and its command line, on the setups the Windows
// builds make (both bitnesses) and on hostile copies of them.
#include "pe_image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "cli.h"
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

void Save(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

uint32_t Get32(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
void Put32(Bytes* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "setupcfg_" + name;
}

int Cli(const std::vector<std::string>& args, std::string* out = nullptr, std::string* err = nullptr) {
  std::string o, e;
  int rc = RunSetupcfg(args, &o, &e);
  if (out != nullptr) *out = o;
  if (err != nullptr) *err = e;
  return rc;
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
TEST_P(Images, SetThenShowRoundTrips) {
  std::string out = TempPath("set_" + GetParam() + ".exe");
  std::string package = TempPath("package.bin");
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
  EXPECT_EQ(shown, "DATABASE=x.msi\npackage: none\nversion: none\nicon: 16x16, 32x32\nstrings: 0x0409\n"
                   "signature: none\n");
  std::remove(out.c_str());
  std::remove(out2.c_str());
  std::remove(package.c_str());
}

INSTANTIATE_TEST_SUITE_P(BothBitnesses, Images, ::testing::Values("i686", "x86_64"));

// The 32-bit setup without a package, with every capability built in, stays within 52 KiB
// (48 KiB until downloads and extraction learnt to survive a hostile network and disk, and
// packages could be pinned by hash). Sizes are exact, so every build checks the budget.
TEST(SetupcfgTest, SetupWithoutPackageFitsItsBudget) {
  std::string out = TempPath("budget.exe");
  ASSERT_EQ(Cli({"set", SetupOf("i686"), "-o", out, "--no-package"}), 0);
  size_t size = Load(out).size();
  EXPECT_LE(size, 52u * 1024) << "i686 setup.exe without a package: " << size << " bytes";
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
      {{"BASEURL=downloads"}, "BASEURL 'downloads' is neither local nor a URL"},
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
      EXPECT_EQ(report, "");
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
