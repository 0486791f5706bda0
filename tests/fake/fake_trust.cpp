// The trust part of the fake seam: the provider and crypt32.dll.
#include "fake/fake_trust.h"

#include "fake/fake_files.h"

namespace fake {
namespace {

// The single record behind this part. SignFile fills the per-file verdicts, VerifyFileTrust looks
// them up and hands out certificate contexts, and the two crypt32 entries log comparisons and
// count the contexts back in.
TrustState g_trust;

// A certificate context whose "certificate information" is the signer's identity.
struct FakeCertificate {
  // Has to stay the first member: VerifyFileTrust gives out its address and the release casts that
  // address back to the whole record.
  os::CERT_CONTEXT context;
  std::string identity;
};

os::BOOL OS_STDCALL FakeCertCompareCertificate(os::DWORD encoding, void* info1, void* info2) {
  Note("CertCompareCertificate");
  // The info pointers are the pCertInfo values set by VerifyFileTrust, so each one must point at a
  // std::string.
  const std::string& a = *static_cast<const std::string*>(info1);
  const std::string& b = *static_cast<const std::string*>(info2);
  g_trust.comparisons.emplace_back(a, b);
  // The encoding must be exactly both flags together; either one alone compares unequal even for
  // the same identity.
  return encoding == (os::X509_ASN_ENCODING | os::PKCS_7_ASN_ENCODING) && a == b;
}

os::BOOL OS_STDCALL FakeCertFreeCertificateContext(os::PCCERT_CONTEXT cert) {
  Note("CertFreeCertificateContext");
  if (cert == nullptr) return os::TRUE;
  // With nothing outstanding the pointer is not owed a release, so it is counted and left
  // undeleted.
  if (g_trust.liveCertificates == 0) {
    ++g_trust.badFrees;
    return os::FALSE;
  }
  --g_trust.liveCertificates;
  // The context is the first member of its FakeCertificate.
  delete reinterpret_cast<const FakeCertificate*>(cert);
  return os::TRUE;
}

}  // namespace

TrustState& Trust() { return g_trust; }

void SignFile(const std::string& path, const std::string& signer, os::LONG result) {
  // Signing a path again replaces signer and result but keeps the entry's certificate flag.
  FileSignature& sig = g_trust.files[FileKey(path)];
  sig.signer = signer;
  sig.result = result;
}

// A false flag only skips adding that export here.
Library& InstallCrypt32(bool compare, bool free) {
  Library& lib = AddSystemLibrary("crypt32.dll");
  if (compare)
    lib.exports["CertCompareCertificate"] =
        reinterpret_cast<os::FARPROC>(&FakeCertCompareCertificate);
  if (free)
    lib.exports["CertFreeCertificateContext"] =
        reinterpret_cast<os::FARPROC>(&FakeCertFreeCertificateContext);
  return lib;
}

void ResetTrust() {
  // The live count drops to zero too, so freeing a context from before the reset counts as a bad
  // free.
  g_trust = TrustState();
  InstallCrypt32();
}

}  // namespace fake

using fake::g_trust;

namespace os {

BOOL VerifyFileTrust(HWND window, const WCHAR* file, DWORD uiChoice, PCCERT_CONTEXT* ppSigner,
                     LONG* pResult) {
  // Cleared before the first possible failure, so the caller never reads a stale pointer.
  if (ppSigner != nullptr) *ppSigner = nullptr;
  // A provider that cannot be reached is no provider (a machine without one: the script fails
  // every call).
  if (fake::Fallible("VerifyFileTrust") != 0) return FALSE;
  std::string path = fake::Narrow(file);
  // A scripted failure has returned by now and leaves no entry.
  g_trust.calls.push_back({path, window, uiChoice, ppSigner != nullptr});
  fake::FileSignature signature;
  // FileSignature's own default result is 0, so an unlisted file needs this verdict set
  // explicitly.
  signature.result = TRUST_E_NOSIGNATURE;
  signature.certificate = false;
  auto it = g_trust.files.find(fake::FileKey(path));
  if (it != g_trust.files.end()) signature = it->second;
  *pResult = signature.result;
  // A bad verdict can still come with a signer: a file signed by "A" with TRUST_E_BAD_DIGEST
  // yields a context as well. The caller then has to free it.
  if (ppSigner != nullptr && signature.result != TRUST_E_PROVIDER_UNKNOWN &&
      signature.result != TRUST_E_NOSIGNATURE && signature.certificate &&
      !signature.signer.empty()) {
    fake::FakeCertificate* cert = new fake::FakeCertificate();
    cert->identity = signature.signer;
    cert->context.pCertInfo = &cert->identity;
    ++g_trust.liveCertificates;
    *ppSigner = &cert->context;
  }
  // TRUE says that the provider answered; the verdict on the file is in *pResult.
  return TRUE;
}

}  // namespace os
