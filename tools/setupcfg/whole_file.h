// Reading a file that is given to the tool whole, bounded: a hostile or mistaken file never
// makes the tool hold more than the limit its use allows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace setupcfg {

// The file's bytes; false with a one-line `error` when it cannot be opened or read, or holds
// more than `limit` bytes (said as `tooLarge`, or "larger than <limit> bytes"), which is
// refused before more than that is held.
bool ReadWholeFile(const std::string& path, uint64_t limit, std::vector<uint8_t>* bytes,
                   std::string* error, const std::string& tooLarge = "");

}  // namespace setupcfg
