// Packages pinned by hash: setupcfg's SHA-256, the pin set writes for the package it embeds or
// names, and what show and check say about a pin.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cli.h"
#include "cli_helpers.h"
#include "sha256.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// The tests read this setup only as set's input and write to other paths, so it stays as the build
// left it.
const std::string kSetup = std::string(SETUPCFG_TEST_BUILD_ROOT) + "/x86_64/setup.exe";

// The prefix keeps these files apart from the product resource tests', which use setupcfg_product_
// in the same directory.
std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "setupcfg_pin_" + name;
}

// The length comes from the string, not from a terminator, so the empty text is hashed as zero
// bytes and a zero byte inside a text would count.
std::string HexOf(const std::string& text) { return setupcfg::Sha256Hex(text.data(), text.size()); }


// FIPS 180-4's examples: one block, padding that spills into a second block, two blocks, and a
// million bytes fed in pieces that straddle the block boundaries.
TEST(Sha256Test, KnownDigests) {
  EXPECT_EQ(HexOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(HexOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(HexOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(HexOf("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopq"
                  "klmnopqrlmnopqrsmnopqrstnopqrstu"),
            "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1");
  const std::string piece(997, 'a');
  setupcfg::Sha256 sha;
  size_t left = 1000000;
  // The remainder plus one keeps n in 1..997, so no update is empty or reads past piece. The sizes
  // run 1, 69, 545, 886, 282: after the first two, 70 bytes are in, one full 64-byte block and 6
  // bytes left over.
  for (size_t n = 1; left > 0; n = (n * 7 + 61) % piece.size() + 1) {
    // The last piece is cut to what is left; left is unsigned and would wrap instead of reaching
    // zero.
    size_t take = n < left ? n : left;
    sha.Update(piece.data(), take);
    left -= take;
  }
  uint8_t digest[32];
  sha.Final(digest);
  std::string hex;
  for (uint8_t byte : digest) {
    hex += "0123456789abcdef"[byte >> 4];
    hex += "0123456789abcdef"[byte & 15];
  }
  EXPECT_EQ(hex, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// What set writes into PACKAGE_SHA256, starting from the shipped setup (BASEURL=local, the
// sample embedded, no pin), in one or two steps; and what show then says of the pin.
TEST(SetupcfgPinTest, SetPinsThePackageItEmbedsOrNames) {
  ASSERT_TRUE(std::ifstream(kSetup).good()) << kSetup << " is missing: build the Windows setups";
  const std::string package = TempPath("package.msi"), other = TempPath("other.msi");
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // set reads it.
  std::ofstream(package, std::ios::binary) << "the package";
  std::ofstream(other, std::ios::binary) << "another package";
  const std::string packageHex = HexOf("the package"), otherHex = HexOf("another package");
  const std::string zeros(64, '0');
  struct Row {
    const char* name;
    std::vector<std::string> first, second;  // second: none when empty
    std::string pin;                         // the value written; "" none
    std::string pinLine;                     // show's line; "" none
    bool removedNote;                        // set said the pin went with the package
  };
  // A second step runs on the first one's output, so it meets a pin that is already there. Taking
  // the package out takes its own pin along, but a pin for the BASEURL download, or one given in
  // the same command, stays.
  const Row rows[] = {
      {"--package", {"--package", package}, {}, packageHex,
       "pin: " + packageHex + ", the embedded package's", false},
      {"--pin for a download", {"BASEURL=http://example.test/pkg", "--pin", other}, {}, otherHex,
       "pin: " + otherHex + ", for the package from BASEURL", false},
      {"--pin for the package beside", {"--unset", "BASEURL", "--no-package", "--pin", other}, {},
       otherHex, "pin: " + otherHex + ", for the package beside the setup", false},
      {"--no-package drops the embedded package's pin", {"--package", package},
       {"--no-package"}, "", "", true},
      {"--no-package keeps a download's pin", {"BASEURL=http://example.test/pkg", "--pin", other},
       {"--no-package"}, otherHex, "pin: " + otherHex + ", for the package from BASEURL", false},
      {"--no-package keeps a pin set with it", {"--package", package},
       {"--no-package", "PACKAGE_SHA256=" + zeros}, zeros,
       "pin: " + zeros + ", but no package is embedded", false},
      {"a pin the embedded package does not have", {"--package", package},
       {"PACKAGE_SHA256=" + zeros}, zeros,
       "pin: " + zeros + ", not the embedded package's (" + packageHex + "): the setup refuses it",
       false},
      {"a malformed pin", {"PACKAGE_SHA256=" + zeros + "0"}, {}, zeros + "0",
       "pin: malformed (not 64 hexadecimal digits): the setup refuses every package", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string out = TempPath("out.exe");
    std::vector<std::string> args = {"set", kSetup, "-o", out};
    args.insert(args.end(), row.first.begin(), row.first.end());
    std::string err;
    ASSERT_EQ(Cli(args, nullptr, &err), 0) << err;
    if (!row.second.empty()) {
      // Input and output are the same path here, so set has to work in place as well.
      args = {"set", out, "-o", out};
      args.insert(args.end(), row.second.begin(), row.second.end());
      ASSERT_EQ(Cli(args, nullptr, &err), 0) << err;
    }
    EXPECT_EQ(err.find("PACKAGE_SHA256 was the embedded package's pin") != std::string::npos,
              row.removedNote) << err;
    std::string shown;
    ASSERT_EQ(Cli({"show", out}, &shown), 0);
    // The newline after the value matters: 64 zeros are also the start of the malformed pin of 65.
    EXPECT_EQ(shown.find("PACKAGE_SHA256=" + row.pin + "\n") != std::string::npos,
              !row.pin.empty()) << shown;
    // For a row without a pin the search above would find only an empty value; this one finds a
    // property with any value.
    EXPECT_EQ(shown.find("PACKAGE_SHA256=") != std::string::npos, !row.pin.empty()) << shown;
    if (!row.pinLine.empty()) {
      EXPECT_NE(shown.find("\n" + row.pinLine + "\n"), std::string::npos) << shown;
    } else {
      EXPECT_EQ(shown.find("pin: "), std::string::npos) << shown;
    }
    std::remove(out.c_str());
  }
  std::remove(package.c_str());
  std::remove(other.c_str());
}

TEST(SetupcfgPinTest, PinOptionsThatContradictEachOtherAreRefused) {
  // The files named here need not exist: exit code 2 rather than 1 shows that the contradiction is
  // found before a file is opened. --package already pins what it embeds, so a second source for
  // the pin is refused.
  const std::vector<std::vector<std::string>> usages = {
      {"set", kSetup, "-o", "out.exe", "--pin"},
      {"set", kSetup, "-o", "out.exe", "--package", "a.msi", "--pin", "b.msi"},
      {"set", kSetup, "-o", "out.exe", "--package", "a.msi", "PACKAGE_SHA256=" + std::string(64, 'a')},
      {"set", kSetup, "-o", "out.exe", "--pin", "b.msi", "--unset", "PACKAGE_SHA256"},
  };
  for (const std::vector<std::string>& args : usages) {
    std::string err;
    EXPECT_EQ(Cli(args, nullptr, &err), 2) << err;
    EXPECT_NE(err.find("usage: setupcfg show"), std::string::npos) << err;
  }
  // A file to pin that cannot be read: one error, no output.
  const std::string out = TempPath("unwritten.exe");
  std::string err;
  // A file that cannot be read is a failure of the work, exit code 1, not wrong usage, exit code
  // 2.
  EXPECT_EQ(Cli({"set", kSetup, "-o", out, "--pin", TempPath("no-such-file")}, nullptr, &err), 1);
  EXPECT_NE(err.find("no-such-file"), std::string::npos) << err;
  EXPECT_FALSE(std::ifstream(out).good());
}

}  // namespace
