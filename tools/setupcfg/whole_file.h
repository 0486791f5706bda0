// Whole files: one given to the tool is read bounded (a hostile or mistaken file never makes
// the tool hold more than the limit its use allows); one the tool makes is written under a
// temporary name beside it and put in place by a rename.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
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

// An empty file of the tool's own in the system's temporary folder, for what is never moved
// into place (made exclusively: no other file is opened through its name); empty, with a
// one-line `error`, when it cannot be made. `suffix` ends the name where the system allows.
std::string MakeSystemTemporary(const char* suffix, std::string* error);

// The temporary files of this process are removed on every way out it can see: by their owner
// at the end of their use, and when the tool is interrupted or terminated (SIGINT, SIGTERM,
// SIGHUP; Ctrl+C or a closed console on Windows), before it ends as the signal would have it.
// Only a kill that no process can see leaves one behind.
void RemoveOnInterrupt(const std::string& path);
// `path` is no temporary any more (moved into place, or removed by its owner).
void NoLongerTemporary(const std::string& path);

// A temporary file's name, removed on interrupt while it is held and with its holder (when it
// was not moved into place meanwhile).
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) { RemoveOnInterrupt(path_); }
  ~TemporaryFile() {
    std::remove(path_.c_str());
    NoLongerTemporary(path_);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace setupcfg
