/*
 * Turns three kinds of Windows resource, version information, icon groups and string tables, from
 * bytes into editable values and back, with the UTF-8 and number parsing that needs. The byte
 * helpers at the top do no bounds checks, so the readers compare lengths with the buffer before
 * they call them. Functions that can refuse their input return false with a one-line error, and an
 * output they had begun to fill may then hold a partial result. The icon and string functions edit
 * a ResourceTree in place, while the version functions work on one resource's bytes. For a
 * translation, ParseTranslation checks the file's form and ApplyStrings checks its texts against
 * the English table before it writes.
 */
#include "product_res.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <tuple>

// The setup's own string ids: one list for the setup and for the names set accepts.
#include "../../res/ids.h"

namespace setupcfg {
namespace {

// Reads two little-endian bytes. The caller must have shown that at + 1 lies inside the buffer,
// since operator[] checks nothing.
uint16_t Get16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t Get32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
// PNG stores its numbers with the highest byte first, unlike the PE, ICO and DIB fields read with
// Get32.
uint32_t Get32Big(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
         static_cast<uint32_t>(b[at + 2]) << 8 | static_cast<uint32_t>(b[at + 3]);
}
// Keeps the low 16 bits and drops the rest without notice, so a length has to be checked or
// clamped before it comes here.
void Put16(Bytes* b, uint32_t v) {
  b->push_back(static_cast<uint8_t>(v));
  b->push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes* b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
// Overwrites two bytes already written. EndBlock needs this because a block's length is known only
// after its contents.
void Set16(Bytes* b, size_t at, uint32_t v) {
  (*b)[at] = static_cast<uint8_t>(v);
  (*b)[at + 1] = static_cast<uint8_t>(v >> 8);
}
void PutText(Bytes* b, const std::u16string& text) {
  for (char16_t c : text) Put16(b, c);
  Put16(b, 0);
}
// Pads by the size of the whole buffer, so alignment counts from the start of the resource and not
// from the start of the current block.
void Align4(Bytes* b) {
  while (b->size() % 4 != 0) b->push_back(0);
}
// The read side of Align4: 5 becomes 8, and 8 stays 8.
size_t Aligned4(size_t at) { return (at + 3) & ~static_cast<size_t>(3); }

// Takes the value four bits at a time from the top, so leading zeros stay: 1033 gives 0x0409.
std::string Hex4(uint16_t value) {
  const char* digits = "0123456789ABCDEF";
  std::string s = "0x";
  for (int shift = 12; shift >= 0; shift -= 4) s += digits[(value >> shift) & 15];
  return s;
}

// Folds only the ASCII letters, so the result does not depend on the locale and bytes of UTF-8
// text must match exactly.
bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// A number of at most 5 decimal digits, or 0x and at most 4 hexadecimal digits.
bool ParseSmallNumber(const std::string& text, uint32_t* value) {
  *value = 0;
  // A bare "0x" is too short for this branch and falls to the decimal one, which refuses the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    if (text.size() > 6) return false;
    for (size_t i = 2; i < text.size(); ++i) {
      char c = text[i];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      *value = *value * 16 + static_cast<uint32_t>(d);
    }
    return true;
  }
  // Five digits cannot overflow 32 bits but reach 99999, so a caller that wants a 16-bit id still
  // has to test the range. On failure *value may hold the digits read so far.
  if (text.empty() || text.size() > 5) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    *value = *value * 10 + static_cast<uint32_t>(c - '0');
  }
  return true;
}

}  // namespace

// ---- text ------------------------------------------------------------------------------------

