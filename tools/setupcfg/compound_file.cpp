#include "compound_file.h"

#include <cstring>

namespace setupcfg {
namespace {

const uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
const size_t kHeaderSize = 512;
const size_t kEntrySize = 128;
const size_t kHeaderFatSectors = 109;  // the first part of the list of FAT sectors, in the header
const uint32_t kLastRegular = 0xFFFFFFFA;
const uint32_t kEndOfChain = 0xFFFFFFFE;
const uint32_t kNoEntry = 0xFFFFFFFF;
const unsigned kMiniShift = 6;
const uint32_t kMiniCutoff = 4096;  // a smaller stream lies in the mini stream
const uint8_t kStreamType = 2, kRootType = 5;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

class Reader {
 public:
  Reader(const uint8_t* data, size_t size, std::string* error) : file_{data, size}, error_(error) {}

  bool Open() {
    const uint8_t* h = file_.data();
    if (file_.size() < kHeaderSize || std::memcmp(h, kSignature, sizeof kSignature) != 0 || Get16(h + 0x1C) != 0xFFFE ||
        Get16(h + 0x20) != kMiniShift || Get32(h + 0x38) != kMiniCutoff)
      return Fail("header");
    shift_ = Get16(h + 0x1E);
    if (shift_ != 9 && shift_ != 12) return Fail("header");
    sectorSize_ = size_t{1} << shift_;
    if (!ReadFat(h) || !ReadDirectory(h)) return false;
    uint32_t miniFatStart = Get32(h + 0x3C);
    std::vector<uint32_t> chain;
    if (miniFatStart != kEndOfChain && !Follow(fat_, miniFatStart, fat_.size(), false, &chain))
      return Fail("mini allocation table");
    for (uint32_t n : chain) {
      const uint8_t* sector = Part(n, 0, sectorSize_);
      if (sector == nullptr) return Fail("mini allocation table");
      AppendTable(sector, &miniFat_);
    }
    return true;
  }

  StreamLookup Find(const std::u16string& name, std::vector<uint8_t>* stream) {
    size_t count = directory_.size() / kEntrySize;
    std::vector<bool> seen(count, false);
    std::vector<uint32_t> pending = {Get32(Entry(0) + 76)};  // the root's children, as a tree
    const uint8_t* found = nullptr;
    while (!pending.empty()) {
      uint32_t id = pending.back();
      pending.pop_back();
      if (id == kNoEntry) continue;
      if (id >= count || id == 0 || seen[id]) {
        Fail("directory");
        return StreamLookup::Malformed;
      }
      seen[id] = true;
      const uint8_t* e = Entry(id);
      pending.push_back(Get32(e + 68));
      pending.push_back(Get32(e + 72));
      if (e[66] == kStreamType && NameIs(e, name)) found = e;
    }
    if (found == nullptr) return StreamLookup::Missing;
    if (!ReadStream(found, stream)) {
      Fail("stream");
      return StreamLookup::Malformed;
    }
    return StreamLookup::Found;
  }

 private:
  bool Fail(const char* part) {
    *error_ = std::string("a compound file whose ") + part + " cannot be read";
    return false;
  }

  // `size` bytes at `offset` in sector `n`, inside the file; nullptr otherwise.
  const uint8_t* Part(uint32_t n, size_t offset, size_t size) const {
    if (n > kLastRegular) return nullptr;
    uint64_t at = ((static_cast<uint64_t>(n) + 1) << shift_) + offset;
    if (at > file_.size() || size > file_.size() - at) return nullptr;
    return file_.data() + at;
  }

  static void AppendTable(const uint8_t* sector, std::vector<uint32_t>* table, size_t entries) {
    for (size_t i = 0; i < entries; ++i) table->push_back(Get32(sector + 4 * i));
  }
  void AppendTable(const uint8_t* sector, std::vector<uint32_t>* table) const {
    AppendTable(sector, table, sectorSize_ / 4);
  }

  // The chain from `start` in `table`, at most `limit` links; with `whole`, exactly `limit`.
  // Every link lies in the table, none is visited twice, and the chain ends where it says.
  static bool Follow(const std::vector<uint32_t>& table, uint32_t start, size_t limit, bool whole,
                     std::vector<uint32_t>* chain) {
    chain->clear();
    std::vector<bool> seen(table.size(), false);
    uint32_t n = start;
    while (chain->size() < limit && n != kEndOfChain) {
      if (n >= table.size() || seen[n]) return false;
      seen[n] = true;
      chain->push_back(n);
      n = table[n];
    }
    return !whole || chain->size() == limit;
  }

