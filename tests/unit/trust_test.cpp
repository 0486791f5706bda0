// Trust of a downloaded file: who signed the setup, who signed the package, and how talkative
// the last call to the provider is; every certificate taken is freed (the row scope counts).
#include "trust/verify.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/owners.h"
#include "fake/fake_files.h"
#include "fake/fake_os.h"
#include "fake/fake_trust.h"
#include "helpers.h"

namespace {

const char kSetupExe[] = "C:\\dl\\setup.exe";
const char kPackage[] = "C:\\users\\me\\INetCache\\setup[1].msi";
// An arbitrary value that is only compared, to see which window reaches the provider.
const os::HWND kOwner = reinterpret_cast<os::HWND>(0x4242);
const os::DWORD kNoUnicodeTranslation = 1113;
// WinVerifyTrust takes this value to mean that there is no interactive user.
const os::HWND kNoWindow = reinterpret_cast<os::HWND>(os::INVALID_HANDLE_VALUE);

// The setup and the package are first asked about silently, only to learn their signers; the last
// call alone gives the verdict. Hence a stranger's package that verifies is Trusted, and one by
// the setup's own signer that was changed is Untrusted. The comparison of signers decides only how
// much UI the last call may show.
TEST(TrustTest, LastCallIsQuietOnlyForThePackageOfTheSetupsOwnSigner) {
  struct Row {
    const char* name;
    std::function<void()> arrange;
    TrustVerdict verdict;
    // The provider's calls: (file, UI choice, signer asked for), in order.
    std::vector<std::string> calls;
    const char* step3;  // the trace line that names the last call's UI
    bool withoutUI = false;  // nobody can answer: no dialog at all
  };
  // Written the way the loop below spells a recorded call: the file, the UI choice, then "signer"
  // if the certificate was asked for.
  const std::string setupAsked = std::string(kSetupExe) + " none signer";
  const std::string packageAsked = std::string(kPackage) + " none signer";
  const std::string packageAll = std::string(kPackage) + " all";
  const std::string packageNoGood = std::string(kPackage) + " nogood";
  // Differs from packageAsked only in not asking for the signer, which tells a last call without
  // UI from the silent one before it.
  const std::string packageNone = std::string(kPackage) + " none";
  const char kNone[] = "[WVT] step3: last call to WinVerifyTrust without UI\n";
  const char kFull[] = "[WVT] step3: last call to WinVerifyTrust using full UI\n";
  const char kQuiet[] =
      "[WVT] step3: last call to WinVerifyTrust showing UI only if something is wrong\n";
  const Row rows[] = {
      {"same signer, package verifies",
       [] {
         fake::SignFile(kSetupExe, "Corvane");
         fake::SignFile(kPackage, "Corvane");
       },
       TrustVerdict::Trusted,
       {setupAsked, packageAsked, packageNoGood},
       kQuiet},
      {"same signer, package changed after signing",
       [] {
         fake::SignFile(kSetupExe, "Corvane");
         // The third argument is the provider's answer. A bad digest still counts as signed, so
         // the signers are compared and match, and the last call stays quiet.
         fake::SignFile(kPackage, "Corvane", fake::TRUST_E_BAD_DIGEST);
       },
       TrustVerdict::Untrusted,
       {setupAsked, packageAsked, packageNoGood},
       kQuiet},
      {"another signer",
       [] {
         fake::SignFile(kSetupExe, "Corvane");
         fake::SignFile(kPackage, "Stranger");
       },
       TrustVerdict::Trusted,
       {setupAsked, packageAsked, packageAll},
       kFull},
      {"another signer the user refuses",
       [] {
         // The provider's answer stands in for the user's refusal; no dialog is really shown.
         fake::SignFile(kSetupExe, "Corvane");
         fake::SignFile(kPackage, "Stranger", fake::CERT_E_UNTRUSTEDROOT);
       },
       TrustVerdict::Untrusted,
       {setupAsked, packageAsked, packageAll},
       kFull},
      {"unsigned package",
       [] { fake::SignFile(kSetupExe, "Corvane"); },
       TrustVerdict::Untrusted,
       {setupAsked, packageAsked, packageAll},
       kFull},
      {"unsigned setup: the package is not asked about first",
       [] { fake::SignFile(kPackage, "Corvane"); },
       TrustVerdict::Trusted,
       {setupAsked, packageAll},
       kFull},
      {"a damaged setup still counts as signed and is compared",
       [] {
         // The first call's return value does not matter, only that there is a signature whose
         // signer can be compared.
         fake::SignFile(kSetupExe, "Corvane", fake::TRUST_E_BAD_DIGEST);
         fake::SignFile(kPackage, "Corvane");
       },
       TrustVerdict::Trusted,
       {setupAsked, packageAsked, packageNoGood},
       kQuiet},
      {"the provider keeps no certificate for the setup",
       [] {
         fake::SignFile(kSetupExe, "Corvane");
         // The setup is signed, so the package is still asked about, but there is nothing to
         // compare its signer with. The doubt goes to full UI, not to the quiet choice.
         fake::Trust().files[fake::FileKey(kSetupExe)].certificate = false;
         fake::SignFile(kPackage, "Corvane");
       },
       TrustVerdict::Trusted,
       {setupAsked, packageAsked, packageAll},
       kFull},
      {"another signer, nobody to answer",
       [] {
         fake::SignFile(kSetupExe, "Corvane");
         fake::SignFile(kPackage, "Stranger");
       },
       TrustVerdict::Trusted,
       {setupAsked, packageAsked, packageNone},
       kNone,
       true},
      {"unsigned package, nobody to answer",
       [] { fake::SignFile(kSetupExe, "Corvane"); },
       TrustVerdict::Untrusted,
       {setupAsked, packageAsked, packageNone},
       kNone,
       true},
  };
  for (const Row& row : rows) {
    // Traced, because the step3 line is looked for in the trace.
    RowScope scope(row.name, kTraced);
    row.arrange();
    EXPECT_EQ(CheckPackageTrust(kSetupExe, kPackage, kOwner, row.withoutUI), row.verdict);
    std::vector<std::string> calls;
    for (const fake::VerifyCall& call : fake::Trust().calls) {
      // A choice outside the three becomes "?", which matches no row and so fails the comparison
      // of the calls.
      std::string ui = call.uiChoice == os::WTD_UI_NONE     ? "none"
                       : call.uiChoice == os::WTD_UI_ALL    ? "all"
                       : call.uiChoice == os::WTD_UI_NOGOOD ? "nogood"
                                                            : "?";
      calls.push_back(call.file + " " + ui + (call.wantSigner ? " signer" : ""));
      // No UI means no window; a dialog is owned by the progress window.
      EXPECT_EQ(call.window, call.uiChoice == os::WTD_UI_NONE ? kNoWindow : kOwner);
    }
    EXPECT_EQ(calls, row.calls);
    EXPECT_TRUE(TraceHasLine(row.step3));
    // CheckPackageTrust answers by its verdict alone and shows no message box itself.
    EXPECT_TRUE(fake::S().messageBoxes.empty());
  }
}

// The package is left unsigned, so the provider gives 0x800B0100 twice: in step 2, where it only
// says that there is no signer, and in step 3, where it makes the verdict. The whole output is
// compared, so an extra line or another order fails too.
TEST(TrustTest, TracesNameEachStepAndWhatTheProviderSaid) {
  RowScope scope(kTraced);
  fake::SignFile(kSetupExe, "Corvane");
  EXPECT_EQ(CheckPackageTrust(kSetupExe, kPackage, kOwner, false), TrustVerdict::Untrusted);
  EXPECT_EQ(fake::S().debugOutput,
            (std::vector<std::string>{
                "[WVT] step 1: silently call WinVerifyTrust on szSetupExe, ignoring return value\n",
                "[WVT] WVT returned 0x0\n", "[WVT] fSetupExeIsSigned = TRUE\n",
                "[WVT] step2: silently call WinVerifyTrust on szPackage, ignoring return value\n",
                "[WVT] WVT returned 0x800B0100\n", "[WVT] fPackageIsSigned = FALSE\n",
                "[WVT] step3: last call to WinVerifyTrust using full UI\n",
                "[WVT] WVT returned 0x800B0100\n"}));
}

// No provider at all, or crypt32 without the functions the comparison needs: no provider,
// before the provider is asked anything (or as soon as it says it is none).
TEST(TrustTest, MissingProviderOrCertificateFunctionsMeanNoProvider) {
  struct Row {
    const char* name;
    std::function<void()> arrange;
    // How far the check got: 0 means it stopped before the provider was asked, 1 after the setup,
    // 2 after the silent call for the package, with the last call left out.
    size_t calls;
  };
  // The two flags of InstallCrypt32 offer CertCompareCertificate and CertFreeCertificateContext in
  // that order. Either one missing ends the check at once, before a certificate is taken that
  // could not be compared or freed.
  const Row rows[] = {
      {"no wintrust", [] { fake::FailEveryCall("VerifyFileTrust", os::ERROR_PROC_NOT_FOUND); }, 0},
      {"no crypt32", [] { fake::S().libraries.erase("c:\\windows\\system32\\crypt32.dll"); }, 0},
      {"crypt32 without CertCompareCertificate", [] { fake::InstallCrypt32(false, true); }, 0},
      {"crypt32 without CertFreeCertificateContext", [] { fake::InstallCrypt32(true, false); },
       0},
      {"the provider does not know the action",
       [] { fake::SignFile(kSetupExe, "Corvane", os::TRUST_E_PROVIDER_UNKNOWN); }, 1},
      {"nor for the package",
       [] {
         // The setup must be signed here: otherwise the silent call for the package would be
         // skipped, and the second call would be the last one.
         fake::SignFile(kSetupExe, "Corvane");
         fake::SignFile(kPackage, "Corvane", os::TRUST_E_PROVIDER_UNKNOWN);
       },
       2},
  };
  for (const Row& row : rows) {
    RowScope scope(row.name);
    row.arrange();
    EXPECT_EQ(CheckPackageTrust(kSetupExe, kPackage, kOwner, false), TrustVerdict::NoProvider);
    EXPECT_EQ(fake::Trust().calls.size(), row.calls);
  }
}

// Both files carry the same good signature, so the verdict would be Trusted but for the failed
// conversion.
TEST(TrustTest, PathThatCannotBeConvertedIsNotTrusted) {
  for (int k : {1, 2}) {  // the setup's path, the package's
    RowScope scope("conversion " + std::to_string(k));
    fake::SignFile(kSetupExe, "Corvane");
    fake::SignFile(kPackage, "Corvane");
    // Each path takes two calls of MultiByteToWideChar, so 2 * k is the second call for path k:
    // call 2 for the setup, call 4 for the package.
    fake::FailCall("MultiByteToWideChar", 2 * k, kNoUnicodeTranslation);
    EXPECT_EQ(CheckPackageTrust(kSetupExe, kPackage, kOwner, false), TrustVerdict::Untrusted);
    // The setup is asked about before the package's path is converted: k = 1 leaves no provider
    // call, k = 2 leaves one.
    EXPECT_EQ(fake::Trust().calls.size(), static_cast<size_t>(k - 1));
  }
}

// One call: the verdict of each answer, whether the file counts as signed, and the signer.
TEST(TrustTest, VerifyTrustOnceMapsTheProvidersAnswer) {
  struct Row {
    os::LONG result;
    TrustVerdict verdict;
    bool isSigned;
    bool certificate;
  };
  const Row rows[] = {
      {0, TrustVerdict::Trusted, true, true},
      {fake::TRUST_E_BAD_DIGEST, TrustVerdict::Untrusted, true, true},
      {os::TRUST_E_NOSIGNATURE, TrustVerdict::Untrusted, false, false},
      {os::TRUST_E_PROVIDER_UNKNOWN, TrustVerdict::NoProvider, false, false},
  };
  for (const Row& row : rows) {
    RowScope scope("0x" + std::to_string(static_cast<unsigned>(row.result)));
    fake::SignFile("C:\\f.msi", "Corvane", row.result);
    // Starts as the opposite of what is expected, so the check below fails if the call leaves it
    // unwritten.
    bool fSigned = !row.isSigned;
    os::PCCERT_CONTEXT cert = nullptr;
    std::u16string path = u"C:\\f.msi";
    EXPECT_EQ(VerifyTrustOnce(path.c_str(), kOwner, os::WTD_UI_NONE, &fSigned, &cert), row.verdict);
    EXPECT_EQ(fSigned, row.isSigned);
    EXPECT_EQ(cert != nullptr, row.certificate);
    if (cert != nullptr) {
      // In the fake, pCertInfo points to the signer's name as a string; a real certificate context
      // holds a CERT_INFO there.
      EXPECT_EQ(*static_cast<const std::string*>(cert->pCertInfo), "Corvane");
      // The caller's to free, through crypt32.
      Library crypt32(os::LoadLibraryA("c:\\windows\\system32\\crypt32.dll"));
      // The function is looked up at run time, and the Library object above keeps crypt32 loaded
      // until the certificate is freed.
      reinterpret_cast<os::PFN_CertFreeCertificateContext>(
          os::GetProcAddress(crypt32.get(), "CertFreeCertificateContext"))(cert);
    }
    // Without the outputs, the state is not kept: no signer is asked for.
    EXPECT_EQ(VerifyTrustOnce(path.c_str(), kOwner, os::WTD_UI_ALL, nullptr, nullptr), row.verdict);
    // The last recorded call is the one without outputs. Had it asked for a signer, nobody would
    // hold the certificate to free it.
    EXPECT_FALSE(fake::Trust().calls.back().wantSigner);
    EXPECT_EQ(fake::Trust().calls.back().window, kOwner);
  }
}

}  // namespace