bool Utf8ToUtf16(const std::string& text, std::u16string* out) {
  out->clear();
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte's top bits give the sequence length: 110 two bytes, 1110 three, 11110 four. A
    // continuation byte (0x80 to 0xBF) in this place gives 0 and is refused, as is a sequence cut
    // off by the end of the text.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > text.size()) return false;
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d >> 6) != 2) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are not UTF-8.
    static const uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    // kLeast is indexed by the sequence length: C0 AF decodes to 0x2F, below the 0x80 that two
    // bytes need, and is refused. Zero is refused too, because it would end a zero-terminated
    // version string early.
    if (cp == 0 || cp < kLeast[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    if (cp >= 0x10000) {
      // Splits the 20 bits left after the subtraction into two surrogates: U+1F600 gives 0xF600,
      // then D83D and DE00.
      cp -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return true;
}

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    // The bound on i + 1 comes before the look at the next unit, so a high surrogate at the end of
    // the text goes to the lone-surrogate branch.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Undoes the split made in Utf8ToUtf16: D83D DE00 gives 0x1F600 again. The extra ++i skips
      // the second unit.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // The replacement lets this function succeed on any input, but such a text does not come
      // back the same from Utf8ToUtf16.
      c = 0xFFFD;  // a lone surrogate has no UTF-8 form
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// ---- version resource ----------------------------------------------------------------------

namespace {

// The order here is the order of the strings in a version resource, through VersionRank, and the
// spelling is the one StandardVersionName hands out. Changing either changes the resources
// written.
const char* const kVersionNames[] = {
    "Comments",       "CompanyName",  "FileDescription", "FileVersion",
    "InternalName",   "LegalCopyright", "LegalTrademarks", "OriginalFilename",
    "PrivateBuild",   "ProductName",  "ProductVersion",  "SpecialBuild",
};
const size_t kVersionNameCount = sizeof(kVersionNames) / sizeof(kVersionNames[0]);
// The signature that opens the fixed part (VS_FIXEDFILEINFO). The reader takes the version numbers
// only when it is present.
const uint32_t kFixedSignature = 0xFEEF04BD;
// Thirteen 32-bit fields. BuildVersionResource must write exactly that many after the root's key,
// as the size goes into the root's header.
const size_t kFixedSize = 52;

size_t VersionRank(const std::string& name) {
  for (size_t i = 0; i < kVersionNameCount; ++i)
    if (name == kVersionNames[i]) return i;
  return kVersionNameCount;  // a name of another tool's: after the standard ones
}

std::u16string Ascii16(const char* text) {
  std::u16string s;
  while (*text != 0) s.push_back(static_cast<char16_t>(*text++));
  return s;
}

// Starts a block: its header (length filled in by EndBlock), key and the padding after it.
size_t BeginBlock(Bytes* b, const char* key, uint16_t valueLength, uint16_t type) {
  // The padding goes in before the start is taken, so it counts towards the parent's length and
  // not this block's. valueLength is in bytes for a binary block (type 0) and in UTF-16 units for
  // a text block (type 1).
  Align4(b);
  size_t start = b->size();
  Put16(b, 0);
  Put16(b, valueLength);
  Put16(b, type);
  PutText(b, Ascii16(key));
  Align4(b);
  // An offset and not a pointer, because the vector may move its bytes as it grows.
  return start;
}

// Call it when the block's children are closed and before any sibling begins, since everything
// from `start` to the end of the buffer is counted. The length field has 16 bits, so a block over
// 65535 bytes fails.
bool EndBlock(Bytes* b, size_t start) {
  size_t length = b->size() - start;
  if (length > 0xFFFF) return false;
  Set16(b, start, static_cast<uint32_t>(length));
  return true;
}

// One block of a version resource as read: its key, its value's bytes and where its
// children lie.
struct Block {
  // The offsets below count from the start of the resource's bytes, not from the block, and
  // ReadBlock keeps them in the order value, valueEnd, children, end.
  std::u16string key;
  uint16_t valueLength = 0, type = 0;
  size_t value = 0, valueEnd = 0, children = 0, end = 0;
};

// The block at `at`, which must end by `limit`.
bool ReadBlock(const Bytes& b, size_t at, size_t limit, Block* block) {
  // Six bytes are the three 16-bit header fields: length, value length and type.
  if (at + 6 > limit) return false;
  size_t length = Get16(b, at);
  // The lower bound also makes the loop in ReadChildren move forward: a length of 0 would leave it
  // at the same place for ever.
  if (length < 6 || at + length > limit) return false;
  block->end = at + length;
  block->valueLength = Get16(b, at + 2);
  block->type = Get16(b, at + 4);
  block->key.clear();
  size_t p = at + 6;
  for (;; p += 2) {
    // The key's terminating zero has to lie within the block, so a key without one is refused and
    // not read on into the next block.
    if (p + 2 > block->end) return false;
    char16_t c = Get16(b, p);
    if (c == 0) break;
    block->key.push_back(c);
  }
  // A block without a value may end right after its key, with no padding. The clamp then gives an
  // empty value at the block's end.
  block->value = std::min(Aligned4(p + 2), block->end);
  // Text values are counted in UTF-16 units, so "1.0" with its terminator has a value length of 4
  // and takes 8 bytes.
  size_t size = block->type == 1 ? 2 * static_cast<size_t>(block->valueLength) : block->valueLength;
  // A value length that claims too much is cut to the block's end and is no error.
  block->valueEnd = std::min(block->value + size, block->end);
  block->children = std::min(Aligned4(block->valueEnd), block->end);
  return true;
}

// The children of `parent`, in order; false when one does not fit in it.
bool ReadChildren(const Bytes& b, const Block& parent, std::vector<Block>* children) {
  children->clear();
  // Tests the aligned offset, so padding left after the last child is not taken for another block.
  for (size_t at = parent.children; Aligned4(at) < parent.end;) {
    Block child;
    if (!ReadBlock(b, Aligned4(at), parent.end, &child)) return false;
    children->push_back(child);
    at = child.end;
  }
  return true;
}

}  // namespace

// Strict form: one to four parts and nothing else. Missing parts are zero, so "1.2" packs to
// 0x0001000200000000, with the first part in the top 16 bits.
bool ParseVersionNumber(const std::string& text, uint64_t* packed) {
  uint64_t parts[4] = {0, 0, 0, 0};
  size_t count = 0, digits = 0;
  // Runs one step past the last character so that the end of the text closes a part just as a dot
  // does.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      // No digits since the last dot means an empty part, which refuses "", "1..2" and "1.".
      if (digits == 0 || count == 4) return false;
      ++count;
      digits = 0;
      continue;
    }
    char c = text[i];
    // The test of count also guards the array: in "1.2.3.4.5" the 5 arrives with count at 4 and
    // would land behind parts[3].
    if (c < '0' || c > '9' || ++digits > 5 || count == 4) return false;
    parts[count] = parts[count] * 10 + static_cast<uint64_t>(c - '0');
    if (parts[count] > 0xFFFF) return false;
  }
  *packed = parts[0] << 48 | parts[1] << 32 | parts[2] << 16 | parts[3];
  return true;
}

