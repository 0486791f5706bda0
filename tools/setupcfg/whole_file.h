// Whole files: one given to the tool is read bounded (a hostile or mistaken file never makes
// the tool hold more than the limit its use allows); one the tool makes is written under a
// temporary name beside it and put in place by a rename.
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

// "<path>.setupcfg-<process id><suffix>": beside `path`, so that the final rename stays on one
// file system.
std::string TemporaryBeside(const std::string& path, const char* suffix);

// Renames `from` to `to`, replacing a file there.
bool MoveIntoPlace(const std::string& from, const std::string& to);

}  // namespace setupcfg
