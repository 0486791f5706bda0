#include "trust/verify.h"

#include "platform/owners.h"
#include "config/trace.h"

namespace {

// The UTF-16 form of an ANSI path, whole and terminated; null when it cannot be made.
os::WCHAR* WidenPath(const char* szPath) {
  int cch = os::MultiByteToWideChar(os::CP_ACP, 0, szPath, -1, nullptr, 0);
  if (cch <= 0) return nullptr;
  HeapPtr<os::WCHAR> wide(static_cast<os::WCHAR*>(os::Alloc(sizeof(os::WCHAR) * cch)));
  if (wide == nullptr) return nullptr;
  if (os::MultiByteToWideChar(os::CP_ACP, 0, szPath, -1, wide.get(), cch) == 0) return nullptr;
  return wide.Detach();
}

const char* TrueFalse(bool f) { return f ? "TRUE" : "FALSE"; }

}  // namespace

TrustVerdict VerifyTrustOnce(const os::WCHAR* pwszFile, os::HWND hwndOwner, os::DWORD dwUIChoice,
                             bool* pfSigned, os::PCCERT_CONTEXT* ppSignerCert) {
  if (pfSigned != nullptr) *pfSigned = false;
  if (ppSignerCert != nullptr) *ppSignerCert = nullptr;
  // No UI means no window at all, not the desktop's.
  os::HWND window = dwUIChoice == os::WTD_UI_NONE
                        ? reinterpret_cast<os::HWND>(os::INVALID_HANDLE_VALUE)
                        : hwndOwner;
  os::LONG result = 0;
  if (!os::VerifyFileTrust(window, pwszFile, dwUIChoice, ppSignerCert, &result))
    return TrustVerdict::NoProvider;
  TraceOut("[WVT] WVT returned 0x%X\n", static_cast<unsigned>(result));
  if (result == os::TRUST_E_PROVIDER_UNKNOWN) return TrustVerdict::NoProvider;
  // A signature that does not verify still makes the file a signed one.
  if (pfSigned != nullptr) *pfSigned = result != os::TRUST_E_NOSIGNATURE;
  return result == 0 ? TrustVerdict::Trusted : TrustVerdict::Untrusted;
}

TrustVerdict CheckPackageTrust(const char* szSetupExe, const char* szPackage,
                               os::HWND hwndOwner, bool fWithoutUI) {
  // Held for the whole check, so that the certificates taken below stay usable; declared
  // first, so that it is freed last.
  Library crypt32(os::LoadSystemLibrary("crypt32.dll"));
  if (!crypt32.IsOpen()) return TrustVerdict::NoProvider;
  struct {
    os::PFN_CertCompareCertificate pfnCompare;
    os::PFN_CertFreeCertificateContext pfnFree;
  } entries;
  if (!LookupProcs(crypt32.get(), "CertCompareCertificate\0CertFreeCertificateContext\0", &entries))
    return TrustVerdict::NoProvider;
  os::PFN_CertCompareCertificate pfnCompare = entries.pfnCompare;
  os::PFN_CertFreeCertificateContext pfnFree = entries.pfnFree;

  CertContext setupExeCert(pfnFree), packageCert(pfnFree);
  HeapPtr<os::WCHAR> pwszSetupExe(WidenPath(szSetupExe));
  if (pwszSetupExe == nullptr) return TrustVerdict::Untrusted;

  TraceOut("[WVT] step 1: silently call WinVerifyTrust on szSetupExe, ignoring return value\n");
  bool fSetupExeIsSigned = false;
  if (VerifyTrustOnce(pwszSetupExe.get(), hwndOwner, os::WTD_UI_NONE, &fSetupExeIsSigned,
                      setupExeCert.Out()) == TrustVerdict::NoProvider)
    return TrustVerdict::NoProvider;
  TraceOut("[WVT] fSetupExeIsSigned = %s\n", TrueFalse(fSetupExeIsSigned));

  HeapPtr<os::WCHAR> pwszPackage(WidenPath(szPackage));
  if (pwszPackage == nullptr) return TrustVerdict::Untrusted;

  bool fPackageIsSigned = false;
  if (fSetupExeIsSigned) {
    TraceOut("[WVT] step2: silently call WinVerifyTrust on szPackage, ignoring return value\n");
    if (VerifyTrustOnce(pwszPackage.get(), hwndOwner, os::WTD_UI_NONE, &fPackageIsSigned,
                        packageCert.Out()) == TrustVerdict::NoProvider)
      return TrustVerdict::NoProvider;
    TraceOut("[WVT] fPackageIsSigned = %s\n", TrueFalse(fPackageIsSigned));
  }

  // Where nobody can answer, the provider never speaks up; for the same publisher as the
  // setup's own, it speaks up only when something is wrong.
  os::DWORD dwUIChoice = os::WTD_UI_ALL;
  const char* szHow = "using full UI";
  if (fWithoutUI) {
    dwUIChoice = os::WTD_UI_NONE;
    szHow = "without UI";
  } else if (fSetupExeIsSigned && fPackageIsSigned && setupExeCert.get() != nullptr &&
             packageCert.get() != nullptr &&
             pfnCompare(os::X509_ASN_ENCODING | os::PKCS_7_ASN_ENCODING,
                        setupExeCert.get()->pCertInfo, packageCert.get()->pCertInfo)) {
    dwUIChoice = os::WTD_UI_NOGOOD;
    szHow = "showing UI only if something is wrong";
  }
  TraceOut("[WVT] step3: last call to WinVerifyTrust %s\n", szHow);
  return VerifyTrustOnce(pwszPackage.get(), hwndOwner, dwUIChoice, nullptr, nullptr);
}