// Lenient form: reads the number a text starts with and ignores the rest, so "2.5 beta" gives
// 2.5.0.0. A text with no leading digit succeeds with *found false and *packed untouched. False is
// returned only for a part of more than five digits or above 65535, and then neither output is
// set.
bool LeadingVersionNumber(const std::string& text, uint64_t* packed, bool* found) {
  uint64_t parts[4] = {0, 0, 0, 0};
  size_t count = 0, i = 0;
  while (count < 4 && i < text.size() && text[i] >= '0' && text[i] <= '9') {
    for (size_t digits = 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      if (++digits > 5) return false;
      parts[count] = parts[count] * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    if (parts[count] > 0xFFFF) return false;
    ++count;
    // A dot is taken only when a digit follows, so "1.x" ends as 1.0.0.0. After the fourth part
    // the loop's own count stops it, and a fifth is ignored.
    if (i + 1 < text.size() && text[i] == '.' && text[i + 1] >= '0' && text[i + 1] <= '9') ++i;
    else break;
  }
  *found = count > 0;
  if (*found) *packed = parts[0] << 48 | parts[1] << 32 | parts[2] << 16 | parts[3];
  return true;
}

// Writes all four parts, also zero ones: a packed "1.2" comes back as 1.2.0.0.
std::string VersionNumberText(uint64_t packed) {
  return std::to_string(packed >> 48) + "." + std::to_string((packed >> 32) & 0xFFFF) + "." +
         std::to_string((packed >> 16) & 0xFFFF) + "." + std::to_string(packed & 0xFFFF);
}

// Ignores case and returns the table's spelling, which matters because Get, Set and VersionRank
// compare exactly. *canonical stays as it was when the name is not a standard one.
bool StandardVersionName(const std::string& name, std::string* canonical) {
  for (const char* standard : kVersionNames) {
    if (EqualNoCase(name, standard)) {
      *canonical = standard;
      return true;
    }
  }
  return false;
}

// The pointer leads into `strings`, so a later Set, which may insert an entry, can leave it
// dangling.
const std::string* VersionInfo::Get(const std::string& name) const {
  for (const auto& s : strings)
    if (s.first == name) return &s.second;
  return nullptr;
}

// A known name keeps its place and gets the new value, so a name appears once as long as entries
// are added through here.
void VersionInfo::Set(const std::string& name, const std::string& value) {
  for (auto& s : strings) {
    if (s.first == name) {
      s.second = value;
      return;
    }
  }
  size_t rank = VersionRank(name);
  // Inserts before the first entry of a higher rank. Names outside the table share the highest
  // rank, so they go to the end in the order they were added.
  auto at = std::find_if(strings.begin(), strings.end(),
                         [rank](const std::pair<std::string, std::string>& s) {
                           return VersionRank(s.first) > rank;
                         });
  strings.insert(at, std::make_pair(name, value));
}

bool BuildVersionResource(const VersionInfo& info, Bytes* out, std::string* error) {
  Bytes& b = *out;
  b.clear();
  size_t root = BeginBlock(&b, "VS_VERSION_INFO", kFixedSize, 0);
  Put32(&b, kFixedSignature);
  Put32(&b, 0x00010000);  // the structure's version
  Put32(&b, static_cast<uint32_t>(info.fileVersion >> 32));
  Put32(&b, static_cast<uint32_t>(info.fileVersion));
  Put32(&b, static_cast<uint32_t>(info.productVersion >> 32));
  Put32(&b, static_cast<uint32_t>(info.productVersion));
  Put32(&b, 0x3F);        // the flags mask: every VS_FF_ flag
  Put32(&b, 0);           // no flag: a release build
  Put32(&b, 0x00040004);  // VOS_NT_WINDOWS32
  Put32(&b, 1);           // VFT_APP
  Put32(&b, 0);
  Put32(&b, 0);           // no file date
  Put32(&b, 0);
  size_t stringInfo = BeginBlock(&b, "StringFileInfo", 0, 1);
  // The key is a language and a code page in hexadecimal; 04b0 is 1200, the code page the
  // Translation block holds below. Programs build this key from the Translation pair, so the two
  // must change together.
  size_t table = BeginBlock(&b, "040904b0", 0, 1);
  for (const auto& s : info.strings) {
    std::u16string value;
    if (!Utf8ToUtf16(s.second, &value)) {
      *error = "the version string " + s.first + " is not UTF-8 text";
      return false;
    }
    // Keeps the character count with its terminator well inside 16 bits; at this limit the value
    // alone takes nearly 64 KB. EndBlock still checks the whole block, with the name and header in
    // it.
    if (value.size() >= 0x7FF0) {
      *error = "the version string " + s.first + " is too long for a version resource";
      return false;
    }
    std::u16string name;
    // A name that is not UTF-8 becomes "?" and does not stop the build, unlike a value.
    if (!Utf8ToUtf16(s.first, &name)) name.assign(1, u'?');
    // Does the work of BeginBlock by hand, because the key here is UTF-16 text and BeginBlock
    // widens a plain char string.
    Align4(&b);
    size_t start = b.size();
    Put16(&b, 0);
    Put16(&b, static_cast<uint32_t>(value.size() + 1));  // in characters, with the terminator
    Put16(&b, 1);
    PutText(&b, name);
    Align4(&b);
    PutText(&b, value);
    if (!EndBlock(&b, start)) {
      *error = "the version string " + s.first + " is too long for a version resource";
      return false;
    }
  }
  // The table is closed before its parent, and both before VarFileInfo begins, or that block would
  // count as part of StringFileInfo.
  bool fits = EndBlock(&b, table) && EndBlock(&b, stringInfo);
  size_t varInfo = BeginBlock(&b, "VarFileInfo", 0, 1);
  size_t translation = BeginBlock(&b, "Translation", 4, 0);
  Put16(&b, kEnglish);
  Put16(&b, 1200);  // Unicode
  // The root comes last, as its length covers both children. Strings that each fit can still fail
  // in one of these closings by their sum.
  fits = fits && EndBlock(&b, translation) && EndBlock(&b, varInfo) && EndBlock(&b, root);
  if (!fits) {
    *error = "the version strings together are too long for a version resource";
    return false;
  }
  return true;
}

bool ReadVersionResource(const Bytes& bytes, VersionInfo* info, std::string* error) {
  *info = VersionInfo();
  Block root;
  if (!ReadBlock(bytes, 0, bytes.size(), &root) || root.key != u"VS_VERSION_INFO") {
    *error = "the version resource is not a VS_VERSION_INFO";
    return false;
  }
  // The fixed part is optional here: when it is short or has another signature, the version
  // numbers keep their defaults and the strings are still read.
  if (root.valueEnd - root.value >= kFixedSize && Get32(bytes, root.value) == kFixedSignature) {
    // Offset 8 skips the signature and the structure's version. Then come the high and low halves
    // of the file version, and from 16 those of the product version.
    info->fileVersion = static_cast<uint64_t>(Get32(bytes, root.value + 8)) << 32 | Get32(bytes, root.value + 12);
    info->productVersion = static_cast<uint64_t>(Get32(bytes, root.value + 16)) << 32 | Get32(bytes, root.value + 20);
  }
  std::vector<Block> children, tables, strings;
  if (!ReadChildren(bytes, root, &children)) {
    *error = "the version resource's blocks run past its end";
    return false;
  }
  for (const Block& child : children) {
    if (child.key != u"StringFileInfo") continue;
    if (!ReadChildren(bytes, child, &tables)) {
      *error = "the version resource's blocks run past its end";
      return false;
    }
    // A StringFileInfo without a table is no error: the result simply has no strings.
    if (tables.empty()) break;
    // The first table: the one set writes, or the setup's own language in another tool's.
    if (!ReadChildren(bytes, tables[0], &strings)) {
      *error = "the version resource's blocks run past its end";
      return false;
    }
    for (const Block& s : strings) {
      std::u16string value;
      // Stops at the first zero or at the value's end, so a text reads the same whether or not its
      // writer stored a terminator.
      for (size_t p = s.value; p + 2 <= s.valueEnd; p += 2) {
        char16_t c = Get16(bytes, p);
        if (c == 0) break;
        value.push_back(c);
      }
      std::string name = Utf16ToUtf8(s.key), canonical;
      // Standard names get the table's spelling, so that Get finds them whatever case the resource
      // used. Since Set replaces, the last of two entries with one name wins.
      info->Set(StandardVersionName(name, &canonical) ? canonical : name, Utf16ToUtf8(value));
    }
    // Only the first StringFileInfo block counts.
    break;
  }
  return true;
}

// ---- icon ------------------------------------------------------------------------------------

namespace {

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
const uint32_t kMostIconPixels = 4096;  // per side; far above any icon Windows draws
// Checked before any image is read, since the count in an icon file's header can claim up to
// 65535.
const size_t kMostIconImages = 256;

// The size is tested first, so the comparison does not run past a short image.
bool IsPng(const Bytes& b, size_t at, size_t size) {
  return size >= 8 && std::memcmp(&b[at], kPngSignature, 8) == 0;
}

// Reads an image's own size: a PNG's IHDR, or a DIB whose header, colours and both masks fit
// in `size` bytes. Empty on success, else why not.
std::string ReadImage(const Bytes& b, size_t at, size_t size, IconImage* image) {
  // The caller must have shown that at + size lies in the buffer; from here on only `size` is
  // checked. The 33 bytes asked for are the signature (8), the chunk's length and type (8), IHDR's
  // data (13) and its CRC (4). For a PNG bitCount is left alone, and ReadIcoFile fills it in.
  if (IsPng(b, at, size)) {
    // The signature, then the IHDR chunk: length 13, type, width, height.
    if (size < 33 || Get32Big(b, at + 8) != 13 || std::memcmp(&b[at + 12], "IHDR", 4) != 0)
      return "a PNG image without its header";
    image->png = true;
    image->width = Get32Big(b, at + 16);
    image->height = Get32Big(b, at + 20);
    if (image->width == 0 || image->height == 0 || image->width > kMostIconPixels ||
        image->height > kMostIconPixels)
      return "a PNG image of " + std::to_string(image->width) + "x" + std::to_string(image->height) + " pixels";
    // IHDR's bit depth: Windows draws a PNG icon of 16 bits per channel as nothing at all.
    if (b[at + 24] == 16)
      return "a PNG image of 16 bits per channel, which Windows does not draw: save it with 8 bits per channel";
    return "";
  }
  // Forty bytes cover all the header fields read below, so this test has to come before them.
  if (size < 40) return "an image that is neither a PNG nor a bitmap";
  uint32_t headerSize = Get32(b, at);
  int32_t width = static_cast<int32_t>(Get32(b, at + 4));
  int32_t height2 = static_cast<int32_t>(Get32(b, at + 8));  // the colour and mask bitmaps
  uint16_t planes = Get16(b, at + 12), bitCount = Get16(b, at + 14);
  uint32_t compression = Get32(b, at + 16), coloursUsed = Get32(b, at + 32);
  if (headerSize != 40 && headerSize != 108 && headerSize != 124)
    return "an image that is neither a PNG nor a bitmap";
  // The stored height counts both bitmaps, so a 32x32 icon says 64 and an odd value cannot be
  // halved. The signed type makes a negative size fail here as well.
  if (width <= 0 || height2 <= 0 || height2 % 2 != 0 ||
      static_cast<uint32_t>(width) > kMostIconPixels || static_cast<uint32_t>(height2 / 2) > kMostIconPixels)
    return "a bitmap of " + std::to_string(width) + "x" + std::to_string(height2 / 2) + " pixels";
  if (planes != 1 || compression != 0 ||
      (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32))
    return "a bitmap of a kind icons do not use (" + std::to_string(bitCount) + " bits, compression " +
           std::to_string(compression) + ")";
  uint64_t colours = coloursUsed;
  // Zero means a full palette for depths up to 8 bits: 4 bits give 16 colours. Deeper bitmaps may
  // have no palette at all.
  if (bitCount <= 8 && colours == 0) colours = 1u << bitCount;
  if (colours > 256 || (bitCount <= 8 && colours > (1u << bitCount)))
    return "a bitmap with " + std::to_string(coloursUsed) + " colours";
  uint64_t w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height2 / 2);
  // Rows are padded to four bytes. A 32x32 image of 4 bits has colour rows of 16 bytes and mask
  // rows of 4, so it needs 40 + 64 + 32 * 20 = 744 bytes. The 64-bit types and the limits above
  // keep the sum from overflowing.
  uint64_t colourRow = (w * bitCount + 31) / 32 * 4, maskRow = (w + 31) / 32 * 4;
  uint64_t needed = headerSize + colours * 4 + h * (colourRow + maskRow);
  if (needed > size)
    return "a " + std::to_string(w) + "x" + std::to_string(h) + " bitmap of " + std::to_string(size) +
           " bytes, which needs " + std::to_string(needed);
  image->png = false;
  image->width = static_cast<uint32_t>(w);
  image->height = static_cast<uint32_t>(h);
  image->bitCount = bitCount;
  // The directory has one byte for the number of colours: 4 bits give 16, and from 8 bits up,
  // where 256 would not fit, it is 0.
  image->colourCount = bitCount < 8 ? static_cast<uint8_t>(1u << bitCount) : 0;
  return "";
}

// The RT_ICON ids a group's bytes name; false when the bytes are no group.
bool GroupIds(const Bytes& b, std::vector<uint16_t>* ids) {
  // A group is a 6-byte header (zero, type 1, count) and 14-byte entries with the icon id at
  // offset 12. The whole size is checked before any entry is read, so `ids` is empty when this
  // fails.
  ids->clear();
  if (b.size() < 6 || Get16(b, 0) != 0 || Get16(b, 2) != 1) return false;
  size_t count = Get16(b, 4);
  if (6 + 14 * count > b.size()) return false;
  for (size_t i = 0; i < count; ++i) ids->push_back(Get16(b, 6 + 14 * i + 12));
  return true;
}

const ResourceData* AnyLanguage(const ResourceTree& tree, uint16_t type, uint16_t id) {
  auto t = tree.find(ResourceName::Id(type));
  if (t == tree.end()) return nullptr;
  auto n = t->second.find(ResourceName::Id(id));
  if (n == t->second.end() || n->second.empty()) return nullptr;
  // The map is sorted, so this is the lowest language id present. The pointer leads into the tree
  // and lasts only while that entry does.
  return &n->second.begin()->second;
}

}  // namespace