  // The FAT: its sectors are listed in the header, then in a chain of DIFAT sectors that each
  // end with the next one's number.
  bool ReadFat(const uint8_t* h) {
    uint32_t fatSectors = Get32(h + 0x2C);
    if (fatSectors > file_.size() / sectorSize_) return Fail("allocation table");
    std::vector<uint32_t> list;
    AppendTable(h + 0x4C, &list, fatSectors < kHeaderFatSectors ? fatSectors : kHeaderFatSectors);
    uint32_t next = Get32(h + 0x44);
    size_t perSector = sectorSize_ / 4 - 1;
    while (list.size() < fatSectors) {  // each DIFAT sector adds at least one: no loop
      const uint8_t* sector = Part(next, 0, sectorSize_);
      if (sector == nullptr) return Fail("allocation table");
      size_t take = fatSectors - list.size() < perSector ? fatSectors - list.size() : perSector;
      AppendTable(sector, &list, take);
      next = Get32(sector + 4 * perSector);
    }
    for (uint32_t n : list) {
      const uint8_t* sector = Part(n, 0, sectorSize_);
      if (sector == nullptr) return Fail("allocation table");
      AppendTable(sector, &fat_);
    }
    return true;
  }

  bool ReadDirectory(const uint8_t* h) {
    std::vector<uint32_t> chain;
    if (!Follow(fat_, Get32(h + 0x30), fat_.size(), false, &chain) || chain.empty())
      return Fail("directory");
    for (uint32_t n : chain) {
      const uint8_t* sector = Part(n, 0, sectorSize_);
      if (sector == nullptr) return Fail("directory");
      directory_.insert(directory_.end(), sector, sector + sectorSize_);
    }
    if (Entry(0)[66] != kRootType) return Fail("directory");
    return true;
  }

  const uint8_t* Entry(size_t id) const { return directory_.data() + id * kEntrySize; }

  // A stream's size: a version 3 file (512-byte sectors) keeps it in 32 bits, and some writers
  // leave the upper half undefined.
  uint64_t SizeOf(const uint8_t* e) const {
    uint64_t size = Get32(e + 120);
    if (shift_ != 9) size |= static_cast<uint64_t>(Get32(e + 124)) << 32;
    return size;
  }

  static bool NameIs(const uint8_t* e, const std::u16string& name) {
    size_t bytes = Get16(e + 64);  // with the terminator
    if (bytes != 2 * (name.size() + 1) || bytes > 64) return false;
    for (size_t i = 0; i < name.size(); ++i)
      if (Get16(e + 2 * i) != name[i]) return false;
    return true;
  }

  // The bytes of a stream: from the mini stream when it is smaller than the cutoff.
  bool ReadStream(const uint8_t* e, std::vector<uint8_t>* out) {
    uint64_t size = SizeOf(e);
    if (size > file_.size()) return false;
    bool mini = size < kMiniCutoff;
    size_t unit = mini ? size_t{1} << kMiniShift : sectorSize_;
    std::vector<uint8_t> ministream;
    if (mini && size > 0) {
      const uint8_t* root = Entry(0);
      uint64_t miniSize = SizeOf(root);
      if (miniSize > file_.size() || !ReadChain(Get32(root + 116), miniSize, fat_, sectorSize_, nullptr, &ministream))
        return false;
    }
    return ReadChain(Get32(e + 116), size, mini ? miniFat_ : fat_, unit, mini ? &ministream : nullptr, out);
  }

  // `size` bytes along the chain from `start` in `table`, in units of `unit` bytes: sectors of
  // the file, or of `container` (the mini stream).
  bool ReadChain(uint32_t start, uint64_t size, const std::vector<uint32_t>& table, size_t unit,
                 const std::vector<uint8_t>* container, std::vector<uint8_t>* out) const {
    out->clear();
    std::vector<uint32_t> chain;
    if (!Follow(table, start, static_cast<size_t>((size + unit - 1) / unit), true, &chain)) return false;
    for (uint32_t n : chain) {
      size_t take = size - out->size() < unit ? static_cast<size_t>(size - out->size()) : unit;
      const uint8_t* from;
      if (container != nullptr) {
        uint64_t at = static_cast<uint64_t>(n) * unit;
        if (at > container->size() || take > container->size() - at) return false;
        from = container->data() + at;
      } else {
        from = Part(n, 0, take);
        if (from == nullptr) return false;
      }
      out->insert(out->end(), from, from + take);
    }
    return true;
  }

  // The file's bytes, not owned.
  struct View {
    const uint8_t* bytes;
    size_t length;
    const uint8_t* data() const { return bytes; }
    size_t size() const { return length; }
  } file_;
  std::string* error_;
  unsigned shift_ = 9;
  size_t sectorSize_ = 512;
  std::vector<uint32_t> fat_, miniFat_;
  std::vector<uint8_t> directory_;
};

}  // namespace

bool IsCompoundFile(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= sizeof(kSignature) && std::memcmp(bytes.data(), kSignature, sizeof(kSignature)) == 0;
}

StreamLookup ReadRootStream(const std::vector<uint8_t>& file, const std::u16string& name,
                            std::vector<uint8_t>* stream, std::string* error) {
  return ReadRootStream(file.data(), file.size(), name, stream, error);
}

StreamLookup ReadRootStream(const uint8_t* data, size_t size, const std::u16string& name,
                            std::vector<uint8_t>* stream, std::string* error) {
  stream->clear();
  Reader reader(data, size, error);
  if (!reader.Open()) return StreamLookup::Malformed;
  return reader.Find(name, stream);
}

}  // namespace setupcfg
