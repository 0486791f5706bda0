// The product resources setupcfg writes: the version resource, the icon group and its images,
// the string tables and the translation files they come from; hostile inputs of each; and
// set/show on the setups the Windows builds make.
#include "product_res.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli.h"
#include "cli_helpers.h"
#include "setupcfg/package_writer.h"

namespace {

using setupcfg::Bytes;
using setupcfg::ResourceData;
using setupcfg::ResourceName;
using setupcfg::ResourceTree;

const std::string kSetup = std::string(SETUPCFG_TEST_BUILD_ROOT) + "/x86_64/setup.exe";

// The prefix is part of the expected results: set writes the output's file name into
// OriginalFilename, so the texts below contain setupcfg_product_out.exe and the like. Changing it
// here means changing them too.
std::string TempPath(const std::string& name) { return ::testing::TempDir() + "setupcfg_product_" + name; }

// A file that cannot be opened gives an empty vector and no error here; the callers notice it when
// ReadImage refuses the bytes.
Bytes Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}



// Low byte first, as the Windows formats store numbers: 0x1234 is appended as 34 12. Bits above
// the sixteenth are dropped.
void Put16(Bytes* b, uint32_t v) {
  b->push_back(static_cast<uint8_t>(v));
  b->push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes* b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
// Overwrites two bytes in place without a bounds check, so at + 1 must lie inside the vector. The
// tests use it to damage one field of otherwise good bytes.
void Set16(Bytes* b, size_t at, uint32_t v) {
  (*b)[at] = static_cast<uint8_t>(v);
  (*b)[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Set32(Bytes* b, size_t at, uint32_t v) {
  Set16(b, at, v & 0xFFFF);
  Set16(b, at + 2, v >> 16);
}
uint32_t Get16(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8; }
// The low half comes first, so the bytes BD 04 EF FE read as 0xFEEF04BD. All four bytes must be
// there; nothing checks it here.
uint32_t Get32(const Bytes& b, size_t at) { return Get16(b, at) | Get16(b, at + 2) << 16; }

// The rule for error texts from the library: a reason is given, and it holds no newline, not even
// at its end. An empty text fails too, so a refusal without a reason is caught.
bool OneLine(const std::string& text) { return !text.empty() && text.find('\n') == std::string::npos; }

// ---- version resource ----------------------------------------------------------------------

// `setupcfg set IN -o OUT` with `extra` after them: its exit code, what it said on stderr.
int SetWith(const std::string& in, const std::string& out, const std::vector<std::string>& extra,
            std::string* err) {
  std::vector<std::string> args = {"set", in, "-o", out};
  args.insert(args.end(), extra.begin(), extra.end());
  return Cli(args, nullptr, err);
}

TEST(VersionNumberTest, OneToFourPartsOfAtMost65535) {
  // Each part takes 16 bits, the first one at the top, and parts left out count as zero: 1.2
  // becomes 0001 0002 0000 0000 in hexadecimal. The whole text has to be a version, so a space or
  // a suffix is refused.
  const struct {
    const char* text;
    bool ok;
    uint64_t packed;
  } rows[] = {
      {"1", true, 0x0001000000000000ull},
      {"1.2", true, 0x0001000200000000ull},
      {"1.2.3.4", true, 0x0001000200030004ull},
      {"65535.0.65535.7", true, 0xFFFF0000FFFF0007ull},
      {"0.0.0.0", true, 0},
      {"", false, 0},
      {"1.", false, 0},
      {".1", false, 0},
      {"1..2", false, 0},
      {"1.2.3.4.5", false, 0},
      {"65536", false, 0},
      {"1.99999", false, 0},
      {"000001", false, 0},  // more digits than any part needs
      {"1.a", false, 0},
      {"-1", false, 0},
      {" 1", false, 0},
      {"1.0.0 beta", false, 0},
  };
  for (const auto& row : rows) {
    // No row expects this value, so a parser that reports success without storing a result fails
    // even for 0.0.0.0.
    uint64_t packed = 0xDEAD;
    EXPECT_EQ(setupcfg::ParseVersionNumber(row.text, &packed), row.ok) << row.text;
    if (row.ok) {
      EXPECT_EQ(packed, row.packed) << row.text;
    }
  }
  // The way back prints four parts, zeros included, so the second part is not lost.
  EXPECT_EQ(setupcfg::VersionNumberText(0xFFFF0000FFFF0007ull), "65535.0.65535.7");
}

setupcfg::VersionInfo SampleVersion() {
  setupcfg::VersionInfo info;
  info.fileVersion = 0x0002000500030004ull;
  info.productVersion = 0x0003000100000000ull;
  // Given out of order: Set keeps the standard order.
  info.Set("ProductName", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80");  // 2-, 3- and 4-byte UTF-8
  info.Set("CompanyName", "Fabrikam");
  info.Set("FileVersion", "2.5.3.4");
  info.Set("LegalCopyright", "");  // an empty value is a value too
  return info;
}

// The layout Windows' version functions walk: the root block's length is the resource's,
// the fixed info follows the key at offset 40 (6 header bytes, 16 key characters), each string
// counts its characters with the terminator, and the translation 0409/1200 ends it.
TEST(VersionResourceTest, BuildsTheLayoutWindowsReads) {
  Bytes bytes;
  std::string error;
  ASSERT_TRUE(setupcfg::BuildVersionResource(SampleVersion(), &bytes, &error)) << error;
  EXPECT_EQ(Get16(bytes, 0), bytes.size());
  EXPECT_EQ(Get16(bytes, 2), 52u);  // the fixed info
  EXPECT_EQ(Get32(bytes, 40), 0xFEEF04BDu);
  // Each version is stored as two 32-bit halves, the high one first: 2.5 at 48 and 3.4 at 52 for
  // the file, then 3.1 at 56 and 0.0 at 60 for the product.
  EXPECT_EQ(Get32(bytes, 48), 0x00020005u);
  EXPECT_EQ(Get32(bytes, 52), 0x00030004u);
  EXPECT_EQ(Get32(bytes, 56), 0x00030001u);
  EXPECT_EQ(Get32(bytes, 60), 0x00000000u);
  // The language is stored before the code page, two bytes each, so the pair 0409 and 04B0 (1200)
  // reads as 0x04B00409 in one little-endian number.
  EXPECT_EQ(Get32(bytes, bytes.size() - 4), 0x04B00409u);
  // "CompanyName" = "Fabrikam": its value length is 9 characters, and the value is 4-aligned.
  std::u16string key = u"CompanyName";
  Bytes needle;
  for (char16_t c : key) Put16(&needle, c);
  auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
  ASSERT_NE(at, bytes.end());
  // Three 16-bit fields, the length, the value's length and the type, stand before the key, so the
  // block starts 6 bytes ahead of it.
  size_t block = static_cast<size_t>(at - bytes.begin()) - 6;
  EXPECT_EQ(block % 4, 0u);
  EXPECT_EQ(Get16(bytes, block + 2), 9u);
  // Type 1 marks a text value, which is why its length counts characters and not bytes.
  EXPECT_EQ(Get16(bytes, block + 4), 1u);
  // The key's 11 letters and terminator take 24 bytes; with the 6 of the header that is 30, which
  // rounds up to 32 from the start of the block.
  size_t value = (block + 6 + 2 * (key.size() + 1) + 3) & ~size_t{3};
  EXPECT_EQ(Get16(bytes, value), 'F');
  // The block's own length ends with the value's terminator: 32 bytes up to the value and 18 for
  // nine characters make 50. Padding before the next block is not counted.
  EXPECT_EQ(Get16(bytes, block), value + 2 * 9 - block);

  setupcfg::VersionInfo read;
  ASSERT_TRUE(setupcfg::ReadVersionResource(bytes, &read, &error)) << error;
  EXPECT_EQ(read.fileVersion, 0x0002000500030004ull);
  EXPECT_EQ(read.productVersion, 0x0003000100000000ull);
  EXPECT_EQ(read.strings, SampleVersion().strings);
  // The comparison above has Set's order on both sides, so it would not notice a wrong one. The
  // names are spelled out here to fix the order itself.
  std::vector<std::string> names;
  for (const auto& s : read.strings) names.push_back(s.first);
  EXPECT_EQ(names, (std::vector<std::string>{"CompanyName", "FileVersion", "LegalCopyright", "ProductName"}));
}

TEST(VersionResourceTest, RefusesWhatDoesNotFit) {
  std::string error;
  Bytes bytes;
  setupcfg::VersionInfo info;
  // 0xC3 opens a two-byte sequence whose second byte is missing. The error has to name the field,
  // since a packager may give many.
  info.Set("Comments", "\xC3");  // cut UTF-8
  EXPECT_FALSE(setupcfg::BuildVersionResource(info, &bytes, &error));
  EXPECT_NE(error.find("Comments"), std::string::npos) << error;
  // 40000 characters take 80000 bytes in UTF-16, while a 16-bit length ends at 65535.
  info.Set("Comments", std::string(40000, 'x'));  // past a block's 16-bit length
  EXPECT_FALSE(setupcfg::BuildVersionResource(info, &bytes, &error));
  EXPECT_TRUE(OneLine(error)) << error;
}

// Every prefix of a resource, and blocks whose lengths lie: refused, never read past.
TEST(VersionResourceTest, HostileBytesAreRefused) {
  Bytes good;
  std::string error;
  ASSERT_TRUE(setupcfg::BuildVersionResource(SampleVersion(), &good, &error));
  setupcfg::VersionInfo info;
  // The full size is left out because it is valid. Each cut is a vector of its own, so its end is
  // the real end of the memory the reader was given.
  for (size_t size = 0; size < good.size(); ++size) {
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_FALSE(setupcfg::ReadVersionResource(cut, &info, &error)) << size;
  }
  // The StringFileInfo block starts right after the fixed info, at 92.
  ASSERT_EQ(Get16(good, 92 + 6), 'S');
  // The values at 0 and 92 are block lengths; 92 is the key offset 40 plus the 52 bytes of fixed
  // info. Five is less than the 6 bytes of a header, and a length of zero would keep a reader that
  // steps by lengths on the same block.
  const struct {
    const char* name;
    size_t at;
    uint32_t value;
  } rows[] = {
      {"root longer than the bytes", 0, 0xFFFF},
      {"root shorter than its header", 0, 5},
      {"child longer than its parent", 92, 0xFFF0},
      {"child of length zero", 92, 0},
  };
  for (const auto& row : rows) {
    Bytes bad = good;
    Set16(&bad, row.at, row.value);
    EXPECT_FALSE(setupcfg::ReadVersionResource(bad, &info, &error)) << row.name;
    EXPECT_TRUE(OneLine(error)) << row.name;
  }
  // A key without its terminator before the block's end.
  Bytes keyless = {12, 0, 0, 0, 0, 0, 'V', 0, 'S', 0, '_', 0};
  // The stated length of 12 agrees with the bytes given, 6 of header and 6 for three characters,
  // so the search for the key's end has to stop at the block's end by itself.
  EXPECT_FALSE(setupcfg::ReadVersionResource(keyless, &info, &error));
}

// ---- icon ------------------------------------------------------------------------------------

// A DIB icon image: header, palette, colour and mask rows (all zero).
Bytes Dib(uint32_t n, uint16_t bits) {
  Bytes b;
  Put32(&b, 40);
  Put32(&b, n);
  // An icon's bitmap gives twice its height, because the colour rows and the mask rows are counted
  // together.
  Put32(&b, 2 * n);
  Put16(&b, 1);
  Put16(&b, bits);
  // These six fields complete the 40-byte header. Among them are the compression at 16, where zero
  // means none, and the palette's size at 32, where zero means all the colours the bit count
  // allows.
  for (int i = 0; i < 6; ++i) Put32(&b, 0);
  // Only images of up to 8 bits have a palette, with four bytes for each colour: 16 colours and 64
  // bytes at 4 bits.
  size_t colours = bits <= 8 ? (1u << bits) : 0;
  // Each row is padded to a multiple of 4 bytes. For 16 pixels at 4 bits a colour row takes 8
  // bytes and a mask row 4, so the rows take 16 * 12 = 192, and the image 40 + 64 + 192 = 296.
  size_t rows = n * ((n * bits + 31) / 32 * 4 + (n + 31) / 32 * 4);
  b.resize(b.size() + colours * 4 + rows, 0);
  return b;
}

// A PNG's signature and header chunk: all the reader looks at.
Bytes Png(uint32_t n) {
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (uint32_t v : {n, n}) {
    // PNG stores numbers with the high byte first, unlike the other formats here: 256 is 00 00 01
    // 00. With the 16 bytes before them, width and height end at byte 24, where the depth stands,
    // followed by the colour type.
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
  }
  b.insert(b.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});  // depth, colour type, ..., the CRC
  return b;
}

// Builds an icon file: a 6-byte header, a 16-byte directory entry for each image, then the images
// in the same order without gaps. The number paired with an image is the bit count its entry
// claims.
Bytes Ico(const std::vector<std::pair<Bytes, uint16_t>>& images) {
  Bytes b;
  Put16(&b, 0);
  Put16(&b, 1);
  Put16(&b, static_cast<uint32_t>(images.size()));
  // The first image follows the directory: with three images it starts at 6 + 48 = 54.
  size_t offset = 6 + 16 * images.size();
  for (const auto& image : images) {
    // Width, height, colour count and a reserved byte are left zero, so the sizes the tests expect
    // can come only from the images' own headers.
    b.insert(b.end(), {0, 0, 0, 0});
    Put16(&b, 1);
    Put16(&b, image.second);
    Put32(&b, static_cast<uint32_t>(image.first.size()));
    Put32(&b, static_cast<uint32_t>(offset));
    offset += image.first.size();
  }
  for (const auto& image : images) b.insert(b.end(), image.first.begin(), image.first.end());
  return b;
}

// A bitmap with a palette, one without and a PNG. The first bitmap starts at 54, which the tests
// that damage its header rely on, and the PNG is last, so cutting the file's end hits image 3.
Bytes GoodIco() { return Ico({{Dib(16, 4), 4}, {Dib(32, 32), 32}, {Png(256), 0}}); }

TEST(IcoFileTest, ReadsEverySizeWithPngImages) {
  std::vector<setupcfg::IconImage> images;
  std::string error;
  ASSERT_TRUE(setupcfg::ReadIcoFile(GoodIco(), &images, &error)) << error;
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0].bytes, Dib(16, 4));
  EXPECT_EQ(images[2].bytes, Png(256));
  // The PNG's entry claims 0 bits, yet 32 is expected: its header says 8 bits per channel and
  // colour type 6, which has four channels. The colour count is 16 at 4 bits and 0 for images
  // without a palette.
  const struct {
    uint32_t size;
    bool png;
    uint16_t bits;
    uint8_t colours;
  } expected[] = {{16, false, 4, 16}, {32, false, 32, 0}, {256, true, 32, 0}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(images[i].width, expected[i].size) << i;
    EXPECT_EQ(images[i].height, expected[i].size) << i;
    EXPECT_EQ(images[i].png, expected[i].png) << i;
    EXPECT_EQ(images[i].bitCount, expected[i].bits) << i;
    EXPECT_EQ(images[i].colourCount, expected[i].colours) << i;
  }
}

TEST(IcoFileTest, BrokenFilesAreRefusedWithOneLine) {
  std::vector<setupcfg::IconImage> images;
  std::string error;
  const Bytes good = GoodIco();
  // Every cut of the file: the last image ends at its end.
  for (size_t size = 0; size < good.size(); ++size) {
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_FALSE(setupcfg::ReadIcoFile(cut, &images, &error)) << size;
    EXPECT_TRUE(OneLine(error)) << error;
  }
  const size_t first = 6;  // the first directory entry
  // In a directory entry the image's size is at 8 and its offset at 12. The first image's header
  // starts at first + 16 * 3 = 54, with the width at 4, the doubled height at 8, the bit count at
  // 14, the compression at 16 and the palette's size at 32. The flag wide marks the 32-bit fields.
  const struct {
    const char* name;
    size_t at;
    uint32_t value;
    bool wide;
    const char* message;
  } rows[] = {
      {"a cursor", 2, 2, false, "cursor"},
      {"not an icon", 2, 7, false, "not an icon file"},
      {"no image", 4, 0, false, "no image"},
      {"an absurd count", 4, 0xFFFF, false, "claims 65535 images"},
      {"an image of no bytes", first + 8, 0, true, "outside the file"},
      {"an image past the end", first + 8, 0xFFFFFFF0u, true, "outside the file"},
      {"an offset that wraps", first + 12, 0xFFFFFFF0u, true, "outside the file"},
      {"an image over the directory", first + 12, 6, true, "outside the file"},
      {"a bitmap of 3 bits", first + 16 * 3 + 14, 3, false, "3 bits"},
      {"a bitmap of 5000 pixels", first + 16 * 3 + 4, 5000, true, "5000x"},
      {"an odd bitmap height", first + 16 * 3 + 8, 33, true, "pixels"},
      {"a compressed bitmap", first + 16 * 3 + 16, 1, true, "compression 1"},
      {"a palette of 300 colours", first + 16 * 3 + 32, 300, true, "300 colours"},
  };
  // In the row where the offset wraps, 0xFFFFFFF0 plus the first image's 296 bytes gives 280 in 32
  // bits, which lies inside the file. A check of that sum alone would accept it.
  for (const auto& row : rows) {
    Bytes bad = good;
    if (row.wide) {
      Set32(&bad, row.at, row.value);
    } else {
      // A 16-bit field is written as such, because a 32-bit write would also damage the field
      // after it and could bring up a different error.
      Set16(&bad, row.at, row.value);
    }
    EXPECT_FALSE(setupcfg::ReadIcoFile(bad, &images, &error)) << row.name;
    EXPECT_TRUE(OneLine(error)) << row.name << ": " << error;
    EXPECT_NE(error.find(row.message), std::string::npos) << row.name << ": " << error;
  }
  // A directory longer than the file.
  Bytes directory = {0, 0, 1, 0, 3, 0};
  directory.resize(40, 0);
  EXPECT_FALSE(setupcfg::ReadIcoFile(directory, &images, &error));
  EXPECT_NE(error.find("cut short: its directory of 3 images needs 54 bytes, the file has 40"), std::string::npos)
      << error;
  // A bitmap whose masks do not fit its bytes, and a PNG without its header.
  Bytes shortDib = Dib(32, 8);
  // One byte is missing from the last mask row. Ico records the shortened size, so the directory
  // is consistent and the lack shows only when the bitmap's own header is worked out.
  shortDib.resize(shortDib.size() - 1);
  Bytes headless = Png(48);
  // Byte 12 is the first letter of IHDR, after the 8-byte signature and the 4-byte chunk length.
  headless[12] = 'X';
  for (const Bytes& image : {shortDib, headless}) {
    EXPECT_FALSE(setupcfg::ReadIcoFile(Ico({{image, 8}}), &images, &error));
    EXPECT_TRUE(OneLine(error)) << error;
  }
}

ResourceData Data(const Bytes& bytes) {
  ResourceData d;
  d.bytes = bytes;
  return d;
}

// The directory in its resource form: entries of 14 bytes that end in the 16-bit id of an icon
// resource, where the file's 16-byte entries have a 32-bit offset. Each entry describes the same
// 32-pixel image, so only the ids differ.
Bytes Group(const std::vector<uint16_t>& ids) {
  Bytes b;
  Put16(&b, 0);
  Put16(&b, 1);
  Put16(&b, static_cast<uint32_t>(ids.size()));
  for (uint16_t id : ids) {
    b.insert(b.end(), {32, 32, 0, 0});
    Put16(&b, 1);
    Put16(&b, 32);
    Put32(&b, static_cast<uint32_t>(Dib(32, 32).size()));
    Put16(&b, id);
  }
  return b;
}

// Entries start at 6 and are 14 bytes long, with the id at 12 in each: the third one's is at 6 +
// 28 + 12 = 46. The ids come back in directory order, which the test below also checks.
std::vector<uint16_t> IdsOf(const Bytes& group) {
  std::vector<uint16_t> ids;
  for (size_t i = 0; i < Get16(group, 4); ++i) ids.push_back(static_cast<uint16_t>(Get16(group, 6 + 14 * i + 12)));
  return ids;
}

// The images only the old group named go; shared and unrelated ones stay; the new images take
// the lowest free ids, in the group's language; the group keeps its name and language.
TEST(IconGroupTest, ReplacesTheImagesWithoutDanglingOrClobbering) {
  ResourceTree tree;
  auto& groups = tree[ResourceName::Id(setupcfg::kRtGroupIcon)];
  auto& icons = tree[ResourceName::Id(setupcfg::kRtIcon)];
  groups[ResourceName::Id(99)][0x0407] = Data(Group({1, 2}));
  groups[ResourceName::Id(100)][0x0409] = Data(Group({2, 3}));
  // Image 1 belongs to group 99 alone, 2 is shared with group 100, 3 is only the latter's, and no
  // group names 7. Replacing group 99 may therefore drop image 1 and nothing else.
  for (uint16_t id : {1, 2, 3, 7}) icons[ResourceName::Id(id)][0x0409] = Data(Dib(32, 32));
  const Bytes other = Group({2, 3});

  std::vector<setupcfg::IconImage> images;
  std::string error;
  ASSERT_TRUE(setupcfg::ReadIcoFile(GoodIco(), &images, &error));
  setupcfg::ReplaceIconGroup(&tree, 99, images);

  // Looked up in the tree again, since references taken before the call need not outlive a change
  // to what they point into.
  const auto& group = tree[ResourceName::Id(setupcfg::kRtGroupIcon)][ResourceName::Id(99)];
  ASSERT_EQ(group.size(), 1u);
  ASSERT_EQ(group.begin()->first, 0x0407);
  const Bytes& directory = group.begin()->second.bytes;
  ASSERT_EQ(directory.size(), 6u + 14 * 3);
  // Id 1 is free once the old image has gone, and 2 and 3 are still taken by group 100, so the
  // other two images get 4 and 5.
  EXPECT_EQ(IdsOf(directory), (std::vector<uint16_t>{1, 4, 5}));
  // width, height, colours, planes, bits, size of the 256-pixel PNG: 0 stands for 256.
  EXPECT_EQ(Bytes(directory.begin() + 6 + 28, directory.begin() + 6 + 28 + 8),
            (Bytes{0, 0, 0, 0, 1, 0, 32, 0}));
  EXPECT_EQ(Get32(directory, 6 + 28 + 8), Png(256).size());
  std::vector<uint16_t> present;
  for (const auto& icon : tree[ResourceName::Id(setupcfg::kRtIcon)]) present.push_back(icon.first.id);
  EXPECT_EQ(present, (std::vector<uint16_t>{1, 2, 3, 4, 5, 7}));
  EXPECT_EQ(tree[ResourceName::Id(setupcfg::kRtIcon)][ResourceName::Id(5)].at(0x0407).bytes, Png(256));
  // Id 1 is in use again, now in language 0x0407. The old image under the same id was 0x0409 and
  // must not be left beside it.
  EXPECT_EQ(tree[ResourceName::Id(setupcfg::kRtIcon)][ResourceName::Id(1)].count(0x0409), 0u);
  EXPECT_EQ(tree[ResourceName::Id(setupcfg::kRtGroupIcon)][ResourceName::Id(100)].at(0x0409).bytes, other);
  EXPECT_EQ(setupcfg::DescribeIconGroup(tree, 99), "16x16, 32x32, 256x256 (png)");

  // Replaced again: the three images it named are free for the next.
  setupcfg::ReplaceIconGroup(&tree, 99, {images[1]});
  present.clear();
  for (const auto& icon : tree[ResourceName::Id(setupcfg::kRtIcon)]) present.push_back(icon.first.id);
  // Ids 1, 4 and 5 are given back before the new image gets its id, so the single image lands on 1
  // again.
  EXPECT_EQ(present, (std::vector<uint16_t>{1, 2, 3, 7}));
  EXPECT_EQ(setupcfg::DescribeIconGroup(tree, 99), "32x32");

  // A group that names an image no longer there says so; no group, nothing.
  tree[ResourceName::Id(setupcfg::kRtIcon)].erase(ResourceName::Id(1));
  EXPECT_EQ(setupcfg::DescribeIconGroup(tree, 99), "image 1 is missing");
  EXPECT_EQ(setupcfg::DescribeIconGroup(tree, 42), "");
}

// ---- string table ----------------------------------------------------------------------------

TEST(StringIdTest, NumbersAndTheSetupsNames) {
  // An id is a decimal number, a hexadecimal one after 0x, or one of the setup's names in upper or
  // lower case. It has to use up the whole text, so a trailing space is refused, and it ends at
  // 65535.
  const struct {
    const char* text;
    bool ok;
    uint16_t id;
  } rows[] = {
      {"11", true, 11}, {"0x0B", true, 11}, {"IDS_CAPTION", true, 11}, {"ids_caption", true, 11},
      {"IDS_EXTRACT_FAILED", true, 36}, {"65535", true, 65535}, {"0", true, 0},
      {"", false, 0}, {"IDS_NOPE", false, 0}, {"65536", false, 0}, {"0x10000", false, 0},
      {"-1", false, 0}, {"1e3", false, 0}, {"0x", false, 0}, {"11 ", false, 0},
  };
  for (const auto& row : rows) {
    // A value no row expects, so success without a stored id does not go unnoticed, not even in
    // the row for id 0.
    uint16_t id = 0xBEEF;
    EXPECT_EQ(setupcfg::ParseStringId(row.text, &id), row.ok) << row.text;
    if (row.ok) {
      EXPECT_EQ(id, row.id) << row.text;
    }
  }
}

TEST(FormatMarksTest, SameMarksAsTheEnglishText) {
  // Conversions such as %s have to appear in the same order and form, because the arguments are
  // taken one after the other and even a width makes a difference. Numbered marks such as %1 may
  // move, but each has to occur as often as in the English text. The two kinds are compared apart,
  // so they may change places.
  const struct {
    const char16_t* english;
    const char16_t* text;
    bool same;
  } rows[] = {
      {u"Preparing to install '%s'...", u"Pr\u00e9paration de \u00ab %s \u00bb", true},
      {u"'%s' is at least '%d'.", u"'%s' : au moins '%d'.", true},
      {u"'%s' is at least '%d'.", u"au moins '%d' : '%s'", false},  // wsprintf takes them in order
      {u"%s", u"%s %s", false},                                      // one argument read too many
      {u"%s", u"", false},
      {u"%s", u"%S", false},
      {u"%d", u"%5d", false},
      {u"%lu", u"%lu", true},
      {u"Copying %1 to %2", u"%2 re\u00e7oit %1", true},  // FormatMessage numbers them
      {u"%1", u"%1 %1", false},
      {u"%1", u"%2", false},
      {u"%1", u"%1!s!", false},
      {u"%1", u"%10", false},
      {u"100%% sure", u"s\u00fbr", true},  // %% is no mark
      {u"sure", u"100 %% s\u00fbr", true},
      {u"sure", u"100 % s\u00fbr", false},  // "% s" is a conversion
      {u"sure", u"100 %", false},
      {u"%s and %1", u"%1 et %s", true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(setupcfg::SameFormatMarks(row.english, row.text), row.same)
        << setupcfg::Utf16ToUtf8(row.english) << " / " << setupcfg::Utf16ToUtf8(row.text);
  }
}

// Block n holds ids 16(n-1) to 16n-1, each a length and its UTF-16 units.
TEST(StringTableTest, BlocksAsWindowsLoadsThem) {
  ResourceTree tree;
  // A string's block is id / 16 + 1 and its slot id % 16: 11 goes to slot 11 of block 1, 35 and 36
  // to slots 3 and 4 of block 3. Block 2 would hold nothing and is not written.
  setupcfg::WriteStringTable(&tree, 0x0409, {{11, u"ab"}, {35, u"c\u00e9"}, {36, u""}});
  const auto& blocks = tree[ResourceName::Id(setupcfg::kRtString)];
  ASSERT_EQ(blocks.size(), 2u);
  // A block has sixteen 2-byte lengths, and here two characters of 2 bytes each, 36 bytes in all.
  // Slot 3 comes after three empty slots, so its length is at byte 6 and its text follows at 8.
  Bytes third(2 * 16 + 4, 0);
  Set16(&third, 2 * 3, 2);
  Set16(&third, 2 * 4, 'c');
  Set16(&third, 2 * 5, 0xE9);
  EXPECT_EQ(blocks.at(ResourceName::Id(3)).at(0x0409).bytes, third);
  EXPECT_EQ(blocks.at(ResourceName::Id(1)).at(0x0409).bytes.size(), 2u * 16 + 4);

  setupcfg::StringTable table;
  std::string error;
  ASSERT_TRUE(setupcfg::ReadStringTable(tree, 0x0409, &table, &error)) << error;
  // String 36 does not come back: an empty text is stored as length zero, which is also how an
  // unused slot looks.
  EXPECT_EQ(table, (setupcfg::StringTable{{11, u"ab"}, {35, u"c\u00e9"}}));
  // A language without a table is no error. The table passed in still holds the strings read
  // before, so it also has to be cleared.
  EXPECT_TRUE(setupcfg::ReadStringTable(tree, 0x040C, &table, &error));
  EXPECT_TRUE(table.empty());

  // A block cut anywhere is refused.
  const Bytes whole = tree[ResourceName::Id(setupcfg::kRtString)][ResourceName::Id(3)][0x0409].bytes;
  // Slots that are empty still need their length: a cut after 6 bytes leaves three whole slots and
  // is refused all the same, since a block has to have sixteen.
  for (size_t size = 0; size < whole.size(); ++size) {
    tree[ResourceName::Id(setupcfg::kRtString)][ResourceName::Id(3)][0x0409].bytes.assign(
        whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_FALSE(setupcfg::ReadStringTable(tree, 0x0409, &table, &error)) << size;
    EXPECT_TRUE(OneLine(error)) << error;
  }
}

// The English table the translation is checked against: one text with a conversion, one with a
// numbered mark, the others plain. String 12 is not in it, and a refusal below depends on that.
ResourceTree EnglishTree() {
  ResourceTree tree;
  setupcfg::WriteStringTable(&tree, 0x0409, {{11, u"Title"}, {14, u"Cancel"}, {16, u"Preparing '%s'"},
                                              {22, u"'%1' is not trusted."}, {35, u"Usage"}});
  return tree;
}

// A translation is a whole table: what it leaves out is the English text, never blank.
TEST(StringTableTest, TranslationFilledFromEnglish) {
  ResourceTree tree = EnglishTree();
  std::string error;
  ASSERT_TRUE(setupcfg::ApplyStrings(&tree, 0x040C, {{11, u"Titre"}, {22, u"\u00ab %1 \u00bb refus\u00e9"}}, &error)) << error;
  setupcfg::StringTable french, english;
  ASSERT_TRUE(setupcfg::ReadStringTable(tree, 0x040C, &french, &error));
  ASSERT_TRUE(setupcfg::ReadStringTable(tree, 0x0409, &english, &error));
  // Only 11 and 22 were given; 14, 16 and 35 are the English texts, copied into the French table.
  EXPECT_EQ(french, (setupcfg::StringTable{{11, u"Titre"}, {14, u"Cancel"}, {16, u"Preparing '%s'"},
                                           {22, u"\u00ab %1 \u00bb refus\u00e9"}, {35, u"Usage"}}));
  // Filling the French table must not write to the table it is filled from.
  EXPECT_EQ(english[11], u"Title");
  EXPECT_EQ(setupcfg::StringLanguages(tree), (std::vector<uint16_t>{0x0409, 0x040C}));

  // Written again: the old French table goes whole.
  ASSERT_TRUE(setupcfg::ApplyStrings(&tree, 0x040C, {{14, u"Annuler"}}, &error));
  ASSERT_TRUE(setupcfg::ReadStringTable(tree, 0x040C, &french, &error));
  // The gaps are filled from English each time, not from the earlier translation, so Titre does
  // not survive.
  EXPECT_EQ(french[11], u"Title");
  EXPECT_EQ(french[14], u"Annuler");

  // Each message starts with the string's number, so a packager can find the line to change. The
  // marks of both texts are listed, or none where a text has no marks.
  const struct {
    std::map<uint16_t, std::u16string> texts;
    const char* message;
  } refused[] = {
      {{{16, u"Pr\u00e9paration de %s %s"}}, "string 16: its format marks (%s %s) are not the English text's (%s)"},
      {{{22, u"refus\u00e9"}}, "string 22: its format marks (none)"},
      {{{12, u"M\u00e9moire"}}, "string 12: the setup has no such string"},
      {{{11, u""}}, "string 11: an empty text"},
  };
  for (const auto& row : refused) {
    // Each row works on a copy that is compared with the tree afterwards: a refused translation
    // must leave the resources exactly as they were.
    ResourceTree copy = tree;
    EXPECT_FALSE(setupcfg::ApplyStrings(&copy, 0x040C, row.texts, &error)) << row.message;
    EXPECT_EQ(error.rfind(row.message, 0), 0u) << error;
    EXPECT_TRUE(OneLine(error)) << error;
    EXPECT_TRUE(copy == tree) << row.message;
  }
  // Without English texts there is nothing to fill the gaps from and no marks to compare with, so
  // the translation is refused.
  ResourceTree none;
  EXPECT_FALSE(setupcfg::ApplyStrings(&none, 0x040C, {{11, u"Titre"}}, &error));
  EXPECT_NE(error.find("no English"), std::string::npos) << error;
}

TEST(TranslationFileTest, ParsesLinesAndRefusesWhatIsWrong) {
  setupcfg::Translation t;
  std::string error;
  // One file with all that is allowed: a byte order mark, a comment, an empty line, both kinds of
  // line end and spaces round the language. Only the first equals sign divides a line, so the last
  // one gives string 0xB2 the text x=y.
  ASSERT_TRUE(setupcfg::ParseTranslation(
      "\xEF\xBB\xBF# French\r\n\r\n  language = 0x040C \r\nIDS_CAPTION=Assistant d'installation\r\n"
      "14= Annuler \n35=Usage :\\n  /q\\t\\\\x \\d\n0x0B2=x=y",
      &t, &error)) << error;
  EXPECT_EQ(t.language, 0x040C);
  // Spaces round a text belong to it. Of the backslash pairs, n, t and the doubled backslash are
  // replaced, while an unknown one such as \d keeps its backslash.
  EXPECT_EQ(t.texts, (std::map<uint16_t, std::u16string>{
                         {11, u"Assistant d'installation"}, {14, u" Annuler "},
                         {35, u"Usage :\n  /q\t\\x \\d"}, {0xB2, u"x=y"}}));
  ASSERT_TRUE(setupcfg::ParseTranslation("language=1031\n", &t, &error)) << error;
  EXPECT_EQ(t.language, 0x0407);

  // Line numbers count from 1 and include the language line. A string given twice is found by its
  // id, so 11 and IDS_CAPTION collide. The text with a zero byte needs its length of 23 spelled
  // out, or the string would end at the zero; the last row is one byte over the limit because of
  // its newline.
  const struct {
    std::string file;
    const char* message;
  } rows[] = {
      {"11=Titre\n", "no language line"},
      {"language=0x040C\nlanguage=0x040C\n", "line 2: a second language line"},
      {"language=fr\n", "line 1: 'fr' is no language id"},
      {"language=0x0400\n", "line 1: '0x0400' is no language id"},
      {"language=0x10000\n", "line 1: '0x10000' is no language id"},
      {"language=0x040C\nTitre\n", "line 2: not ID=TEXT"},
      {"language=0x040C\nIDS_TITLE=Titre\n", "line 2: 'IDS_TITLE' is no string id"},
      {"language=0x040C\n11=a\nIDS_CAPTION=b\n", "line 3: string 11 is given twice"},
      {"language=0x040C\n11=\xC3\x28\n", "line 2: the text is not UTF-8"},
      {"language=0x040C\n11=\xC0\xAF\n", "line 2: the text is not UTF-8"},  // overlong '/'
      {"language=0x040C\n11=\xED\xA0\x80\n", "line 2: the text is not UTF-8"},  // a surrogate
      {std::string("language=0x040C\n11=a\0b\n", 23), "line 2: the text is not UTF-8"},
      {std::string(1 << 20, '#') + "\n", "at most 1048576"},
  };
  for (const auto& row : rows) {
    EXPECT_FALSE(setupcfg::ParseTranslation(row.file, &t, &error)) << row.message;
    EXPECT_NE(error.find(row.message), std::string::npos) << error;
    EXPECT_TRUE(OneLine(error)) << error;
  }
}

// A PNG of 16 bits per channel, which Windows draws as nothing, is refused; 8 bits are taken,
// whatever the colour type.
TEST(IcoFileTest, PngOf16BitsPerChannelIsRefused) {
  std::vector<setupcfg::IconImage> images;
  std::string error;
  // Colour type 2 has three channels and 6 has four; neither may change the outcome.
  for (uint8_t colourType : {2, 6}) {
    Bytes png = Png(256);
    // Byte 25 is the colour type and byte 24 before it the depth: the signature, the chunk's
    // length and name, and the two sizes take 24 bytes.
    png[25] = colourType;
    EXPECT_TRUE(setupcfg::ReadIcoFile(Ico({{png, 0}}), &images, &error)) << error;
    png[24] = 16;
    // The PNG stands second here, behind a good bitmap, so the number in the message is seen to
    // count from 1 and to name the image at fault.
    EXPECT_FALSE(setupcfg::ReadIcoFile(Ico({{Dib(16, 4), 4}, {png, 0}}), &images, &error));
    EXPECT_EQ(error, "image 2 of the icon file is a PNG image of 16 bits per channel, which Windows does not "
                     "draw: save it with 8 bits per channel");
  }
}

// ---- set and show on the setup the Windows build made -------------------------------------

TEST(ProductResourcesCliTest, SetWritesWhatShowLists) {
  ASSERT_TRUE(Exists(kSetup)) << kSetup << " is missing: build the Windows setups";
  const std::string ico = TempPath("app.ico"), fr = TempPath("fr.txt"), out = TempPath("out.exe");
  Save(ico, GoodIco());
  // The second text keeps the one %s of its English original; with other marks set would refuse
  // the file.
  Save(fr, std::string("language=0x040C\nIDS_CAPTION=Assistant\nIDS_PREPARING_INSTALL=Pr\xC3\xA9paration de '%s'\n"));
  std::string shown, err;
  ASSERT_EQ(Cli({"show", kSetup}, &shown), 0);
  // The stubs' own version resource (the project's three-part version), which the product's
  // fields replace whole.
  EXPECT_NE(shown.find("version: file " SETUP_VERSION_TEXT ".0, product " SETUP_VERSION_TEXT ".0\n"
                       "version: CompanyName=Corvane\n"
                       "version: FileDescription=Corvane setup bootstrapper\n"
                       "version: FileVersion=" SETUP_VERSION_TEXT "\n"
                       "version: OriginalFilename=setup.exe\n"
                       "version: ProductName=Corvane Setup\n"
                       "version: ProductVersion=" SETUP_VERSION_TEXT "\n"
                       "icon: 16x16, 32x32\nstrings: 0x0409\nsignature: none\n"),
            std::string::npos)
      << shown;

  // The field's name is given in capitals and still comes out as CompanyName: standard names are
  // matched without regard to case and written in their standard spelling.
  ASSERT_EQ(Cli({"set", kSetup, "-o", out, "--icon", ico, "--strings", fr, "--string", "11=Corvane Setup",
                 "--file-version", "1.2.3.4", "--version-string", "COMPANYNAME=Fabrikam"},
                nullptr, &err),
            0)
      << err;
  ASSERT_EQ(Cli({"show", out}, &shown), 0);
  // --file-version fills both the fixed number and the FileVersion text. No product version was
  // given and the stub's is not kept, so the fixed one is 0.0.0.0. OriginalFilename comes from the
  // name of the output.
  EXPECT_NE(shown.find("version: file 1.2.3.4, product 0.0.0.0\n"
                       "version: CompanyName=Fabrikam\n"
                       "version: FileVersion=1.2.3.4\n"
                       "version: OriginalFilename=setupcfg_product_out.exe\n"
                       "icon: 16x16, 32x32, 256x256 (png)\n"
                       "strings: 0x0409, 0x040C\n"
                       "signature: none\n"),
            std::string::npos)
      << shown;
  std::remove(out.c_str());
  std::remove(ico.c_str());
  std::remove(fr.c_str());
}

// The sample package's product: its name, manufacturer and version become the version
// resource's.
TEST(ProductResourcesCliTest, VersionFromThePackage) {
  ASSERT_TRUE(Exists(kSetup)) << kSetup << " is missing: build the Windows setups";
  ASSERT_TRUE(Exists(SETUPCFG_TEST_SAMPLE_MSI)) << SETUPCFG_TEST_SAMPLE_MSI << " is missing";
  const std::string out = TempPath("sample.exe");
  std::string shown, err;
  ASSERT_EQ(Cli({"set", kSetup, "-o", out, "--package", SETUPCFG_TEST_SAMPLE_MSI, "--version-string",
                 "LegalCopyright=(c) Corvane"},
                nullptr, &err),
            0)
      << err;
  // An ordinary package is taken without a remark, unlike the patch in the next test.
  EXPECT_EQ(err, "");
  ASSERT_EQ(Cli({"show", out}, &shown), 0);
  EXPECT_NE(shown.find("version: file 1.0.0.0, product 1.0.0.0\n"
                       "version: CompanyName=Corvane\n"
                       "version: FileDescription=Corvane Sample Tool Setup\n"
                       "version: FileVersion=1.0.0\n"
                       "version: LegalCopyright=(c) Corvane\n"
                       "version: OriginalFilename=setupcfg_product_sample.exe\n"
                       "version: ProductName=Corvane Sample Tool\n"
                       "version: ProductVersion=1.0.0\n"),
            std::string::npos)
      << shown;
  std::remove(out.c_str());
}

// A patch names no product: set says so and writes only what the options give.
TEST(ProductResourcesCliTest, PatchGivesNoVersionFields) {
  ASSERT_TRUE(Exists(kSetup)) << kSetup << " is missing: build the Windows setups";
  ASSERT_TRUE(Exists(SETUPCFG_TEST_SAMPLE_MSI)) << SETUPCFG_TEST_SAMPLE_MSI << " is missing";
  // The sample with its root storage's class made a patch's, which is what tells them apart.
  std::ifstream in(SETUPCFG_TEST_SAMPLE_MSI, std::ios::binary);
  std::string msi((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The length of 16 has to be given: the value contains zero bytes, and a plain literal would end
  // at the first of them.
  const std::string database("\x84\x10\x0C\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16);
  size_t at = msi.find(database);
  ASSERT_NE(at, std::string::npos);
  // A second match would leave it open which one is the storage's class, so the test stops unless
  // the value occurs exactly once.
  ASSERT_EQ(msi.find(database, at + 1), std::string::npos);
  msi[at] = '\x86';
  const std::string patch = TempPath("patch.msp"), out = TempPath("patched.exe");
  Save(patch, msi);
  const std::string note =
      "setupcfg: note: a patch names no product: the version resource is not written from it "
      "(the version options set it)\n";
  std::string shown, err;
  ASSERT_EQ(Cli({"set", kSetup, "-o", out, "--package", patch}, nullptr, &err), 0) << err;
  // The comparison is exact, so the note is all that set prints, and with exit code 0 it does not
  // count as an error.
  EXPECT_EQ(err, note);
  ASSERT_EQ(Cli({"show", out}, &shown), 0);
  EXPECT_NE(shown.find("a Windows Installer patch\n"), std::string::npos) << shown;
  // The stub's fields are gone although the patch supplies nothing in their place: a setup with a
  // package must not describe itself as the bootstrapper.
  EXPECT_NE(shown.find("version: none\n"), std::string::npos) << shown;

  ASSERT_EQ(Cli({"set", kSetup, "-o", out, "--package", patch, "--product-version", "2.0"}, nullptr, &err), 0);
  EXPECT_EQ(err, note);
  ASSERT_EQ(Cli({"show", out}, &shown), 0);
  // The option fills the product version and its text, and the file version stays zero because
  // nothing names one. The text ends with the start of the icon line to show that no further
  // version field follows.
  EXPECT_NE(shown.find("version: file 0.0.0.0, product 2.0.0.0\n"
                       "version: OriginalFilename=setupcfg_product_patched.exe\n"
                       "version: ProductVersion=2.0\nicon:"),
            std::string::npos)
      << shown;
  std::remove(out.c_str());
  std::remove(patch.c_str());
}

// Every value that does not fit: one line naming it, exit 1 (2 for wrong usage), no output.
TEST(ProductResourcesCliTest, RefusalsLeaveNoOutput) {
  ASSERT_TRUE(Exists(kSetup)) << kSetup << " is missing: build the Windows setups";
  const std::string bad = TempPath("bad.ico"), fr = TempPath("bad_fr.txt"), out = TempPath("refused.exe");
  // One byte less cuts into the last image, the PNG, which is why the message speaks of image 3.
  Bytes cut = GoodIco();
  cut.resize(cut.size() - 1);
  Save(bad, cut);
  Save(fr, std::string("language=0x040C\nIDS_MISSING_RES=La ressource '%s' (%d) manque.\n"));
  // With code 1 the message is the start of the one line printed, after the program's name. With
  // code 2 it is only a part of the text, which also has the usage. The rows with /dev/zero need a
  // system that has this device.
  const struct {
    std::vector<std::string> args;
    int code;
    std::string message;
  } rows[] = {
      {{"--file-version", "1.2.beta"}, 1, "FileVersion '1.2.beta' is not a version"},
      {{"--version-string", "ProductVersion=70000"}, 1, "ProductVersion '70000' is not a version"},
      {{"--icon", bad}, 1, bad + ": image 3 of the icon file lies outside the file"},
      {{"--icon", TempPath("none.ico")}, 1, TempPath("none.ico") + ": "},
      {{"--strings", fr}, 1, fr + ": string 15: its format marks (%s %d) are not the English text's (%s)"},
      {{"--string", "IDS_CAPTION=100 %"}, 1, "string 11: its format marks"},
      {{"--string", "IDS_INSTALL_ERROR=Erreur %s"}, 1, "string 32: its format marks (%s)"},
      {{"--string", "39=Nouveau"}, 1, "string 39: the setup has no such string"},
      {{"--string", "11=\xFF"}, 2, "the text is not UTF-8"},
      {{"--string", "IDS_TITLE=x"}, 2, "--string needs ID=TEXT"},
      {{"--string", "11=a", "--string", "0xB=b"}, 2, "given twice"},
      {{"--version-string", "Author=me"}, 2, "standard name"},
      {{"--icon"}, 2, "--icon needs a value"},
      // A file that never ends is refused once it passes what such a file can hold.
      {{"--strings", "/dev/zero"}, 1, "/dev/zero: larger than 1048576 bytes"},
      {{"--icon", "/dev/zero"}, 1, "/dev/zero: larger than 83886080 bytes"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args = {"set", kSetup, "-o", out};
    args.insert(args.end(), row.args.begin(), row.args.end());
    std::string o, e;
    EXPECT_EQ(Cli(args, &o, &e), row.code) << row.message;
    if (row.code == 1) {
      // Searching backwards from position 0 can match only there, so this tests how the text
      // begins.
      EXPECT_EQ(e.rfind("setupcfg: " + row.message, 0), 0u) << e;
      EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
    } else {
      EXPECT_EQ(e.rfind("setupcfg: ", 0), 0u) << e;
      EXPECT_NE(e.find(row.message), std::string::npos) << e;
      EXPECT_NE(e.find("usage: setupcfg show"), std::string::npos) << e;
    }
    // The output path is the same for all rows, so this also relies on no earlier row having
    // written it.
    EXPECT_FALSE(Exists(out)) << row.message;
  }
  std::remove(bad.c_str());
  std::remove(fr.c_str());
}

// The version lines of show, as one text.
std::string VersionLines(const std::string& exe) {
  std::string shown, lines;
  // ASSERT_ works only in functions that return nothing, so a failed show is recorded here and the
  // caller goes on with whatever lines there are.
  EXPECT_EQ(Cli({"show", exe}, &shown), 0);
  // Each step goes to the character after the next newline. The loop relies on the text ending in
  // one: that step lands on shown.size() and ends it.
  for (size_t at = 0; at < shown.size(); at = shown.find('\n', at) + 1) {
    std::string line = shown.substr(at, shown.find('\n', at) + 1 - at);
    if (line.rfind("version: ", 0) == 0) lines += line;
  }
  return lines;
}

// A package written here, with the properties given (ProductName, ProductVersion...).
std::string WrittenPackage(const std::string& name, const std::vector<package_writer::Property>& properties) {
  // The package is written to the temporary directory under this name, and the calling test has to
  // remove it.
  std::string path = TempPath(name);
  EXPECT_TRUE(package_writer::WritePackage(path, false, true, properties));
  return path;
}

// The version resource follows what set changes: a newer package embedded or pinned, the
// output's name, and PRODUCTNAME, with the description made from the old name.
TEST(ProductResourcesCliTest, VersionFollowsThePackagePinNameAndProductName) {
  ASSERT_TRUE(Exists(kSetup)) << kSetup << " is missing: build the Windows setups";
  ASSERT_TRUE(Exists(SETUPCFG_TEST_SAMPLE_MSI)) << SETUPCFG_TEST_SAMPLE_MSI << " is missing";
  // Name and manufacturer equal the sample's, so a difference in the result can come only from the
  // version.
  const std::string newer = WrittenPackage(
      "newer.msi", {{"ProductName", "Corvane Sample Tool"}, {"ProductVersion", "2.5.0"}, {"Manufacturer", "Corvane"}});
  const std::string first = TempPath("first.exe"), out = TempPath("next.exe");
  // The common starting point of the rows: a setup that already has the sample's fields at version
  // 1.0.0.
  ASSERT_EQ(Cli({"set", kSetup, "-o", first, "--package", SETUPCFG_TEST_SAMPLE_MSI}), 0);
  const std::string sample =
      "version: CompanyName=Corvane\n"
      "version: FileDescription=Corvane Sample Tool Setup\n";
  // Row two shows that a pinned package supplies the fields even though it is not embedded. In the
  // rows with PRODUCTNAME the name changes while company and versions stay the package's.
  const struct {
    std::vector<std::string> args;
    std::string version;
  } rows[] = {
      {{"--package", newer},
       "version: file 2.5.0.0, product 2.5.0.0\n" + sample +
           "version: FileVersion=2.5.0\nversion: OriginalFilename=setupcfg_product_next.exe\n"
           "version: ProductName=Corvane Sample Tool\nversion: ProductVersion=2.5.0\n"},
      {{"--no-package", "BASEURL=http://example.test/", "--pin", newer},
       "version: file 2.5.0.0, product 2.5.0.0\n" + sample +
           "version: FileVersion=2.5.0\nversion: OriginalFilename=setupcfg_product_next.exe\n"
           "version: ProductName=Corvane Sample Tool\nversion: ProductVersion=2.5.0\n"},
      // Only the name of the output changes.
      {{"UI_LEVEL=Silent"},
       "version: file 1.0.0.0, product 1.0.0.0\n" + sample +
           "version: FileVersion=1.0.0\nversion: OriginalFilename=setupcfg_product_next.exe\n"
           "version: ProductName=Corvane Sample Tool\nversion: ProductVersion=1.0.0\n"},
      {{"PRODUCTNAME=Fabrikam Tools"},
       "version: file 1.0.0.0, product 1.0.0.0\nversion: CompanyName=Corvane\n"
       "version: FileDescription=Fabrikam Tools Setup\n"
       "version: FileVersion=1.0.0\nversion: OriginalFilename=setupcfg_product_next.exe\n"
       "version: ProductName=Fabrikam Tools\nversion: ProductVersion=1.0.0\n"},
      // A description of the packager's own is not the product's name.
      {{"PRODUCTNAME=Fabrikam Tools", "--version-string", "FileDescription=Installs the tools"},
       "version: file 1.0.0.0, product 1.0.0.0\nversion: CompanyName=Corvane\n"
       "version: FileDescription=Installs the tools\n"
       "version: FileVersion=1.0.0\nversion: OriginalFilename=setupcfg_product_next.exe\n"
       "version: ProductName=Fabrikam Tools\nversion: ProductVersion=1.0.0\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    std::string err;
    // Each row starts from first and overwrites out, so the changes do not add up from row to row.
    ASSERT_EQ(SetWith(first, out, row.args, &err), 0) << err;
    // The whole text is compared, so a field left over from before fails the row as much as a
    // missing one.
    EXPECT_EQ(VersionLines(out), row.version);
  }
  // The description follows PRODUCTNAME again when it was made from the name.
  const std::string custom = TempPath("custom.exe");
  // This description is not the product's name with Setup after it, so the new name in the next
  // step must not replace it.
  ASSERT_EQ(Cli({"set", first, "-o", custom, "--version-string", "FileDescription=Installs the tools"}), 0);
  ASSERT_EQ(Cli({"set", custom, "-o", out, "PRODUCTNAME=Other"}), 0);
  EXPECT_NE(VersionLines(out).find("FileDescription=Installs the tools\n"), std::string::npos);
  // The same path is written anew from first. The description is now Fabrikam Setup, made from the
  // name, so the next PRODUCTNAME turns it into Other Setup.
  ASSERT_EQ(Cli({"set", first, "-o", custom, "PRODUCTNAME=Fabrikam"}), 0);
  ASSERT_EQ(Cli({"set", custom, "-o", out, "PRODUCTNAME=Other"}), 0);
  EXPECT_NE(VersionLines(out).find("FileDescription=Other Setup\n"), std::string::npos);
  for (const std::string& file : {first, out, custom, newer}) std::remove(file.c_str());
}

// A string version field is free text; the fixed version takes its leading numbers, or stays
// when it has none. --file-version and --product-version take numbers only. An empty value
// removes any field.
TEST(ProductResourcesCliTest, VersionTextsAreFreeAndEmptyRemoves) {
  ASSERT_TRUE(Exists(kSetup)) << kSetup << " is missing: build the Windows setups";
  const std::string first = TempPath("texts.exe"), out = TempPath("texts_out.exe");
  // The two versions differ from each other and from the rows' values, so each row shows which
  // fixed number moved and which stayed.
  ASSERT_EQ(Cli({"set", kSetup, "-o", first, "--file-version", "3.0", "--product-version", "4.0"}), 0);
  const struct {
    std::vector<std::string> args;
    std::string fixed, text;  // the fixed line, and a string line show must have
  } rows[] = {
      {{"--version-string", "ProductVersion=1.0-beta"}, "file 3.0.0.0, product 1.0.0.0", "ProductVersion=1.0-beta"},
      {{"--version-string", "FileVersion=2.1.7.3 (release)"}, "file 2.1.7.3, product 4.0.0.0",
       "FileVersion=2.1.7.3 (release)"},
      {{"--version-string", "FileVersion=1.2.3.4.5"}, "file 1.2.3.4, product 4.0.0.0", "FileVersion=1.2.3.4.5"},
      {{"--version-string", "ProductVersion=beta 2"}, "file 3.0.0.0, product 4.0.0.0", "ProductVersion=beta 2"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    std::string err;
    ASSERT_EQ(SetWith(first, out, row.args, &err), 0) << err;
    std::string lines = VersionLines(out);
    EXPECT_EQ(lines.rfind("version: " + row.fixed + "\n", 0), 0u) << lines;
    EXPECT_NE(lines.find("\nversion: " + row.text + "\n"), std::string::npos) << lines;
  }
  // The last row left its output here; without this the check below that nothing was written would
  // find the old file.
  std::remove(out.c_str());
  std::string err;
  EXPECT_EQ(Cli({"set", first, "-o", out, "--product-version", "1.0-beta"}, nullptr, &err), 1);
  EXPECT_EQ(err, "setupcfg: ProductVersion '1.0-beta' is not a version of one to four numbers 0..65535\n");
  EXPECT_FALSE(Exists(out));

  // Every standard field, then each one emptied: it is gone, the others stay.
  const char* const names[] = {"Comments",     "CompanyName",  "FileDescription", "FileVersion",
                               "InternalName", "LegalCopyright", "LegalTrademarks", "OriginalFilename",
                               "PrivateBuild", "ProductName",  "ProductVersion",  "SpecialBuild"};
  std::vector<std::string> all = {"set", first, "-o", first};
  // Each value starts with a number, which the two version fields can use, and ends in the field's
  // name, so no two fields have the same text.
  for (const char* name : names) all.insert(all.end(), {"--version-string", std::string(name) + "=5.6 " + name});
  ASSERT_EQ(Cli(all, nullptr, &err), 0) << err;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    // The input is the setup with all twelve fields each time, not the previous output, so exactly
    // one field is missing. That holds for OriginalFilename too: an empty value given for it wins
    // over the output's name.
    ASSERT_EQ(Cli({"set", first, "-o", out, "--version-string", std::string(name) + "="}, nullptr, &err), 0) << err;
    std::string lines = VersionLines(out);
    EXPECT_EQ(lines.find("version: " + std::string(name) + "="), std::string::npos) << lines;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 12) << lines;  // the fixed line and 11 fields
  }
  std::remove(first.c_str());
  std::remove(out.c_str());
}

// A product's setup does not keep the stubs' fields, which describe the bootstrapper: what the
// package names and nothing of the stub's.
TEST(ProductResourcesCliTest, ProductSetupKeepsNoneOfTheStubsFields) {
  const std::string stub = std::string(SETUPCFG_TEST_BUILD_ROOT) + "/x86_64/stub/setup.exe";
  ASSERT_TRUE(Exists(stub)) << stub << " is missing: build the Windows setups";
  // The package names no manufacturer, so the result has no CompanyName line; the stub's company
  // must not fill the gap.
  const std::string nameless = WrittenPackage("nameless.msi", {{"ProductName", "Plain"}, {"ProductVersion", "3.2"}});
  const std::string out = TempPath("plain.exe");
  // Makes sure the stub has a description of its own, since otherwise its absence from the results
  // would prove nothing.
  ASSERT_NE(VersionLines(stub).find("version: FileDescription=Corvane setup bootstrapper\n"), std::string::npos);
  std::string err;
  ASSERT_EQ(Cli({"new", "-o", out, "--stub", stub, "--package", nameless}, nullptr, &err), 0) << err;
  EXPECT_EQ(VersionLines(out),
            "version: file 3.2.0.0, product 3.2.0.0\n"
            "version: FileDescription=Plain Setup\n"
            "version: FileVersion=3.2\n"
            "version: OriginalFilename=setupcfg_product_plain.exe\n"
            "version: ProductName=Plain\n"
            "version: ProductVersion=3.2\n");
  // A pinned package of a setup that downloads it, and an option alone, likewise.
  ASSERT_EQ(Cli({"set", stub, "-o", out, "--pin", nameless, "BASEURL=http://example.test/"}, nullptr, &err), 0) << err;
  // The package's fields do not contain this word, so finding it would mean that something of the
  // stub's was kept.
  EXPECT_EQ(VersionLines(out).find("Corvane"), std::string::npos) << VersionLines(out);
  ASSERT_EQ(Cli({"set", stub, "-o", out, "--version-string", "LegalCopyright=(c) Plain"}, nullptr, &err), 0) << err;
  // One product field is enough to drop all of the stub's. The fixed versions become zero because
  // the option names none.
  EXPECT_EQ(VersionLines(out),
            "version: file 0.0.0.0, product 0.0.0.0\n"
            "version: LegalCopyright=(c) Plain\n"
            "version: OriginalFilename=setupcfg_product_plain.exe\n");
  // A setup given no product field keeps the stub's, under its new name.
  ASSERT_EQ(Cli({"set", stub, "-o", out, "UI_LEVEL=Silent"}, nullptr, &err), 0) << err;
  // UI_LEVEL says nothing about the product, so the description and the version stay and only
  // OriginalFilename follows the new file.
  EXPECT_NE(VersionLines(out).find("version: FileDescription=Corvane setup bootstrapper\n"
                                   "version: FileVersion=" SETUP_VERSION_TEXT "\n"
                                   "version: OriginalFilename=setupcfg_product_plain.exe\n"),
            std::string::npos)
      << VersionLines(out);
  std::remove(out.c_str());
  std::remove(nameless.c_str());
}

// A --strings file per language, each language once.
TEST(ProductResourcesCliTest, StringsFilesForSeveralLanguages) {
  ASSERT_TRUE(Exists(kSetup)) << kSetup << " is missing: build the Windows setups";
  const std::string de = TempPath("de.txt"), fr = TempPath("fr2.txt"), fr2 = TempPath("fr3.txt"),
                    out = TempPath("languages.exe");
  Save(de, std::string("language=0x0407\nIDS_CAPTION=Installationsprogramm\n"));
  Save(fr, std::string("language=0x040C\nIDS_CAPTION=Assistant\n"));
  // 1036 is 0x040C in decimal, so this file is for the same language as fr although the two lines
  // are written differently.
  Save(fr2, std::string("language=1036\nIDS_CAPTION=Autre\n"));
  // A file left by an earlier run would make the check at the end fail, so it is removed first.
  std::remove(TempPath("twice.exe").c_str());
  std::string shown, err;
  ASSERT_EQ(Cli({"set", kSetup, "-o", out, "--strings", de, "--strings", fr}, nullptr, &err), 0) << err;
  ASSERT_EQ(Cli({"show", out}, &shown), 0);
  // The languages are listed in ascending order, with the setup's own English between the two that
  // were added.
  EXPECT_NE(shown.find("strings: 0x0407, 0x0409, 0x040C\n"), std::string::npos) << shown;
  // The German file stands between the two French ones, so a comparison of neighbours alone would
  // miss the repeat. The error names the later of the two files.
  EXPECT_EQ(Cli({"set", kSetup, "-o", TempPath("twice.exe"), "--strings", fr, "--strings", de, "--strings", fr2},
                nullptr, &err),
            1);
  EXPECT_EQ(err, "setupcfg: " + fr2 + ": language 0x040C is given by another --strings file too\n");
  EXPECT_FALSE(Exists(TempPath("twice.exe")));
  for (const std::string& file : {de, fr, fr2, out}) std::remove(file.c_str());
}

// A version resource of a layout set would not write (here: code page 1252, as many tools
// write it) is kept byte for byte when nothing is asked of it, and rebuilt when a field is.
TEST(ProductResourcesCliTest, ForeignVersionLayoutIsKeptUnlessAFieldIsAsked) {
  ASSERT_TRUE(Exists(kSetup)) << kSetup << " is missing: build the Windows setups";
  Bytes foreign;
  std::string error;
  ASSERT_TRUE(setupcfg::BuildVersionResource(SampleVersion(), &foreign, &error)) << error;
  ASSERT_EQ(Get32(foreign, foreign.size() - 4), 0x04B00409u);  // the translation, last
  // The code page is the last two bytes, after the language. Replacing 1200 by 1252 changes no
  // size, so all the block lengths remain right.
  Set16(&foreign, foreign.size() - 2, 1252);
  setupcfg::PeImage image;
  ResourceTree tree;
  // The image is changed through the library because set itself writes code page 1200 and could
  // not make this input.
  ASSERT_TRUE(setupcfg::ReadImage(Load(kSetup), &image, &tree, &error)) << error;
  auto& version = tree[ResourceName::Id(setupcfg::kRtVersion)][ResourceName::Id(1)];
  // The other languages are dropped, so the foreign resource is the only version resource in the
  // setup.
  version.clear();
  version[0x0409].bytes = foreign;
  Bytes written;
  ASSERT_TRUE(setupcfg::WriteImage(image, tree, &written, &error)) << error;
  const std::string in = TempPath("foreign.exe"), out = TempPath("foreign_out.exe");
  Save(in, written);
  // Returns the raw bytes, since show prints only fields and could not tell a rebuilt resource
  // from a kept one. If the resource is missing, the result is empty.
  auto versionOf = [](const std::string& path) {
    setupcfg::PeImage i;
    ResourceTree t;
    std::string e;
    EXPECT_TRUE(setupcfg::ReadImage(Load(path), &i, &t, &e)) << e;
    return t[ResourceName::Id(setupcfg::kRtVersion)][ResourceName::Id(1)][0x0409].bytes;
  };
  ASSERT_EQ(Cli({"set", in, "-o", out, "UI_LEVEL=Silent"}), 0);
  // The output has a new name, yet not even OriginalFilename is updated, because that would mean
  // rebuilding the resource.
  EXPECT_TRUE(versionOf(out) == foreign);
  ASSERT_EQ(Cli({"set", in, "-o", out, "--version-string", "Comments=Rebuilt"}), 0);
  EXPECT_FALSE(versionOf(out) == foreign);
  // Once a field is asked for, the rebuilt resource also gets the output's name, as it does in
  // other setups.
  EXPECT_NE(VersionLines(out).find("version: OriginalFilename=setupcfg_product_foreign_out.exe\n"), std::string::npos)
      << VersionLines(out);
  std::remove(in.c_str());
  std::remove(out.c_str());
}

}  // namespace