// Type 2 passes the first test so that a cursor file gets a message of its own. Images are added
// as they are read, so after a failure `images` may hold the ones before the bad entry.
bool ReadIcoFile(const Bytes& file, std::vector<IconImage>* images, std::string* error) {
  images->clear();
  if (file.size() < 6 || Get16(file, 0) != 0 || (Get16(file, 2) != 1 && Get16(file, 2) != 2)) {
    *error = "not an icon file";
    return false;
  }
  if (Get16(file, 2) == 2) {
    *error = "a cursor file, not an icon file";
    return false;
  }
  size_t count = Get16(file, 4);
  if (count == 0) {
    *error = "the icon file holds no image";
    return false;
  }
  if (count > kMostIconImages) {
    *error = "the icon file claims " + std::to_string(count) + " images (at most " +
             std::to_string(kMostIconImages) + ")";
    return false;
  }
  size_t directoryEnd = 6 + 16 * count;
  if (directoryEnd > file.size()) {
    *error = "the icon file is cut short: its directory of " + std::to_string(count) +
             " images needs " + std::to_string(directoryEnd) + " bytes, the file has " +
             std::to_string(file.size());
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    size_t entry = 6 + 16 * i;
    // Widened to 64 bits so that offset + size cannot wrap: 0xFFFFFFF0 + 0x20 would be 0x10 in 32
    // bits and pass the check.
    uint64_t size = Get32(file, entry + 8), offset = Get32(file, entry + 12);
    std::string which = "image " + std::to_string(i + 1) + " of the icon file";
    if (size == 0 || offset < directoryEnd || offset + size > file.size()) {
      *error = which + " lies outside the file (" + std::to_string(size) + " bytes at " +
               std::to_string(offset) + ", the file has " + std::to_string(file.size()) + ")";
      return false;
    }
    IconImage image;
    std::string why = ReadImage(file, static_cast<size_t>(offset), static_cast<size_t>(size), &image);
    if (!why.empty()) {
      *error = which + " is " + why;
      return false;
    }
    // For a bitmap the depth comes from its own header. A PNG takes it from the directory entry,
    // with 32 in place of a 0.
    if (image.png) {
      uint16_t bits = Get16(file, entry + 6);
      image.bitCount = bits != 0 ? bits : 32;
    }
    image.bytes.assign(file.begin() + static_cast<std::ptrdiff_t>(offset),
                       file.begin() + static_cast<std::ptrdiff_t>(offset + size));
    images->push_back(std::move(image));
  }
  return true;
}

