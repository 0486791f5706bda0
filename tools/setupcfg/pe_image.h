// A small, exact reader and writer of the resources of a PE32 or PE32+ image, free of Windows
// calls. It reads the whole resource tree, and writes the image again with the tree laid out
// as its last section: the section table, the resource, relocation and debug directories, the
// symbol table's place, SizeOfImage, SizeOfInitializedData and the checksum fixed, any
// certificate table dropped.
// Every offset, size and count of the input is checked against the file before it is used.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace setupcfg {

typedef std::vector<uint8_t> Bytes;

// A resource type or name: a number, or a text (as the linker stores it, in upper case).
struct ResourceName {
  bool isText = false;
  uint16_t id = 0;
  std::u16string text;

  static ResourceName Id(uint16_t value);
  static ResourceName Text(const std::string& ascii);
  std::string Display() const;  // "#10" or the text
};
// The order the resource directory needs: texts (by their UTF-16 units) before numbers.
bool operator<(const ResourceName& a, const ResourceName& b);
bool operator==(const ResourceName& a, const ResourceName& b);

struct ResourceData {
  Bytes bytes;
  uint32_t codePage = 0;
};
inline bool operator==(const ResourceData& a, const ResourceData& b) {
  return a.bytes == b.bytes && a.codePage == b.codePage;
}
typedef std::map<uint16_t, ResourceData> Languages;
typedef std::map<ResourceName, Languages> Names;
typedef std::map<ResourceName, Names> ResourceTree;

const uint16_t kRtRcData = 10;
const uint16_t kRtSetupProperty = 40;
const uint16_t kRtManifest = 24;

struct PeImage {
  Bytes bytes;
  bool pe32plus = false;
  uint32_t optionalHeader = 0;  // file offset
  uint32_t sectionTable = 0;    // file offset
  uint16_t sections = 0;
  uint32_t fileAlignment = 0, sectionAlignment = 0;
  uint32_t dataDirectories = 0;  // file offset of the first
  uint32_t directoryCount = 0;
  uint32_t endOfSections = 0;    // file offset after the last section's raw data

  uint32_t DirectoryRva(int index) const;
  uint32_t DirectorySize(int index) const;
  bool HasCertificate() const { return directoryCount > 4 && DirectorySize(4) != 0; }
};

// Reads an image and its resources. False with a one-line `error` for an input that is not a
// PE32/PE32+ image or whose headers or resource tree point outside the file, loop, or repeat.
bool ReadImage(Bytes bytes, PeImage* image, ResourceTree* tree, std::string* error);

// The image with `tree` as its resources. The sections after the old resources (relocations,
// debug data, discardable sections) move down behind the new ones, with the directories and
// debug entries that point into them; a COFF symbol table (and its string table, which long
// section names index) moves to the end; a certificate table is dropped. False with a one-line
// `error` when the layout does not allow that (another kind of section after the resources,
// data after the last section that is neither symbols nor a signature, no room for another
// section header, an address the loader fixes in a section that would move).
bool WriteImage(const PeImage& image, const ResourceTree& tree, Bytes* out, std::string* error);

// The PE checksum of `bytes`, with the four bytes at `checksumOffset` taken as zero.
uint32_t PeChecksum(const Bytes& bytes, uint32_t checksumOffset);

}  // namespace setupcfg
