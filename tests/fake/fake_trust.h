// The fake's trust area: a trust provider that knows, per file, what WinVerifyTrust returns and
// who signed it, and crypt32.dll's certificate comparison and release. Certificates handed out
// are counted until freed.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "fake/fake_os.h"
#include "platform/trust.h"

namespace fake {

const os::LONG TRUST_E_BAD_DIGEST = static_cast<os::LONG>(0x80096010u);
const os::LONG CERT_E_UNTRUSTEDROOT = static_cast<os::LONG>(0x800B0109u);

struct FileSignature {
  os::LONG result = 0;       // what the provider returns for the file
  std::string signer;        // the signing certificate's identity (issuer and serial); "" none
  bool certificate = true;   // the provider's state yields the signer's certificate
};

struct VerifyCall {
  std::string file;
  os::HWND window;
  os::DWORD uiChoice;
  bool wantSigner;
};

struct TrustState {
  // By file key; a file not listed is unsigned (TRUST_E_NOSIGNATURE).
  std::map<std::string, FileSignature> files;
  std::vector<VerifyCall> calls;
  std::vector<std::pair<std::string, std::string>> comparisons;  // CertCompareCertificate
  int liveCertificates = 0;
  int badFrees = 0;
};

TrustState& Trust();

// Signs `path` by `signer` with the provider's verdict `result`.
void SignFile(const std::string& path, const std::string& signer, os::LONG result = 0);

// crypt32.dll in the system directory with the two entry points the check looks up.
Library& InstallCrypt32(bool compare = true, bool free = true);

}  // namespace fake
