// A signed setup's Authenticode digest against its bytes, judged as the setup judges its own
// file before it runs (trust/self_check.h), with the same reading of its headers and signature
// (trust/pe_signature.h): what setupcfg says matches is what the setup accepts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace setupcfg {

enum class SignedDigest {
  kUnsigned,        // no certificate table, or no PE headers the setup finds one in: it runs
  kMatches,         // the setup runs
  kDiffers,         // changed after signing: the setup refuses to run, as for the rest below
  kFollowedByBytes, // bytes after the certificate table, which no digest covers
  kUnreadable,      // a table or signature that cannot be parsed
  kOtherAlgorithm,  // a digest neither SHA-1 nor SHA-256
};

// The verdict on `file`, a whole PE image; `algorithm` gets "sha1" or "sha256" when the
// signature names one of them. Linear in the file's size.
SignedDigest JudgeSignedDigest(const std::vector<uint8_t>& file, std::string* algorithm);

// The verdict as `show` and `check` say it, after "signature: " or "the signature ": "digest
// matches", "does not match the file", ...; empty for kUnsigned.
std::string SignedDigestText(SignedDigest verdict);

}  // namespace setupcfg
