// setupcfg's PE reader and writer on arbitrary bytes. Input: a file given to the tool. Reading
// either fails with an error line or gives a tree; a tree that reads is written again, and a
// written image must read back to the same tree with a right checksum, and be written again to
// the same bytes. Nothing may crash, leak or run past a buffer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "pe_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace setupcfg;
  if (size > (1u << 20)) return 0;
  PeImage image;
  ResourceTree tree;
  std::string error;
  if (!ReadImage(Bytes(data, data + size), &image, &tree, &error)) {
    FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos, "a failure without one line of error");
    return 0;
  }
  Bytes out;
  if (!WriteImage(image, tree, &out, &error)) {
    FUZZ_CHECK(!error.empty(), "a write failure without an error");
    return 0;
  }
  PeImage again;
  ResourceTree treeAgain;
  FUZZ_CHECK(ReadImage(out, &again, &treeAgain, &error), "the written image does not read: " + error);
  FUZZ_CHECK(treeAgain == tree, "the written image holds another tree");
  uint32_t sumAt = again.optionalHeader + 64;
  uint32_t stored = out[sumAt] | (out[sumAt + 1] << 8) | (out[sumAt + 2] << 16) | (static_cast<uint32_t>(out[sumAt + 3]) << 24);
  FUZZ_CHECK(stored == PeChecksum(out, sumAt), "the written image's checksum is wrong");
  Bytes twice;
  FUZZ_CHECK(WriteImage(again, treeAgain, &twice, &error), "the written image cannot be written again: " + error);
  FUZZ_CHECK(twice == out, "writing the written image again changes it");
  return 0;
}
