// The streams of a compound file (the container of a Windows Installer package or patch) that
// setupcfg sign reads: those directly in the root storage, where an Authenticode signature
// lives ("\x05DigitalSignature"). Read from memory; every sector number, chain and size of the
// input is checked against the file before it is used, and a chain that loops is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace setupcfg {

// Whether `bytes` start with the compound file's signature D0 CF 11 E0 A1 B1 1A E1.
bool IsCompoundFile(const std::vector<uint8_t>& bytes);

enum class StreamLookup { Found, Missing, Malformed };

// The stream named `name` among the root storage's own children (not inside a sub-storage).
// Malformed, with a one-line `error`, when the file's header, allocation tables, directory or
// the stream's chain cannot be read.
StreamLookup ReadRootStream(const std::vector<uint8_t>& file, const std::u16string& name,
                            std::vector<uint8_t>* stream, std::string* error);
// The same for a file held elsewhere in memory (`size` bytes at `data`), without a copy.
StreamLookup ReadRootStream(const uint8_t* data, size_t size, const std::u16string& name,
                            std::vector<uint8_t>* stream, std::string* error);

}  // namespace setupcfg