// Gives the group new images in every language it already has. The old ids are collected first,
// then icons no longer used are erased, and only then are new ids given out, so freed ids can be
// used again. The references into the maps stay valid throughout, since std::map does not move its
// entries.
void ReplaceIconGroup(ResourceTree* tree, uint16_t group, const std::vector<IconImage>& images) {
  Names& groups = (*tree)[ResourceName::Id(kRtGroupIcon)];
  Languages& ours = groups[ResourceName::Id(group)];
  std::vector<uint16_t> languages;
  // `old` holds the ids this group names and `kept` those other groups name. An icon in both is
  // shared, and erasing it would break the other group.
  std::set<uint16_t> old, kept;
  std::vector<uint16_t> ids;
  for (const auto& language : ours) {
    languages.push_back(language.first);
    if (GroupIds(language.second.bytes, &ids)) old.insert(ids.begin(), ids.end());
  }
  // A group that did not exist before is created in English.
  if (languages.empty()) languages.push_back(kEnglish);
  for (const auto& other : groups) {
    if (other.first == ResourceName::Id(group)) continue;
    for (const auto& language : other.second)
      if (GroupIds(language.second.bytes, &ids)) kept.insert(ids.begin(), ids.end());
  }
  Names& icons = (*tree)[ResourceName::Id(kRtIcon)];
  for (uint16_t id : old)
    if (kept.count(id) == 0) icons.erase(ResourceName::Id(id));

  Bytes directory;
  Put16(&directory, 0);
  Put16(&directory, 1);
  Put16(&directory, static_cast<uint32_t>(images.size()));
  // Takes the lowest free ids from 1 up. If the old group had 1, 2 and 3 and another group still
  // uses 2, three new images get 1, 3 and 4.
  uint16_t next = 1;
  for (const IconImage& image : images) {
    while (icons.count(ResourceName::Id(next)) != 0) ++next;
    ResourceData data;
    data.bytes = image.bytes;
    // The image is stored once, under the group's first language, and the directories of the other
    // languages name the same id.
    icons[ResourceName::Id(next)][languages[0]] = data;
    // A side has one byte in the directory, where 0 stands for 256 or more.
    directory.push_back(image.width >= 256 ? 0 : static_cast<uint8_t>(image.width));
    directory.push_back(image.height >= 256 ? 0 : static_cast<uint8_t>(image.height));
    directory.push_back(image.colourCount);
    directory.push_back(0);
    Put16(&directory, 1);
    Put16(&directory, image.bitCount);
    Put32(&directory, static_cast<uint32_t>(image.bytes.size()));
    // A group entry ends in a 2-byte resource id, where an icon file's entry has a 4-byte file
    // offset. That is why it takes 14 bytes and not 16.
    Put16(&directory, next);
    ++next;
  }
  for (uint16_t language : languages) {
    ResourceData data;
    data.bytes = directory;
    ours[language] = data;
  }
  // The [] above creates the icon type when it is missing, so an empty one is taken out again.
  if (icons.empty()) tree->erase(ResourceName::Id(kRtIcon));
}

