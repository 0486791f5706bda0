// The resources that make a setup look like its product: the version resource, the icon and
// the string table, built and read without Windows calls. Every input (an .ico file, a
// translation file, the bytes of a resource already in the setup) is checked against its own
// size before it is used, in one pass; a refusal comes as one line in `error`.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pe_image.h"

namespace setupcfg {

const uint16_t kRtIcon = 3;
const uint16_t kRtString = 6;
const uint16_t kRtGroupIcon = 14;
const uint16_t kRtVersion = 16;
const uint16_t kEnglish = 0x0409;  // the language of the setup's own string table and icon
const uint16_t kAppIconGroup = 99;  // IDI_APP: the setup's icon and its progress dialog's

// UTF-8 <-> UTF-16. False for text that is not UTF-8 or holds a NUL character.
bool Utf8ToUtf16(const std::string& text, std::u16string* out);
std::string Utf16ToUtf8(const std::u16string& text);

// ---- version resource ----------------------------------------------------------------------

// A version number of one to four parts, each 0..65535 ("1.2" is 1.2.0.0), packed as the
// fixed file info holds it (most significant part in the high 16 bits). False otherwise.
bool ParseVersionNumber(const std::string& text, uint64_t* packed);
std::string VersionNumberText(uint64_t packed);  // "1.2.0.0"
// The version number a free text starts with ("1.0-beta" is 1.0.0.0, "2.1.7.3 rc" 2.1.7.3):
// up to four parts, each 0..65535. *found false for a text that starts with no digit. False
// when a leading part is above 65535 (a typing error rather than free text).
bool LeadingVersionNumber(const std::string& text, uint64_t* packed, bool* found);

// The FileDescription of the stubs' own version resource (res/version.rc): a setup that still
// carries it names the bootstrapper, not a product.
const char kStubDescription[] = "Corvane setup bootstrapper";

// The string names a version resource carries, in the order set writes and show prints them;
// `name` is matched without regard to case and canonicalised. False for any other name.
bool StandardVersionName(const std::string& name, std::string* canonical);

struct VersionInfo {
  uint64_t fileVersion = 0, productVersion = 0;
  std::vector<std::pair<std::string, std::string>> strings;  // UTF-8, standard names in order
  const std::string* Get(const std::string& name) const;
  void Set(const std::string& name, const std::string& value);  // keeps the standard order
};

// RT_VERSION bytes: VS_VERSIONINFO with the fixed info, one string table 040904b0 and the
// translation 0x0409/1200. False when a value is not UTF-8 or too long for the format.
bool BuildVersionResource(const VersionInfo& info, Bytes* out, std::string* error);
// Reads a version resource (any string table language; names kept in their order).
bool ReadVersionResource(const Bytes& bytes, VersionInfo* info, std::string* error);

// ---- icon ------------------------------------------------------------------------------------

struct IconImage {
  Bytes bytes;  // a DIB (BITMAPINFOHEADER, colours, XOR and AND masks) or a PNG file
  bool png = false;
  uint32_t width = 0, height = 0;  // from the image itself
  uint16_t bitCount = 0;
  uint8_t colourCount = 0;
};

// The images of an .ico file, in its order. False for anything that is not a whole icon file:
// truncated, a count of none or above 256, an image outside the file or overlapping the
// directory, an image that is neither a PNG nor a DIB whose masks fit its bytes.
bool ReadIcoFile(const Bytes& file, std::vector<IconImage>* images, std::string* error);

// Gives the icon group `group` (in every language it has, else in kEnglish) the images: they
// become RT_ICON resources under the lowest ids no other icon uses, and the images the group
// named before are removed unless another group names them too.
void ReplaceIconGroup(ResourceTree* tree, uint16_t group, const std::vector<IconImage>& images);

// "16x16, 32x32, 256x256 (png)": the sizes the group's images have (each once, smallest
// first), "(png)" after a size held as PNG; empty when there is no such group. A group whose
// bytes or images cannot be read is described as such.
std::string DescribeIconGroup(const ResourceTree& tree, uint16_t group);

// ---- string table ----------------------------------------------------------------------------

typedef std::map<uint16_t, std::u16string> StringTable;  // id -> text, empty texts left out

// The ids res/ids.h names ("IDS_CAPTION" -> 11), or a number (decimal or 0x hexadecimal).
bool ParseStringId(const std::string& text, uint16_t* id);

// The table of one language. False for a block whose entries run past its bytes.
bool ReadStringTable(const ResourceTree& tree, uint16_t language, StringTable* table,
                     std::string* error);
// Replaces every block of `language` by the blocks that hold `table`.
void WriteStringTable(ResourceTree* tree, uint16_t language, const StringTable& table);
// The languages that have string blocks, in order.
std::vector<uint16_t> StringLanguages(const ResourceTree& tree);

// Whether `text` holds the same insertion marks as `original`: the wsprintf conversions (%s,
// %d, %lu...) in the same order, the FormatMessage inserts (%1, %2!s!...) in any order, "%%"
// being none.
bool SameFormatMarks(const std::u16string& original, const std::u16string& text);

// The escapes a text given on the command line or in a translation file may hold: \n, \t and
// \\; any other backslash stays as it is.
std::string Unescape(const std::string& text);

// A translation file: UTF-8 (a BOM allowed), lines "ID=TEXT" (ID a number or IDS_ name, TEXT
// with the escapes above), one "language=LANGID" line (0x040C or 1036), empty lines and lines
// starting with '#' ignored.
struct Translation {
  uint16_t language = 0;
  std::map<uint16_t, std::u16string> texts;
};
bool ParseTranslation(const std::string& file, Translation* translation, std::string* error);

// Writes `texts` into the table of `language`, the other entries taken from the English table
// (so a translated block never shows an empty text where English has one): every id must be
// one the English table has, and keep its format marks. False with one line naming the id.
bool ApplyStrings(ResourceTree* tree, uint16_t language,
                  const std::map<uint16_t, std::u16string>& texts, std::string* error);

}  // namespace setupcfg
