/*
 * Takes a PE image apart into checked header fields and a tree of resources, and builds a new
 * image from the same bytes with another tree in place of the old one. ReadImage has to succeed
 * first, because WriteImage and the helpers use the offsets it stores in PeImage without checking
 * them again. Reading follows type, name and language directories through TreeReader. Writing
 * first refuses layouts it cannot move, then copies what stays, appends the moved sections, the
 * new resource section and the symbol table, and patches the headers with the checksum last. Both
 * report a refusal as false with a message in `error`.
 */
#include "pe_image.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <set>

namespace setupcfg {
namespace {

const uint32_t kSectionHeaderSize = 40;
const uint16_t kMaxSections = 96;
const uint32_t kScnInitializedData = 0x40, kScnDiscardable = 0x02000000, kScnExecute = 0x20000000,
               kScnWrite = 0x80000000;
// Indexes into the data directories, whose entries are eight bytes: an address, then a size. The
// certificate entry differs in that its first field is a file offset, so it must not be passed to
// SectionOf.
const int kDirResource = 2, kDirCertificate = 4, kDirRelocations = 5, kDirDebug = 6;
const uint32_t kDebugEntrySize = 28, kSymbolSize = 18;
const uint8_t kSymClassStatic = 3;
// Beyond these a tree is no setup's: a bound keeps a hostile one from costing time or memory.
const size_t kMaxResources = 65536;

// These accessors are little-endian and check no bounds; the caller has to establish with Fits or
// Inside that the bytes exist.
uint16_t Get16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t Get32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
void Put16(Bytes* b, size_t at, uint16_t v) {
  (*b)[at] = static_cast<uint8_t>(v);
  (*b)[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Subtracts instead of adding, so that large values from the input cannot wrap. With 100 bytes, 4
// at offset 96 fit, 5 do not, and offset 101 fails before the subtraction.
bool Fits(const Bytes& b, uint64_t at, uint64_t size) { return at <= b.size() && size <= b.size() - at; }
// Leaves a multiple as it is: to 512, 512 stays 512 and 513 becomes 1024. An alignment of 0
// returns `v` and avoids a division by zero.
uint64_t AlignUp(uint64_t v, uint64_t a) { return a == 0 ? v : (v + a - 1) / a * a; }

struct Section {
  uint32_t header;  // file offset of its header
  uint32_t virtualSize, virtualAddress, rawSize, rawPointer, characteristics;
  // Raw data may be padded past the virtual size, and the virtual size may run past the raw data
  // as zeros, so address ranges take the larger. File ranges use rawSize alone.
  uint32_t MappedSize() const { return std::max(virtualSize, rawSize); }
};

// Decodes the header from the bytes on each call. `i` must be below image.sections, the part of
// the table ReadImage has checked.
Section SectionAt(const PeImage& image, int i) {
  Section s;
  s.header = image.sectionTable + static_cast<uint32_t>(i) * kSectionHeaderSize;
  s.virtualSize = Get32(image.bytes, s.header + 8);
  s.virtualAddress = Get32(image.bytes, s.header + 12);
  s.rawSize = Get32(image.bytes, s.header + 16);
  s.rawPointer = Get32(image.bytes, s.header + 20);
  s.characteristics = Get32(image.bytes, s.header + 36);
  return s;
}

// The section whose mapped range holds `rva`; -1 when none does.
int SectionOf(const PeImage& image, uint32_t rva) {
  for (int i = 0; i < image.sections; ++i) {
    Section s = SectionAt(image, i);
    // The first comparison keeps the unsigned subtraction from wrapping. A section at 0x1000 with
    // 0x200 mapped bytes holds 0x11FF but not 0x1200.
    if (rva >= s.virtualAddress && rva - s.virtualAddress < s.MappedSize()) return i;
  }
  return -1;
}

// The section whose raw data holds the file offset `at`; -1 when none does.
int SectionHoldingOffset(const PeImage& image, uint64_t at) {
  for (int i = 0; i < image.sections; ++i) {
    Section s = SectionAt(image, i);
    if (at >= s.rawPointer && at - s.rawPointer < s.rawSize) return i;
  }
  return -1;
}

// The file offset of `size` bytes at `rva`, all inside one section's raw data.
bool FileOffsetOf(const PeImage& image, uint32_t rva, uint32_t size, uint32_t* offset) {
  int i = SectionOf(image, rva);
  if (i < 0) return false;
  Section s = SectionAt(image, i);
  uint64_t within = rva - s.virtualAddress;
  // A mapped address need not have bytes in the file: with 0x200 raw and 0x1000 virtual bytes,
  // offset 0x300 is zero-filled memory and is refused here.
  if (within > s.rawSize || size > s.rawSize - within) return false;
  *offset = static_cast<uint32_t>(s.rawPointer + within);
  return true;
}

// Walks one image's resource directories. Positions within the tree are relative to `base` and
// checked with Inside; only a resource's data is given as an address and goes through
// FileOffsetOf. A reader serves one walk, since `seen` and the totals are not reset.
struct TreeReader {
  const PeImage& image;
  uint32_t base;  // file offset of the resource directory
  uint32_t limit; // bytes of the resource section from `base`
  // Holds the offset of each directory entered. A directory shared by two parents is refused just
  // as a loop is.
  std::set<uint32_t> seen;
  size_t resources = 0;
  // Several data entries may name the same bytes, and each is copied, so the total copied is held
  // to the file's size.
  uint64_t dataBytes = 0;
  std::string* error;

  bool Fail(const std::string& why) {
    *error = why;
    return false;
  }
  bool Inside(uint64_t offset, uint64_t size) const { return offset <= limit && size <= limit - offset; }

  // The top bit of an entry's first field chooses the form: 0x00000010 is id 16, while 0x80000120
  // is a text stored 0x120 bytes from `base`.
  bool NameAt(uint32_t entry, ResourceName* name) {
    uint32_t raw = Get32(image.bytes, base + entry);
    if ((raw & 0x80000000u) == 0) {
      if (raw > 0xFFFF) return Fail("a resource id is out of range");
      *name = ResourceName::Id(static_cast<uint16_t>(raw));
      return true;
    }
    uint32_t at = raw & 0x7FFFFFFFu;
    if (!Inside(at, 2)) return Fail("a resource name lies outside the resource section");
    uint16_t length = Get16(image.bytes, base + at);
    // The length counts UTF-16 units, so a name of 5 units needs 2 + 10 bytes. The sums are made
    // in 64 bits so that they cannot wrap.
    if (!Inside(at + 2ull, 2ull * length)) return Fail("a resource name runs past the resource section");
    name->isText = true;
    name->id = 0;
    name->text.clear();
    for (uint16_t i = 0; i < length; ++i) name->text.push_back(static_cast<char16_t>(Get16(image.bytes, base + at + 2 + 2u * i)));
    return true;
  }

  // Reads the directory at `offset` (relative to the resource section) at `level` 0..2.
  template <typename Visit>
  bool Directory(uint32_t offset, Visit visit) {
    if (!seen.insert(offset).second) return Fail("a resource directory is reached twice (a loop)");
    if (!Inside(offset, 16)) return Fail("a resource directory lies outside the resource section");
    // The number of named entries is at 12 and of numbered ones at 14. Both kinds lie in one
    // array, and NameAt tells them apart by the top bit, not by position.
    uint32_t count = static_cast<uint32_t>(Get16(image.bytes, base + offset + 12)) + Get16(image.bytes, base + offset + 14);
    if (!Inside(offset + 16ull, 8ull * count)) return Fail("a resource directory's entries run past the resource section");
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t entry = offset + 16 + 8 * i;
      ResourceName name;
      if (!NameAt(entry, &name)) return false;
      // The visitor gets the second field undecoded, because only the level decides whether it
      // must be a directory or a data entry. A false from it ends the whole walk, with the error
      // already set.
      if (!visit(name, Get32(image.bytes, base + entry + 4))) return false;
    }
    return true;
  }

  bool Data(uint32_t raw, ResourceData* data) {
    // At the language level a set top bit would mean a fourth level of directories.
    if (raw & 0x80000000u) return Fail("the resource tree is deeper than type, name and language");
    if (!Inside(raw, 16)) return Fail("a resource data entry lies outside the resource section");
    if (++resources > kMaxResources) return Fail("the resource tree holds too many resources");
    uint32_t rva = Get32(image.bytes, base + raw), size = Get32(image.bytes, base + raw + 4);
    uint32_t offset = 0;
    // The entry holds an address, not an offset from `base`. Even an empty resource needs one that
    // lies in a section.
    if (!FileOffsetOf(image, rva, size, &offset)) return Fail("a resource's data lies outside the file");
    dataBytes += size;
    // Checked before the copy below, so a refused resource costs no memory.
    if (dataBytes > image.bytes.size()) return Fail("the resources' data is larger than the file");
    data->bytes.assign(image.bytes.begin() + offset, image.bytes.begin() + offset + size);
    data->codePage = Get32(image.bytes, base + raw + 8);
    return true;
  }

  // Each callback opens the next level with the top bit masked off. Entries that repeat a type or
  // name are merged under one key, and a repeated language replaces the data read before it.
  bool Read(ResourceTree* tree) {
    return Directory(0, [&](const ResourceName& type, uint32_t typeRaw) {
      if ((typeRaw & 0x80000000u) == 0) return Fail("a resource type is not a directory");
      Names& names = (*tree)[type];
      return Directory(typeRaw & 0x7FFFFFFFu, [&](const ResourceName& name, uint32_t nameRaw) {
        if ((nameRaw & 0x80000000u) == 0) return Fail("a resource name is not a directory");
        Languages& languages = names[name];
        return Directory(nameRaw & 0x7FFFFFFFu, [&](const ResourceName& lang, uint32_t dataRaw) {
          if (lang.isText) return Fail("a resource language is a text");
          // The language's slot is made before Data checks the entry, so a failed read can leave
          // an empty resource in the tree.
          return Data(dataRaw, &languages[lang.id]);
        });
      });
    });
  }
};

// Pages of the loader, and the resource size from which the section is worth mapping.
constexpr uint64_t kPageSize = 4096;
constexpr uint64_t kMappedResourcesFrom = 64 * 1024;

// Counts the resources' own bytes only; directories, names and padding make the section LayOut
// writes larger than this.
uint64_t ResourceDataSize(const ResourceTree& tree) {
  uint64_t total = 0;
  for (const auto& type : tree)
    for (const auto& name : type.second)
      for (const auto& lang : name.second) total += lang.second.bytes.size();
  return total;
}

// The resource section laid out for `rva` at the end of `file`: directories, data entries,
// names, then the data. Written in place, so that a large package is copied once. Its size.
uint64_t LayOut(const ResourceTree& tree, uint32_t rva, Bytes* file) {
  // A directory takes 16 bytes plus 8 per entry, a data entry 16, a text name 2 plus 2 per unit.
  // One type with one numbered name and one language makes three directories of 24 bytes and one
  // data entry, so data starts at 72 + 16 = 88.
  uint64_t dirs = 16 + 8 * tree.size(), entries = 0, names = 0;
  for (const auto& type : tree) {
    dirs += 16 + 8 * type.second.size();
    if (type.first.isText) names += 2 + 2 * type.first.text.size();
    for (const auto& name : type.second) {
      dirs += 16 + 8 * name.second.size();
      entries += 16 * name.second.size();
      if (name.first.isText) names += 2 + 2 * name.first.text.size();
    }
  }
  uint64_t namesAt = dirs + entries;
  uint64_t dataAt = AlignUp(namesAt + names, 8);
  // This sum has to follow the same order and alignment as `nextData` in the writing pass, or the
  // data would run past the space reserved for it.
  uint64_t total = dataAt;
  for (const auto& type : tree)
    for (const auto& name : type.second)
      for (const auto& lang : name.second) total = AlignUp(total + lang.second.bytes.size(), 8);
  const uint64_t origin = file->size();
  // Growing the vector may move its storage, so positions are kept as offsets. The zero fill also
  // supplies the fields and padding that are not written below.
  file->resize(origin + total, 0);
  // Offsets below are relative to the section, which starts at `origin` in the file.

  uint64_t nextDir = 0, nextEntry = dirs, nextName = namesAt, nextData = dataAt;
  // Reserves a directory and writes its counts; the caller fills its entries as the children get
  // their places. The root is reserved first and so lands at offset 0, where TreeReader starts.
  auto directory = [&](size_t named, size_t ids) {
    uint64_t at = nextDir;
    Put16(file, origin + at + 12, static_cast<uint16_t>(named));
    Put16(file, origin + at + 14, static_cast<uint16_t>(ids));
    nextDir += 16 + 8 * (named + ids);
    return at;
  };
  // Gives an entry's first field, the form NameAt reads. Each text is written where it is used,
  // even when it repeats, which is how the sizing pass counted it.
  auto nameField = [&](const ResourceName& n) -> uint32_t {
    if (!n.isText) return n.id;
    uint64_t at = nextName;
    Put16(file, origin + at, static_cast<uint16_t>(n.text.size()));
    for (size_t i = 0; i < n.text.size(); ++i) Put16(file, origin + at + 2 + 2 * i, static_cast<uint16_t>(n.text[i]));
    nextName += 2 + 2 * n.text.size();
    return static_cast<uint32_t>(at) | 0x80000000u;
  };
  // Counts are enough to separate the two groups, because operator< puts texts before ids and the
  // entries are written in the map's order.
  auto counts = [](const auto& map) {
    size_t named = 0;
    for (const auto& e : map) named += e.first.isText ? 1 : 0;
    return std::make_pair(named, map.size() - named);
  };

  auto rootCounts = counts(tree);
  uint64_t root = directory(rootCounts.first, rootCounts.second);
  size_t t = 0;
  for (const auto& type : tree) {
    auto typeCounts = counts(type.second);
    uint64_t typeDir = directory(typeCounts.first, typeCounts.second);
    Put32(file, origin + root + 16 + 8 * t, nameField(type.first));
    Put32(file, origin + root + 16 + 8 * t + 4, static_cast<uint32_t>(typeDir) | 0x80000000u);
    size_t n = 0;
    for (const auto& name : type.second) {
      // Languages are numbers only, so the count of named entries is 0.
      uint64_t nameDir = directory(0, name.second.size());
      Put32(file, origin + typeDir + 16 + 8 * n, nameField(name.first));
      Put32(file, origin + typeDir + 16 + 8 * n + 4, static_cast<uint32_t>(nameDir) | 0x80000000u);
      size_t l = 0;
      for (const auto& lang : name.second) {
        uint64_t entry = nextEntry;
        nextEntry += 16;
        Put32(file, origin + nameDir + 16 + 8 * l, lang.first);
        Put32(file, origin + nameDir + 16 + 8 * l + 4, static_cast<uint32_t>(entry));
        // The data's place is stored as an address in memory, unlike the directory and name
        // offsets: with `rva` 0x5000 and data at 88, it is 0x5058.
        Put32(file, origin + entry, static_cast<uint32_t>(rva + nextData));
        Put32(file, origin + entry + 4, static_cast<uint32_t>(lang.second.bytes.size()));
        Put32(file, origin + entry + 8, lang.second.codePage);
        std::copy(lang.second.bytes.begin(), lang.second.bytes.end(),
                  file->begin() + static_cast<ptrdiff_t>(origin + nextData));
        // Five bytes at 88 end at 93, so the next resource starts at 96.
        nextData = AlignUp(nextData + lang.second.bytes.size(), 8);
        ++l;
      }
      ++n;
    }
    ++t;
  }
  // Not yet padded to the file alignment; WriteImage takes this as the virtual size and rounds the
  // raw size itself.
  return total;
}

}  // namespace

ResourceName ResourceName::Id(uint16_t value) {
  ResourceName n;
  n.id = value;
  return n;
}

// Each byte becomes one unit, with no UTF-8 decoding. Going through unsigned char keeps 0xE9 at
// 0x00E9 where a signed char would give 0xFFE9.
ResourceName ResourceName::Text(const std::string& ascii) {
  ResourceName n;
  n.isText = true;
  for (char c : ascii) n.text.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return n;
}

// Id 16 gives "#16". Units from 0x80 up become '?', so different names can look alike and the
// result cannot serve as a key.
std::string ResourceName::Display() const {
  if (!isText) return "#" + std::to_string(id);
  std::string s;
  for (char16_t c : text) s += c < 0x80 ? static_cast<char>(c) : '?';
  return s;
}

// Texts come before ids, texts by UTF-16 unit and ids by number, as a resource directory has to be
// sorted. LayOut writes in this order without sorting again.
bool operator<(const ResourceName& a, const ResourceName& b) {
  if (a.isText != b.isText) return a.isText;
  return a.isText ? a.text < b.text : a.id < b.id;
}

// Compares only the member that `isText` selects, in agreement with operator<.
bool operator==(const ResourceName& a, const ResourceName& b) {
  return a.isText == b.isText && (a.isText ? a.text == b.text : a.id == b.id);
}

// An index past the image's directories reads as 0, like an empty entry. A negative one becomes a
// large unsigned number and does the same.
uint32_t PeImage::DirectoryRva(int index) const {
  return static_cast<uint32_t>(index) < directoryCount ? Get32(bytes, dataDirectories + 8u * index) : 0;
}
uint32_t PeImage::DirectorySize(int index) const {
  return static_cast<uint32_t>(index) < directoryCount ? Get32(bytes, dataDirectories + 8u * index + 4) : 0;
}

// The bytes are swapped into `image`, so a caller that moves its vector in pays for no copy. After
// a false, `image` and `tree` may be partly filled and are not to be used.
bool ReadImage(Bytes bytes, PeImage* image, ResourceTree* tree, std::string* error) {
  *image = PeImage();
  tree->clear();
  image->bytes.swap(bytes);
  const Bytes& b = image->bytes;
  auto fail = [error](const char* why) {
    *error = why;
    return false;
  };
  // The 64 bytes take in the field at 0x3C, which says where the PE header lies.
  if (!Fits(b, 0, 64) || b[0] != 'M' || b[1] != 'Z') return fail("not a PE image (no MZ header)");
  uint32_t pe = Get32(b, 0x3C);
  if (!Fits(b, pe, 24) || std::memcmp(&b[pe], "PE\0\0", 4) != 0) return fail("not a PE image (no PE signature)");
  image->sections = Get16(b, pe + 6);
  uint16_t optionalSize = Get16(b, pe + 20);
  image->optionalHeader = pe + 24;
  if (image->sections == 0 || image->sections > kMaxSections) return fail("the section count is out of range");
  // 96 bytes cover the fields read at 32, 36 and 60, and the directory count of a PE32 header at
  // 92.
  if (!Fits(b, image->optionalHeader, optionalSize) || optionalSize < 96) return fail("the optional header is truncated");
  uint16_t magic = Get16(b, image->optionalHeader);
  if (magic != 0x10B && magic != 0x20B) return fail("not a PE32 or PE32+ image");
  image->pe32plus = magic == 0x20B;
  image->sectionAlignment = Get32(b, image->optionalHeader + 32);
  image->fileAlignment = Get32(b, image->optionalHeader + 36);
  // A power of two shares no bit with the number below it: 0x200 & 0x1FF is 0, while 0x300 & 0x2FF
  // is 0x200.
  if (image->fileAlignment < 512 || image->fileAlignment > 65536 ||
      (image->fileAlignment & (image->fileAlignment - 1)) != 0 ||
      image->sectionAlignment < image->fileAlignment ||
      (image->sectionAlignment & (image->sectionAlignment - 1)) != 0)
    return fail("the image's alignments are out of range");
  // Four stack and heap sizes are 8 bytes wide in PE32+ instead of 4, which puts the count 16
  // bytes later.
  uint32_t countAt = image->pe32plus ? 108 : 92;
  if (optionalSize < countAt + 4) return fail("the optional header is truncated");
  // A header may claim more than 16 directories; the rest are ignored.
  image->directoryCount = std::min<uint32_t>(Get32(b, image->optionalHeader + countAt), 16);
  // Without the resource directory's entry an image cannot have resources, nor be given any.
  if (image->directoryCount <= kDirResource) return fail("the image has no resource directory entry");
  image->dataDirectories = image->optionalHeader + countAt + 4;
  if (image->dataDirectories + 8ull * image->directoryCount > image->optionalHeader + optionalSize)
    return fail("the data directories run past the optional header");
  image->sectionTable = image->optionalHeader + optionalSize;
  if (!Fits(b, image->sectionTable, uint64_t(kSectionHeaderSize) * image->sections)) return fail("the section table is truncated");
  uint32_t sizeOfHeaders = Get32(b, image->optionalHeader + 60);
  // The headers' size must cover the whole section table. WriteImage later looks for room for one
  // more header between the table and this size.
  if (sizeOfHeaders > b.size() || sizeOfHeaders < image->sectionTable + kSectionHeaderSize * image->sections)
    return fail("the size of the headers is out of range");
  uint64_t end = 0;
  for (int i = 0; i < image->sections; ++i) {
    Section s = SectionAt(*image, i);
    if (s.rawSize != 0 && !Fits(b, s.rawPointer, s.rawSize)) return fail("a section's data lies outside the file");
    // WriteImage depends on this when it takes an address below the headers' size as lying in the
    // headers, which never move.
    if (s.MappedSize() != 0 && s.virtualAddress < sizeOfHeaders)
      return fail("a section lies over the headers");
    // Sections may be stored in another order than their headers, so the end is the furthest one,
    // not the last one's.
    if (s.rawSize != 0) end = std::max<uint64_t>(end, uint64_t(s.rawPointer) + s.rawSize);
  }
  image->endOfSections = static_cast<uint32_t>(end);
  if (image->HasCertificate()) {
    uint64_t at = image->DirectoryRva(kDirCertificate), size = image->DirectorySize(kDirCertificate);
    if (!Fits(b, at, size) || at < end) return fail("the certificate table lies outside the file");
  }

  uint32_t rva = image->DirectoryRva(kDirResource), size = image->DirectorySize(kDirResource);
  // Success with an empty tree; WriteImage then adds a resource section.
  if (rva == 0 && size == 0) return true;  // an image without resources
  int section = SectionOf(*image, rva);
  if (section < 0) return fail("the resource directory lies outside every section");
  Section s = SectionAt(*image, section);
  uint32_t base = 0;
  // The raw bytes from the directory to the end of its section: 0x400 raw bytes at 0x3000 and a
  // directory at 0x3100 leave 0x300. A directory in the zero-filled part gets 0 and is refused
  // below.
  uint32_t available = s.rawSize > rva - s.virtualAddress ? s.rawSize - (rva - s.virtualAddress) : 0;
  if (!FileOffsetOf(*image, rva, std::min<uint32_t>(16, available), &base) || available < 16)
    return fail("the resource directory lies outside the file");
  // The values go by the order of TreeReader's fields, so a field added there needs its place
  // here.
  TreeReader reader{*image, base, available, {}, 0, 0, error};
  return reader.Read(tree);
}

// Builds the new file in `result` and swaps it into `out` at the very end, so a refusal leaves
// `out` as it was. Lookups go on using `image`, which keeps describing the old layout throughout.
bool WriteImage(const PeImage& image, const ResourceTree& tree, Bytes* out, std::string* error) {
  auto fail = [error](const std::string& why) {
    *error = why;
    return false;
  };
  const Bytes& b = image.bytes;
  const uint32_t pe = image.optionalHeader - 24;
  // The section that holds the resources, or none. The sections after it are moved down,
  // behind the new resources' place: the relocations, and sections that nothing but the debug
  // directory points into (DWARF sections, a build id).
  int rsrc = -1;
  uint32_t rsrcRva = image.DirectoryRva(kDirResource);
  if (rsrcRva != 0) {
    // The old section is dropped whole, so the resource directory has to start it; anything before
    // the directory would be lost with it.
    rsrc = SectionOf(image, rsrcRva);
    if (rsrc < 0 || SectionAt(image, rsrc).virtualAddress != rsrcRva)
      return fail("the resources do not start their own section");
  }
  uint32_t sizeOfHeaders = Get32(b, image.optionalHeader + 60);
  for (int i = 0; i < image.sections; ++i) {
    // File offsets an image never needs; they would point at nothing after the move.
    if (Get32(b, SectionAt(image, i).header + 24) != 0 || Get32(b, SectionAt(image, i).header + 28) != 0)
      return fail("a section carries COFF relocations or line numbers");
  }

  // The debug directory's entries: where their data lies, fixed below when it moves.
  std::vector<uint32_t> debugEntries;  // file offsets of the entries in the input
  // Being listed here lets a section behind the resources move even when it is not marked
  // discardable.
  std::set<int> debugSections;
  if (image.directoryCount > kDirDebug && image.DirectorySize(kDirDebug) != 0) {
    uint32_t at = 0, size = image.DirectorySize(kDirDebug);
    // Inside one section's raw data: the headers change as the section table does.
    if (!FileOffsetOf(image, image.DirectoryRva(kDirDebug), size, &at))
      return fail("the debug directory lies outside the sections");
    for (uint32_t e = 0; e + kDebugEntrySize <= size; e += kDebugEntrySize) {
      uint32_t entry = at + e;
      debugEntries.push_back(entry);
      // The data's address and file offset are looked up separately, since either may be 0: debug
      // data can lie in the file without being mapped.
      uint32_t dataRva = Get32(b, entry + 20), dataAt = Get32(b, entry + 24);
      if (dataRva != 0) {
        int in = SectionOf(image, dataRva);
        if (in < 0 || in == rsrc) return fail("debug data lies in the resources or in no section");
        debugSections.insert(in);
      }
      if (dataAt != 0) {
        int in = SectionHoldingOffset(image, dataAt);
        if (in < 0 || in == rsrc) return fail("debug data lies in the resources or outside the sections");
        debugSections.insert(in);
      }
    }
  }

  // Without a resource section nothing moves, and the test on `rsrc` keeps the loop from running
  // over all sections from 0.
  for (int i = rsrc + 1; rsrc >= 0 && i < image.sections; ++i) {
    Section s = SectionAt(image, i);
    bool relocations = image.DirectoryRva(kDirRelocations) == s.virtualAddress && image.DirectorySize(kDirRelocations) != 0;
    bool discardable = (s.characteristics & kScnDiscardable) != 0;
    bool debugData = debugSections.count(i) != 0 && (s.characteristics & (kScnExecute | kScnWrite)) == 0;
    if (!relocations && !discardable && !debugData)
      return fail("a section that is neither relocations, debug data nor discardable follows the resources");
    if (s.virtualAddress < SectionAt(image, rsrc).virtualAddress)
      return fail("the sections are not in order in memory");
  }
  for (int d = 0; d < static_cast<int>(image.directoryCount); ++d) {
    if (d == kDirResource || d == kDirCertificate || image.DirectorySize(d) == 0) continue;
    uint32_t rva = image.DirectoryRva(d);
    int in = SectionOf(image, rva);
    bool inHeaders = rva < sizeOfHeaders;
    if (inHeaders) continue;
    // Only these two directories are patched when their section moves, so any other has to lie
    // before the resources.
    bool movable = d == kDirRelocations || d == kDirDebug;
    if (in < 0 || in == rsrc || (!movable && rsrc >= 0 && in > rsrc))
      return fail("a data directory points into a section that would move, or into none");
  }
  // The sections that stay lie, in the file and in memory, before the ones that are laid out
  // again.
  if (rsrc >= 0) {
    Section r = SectionAt(image, rsrc);
    // The output keeps the input only up to the resources' raw data, and the new section table is
    // written into that part.
    if (r.rawPointer < sizeOfHeaders || r.rawPointer < image.sectionTable + kSectionHeaderSize * image.sections)
      return fail("the resources' data overlaps the headers");
    for (int i = 0; i < rsrc; ++i) {
      Section s = SectionAt(image, i);
      if ((s.rawSize != 0 && uint64_t(s.rawPointer) + s.rawSize > r.rawPointer) ||
          uint64_t(s.virtualAddress) + s.MappedSize() > r.virtualAddress)
        return fail("the sections are not in order in the file or in memory");
    }
  }

  // After the sections a file may hold its COFF symbol table (with the string table that long
  // section names such as "/4" index), its certificate table, and padding between them. The
  // symbol table is kept and moved behind the new resources; the certificate table goes.
  uint32_t symbolsAt = Get32(b, pe + 12);
  uint64_t symbolCount = Get32(b, pe + 16), symbolsSize = 0;
  if (symbolsAt != 0) {
    uint64_t records = kSymbolSize * symbolCount;
    if (symbolsAt < image.endOfSections) return fail("the symbol table lies inside the sections");
    if (!Fits(b, symbolsAt, records + 4)) return fail("the symbol table lies outside the file");
    // The string table's first four bytes hold its size, themselves included, so a smaller value
    // counts as 4. Ten symbols and a size of 30 make 180 + 30 = 210 bytes.
    uint64_t strings = std::max<uint32_t>(4, Get32(b, symbolsAt + records));
    if (!Fits(b, symbolsAt, records + strings)) return fail("the symbol table's strings lie outside the file");
    symbolsSize = records + strings;
  }
  struct Range {
    uint64_t begin, end;
  };
  std::vector<Range> tail;
  if (symbolsSize != 0) tail.push_back({symbolsAt, symbolsAt + symbolsSize});
  if (image.HasCertificate())
    tail.push_back({image.DirectoryRva(kDirCertificate),
                    uint64_t(image.DirectoryRva(kDirCertificate)) + image.DirectorySize(kDirCertificate)});
  std::sort(tail.begin(), tail.end(), [](const Range& x, const Range& y) { return x.begin < y.begin; });
  // An empty range at the end of the file makes the loop check the last gap too.
  tail.push_back({b.size(), b.size()});
  uint64_t from = image.endOfSections;
  for (const Range& range : tail) {
    if (range.begin < from) return fail("the symbol table and the certificate table overlap");
    // Padding: shorter than the file alignment, or zeros (each byte looked at once).
    bool padding = range.begin - from < image.fileAlignment ||
                   std::all_of(b.begin() + static_cast<ptrdiff_t>(from), b.begin() + static_cast<ptrdiff_t>(range.begin),
                               [](uint8_t x) { return x == 0; });
    if (!padding) return fail("the file holds data after its last section that is neither its symbol table nor its signature");
    from = range.end;
  }

  // Where the moved and new sections begin: at the old resources, or after the last section.
  std::vector<int> kept, moved;
  // Split by place in the section table: with four sections and the resources at index 2, 0 and 1
  // are kept, and only 3 is left to move once 2 is erased.
  for (int i = 0; i < image.sections; ++i) (rsrc >= 0 && i >= rsrc ? moved : kept).push_back(i);
  if (rsrc >= 0) moved.erase(moved.begin());  // the old resources are dropped
  // `keep` is how much of the input is copied unchanged; `nextRaw` and `nextVa` are where the next
  // section goes in the file and in memory.
  uint64_t nextRaw, nextVa, keep;
  if (rsrc >= 0) {
    Section r = SectionAt(image, rsrc);
    keep = r.rawPointer;
    nextRaw = AlignUp(r.rawPointer, image.fileAlignment);
    nextVa = r.virtualAddress;
  } else {
    if (image.sectionTable + kSectionHeaderSize * (image.sections + 1ull) > sizeOfHeaders)
      return fail("the headers have no room for another section");
    keep = std::max(image.endOfSections, sizeOfHeaders);
    nextRaw = AlignUp(keep, image.fileAlignment);
    nextVa = AlignUp(sizeOfHeaders, image.sectionAlignment);
    for (int i = 0; i < image.sections; ++i) {
      Section s = SectionAt(image, i);
      nextVa = std::max<uint64_t>(nextVa, AlignUp(uint64_t(s.virtualAddress) + s.MappedSize(), image.sectionAlignment));
    }
  }

  // No address the loader fixes may lie in what moves or in what comes new (from `nextVa` on):
  // code would still point at the old place. One pass over the blocks, each entry looked at
  // once.
  uint32_t relocSize = image.DirectorySize(kDirRelocations), relocAt = 0;
  if (image.directoryCount > kDirRelocations && relocSize != 0) {
    if (!FileOffsetOf(image, image.DirectoryRva(kDirRelocations), relocSize, &relocAt))
      return fail("the relocations lie outside the sections");
    for (uint32_t block = 0; block + 8 <= relocSize;) {
      uint32_t page = Get32(b, relocAt + block), blockSize = Get32(b, relocAt + block + 4);
      if (blockSize == 0) break;  // padding after the last block
      // A block's size includes its 8-byte header. Refusing less than 8 also makes each round
      // advance, so the loop ends.
      if (blockSize < 8 || blockSize > relocSize - block) return fail("a relocation block runs past the relocations");
      for (uint32_t e = 8; e + 2 <= blockSize; e += 2) {
        // The high four bits are the type, 0 being padding, and the low twelve the offset in the
        // page: 0x3A10 on page 0x2000 is type 3 at 0x2A10.
        uint16_t fixup = Get16(b, relocAt + block + e);
        if ((fixup >> 12) != 0 && uint64_t(page) + (fixup & 0xFFF) >= nextVa)
          return fail("a relocation lies in a section that would move");
      }
      block += blockSize;
    }
  }

  Bytes result(b.begin(), b.begin() + std::min<uint64_t>(keep, b.size()));
  result.resize(nextRaw, 0);
  // Headers of the sections, in their new order; for each input section its new index, and
  // how far it moved in memory and in the file.
  std::vector<Bytes> headers;
  std::vector<int> newIndex(image.sections);
  // Kept sections stay at 0, so the fixes below can add the shift without asking whether a section
  // moved.
  std::vector<int64_t> vaShift(image.sections, 0), rawShift(image.sections, 0);
  for (int i : kept) {
    newIndex[i] = static_cast<int>(headers.size());
    headers.emplace_back(b.begin() + SectionAt(image, i).header, b.begin() + SectionAt(image, i).header + kSectionHeaderSize);
  }
  for (int i : moved) {
    Section s = SectionAt(image, i);
    Bytes header(b.begin() + s.header, b.begin() + s.header + kSectionHeaderSize);
    Put32(&header, 12, static_cast<uint32_t>(nextVa));
    Put32(&header, 20, s.rawSize != 0 ? static_cast<uint32_t>(nextRaw) : 0);
    vaShift[i] = static_cast<int64_t>(nextVa) - s.virtualAddress;
    rawShift[i] = static_cast<int64_t>(nextRaw) - s.rawPointer;
    // `result` is exactly `nextRaw` bytes long here, so the data lands at the offset just put into
    // the header. Padding without updating `nextRaw` would break that.
    result.insert(result.end(), b.begin() + s.rawPointer, b.begin() + s.rawPointer + s.rawSize);
    result.resize(AlignUp(result.size(), image.fileAlignment), 0);
    nextRaw = result.size();
    nextVa = AlignUp(nextVa + s.MappedSize(), image.sectionAlignment);
    newIndex[i] = static_cast<int>(headers.size());
    headers.push_back(header);
  }
  // The new resource section goes last, and symbols that named the old one will follow it there.
  if (rsrc >= 0) newIndex[rsrc] = static_cast<int>(headers.size());
  // Wine reads a section whose file offset is not a page multiple into private memory; at a
  // page boundary it maps the section from the file. Resources that carry a package start on
  // one, so that running the setup neither copies the package nor holds it in its own memory.
  if (ResourceDataSize(tree) >= kMappedResourcesFrom) result.resize(AlignUp(result.size(), kPageSize), 0);
  uint64_t sectionAt = result.size();
  // Data addresses are computed from `nextVa`, so it must be final by now. The size is known only
  // afterwards, which is why the range check follows.
  uint64_t sectionSize = LayOut(tree, static_cast<uint32_t>(nextVa), &result);
  if (nextVa + sectionSize > 0xFFFFFFFFull) return fail("the resources are too large for an image");
  Bytes header(kSectionHeaderSize, 0);
  if (rsrc >= 0) {
    header.assign(b.begin() + SectionAt(image, rsrc).header, b.begin() + SectionAt(image, rsrc).header + kSectionHeaderSize);
  } else {
    // Five letters, two written zeros and the literal's own terminator fill the eight bytes of the
    // name field.
    std::memcpy(header.data(), ".rsrc\0\0", 8);
    Put32(&header, 36, 0x40000040u);  // initialized data, readable
  }
  Put32(&header, 8, static_cast<uint32_t>(sectionSize));
  Put32(&header, 12, static_cast<uint32_t>(nextVa));
  // The virtual size above stays exact while this one is rounded up: 96 bytes at an alignment of
  // 512 take 512 in the file.
  Put32(&header, 16, static_cast<uint32_t>(AlignUp(sectionSize, image.fileAlignment)));
  Put32(&header, 20, static_cast<uint32_t>(sectionAt));
  headers.push_back(header);
  result.resize(AlignUp(result.size(), image.fileAlignment), 0);
  if (result.size() > 0xFFFFFFFFull - symbolsSize) return fail("the image is too large");

  // The symbol table after everything, its records' section numbers following the sections.
  Put32(&result, pe + 12, symbolsSize != 0 ? static_cast<uint32_t>(result.size()) : Get32(b, pe + 12));
  if (symbolsSize != 0) {
    uint64_t to = result.size();
    result.insert(result.end(), b.begin() + symbolsAt, b.begin() + static_cast<ptrdiff_t>(symbolsAt + symbolsSize));
    // Section numbers count from 1; 0 and the special high values name no section and stay. With
    // four sections and the resources third, 4 becomes 3 and 3 becomes 4.
    auto renumber = [&](uint64_t at) {
      uint16_t number = Get16(result, at);
      if (number >= 1 && number <= image.sections) Put16(&result, at, static_cast<uint16_t>(newIndex[number - 1] + 1));
    };
    for (uint64_t i = 0; i < symbolCount;) {
      uint64_t record = to + kSymbolSize * i;
      // The number of auxiliary records after this one. They have another layout, so the loop
      // steps over them instead of renumbering them as symbols.
      uint8_t aux = result[record + 17];
      renumber(record + 12);
      // A section definition's associated section (COMDAT selection 5) is a number too.
      if (result[record + 16] == kSymClassStatic && aux != 0 && i + 1 < symbolCount && result[record + kSymbolSize + 14] == 5)
        renumber(record + kSymbolSize + 12);
      i += 1 + uint64_t(aux);
    }
  }

  // The headers: section table, counts, directories, sizes, checksum.
  for (size_t i = 0; i < headers.size(); ++i)
    std::copy(headers[i].begin(), headers[i].end(), result.begin() + image.sectionTable + kSectionHeaderSize * i);
  // The same count as before when the resource section was replaced, one more when it was added.
  Put16(&result, pe + 6, static_cast<uint16_t>(headers.size()));
  uint32_t dirs = image.dataDirectories;
  if (image.directoryCount > kDirResource) {
    Put32(&result, dirs + 8 * kDirResource, static_cast<uint32_t>(nextVa));
    Put32(&result, dirs + 8 * kDirResource + 4, static_cast<uint32_t>(sectionSize));
  }
  if (image.directoryCount > kDirCertificate) {
    // The certificate table was not copied and its signature covered the old bytes, so the new
    // image is unsigned.
    Put32(&result, dirs + 8 * kDirCertificate, 0);
    Put32(&result, dirs + 8 * kDirCertificate + 4, 0);
  }
  // A directory in a moved section moves with it: the relocations, the debug directory.
  for (int d : {kDirRelocations, kDirDebug}) {
    if (static_cast<uint32_t>(d) >= image.directoryCount || image.DirectorySize(d) == 0) continue;
    int in = SectionOf(image, image.DirectoryRva(d));
    // A directory in the headers has no section and keeps its address.
    if (in >= 0) Put32(&result, dirs + 8 * d, static_cast<uint32_t>(image.DirectoryRva(d) + vaShift[in]));
  }
  // The debug entries, read from the input, written where the directory now is: in the section
  // whose raw data was found to hold it whole (never the old resources).
  int debugHolder = debugEntries.empty() ? -1 : SectionOf(image, image.DirectoryRva(kDirDebug));
  for (uint32_t entry : debugEntries) {
    // `entry` is an offset in the input; its section's shift turns it into one in `result`.
    uint64_t now = entry + rawShift[debugHolder];
    uint32_t dataRva = Get32(b, entry + 20), dataAt = Get32(b, entry + 24);
    if (dataRva != 0) Put32(&result, now + 20, static_cast<uint32_t>(dataRva + vaShift[SectionOf(image, dataRva)]));
    if (dataAt != 0) Put32(&result, now + 24, static_cast<uint32_t>(dataAt + rawShift[SectionHoldingOffset(image, dataAt)]));
  }
  uint64_t initialized = 0;
  for (const Bytes& h : headers)
    if (Get32(h, 36) & kScnInitializedData) initialized += Get32(h, 16);
  Put32(&result, image.optionalHeader + 8, static_cast<uint32_t>(initialized));
  // The resource section is the highest in memory, so its end, rounded up, is the size of the
  // image.
  Put32(&result, image.optionalHeader + 56, static_cast<uint32_t>(AlignUp(nextVa + sectionSize, image.sectionAlignment)));
  // Has to stay the last change to `result`, since the sum covers the whole file.
  Put32(&result, image.optionalHeader + 64, PeChecksum(result, image.optionalHeader + 64));
  out->swap(result);
  return true;
}

// Adds the file as 16-bit little-endian words with the carry folded back in, then adds its length.
// The stored checksum counts as zero, so the result does not depend on its old value.
uint32_t PeChecksum(const Bytes& bytes, uint32_t checksumOffset) {
  uint64_t sum = 0;
  size_t n = bytes.size();
  for (size_t i = 0; i < n; i += 2) {
    // With an odd length the last byte is a word whose high half is 0.
    uint32_t word = bytes[i] | (i + 1 < n ? bytes[i + 1] << 8 : 0);
    if (i >= checksumOffset && i < checksumOffset + 4u) word = 0;
    sum += word;
    // Folding returns the carry to the low end: 0xFFFF + 2 is 0x10001, which becomes 2.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + n);
}

}  // namespace setupcfg