// An empty result means there is no such group; a group without entries gives "no image". The
// first icon that is missing or unreadable is reported in place of the list.
std::string DescribeIconGroup(const ResourceTree& tree, uint16_t group) {
  const ResourceData* directory = AnyLanguage(tree, kRtGroupIcon, group);
  if (directory == nullptr) return "";
  std::vector<uint16_t> ids;
  if (!GroupIds(directory->bytes, &ids)) return "a group that cannot be read";
  // The set sorts by width, then height, and merges repeats, so a 32x32 icon stored in two depths
  // is listed once.
  std::set<std::tuple<uint32_t, uint32_t, bool>> sizes;
  for (uint16_t id : ids) {
    const ResourceData* data = AnyLanguage(tree, kRtIcon, id);
    IconImage image;
    if (data == nullptr) return "image " + std::to_string(id) + " is missing";
    if (!ReadImage(data->bytes, 0, data->bytes.size(), &image).empty())
      return "image " + std::to_string(id) + " cannot be read";
    sizes.insert(std::make_tuple(image.width, image.height, image.png));
  }
  std::string text;
  for (const auto& s : sizes) {
    if (!text.empty()) text += ", ";
    text += std::to_string(std::get<0>(s)) + "x" + std::to_string(std::get<1>(s));
    if (std::get<2>(s)) text += " (png)";
  }
  return text.empty() ? "no image" : text;
}

// ---- string table ----------------------------------------------------------------------------

