// The real backend of the seam's trust area: one WinVerifyTrust with its structures, the
// signer's certificate taken from the provider's state, and the closing call.
#include "platform/trust.h"

#include "platform/owners.h"
#include "platform/win32/backend.h"

// The list is expanded twice: SEAM_CAPTURE runs before <windows.h> comes in, SEAM_CHECK_CONSTANT
// after it. The order matters because the SDK defines such names as macros, which from then on
// would replace the seam's own names wherever they are written. A constant added here takes part
// in both passes.
#define TRUST_CONSTANTS(X)                                                                    \
  X(TRUST_E_PROVIDER_UNKNOWN) X(TRUST_E_SUBJECT_NOT_TRUSTED) X(TRUST_E_NOSIGNATURE)           \
  X(WTD_UI_ALL) X(WTD_UI_NONE) X(WTD_UI_NOGOOD) X(X509_ASN_ENCODING) X(PKCS_7_ASN_ENCODING)
TRUST_CONSTANTS(SEAM_CAPTURE)

#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>

TRUST_CONSTANTS(SEAM_CHECK_CONSTANT)
SEAM_CHECK_SIZE(os::CERT_CONTEXT, CERT_CONTEXT)
SEAM_CHECK_FIELD(os::CERT_CONTEXT, dwCertEncodingType, CERT_CONTEXT, dwCertEncodingType)
SEAM_CHECK_FIELD(os::CERT_CONTEXT, pbCertEncoded, CERT_CONTEXT, pbCertEncoded)
SEAM_CHECK_FIELD(os::CERT_CONTEXT, cbCertEncoded, CERT_CONTEXT, cbCertEncoded)
SEAM_CHECK_FIELD(os::CERT_CONTEXT, pCertInfo, CERT_CONTEXT, pCertInfo)
SEAM_CHECK_FIELD(os::CERT_CONTEXT, hCertStore, CERT_CONTEXT, hCertStore)
SEAM_CHECK_FUNCTION(os::PFN_CertCompareCertificate, decltype(&::CertCompareCertificate))
SEAM_CHECK_FUNCTION(os::PFN_CertFreeCertificateContext, decltype(&::CertFreeCertificateContext))
// The provider's structures as the target lays them out: twelve fields, 48 bytes on the 32-bit
// build and 80 on the 64-bit one.
static_assert(sizeof(WINTRUST_FILE_INFO) == (sizeof(void*) == 4 ? 16 : 32), "WINTRUST_FILE_INFO");
// VerifyFileTrust fills cbStruct from sizeof, so the header's layout decides which size the
// provider is told. A header set that adds the trailing pSignatureSettings pointer would give 52
// or 88 bytes and stop the build here.
static_assert(sizeof(WINTRUST_DATA) == (sizeof(void*) == 4 ? 48 : 80), "WINTRUST_DATA");

namespace {

typedef LONG(WINAPI* PFN_WinVerifyTrust)(HWND, GUID*, LPVOID);
typedef CRYPT_PROVIDER_DATA*(WINAPI* PFN_WTHelperProvDataFromStateData)(HANDLE);
typedef CRYPT_PROVIDER_SGNR*(WINAPI* PFN_WTHelperGetProvSignerFromChain)(CRYPT_PROVIDER_DATA*,
                                                                         DWORD, BOOL, DWORD);
typedef CRYPT_PROVIDER_CERT*(WINAPI* PFN_WTHelperGetProvCertFromChain)(CRYPT_PROVIDER_SGNR*,
                                                                       DWORD);
typedef PCCERT_CONTEXT(WINAPI* PFN_CertDuplicateCertificateContext)(PCCERT_CONTEXT);
// decltype does not evaluate its operand, so naming the real functions here compares types without
// importing them.
SEAM_CHECK_FUNCTION(PFN_WinVerifyTrust, decltype(&::WinVerifyTrust))
SEAM_CHECK_FUNCTION(PFN_WTHelperProvDataFromStateData, decltype(&::WTHelperProvDataFromStateData))
SEAM_CHECK_FUNCTION(PFN_WTHelperGetProvSignerFromChain,
                    decltype(&::WTHelperGetProvSignerFromChain))
SEAM_CHECK_FUNCTION(PFN_WTHelperGetProvCertFromChain, decltype(&::WTHelperGetProvCertFromChain))
SEAM_CHECK_FUNCTION(PFN_CertDuplicateCertificateContext,
                    decltype(&::CertDuplicateCertificateContext))

// The provider's four entry points, looked up once for the call and the signer's chain.
struct Provider {
  // These are unset until Lookup has run, and they point into wintrust.dll, so they may be called
  // only while the caller's Library keeps it loaded.
  PFN_WinVerifyTrust pfnVerify;
  PFN_WTHelperProvDataFromStateData pfnProvData;
  PFN_WTHelperGetProvSignerFromChain pfnSigner;
  PFN_WTHelperGetProvCertFromChain pfnCert;

