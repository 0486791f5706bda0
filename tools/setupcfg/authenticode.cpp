#include "authenticode.h"

#include <algorithm>
#include <cstring>

#include "sha1.h"
#include "sha256.h"
#include "trust/pe_signature.h"

namespace setupcfg {

SignedDigest JudgeSignedDigest(const std::vector<uint8_t>& file, std::string* algorithm) {
  algorithm->clear();
  // The setup reads its first kCbPeHeader bytes for the layout; headers past them hide a
  // signature from it, and so from this check.
  PeSignatureLayout pe;
  size_t size = file.size();
  if (size > UINT32_MAX ||
      !ReadPeLayout(file.data(), static_cast<os::DWORD>(std::min<size_t>(size, kCbPeHeader)), &pe) ||
      pe.tableSize == 0)
    return SignedDigest::kUnsigned;
  // The table lies after the headers and ends the file.
  if (pe.tableSize < 8 || pe.tableSize > kMaxCertificateTable || pe.tableAt < pe.directoryAt + 8 ||
      pe.tableAt > size || size - pe.tableAt < pe.tableSize)
    return SignedDigest::kUnreadable;
  if (size - pe.tableAt > pe.tableSize) return SignedDigest::kFollowedByBytes;
  os::ALG_ID alg = 0;
  const os::BYTE* signedDigest = nullptr;
  switch (FindSignedDigest(file.data() + pe.tableAt, pe.tableSize, &alg, &signedDigest)) {
    case ::SignedDigest::kDigestUnknown:
      return SignedDigest::kOtherAlgorithm;
    case ::SignedDigest::kSignatureUnparsable:
      return SignedDigest::kUnreadable;
    case ::SignedDigest::kDigestFound:
      break;
  }
  // All of the file but the CheckSum field, the security entry and the table.
  const struct {
    size_t at, cb;
  } ranges[] = {
      {0, pe.checksumAt},
      {pe.checksumAt + 4, pe.directoryAt - pe.checksumAt - 4},
      {pe.directoryAt + 8, pe.tableAt - pe.directoryAt - 8},
  };
  uint8_t actual[32];
  size_t cb = alg == os::CALG_SHA1 ? 20 : 32;
  if (alg == os::CALG_SHA1) {
    Sha1 sha;
    for (const auto& r : ranges) sha.Update(file.data() + r.at, r.cb);
    sha.Final(actual);
  } else {
    Sha256 sha;
    for (const auto& r : ranges) sha.Update(file.data() + r.at, r.cb);
    sha.Final(actual);
  }
  *algorithm = alg == os::CALG_SHA1 ? "sha1" : "sha256";
  return std::memcmp(actual, signedDigest, cb) == 0 ? SignedDigest::kMatches : SignedDigest::kDiffers;
}

std::string SignedDigestText(SignedDigest verdict) {
  switch (verdict) {
    case SignedDigest::kUnsigned:
      return "";
    case SignedDigest::kMatches:
      return "digest matches";
    case SignedDigest::kDiffers:
      return "does not match the file";
    case SignedDigest::kFollowedByBytes:
      return "is followed by bytes that no digest covers";
    case SignedDigest::kUnreadable:
      return "cannot be parsed (the signature or its certificate table)";
    case SignedDigest::kOtherAlgorithm:
      return "has a digest other than SHA-1 and SHA-256";
  }
  return "";
}

}  // namespace setupcfg
