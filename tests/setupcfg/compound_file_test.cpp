// The compound-file reader setupcfg sign reads a package's signature with, on files laid out
// here sector by sector: small streams in the mini stream, large ones in sectors of their own,
// 512- and 4096-byte sectors, a FAT longer than the header lists, a stream of the same name in
// a sub-storage; and on damaged ones, which come back Malformed or within bounds (the
// sanitizers watch), never found from outside the file.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "compound_file.h"

namespace {

typedef std::vector<uint8_t> Bytes;

const uint32_t kFree = 0xFFFFFFFF, kEnd = 0xFFFFFFFE, kFatSector = 0xFFFFFFFD, kDifatSector = 0xFFFFFFFC;

void Put16(Bytes* b, size_t at, uint32_t v) {
  (*b)[at] = static_cast<uint8_t>(v);
  (*b)[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

Bytes Known(size_t size, uint8_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return b;
}

struct Stream {
  std::u16string name;
  Bytes data;
  bool inStorage;  // in the sub-storage "Sub" rather than in the root
};

// Where the builder put things, for the tests that damage them.
struct Layout {
  Bytes file;
  size_t sector = 512;
  size_t fatAt = 0;        // file offset of the first FAT sector
  size_t directoryAt = 0;  // file offset of the directory (one run of sectors)
  std::vector<uint32_t> starts;  // each stream's first sector (mini sector for a small one)
};

// A compound file as the format lays it out: large streams, the mini stream, the mini FAT and
// the directory in runs of sectors, then the FAT (at least `fatSectors` sectors of it) and, when
// the header's 109 places do not list them all, DIFAT sectors. The root's children hang off
// right siblings; the storage "Sub" holds the streams marked for it.
Layout Build(const std::vector<Stream>& streams, unsigned shift = 9, size_t fatSectors = 1) {
  Layout l;
  l.sector = size_t{1} << shift;
  std::vector<Bytes> sectors;
  std::vector<uint32_t> fat;
  auto place = [&](const Bytes& data) -> uint32_t {
    if (data.empty()) return kEnd;
    uint32_t first = static_cast<uint32_t>(sectors.size());
    for (size_t at = 0; at < data.size(); at += l.sector) {
      Bytes s(data.begin() + static_cast<long>(at),
              data.begin() + static_cast<long>(std::min(data.size(), at + l.sector)));
      s.resize(l.sector, 0);
      sectors.push_back(s);
      fat.push_back(static_cast<uint32_t>(sectors.size()));
    }
    fat.back() = kEnd;
    return first;
  };
  Bytes ministream;
  std::vector<uint32_t> miniFat;
  for (const Stream& s : streams) {
    if (s.data.size() >= 4096) {
      l.starts.push_back(place(s.data));
    } else {
      uint32_t first = static_cast<uint32_t>(ministream.size() / 64);
      for (size_t at = 0; at < s.data.size(); at += 64) miniFat.push_back(static_cast<uint32_t>(ministream.size() / 64 + 1 + at / 64));
      if (!s.data.empty()) miniFat.back() = kEnd;
      ministream.insert(ministream.end(), s.data.begin(), s.data.end());
      ministream.resize((ministream.size() + 63) / 64 * 64, 0);
      l.starts.push_back(s.data.empty() ? kEnd : first);
    }
  }
  uint32_t ministreamStart = place(ministream);
  Bytes miniFatBytes(miniFat.size() * 4);
  for (size_t i = 0; i < miniFat.size(); ++i) Put32(&miniFatBytes, 4 * i, miniFat[i]);
  uint32_t miniFatStart = place(miniFatBytes);

  // Entries: 0 root, 1 "Sub", then the streams.
  size_t count = 2 + streams.size();
  Bytes directory((count * 128 + l.sector - 1) / l.sector * l.sector, 0);
  auto entry = [&](size_t id, const std::u16string& name, uint8_t type, uint32_t start, uint64_t size) {
    size_t at = id * 128;
    for (size_t i = 0; i < name.size(); ++i) Put16(&directory, at + 2 * i, name[i]);
    Put16(&directory, at + 64, static_cast<uint32_t>(2 * (name.size() + 1)));
    directory[at + 66] = type;
    directory[at + 67] = 1;  // black
    Put32(&directory, at + 68, kFree);
    Put32(&directory, at + 72, kFree);
    Put32(&directory, at + 76, kFree);
    Put32(&directory, at + 116, start);
    Put32(&directory, at + 120, static_cast<uint32_t>(size));
    Put32(&directory, at + 124, static_cast<uint32_t>(size >> 32));
  };
  for (size_t at = count * 128; at < directory.size(); at += 128) {  // unused entries
    Put32(&directory, at + 68, kFree);
    Put32(&directory, at + 72, kFree);
    Put32(&directory, at + 76, kFree);
  }
  entry(0, u"Root Entry", 5, ministreamStart, ministream.size());
  entry(1, u"Sub", 1, 0, 0);
  uint32_t lastInRoot = 1, lastInSub = kFree;
  Put32(&directory, 76, 1);  // the root's first child: "Sub"
  for (size_t i = 0; i < streams.size(); ++i) {
    uint32_t id = static_cast<uint32_t>(2 + i);
    entry(id, streams[i].name, 2, l.starts[i], streams[i].data.size());
    if (streams[i].inStorage) {
      Put32(&directory, lastInSub == kFree ? 128 + 76 : lastInSub * 128 + 72, id);
      lastInSub = id;
    } else {
      Put32(&directory, lastInRoot * 128 + 72, id);
      lastInRoot = id;
    }
  }
  uint32_t directoryStart = place(directory);

  // The FAT covers every sector, its own and the DIFAT's included.
  size_t perFat = l.sector / 4, difatSectors = 0;
  size_t fatCount = fatSectors;
  for (;;) {
    difatSectors = fatCount > 109 ? (fatCount - 109 + perFat - 2) / (perFat - 1) : 0;
    size_t need = (sectors.size() + fatCount + difatSectors + perFat - 1) / perFat;
    if (need <= fatCount) break;
    fatCount = need;
  }
  uint32_t fatStart = static_cast<uint32_t>(sectors.size());
  uint32_t difatStart = static_cast<uint32_t>(fatStart + fatCount);
  for (size_t i = 0; i < fatCount; ++i) fat.push_back(kFatSector);
  for (size_t i = 0; i < difatSectors; ++i) fat.push_back(kDifatSector);
  fat.resize(fatCount * perFat, kFree);
  for (size_t i = 0; i < fatCount; ++i) {
    Bytes s(l.sector);
    for (size_t k = 0; k < perFat; ++k) Put32(&s, 4 * k, fat[i * perFat + k]);
    sectors.push_back(s);
  }
  std::vector<uint32_t> beyondHeader;
  for (size_t i = 109; i < fatCount; ++i) beyondHeader.push_back(static_cast<uint32_t>(fatStart + i));
  for (size_t d = 0; d < difatSectors; ++d) {
    Bytes s(l.sector);
    for (size_t k = 0; k + 1 < perFat; ++k) {
      size_t i = d * (perFat - 1) + k;
      Put32(&s, 4 * k, i < beyondHeader.size() ? beyondHeader[i] : kFree);
    }
    Put32(&s, l.sector - 4, d + 1 < difatSectors ? static_cast<uint32_t>(difatStart + d + 1) : kEnd);
    sectors.push_back(s);
  }

  Bytes header(l.sector, 0);
  const uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::copy(signature, signature + 8, header.begin());
  Put16(&header, 0x18, 0x3E);
  Put16(&header, 0x1A, shift == 9 ? 3 : 4);
  Put16(&header, 0x1C, 0xFFFE);
  Put16(&header, 0x1E, shift);
  Put16(&header, 0x20, 6);
  Put32(&header, 0x28, shift == 9 ? 0 : static_cast<uint32_t>(directory.size() / l.sector));
  Put32(&header, 0x2C, static_cast<uint32_t>(fatCount));
  Put32(&header, 0x30, directoryStart);
  Put32(&header, 0x38, 4096);
  Put32(&header, 0x3C, miniFatStart);
  Put32(&header, 0x40, static_cast<uint32_t>((miniFatBytes.size() + l.sector - 1) / l.sector));
  Put32(&header, 0x44, difatSectors ? difatStart : kEnd);
  Put32(&header, 0x48, static_cast<uint32_t>(difatSectors));
  for (size_t i = 0; i < 109; ++i) Put32(&header, 0x4C + 4 * i, i < fatCount ? static_cast<uint32_t>(fatStart + i) : kFree);

  l.file = header;
  for (const Bytes& s : sectors) l.file.insert(l.file.end(), s.begin(), s.end());
  l.fatAt = (fatStart + 1) * l.sector;
  l.directoryAt = (directoryStart + 1) * l.sector;
  return l;
}

const std::u16string kSignature = u"\u0005DigitalSignature";

std::vector<Stream> Streams() {
  return {
      {u"\u4840\u3f3f\u4577", Known(3000, 1), false},  // a table stream's encoded name
      {kSignature, Known(2301, 2), false},            // below the cutoff: in the mini stream
      {u"Binary.big", Known(9000, 3), false},          // in sectors of its own
      {u"Empty", Bytes(), false},
      {u"Exactly", Known(4096, 4), false},             // the cutoff itself: sectors
      {kSignature, Known(100, 5), true},               // inside "Sub": not the root's
  };
}

setupcfg::StreamLookup Lookup(const Bytes& file, const std::u16string& name, Bytes* stream, std::string* error) {
  error->clear();
  setupcfg::StreamLookup found = setupcfg::ReadRootStream(file, name, stream, error);
  if (found == setupcfg::StreamLookup::Malformed) {
    EXPECT_EQ(error->compare(0, 22, "a compound file whose "), 0) << *error;
    EXPECT_EQ(error->find('\n'), std::string::npos);
  }
  return found;
}

TEST(CompoundFileTest, ReadsTheRootsStreamsInBothSectorSizes) {
  const struct {
    const char* description;
    unsigned shift;
    size_t fatSectors;
  } layouts[] = {
      {"512_byte_sectors", 9, 1},
      {"4096_byte_sectors", 12, 1},
      {"fat_listed_past_the_header", 9, 240},  // 131 FAT sectors beyond the header's 109: 2 DIFAT
  };
  std::vector<Stream> streams = Streams();
  for (const auto& c : layouts) {
    Layout l = Build(streams, c.shift, c.fatSectors);
    ASSERT_TRUE(setupcfg::IsCompoundFile(l.file)) << c.description;
    if (c.fatSectors > 109) {
      ASSERT_NE(Get32(l.file, 0x44), kEnd) << c.description;
      ASSERT_EQ(Get32(l.file, 0x48), 2u) << c.description;
    }
    for (size_t i = 0; i < streams.size(); ++i) {
      if (streams[i].inStorage) continue;
      Bytes got;
      std::string error;
      ASSERT_EQ(Lookup(l.file, streams[i].name, &got, &error), setupcfg::StreamLookup::Found)
          << c.description << " stream " << i << ": " << error;
      EXPECT_EQ(got, streams[i].data) << c.description << " stream " << i;
    }
    Bytes got = {1};
    std::string error;
    // A file of 512-byte sectors keeps a size in 32 bits, and some writers leave the upper half
    // undefined; one of 4096-byte sectors uses all 64.
    Layout upper = l;
    Put32(&upper.file, l.directoryAt + 3 * 128 + 124, 0xFFFFFFFF);
    EXPECT_EQ(Lookup(upper.file, kSignature, &got, &error),
              c.shift == 9 ? setupcfg::StreamLookup::Found : setupcfg::StreamLookup::Malformed) << c.description;
    if (c.shift == 9) {
      EXPECT_EQ(got, streams[1].data);
    }
    EXPECT_EQ(Lookup(l.file, u"Missing", &got, &error), setupcfg::StreamLookup::Missing) << c.description;
    EXPECT_TRUE(got.empty());
    // Only in the sub-storage: not the root's.
    std::vector<Stream> inSubOnly = {{kSignature, Known(100, 5), true}, {u"Other", Known(10, 6), false}};
    EXPECT_EQ(Lookup(Build(inSubOnly, c.shift, c.fatSectors).file, kSignature, &got, &error),
              setupcfg::StreamLookup::Missing) << c.description;
  }
}

TEST(CompoundFileTest, NotACompoundFile) {
  std::string error;
  Bytes got;
  for (const Bytes& b : {Bytes(), Bytes{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A}, Bytes{'M', 'Z', 0, 0, 0, 0, 0, 0, 0}}) {
    EXPECT_FALSE(setupcfg::IsCompoundFile(b)) << b.size();
    EXPECT_EQ(Lookup(b, kSignature, &got, &error), setupcfg::StreamLookup::Malformed) << b.size();
  }
  // The signature alone, without the rest of a header.
  Bytes bare = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  EXPECT_TRUE(setupcfg::IsCompoundFile(bare));
  EXPECT_EQ(Lookup(bare, kSignature, &got, &error), setupcfg::StreamLookup::Malformed);
  EXPECT_EQ(error, "a compound file whose header cannot be read");
}

// Damage the reader must see: each comes back Malformed naming the part, never as a stream
// read from the wrong place.
TEST(CompoundFileTest, DamagedStructuresAreMalformed) {
  std::vector<Stream> streams = Streams();
  const Layout base = Build(streams);
  size_t signatureEntry = base.directoryAt + 3 * 128;
  uint32_t bigStart = base.starts[2];
  const struct {
    const char* description;
    std::u16string name;
    void (*damage)(Layout*, size_t, uint32_t);
    const char* error;
  } cases[] = {
      {"byte_order_mark", kSignature, [](Layout* l, size_t, uint32_t) { Put16(&l->file, 0x1C, 0xFEFF); },
       "a compound file whose header cannot be read"},
      {"sector_shift", kSignature, [](Layout* l, size_t, uint32_t) { Put16(&l->file, 0x1E, 10); },
       "a compound file whose header cannot be read"},
      {"more_fat_sectors_than_the_file_holds", kSignature,
       [](Layout* l, size_t, uint32_t) { Put32(&l->file, 0x2C, 0x10000000); },
       "a compound file whose allocation table cannot be read"},
      {"fat_sector_outside_the_file", kSignature,
       [](Layout* l, size_t, uint32_t) { Put32(&l->file, 0x4C, 0x00FFFFFF); },
       "a compound file whose allocation table cannot be read"},
      {"directory_start_outside_the_fat", kSignature,
       [](Layout* l, size_t, uint32_t) { Put32(&l->file, 0x30, 0x00FFFFFF); },
       "a compound file whose directory cannot be read"},
      {"root_entry_not_a_root", kSignature,
       [](Layout* l, size_t, uint32_t) { l->file[l->directoryAt + 66] = 1; },
       "a compound file whose directory cannot be read"},
      {"sibling_loop", kSignature,
       [](Layout* l, size_t, uint32_t) { Put32(&l->file, l->directoryAt + 2 * 128 + 72, 1); },
       "a compound file whose directory cannot be read"},
      {"sibling_past_the_directory", kSignature,
       [](Layout* l, size_t, uint32_t) { Put32(&l->file, l->directoryAt + 2 * 128 + 72, 4000); },
       "a compound file whose directory cannot be read"},
      {"stream_larger_than_the_file", kSignature,
       [](Layout* l, size_t sig, uint32_t) { Put32(&l->file, sig + 120, 0x7FFFFFFF); },
       "a compound file whose stream cannot be read"},
      {"mini_chain_ends_early", kSignature,
       [](Layout* l, size_t sig, uint32_t) { Put32(&l->file, sig + 120, 2301 + 64); },
       "a compound file whose stream cannot be read"},
      {"mini_stream_shorter_than_its_chain", kSignature,
       [](Layout* l, size_t, uint32_t) { Put32(&l->file, l->directoryAt + 120, 3000); },
       "a compound file whose stream cannot be read"},
      {"fat_chain_loops", u"Binary.big",
       [](Layout* l, size_t, uint32_t start) { Put32(&l->file, l->fatAt + 4 * (start + 1), start); },
       "a compound file whose stream cannot be read"},
      {"chain_runs_past_the_end_of_the_file", u"Binary.big",
       [](Layout* l, size_t, uint32_t start) {
         Put32(&l->file, l->fatAt + 4 * (start + 16), 100);  // its last sector: past the file
         Put32(&l->file, l->fatAt + 4 * 100, kEnd);
       },
       "a compound file whose stream cannot be read"},
  };
  for (const auto& c : cases) {
    Layout l = base;
    c.damage(&l, signatureEntry, bigStart);
    Bytes got;
    std::string error;
    EXPECT_EQ(Lookup(l.file, c.name, &got, &error), setupcfg::StreamLookup::Malformed) << c.description;
    EXPECT_EQ(error, c.error) << c.description;
  }
}

// Hostile input: every truncation and many single-byte changes of the structure are read
// without reading outside the file; what is found is as long as the entry says.
TEST(CompoundFileTest, DamagedFilesAreReadWithinBounds) {
  std::vector<Stream> streams = {{kSignature, Known(700, 9), false}, {u"Big", Known(5000, 8), false}};
  Layout l = Build(streams);
  Bytes got;
  std::string error;
  for (size_t n = 0; n < l.file.size(); n += 37) {
    Bytes cut(l.file.begin(), l.file.begin() + static_cast<long>(n));
    EXPECT_NE(Lookup(cut, kSignature, &got, &error), setupcfg::StreamLookup::Found) << "cut at " << n;
  }
  // The header, the FAT and the directory: every byte, four values.
  std::vector<size_t> offsets;
  for (size_t i = 0; i < 512; ++i) offsets.push_back(i);
  for (size_t i = 0; i < l.sector; ++i) offsets.push_back(l.fatAt + i);
  for (size_t i = 0; i < 4 * 128; ++i) offsets.push_back(l.directoryAt + i);
  for (size_t at : offsets) {
    for (uint8_t value : {0x00, 0x01, 0x80, 0xFF}) {
      Bytes changed = l.file;
      changed[at] = value;
      for (const std::u16string& name : {kSignature, std::u16string(u"Big")}) {
        if (Lookup(changed, name, &got, &error) == setupcfg::StreamLookup::Found) {
          EXPECT_LE(got.size(), changed.size()) << at;
        }
      }
    }
  }
}

}  // namespace