namespace {

struct NamedId {
  const char* name;
  uint16_t id;
};
// Makes the name's text and its number from one token, so the two cannot drift apart when the
// header's value changes.
#define SETUPCFG_ID(name) {#name, name}
const NamedId kStringIds[] = {
    SETUPCFG_ID(IDS_CAPTION),           SETUPCFG_ID(IDS_OUTOFMEMORY),
    SETUPCFG_ID(IDS_NOMSI),             SETUPCFG_ID(IDS_CANCEL),
    SETUPCFG_ID(IDS_MISSING_RES),       SETUPCFG_ID(IDS_PREPARING_INSTALL),
    SETUPCFG_ID(IDS_DEFAULT_PRODUCT),   SETUPCFG_ID(IDS_DOWNLOADING_PACKAGE),
    SETUPCFG_ID(IDS_VALIDATING_SIGNATURE), SETUPCFG_ID(IDS_NOTRUSTPROVIDER),
    SETUPCFG_ID(IDS_UNTRUSTED),         SETUPCFG_ID(IDS_INVALID_PATH),
    SETUPCFG_ID(IDS_CANCELLED),         SETUPCFG_ID(IDS_INVALID_VER),
    SETUPCFG_ID(IDS_REQUIRES_ADMIN_PRIV), SETUPCFG_ID(IDS_DOWNLOADING_INSTMSI),
    SETUPCFG_ID(IDS_NOINSTMSI),         SETUPCFG_ID(IDS_FAILED_INSTMSI),
    SETUPCFG_ID(IDS_REBOOT_REQUIRED),   SETUPCFG_ID(IDS_INVALID_INSTMSI),
    SETUPCFG_ID(IDS_INSTALL_ERROR),     SETUPCFG_ID(IDS_UPGRADE_MSI),
    SETUPCFG_ID(IDS_INVALID_OPERATION), SETUPCFG_ID(IDS_USAGE),
    SETUPCFG_ID(IDS_EXTRACT_FAILED),    SETUPCFG_ID(IDS_CERT_REFUSED),
    SETUPCFG_ID(IDS_PROXY_CREDENTIALS),
};
#undef SETUPCFG_ID

const size_t kStringsPerBlock = 16;
const size_t kMostTranslationBytes = 1 << 20;

// The marks a text holds: wsprintf conversions in order, FormatMessage inserts sorted.
void FormatMarks(const std::u16string& t, std::vector<std::u16string>* ordered,
                 std::vector<std::u16string>* inserts) {
  // Zero is ruled out because strchr also finds the terminator of `set`. Units from 0x80 up are
  // ruled out before the cast to char could turn them into something else.
  auto in = [](char16_t c, const char* set) { return c != 0 && c < 0x80 && std::strchr(set, static_cast<char>(c)) != nullptr; };
  const size_t n = t.size();
  for (size_t i = 0; i < n; ++i) {
    if (t[i] != u'%') continue;
    // "%%" prints a percent sign and takes no argument, so it is no mark.
    if (i + 1 < n && t[i + 1] == u'%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    // A % followed by 1 to 9 is a numbered insert of one or two digits, perhaps with a format
    // between exclamation marks, as in "%1!s!". Without the closing mark the insert ends at its
    // digits.
    if (j < n && t[j] >= u'1' && t[j] <= u'9') {
      ++j;
      if (j < n && t[j] >= u'0' && t[j] <= u'9') ++j;
      if (j < n && t[j] == u'!') {
        size_t close = t.find(u'!', j + 1);
        if (close != std::u16string::npos) j = close + 1;
      }
      inserts->push_back(t.substr(i, j - i));
    } else {
      while (j < n && in(t[j], "-#0+ ")) ++j;
      while (j < n && in(t[j], "0123456789*")) ++j;
      if (j < n && t[j] == u'.') {
        ++j;
        while (j < n && in(t[j], "0123456789*")) ++j;
      }
      while (j < n && in(t[j], "hlLIwz36")) ++j;
      if (j < n) ++j;  // the conversion itself, whatever it is
      // The mark is kept whole, with flags, width and size, so "%08lX" and "%lX" count as
      // different. A lone % at the end of the text is a mark too.
      ordered->push_back(t.substr(i, j - i));
    }
    // The loop's ++i then goes on at the first unit behind the mark.
    i = j - 1;
  }
  // Numbered inserts name their argument, so a translation may move %2 before %1. Conversions take
  // the arguments in turn, and their order is therefore left as found.
  std::sort(inserts->begin(), inserts->end());
}

std::string MarksText(const std::u16string& text) {
  std::vector<std::u16string> ordered, inserts;
  FormatMarks(text, &ordered, &inserts);
  std::string s;
  for (const auto* list : {&ordered, &inserts})
    for (const auto& m : *list) s += (s.empty() ? "" : " ") + Utf16ToUtf8(m);
  return s.empty() ? "none" : s;
}

}  // namespace

// Names are tried first, in any case, then a number. A number is accepted even when no name in the
// list has it; ApplyStrings later checks that the string exists.
bool ParseStringId(const std::string& text, uint16_t* id) {
  for (const NamedId& named : kStringIds) {
    if (EqualNoCase(text, named.name)) {
      *id = named.id;
      return true;
    }
  }
  uint32_t value;
  if (!ParseSmallNumber(text, &value) || value > 0xFFFF) return false;
  *id = static_cast<uint16_t>(value);
  return true;
}

bool ReadStringTable(const ResourceTree& tree, uint16_t language, StringTable* table,
                     std::string* error) {
  table->clear();
  auto t = tree.find(ResourceName::Id(kRtString));
  // A tree without string tables is no error and gives an empty table.
  if (t == tree.end()) return true;
  for (const auto& block : t->second) {
    // Block n holds the 16 ids from (n - 1) * 16, so 4096 is the last block whose ids fit in 16
    // bits: 65520 to 65535.
    if (block.first.isText || block.first.id == 0 || block.first.id > 4096) continue;
    auto data = block.second.find(language);
    if (data == block.second.end()) continue;
    const Bytes& b = data->second.bytes;
    size_t at = 0;
    for (size_t i = 0; i < kStringsPerBlock; ++i) {
      // A block must hold all 16 length fields, as an absent string is stored as length 0 and not
      // left out.
      if (at + 2 > b.size()) {
        *error = "string block " + std::to_string(block.first.id) + " of language " + Hex4(language) + " is cut short";
        return false;
      }
      size_t length = Get16(b, at);
      if (at + 2 + 2 * length > b.size()) {
        *error = "string block " + std::to_string(block.first.id) + " of language " + Hex4(language) + " is cut short";
        return false;
      }
      std::u16string text;
      for (size_t k = 0; k < length; ++k) text.push_back(Get16(b, at + 2 + 2 * k));
      // An empty slot is not entered, so a missing string and an empty one look the same to
      // callers. Slot 3 of block 7 becomes id 6 * 16 + 3 = 99.
      if (!text.empty())
        (*table)[static_cast<uint16_t>((block.first.id - 1) * kStringsPerBlock + i)] = text;
      at += 2 + 2 * length;
    }
  }
  return true;
}

// Replaces the whole language: a string not in `table` is gone afterwards. Other languages keep
// their data.
void WriteStringTable(ResourceTree* tree, uint16_t language, const StringTable& table) {
  Names& blocks = (*tree)[ResourceName::Id(kRtString)];
  for (auto it = blocks.begin(); it != blocks.end();) {
    it->second.erase(language);
    // A block left without any language is removed. erase returns the next entry, so the loop does
    // not step on the erased one.
    it = it->second.empty() ? blocks.erase(it) : std::next(it);
  }
  std::map<uint16_t, std::vector<const std::u16string*>> grouped;
  for (const auto& entry : table) {
    if (entry.second.empty()) continue;
    // The reverse of the reader's sum: id 99 goes to block 99 / 16 + 1 = 7, slot 99 % 16 = 3.
    auto& slots = grouped[static_cast<uint16_t>(entry.first / kStringsPerBlock + 1)];
    slots.resize(kStringsPerBlock, nullptr);
    slots[entry.first % kStringsPerBlock] = &entry.second;
  }
  for (const auto& block : grouped) {
    ResourceData data;
    for (const std::u16string* text : block.second) {
      // Slots without a text still write their zero length, which keeps the later slots in place.
      // The clamp keeps the length within its 16-bit field.
      size_t length = text == nullptr ? 0 : std::min<size_t>(text->size(), 0xFFFF);
      Put16(&data.bytes, static_cast<uint32_t>(length));
      for (size_t k = 0; k < length; ++k) Put16(&data.bytes, (*text)[k]);
    }
    blocks[ResourceName::Id(block.first)][language] = data;
  }
  if (blocks.empty()) tree->erase(ResourceName::Id(kRtString));
}

std::vector<uint16_t> StringLanguages(const ResourceTree& tree) {
  // The set drops repeats, as one language usually appears in many blocks, and returns the ids in
  // ascending order.
  std::set<uint16_t> languages;
  auto t = tree.find(ResourceName::Id(kRtString));
  if (t != tree.end())
    for (const auto& block : t->second)
      for (const auto& language : block.second) languages.insert(language.first);
  return std::vector<uint16_t>(languages.begin(), languages.end());
}

bool SameFormatMarks(const std::u16string& original, const std::u16string& text) {
  std::vector<std::u16string> a, b, c, d;
  FormatMarks(original, &a, &b);
  FormatMarks(text, &c, &d);
  return a == c && b == d;
}

// Works in one pass, so an escaped backslash followed by n gives a backslash and an n, not a line
// break. Other pairs, and a backslash at the end, stay as written: "C:\dir" is unchanged.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char next = text[i + 1];
      if (next == 'n' || next == 't' || next == '\\') {
        out += next == 'n' ? '\n' : next == 't' ? '\t' : '\\';
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

bool ParseTranslation(const std::string& file, Translation* translation, std::string* error) {
  *translation = Translation();
  if (file.size() > kMostTranslationBytes) {
    *error = "a translation file of " + std::to_string(file.size()) + " bytes (at most " +
             std::to_string(kMostTranslationBytes) + ")";
    return false;
  }
  // Skips a UTF-8 byte order mark, which would otherwise become part of the first line's key.
  size_t at = file.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  bool languageSeen = false;
  for (size_t number = 1; at < file.size(); ++number) {
    size_t end = file.find('\n', at);
    // The last line needs no line break: `at` then goes past the file's end, and the loop stops.
    if (end == std::string::npos) end = file.size();
    std::string line = file.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string where = "line " + std::to_string(number) + ": ";
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    // Only the first equals sign divides the line, so a text may contain more of them.
    size_t equals = line.find('=');
    if (equals == std::string::npos) {
      *error = where + "not ID=TEXT";
      return false;
    }
    std::string key = line.substr(first, equals - first);
    // For an empty key find_last_not_of gives npos, and npos + 1 is 0, so the erase does nothing.
    // ParseStringId then refuses the empty key.
    key.erase(key.find_last_not_of(" \t") + 1);
    // Blanks around a text are kept, as they may be meant; only the language value is trimmed.
    std::string value = line.substr(equals + 1);
    if (EqualNoCase(key, "language")) {
      value.erase(0, value.find_first_not_of(" \t"));
      value.erase(value.find_last_not_of(" \t") + 1);
      uint32_t language;
      if (languageSeen) {
        *error = where + "a second language line";
        return false;
      }
      // The low ten bits are the primary language, and 0 there names none. For 0x040C they are
      // 0x0C.
      if (!ParseSmallNumber(value, &language) || language > 0xFFFF || (language & 0x3FF) == 0) {
        *error = where + "'" + value + "' is no language id (such as 0x040C)";
        return false;
      }
      translation->language = static_cast<uint16_t>(language);
      languageSeen = true;
      continue;
    }
    uint16_t id;
    if (!ParseStringId(key, &id)) {
      *error = where + "'" + key + "' is no string id (a number or an IDS_ name)";
      return false;
    }
    std::u16string text;
    // Unescape may run before the decoding because a backslash and the letters it looks for are
    // ASCII, which do not occur inside a longer UTF-8 sequence.
    if (!Utf8ToUtf16(Unescape(value), &text)) {
      *error = where + "the text is not UTF-8";
      return false;
    }
    // emplace does not overwrite, so a second line for the same id is caught, also when one line
    // uses the name and the other the number.
    if (!translation->texts.emplace(id, text).second) {
      *error = where + "string " + std::to_string(id) + " is given twice";
      return false;
    }
  }
  // Checked only at the end, so the language line may stand anywhere in the file.
  if (!languageSeen) {
    *error = "the translation has no language line (language=0x040C, for example)";
    return false;
  }
  return true;
}

bool ApplyStrings(ResourceTree* tree, uint16_t language,
                  const std::map<uint16_t, std::u16string>& texts, std::string* error) {
  StringTable english;
  if (!ReadStringTable(*tree, kEnglish, &english, error)) return false;
  if (english.empty()) {
    *error = "the setup has no English (0x0409) string table";
    return false;
  }
  // Starts from the English texts, so strings missing from `texts` appear in English. Strings the
  // language had before are not merged in but replaced as a whole.
  StringTable table = english;
  for (const auto& entry : texts) {
    std::string which = "string " + std::to_string(entry.first) + ": ";
    auto original = english.find(entry.first);
    if (original == english.end()) {
      *error = which + "the setup has no such string";
      return false;
    }
    if (entry.second.empty()) {
      *error = which + "an empty text (the setup would show nothing)";
      return false;
    }
    if (entry.second.size() > 0xFFFF) {
      *error = which + "too long for a string table";
      return false;
    }
    // The setup passes the same arguments whatever the language, so a text with other marks would
    // print or read the wrong ones.
    if (!SameFormatMarks(original->second, entry.second)) {
      *error = which + "its format marks (" + MarksText(entry.second) + ") are not the English text's (" +
               MarksText(original->second) + ")";
      return false;
    }
    table[entry.first] = entry.second;
  }
  // The tree is changed only here, after every text has passed, so a failure leaves it as it was.
  WriteStringTable(tree, language, table);
  return true;
}

}  // namespace setupcfg