  // All or nothing: a single missing entry fails the lookup, even for a caller that wants no
  // signer and would need pfnVerify alone.
  bool Lookup(os::HMODULE wintrust) {
    pfnVerify = os::LookupProc<PFN_WinVerifyTrust>(wintrust, "WinVerifyTrust");
    pfnProvData =
        os::LookupProc<PFN_WTHelperProvDataFromStateData>(wintrust, "WTHelperProvDataFromStateData");
    pfnSigner =
        os::LookupProc<PFN_WTHelperGetProvSignerFromChain>(wintrust, "WTHelperGetProvSignerFromChain");
    pfnCert = os::LookupProc<PFN_WTHelperGetProvCertFromChain>(wintrust, "WTHelperGetProvCertFromChain");
    return pfnVerify != nullptr && pfnProvData != nullptr && pfnSigner != nullptr &&
           pfnCert != nullptr;
  }
};

// The first signer's certificate in the provider's state, duplicated through crypt32 (which
// is freed again at once: the caller holds crypt32 for as long as it keeps the copy).
PCCERT_CONTEXT DuplicateSignerCertificate(const Provider& provider, HANDLE hState) {
  // Each step down, from provider data to signer 0 to certificate 0 (the signer's own, at the
  // start of its chain), yields a pointer into the provider's state. None of them outlives the
  // closing call.
  CRYPT_PROVIDER_DATA* data = provider.pfnProvData(hState);
  if (data == nullptr) return nullptr;
  CRYPT_PROVIDER_SGNR* signer = provider.pfnSigner(data, 0, FALSE, 0);
  if (signer == nullptr) return nullptr;
  CRYPT_PROVIDER_CERT* cert = provider.pfnCert(signer, 0);
  if (cert == nullptr || cert->pCert == nullptr) return nullptr;
  Library crypt32(os::LoadSystemLibrary("crypt32.dll"));
  if (!crypt32.IsOpen()) return nullptr;
  PFN_CertDuplicateCertificateContext pfnDuplicate = os::LookupProc<PFN_CertDuplicateCertificateContext>(
      crypt32.get(), "CertDuplicateCertificateContext");
  // Duplicating adds a reference to the context, so it survives the closing call; whoever receives
  // it has to free it with CertFreeCertificateContext.
  return pfnDuplicate != nullptr ? pfnDuplicate(cert->pCert) : nullptr;
}

}  // namespace

namespace os {

// FALSE means the check could not be made, and *pResult is then untouched. TRUE means only that
// WinVerifyTrust ran: the verdict is in *pResult, where 0 is success, and *ppSigner may still be
// null. pResult must not be null; ppSigner may be.
BOOL VerifyFileTrust(HWND window, const WCHAR* file, DWORD uiChoice, PCCERT_CONTEXT* ppSigner,
                     LONG* pResult) {
  // Cleared before the first early return, so a failed call leaves no stale pointer to free.
  if (ppSigner != nullptr) *ppSigner = nullptr;
  Library wintrust(os::LoadSystemLibrary("wintrust.dll"));
  if (!wintrust.IsOpen()) return FALSE;
  Provider provider;
  if (!provider.Lookup(wintrust.get())) return FALSE;

  WINTRUST_FILE_INFO fileInfo = {};
  fileInfo.cbStruct = sizeof(fileInfo);
  fileInfo.pcwszFilePath = reinterpret_cast<LPCWSTR>(file);
  WINTRUST_DATA data = {};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = uiChoice;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &fileInfo;
  // VERIFY keeps the provider's state in hWVTStateData for reading the signer, and obliges us to
  // close it. IGNORE keeps none, so without ppSigner one call is enough.
  data.dwStateAction = ppSigner != nullptr ? WTD_STATEACTION_VERIFY : WTD_STATEACTION_IGNORE;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;

  LONG result = provider.pfnVerify(As<::HWND>(window), &action, &data);
  *pResult = result;
  if (ppSigner != nullptr) {
    // These two results leave no signer to read. Other failures still hand one out: with
    // TRUST_E_SUBJECT_NOT_TRUSTED the caller gets both the error and the certificate.
    if (result != TRUST_E_PROVIDER_UNKNOWN && result != TRUST_E_NOSIGNATURE)
      *ppSigner = reinterpret_cast<PCCERT_CONTEXT>(DuplicateSignerCertificate(provider, data.hWVTStateData));
    // The provider's state is released before its library is.
    data.dwUIChoice = WTD_UI_NONE;
    // The same structure goes back in because its hWVTStateData names the state to close.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    // Runs whatever the verdict was, and its return value is dropped so that *pResult keeps the
    // first call's.
    provider.pfnVerify(As<::HWND>(INVALID_HANDLE_VALUE), &action, &data);
  }
  return TRUE;
}

}  // namespace os
