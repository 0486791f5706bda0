// The seam's trust area: Authenticode verification through the system's trust provider
// (wintrust.dll) and the certificate functions of crypt32.dll. Neither is a known system DLL:
// both are loaded from the system directory, by the operation that needs them, and freed by
// it before it returns.
#pragma once

#include "platform/os.h"

namespace os {

const LONG TRUST_E_PROVIDER_UNKNOWN = static_cast<LONG>(0x800B0001u);
const LONG TRUST_E_SUBJECT_NOT_TRUSTED = static_cast<LONG>(0x800B0004u);
const LONG TRUST_E_NOSIGNATURE = static_cast<LONG>(0x800B0100u);

const DWORD WTD_UI_ALL = 1, WTD_UI_NONE = 2, WTD_UI_NOGOOD = 4;
const DWORD X509_ASN_ENCODING = 0x1, PKCS_7_ASN_ENCODING = 0x10000;

// The leading fields the logic reads; the system owns the rest.
struct CERT_CONTEXT {
  DWORD dwCertEncodingType;
  BYTE* pbCertEncoded;
  DWORD cbCertEncoded;
  void* pCertInfo;
  void* hCertStore;
};
typedef const CERT_CONTEXT* PCCERT_CONTEXT;

// One WinVerifyTrust call with WINTRUST_ACTION_GENERIC_VERIFY_V2 on the file `file`
// (WINTRUST_FILE_INFO, no revocation checks), `uiChoice` and the window `window` as given
// (INVALID_HANDLE_VALUE for no UI). FALSE when there is no provider to call: wintrust.dll, or
// one of WinVerifyTrust, WTHelperProvDataFromStateData, WTHelperGetProvSignerFromChain and
// WTHelperGetProvCertFromChain, is missing; nothing was called then.
// Otherwise TRUE, and *pResult is what the provider returned. With `ppSigner` the state action
// is VERIFY: unless the result is TRUST_E_PROVIDER_UNKNOWN or TRUST_E_NOSIGNATURE, the first
// signer's certificate is duplicated into *ppSigner (the caller frees it with
// CertFreeCertificateContext) when the provider's state holds one and crypt32.dll offers
// CertDuplicateCertificateContext, else *ppSigner stays null; the state is then closed with a
// second call (no UI, STATE_ACTION_CLOSE) whose result is ignored.
BOOL VerifyFileTrust(HWND window, const WCHAR* file, DWORD uiChoice, PCCERT_CONTEXT* ppSigner,
                     LONG* pResult);

// crypt32.dll, looked up by name by the logic.
typedef BOOL(OS_STDCALL* PFN_CertCompareCertificate)(DWORD encoding, void* certInfo1,
                                                      void* certInfo2);
typedef BOOL(OS_STDCALL* PFN_CertFreeCertificateContext)(PCCERT_CONTEXT cert);

}  // namespace os
