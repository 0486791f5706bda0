// Authenticode trust of downloaded files, judged against the signer of the setup executable.
#pragma once

#include "platform/os.h"
#include "platform/trust.h"

enum class TrustVerdict { NoProvider = 0, Trusted = 1, Untrusted = 2 };

// One call to the provider on `pwszFile`. pfSigned: the file carries a signature (one that
// does not verify counts). ppSignerCert: the signer's certificate, which the caller frees with
// CertFreeCertificateContext; asking for it keeps the provider's state until it is taken.
[[nodiscard]]
TrustVerdict VerifyTrustOnce(const os::WCHAR* pwszFile, os::HWND hwndOwner, os::DWORD dwUIChoice,
                             bool* pfSigned, os::PCCERT_CONTEXT* ppSignerCert);

// Who signed the setup, who signed the package, then the verdict on the package: with no
// dialog unless something is wrong when both carry the same certificate, with the provider's
// full dialog otherwise; with no dialog at all where nobody can answer (fWithoutUI).
[[nodiscard]]
TrustVerdict CheckPackageTrust(const char* szSetupExe, const char* szPackage,
                               os::HWND hwndOwner, bool fWithoutUI);
