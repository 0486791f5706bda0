// setupcfg sign: signs a setup, or a Windows Installer package or patch, with osslsigncode, then
// checks what it made. The signature is read back from the signed file (a PKCS#7 SignedData in
// a setup's certificate table, or in a package's stream "\x05DigitalSignature"), so that the
// report names the signer whatever held the key: a PEM file, a PKCS#12 bundle or a token.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace setupcfg {

// A certificate as the signing report names it.
struct Certificate {
  std::vector<uint8_t> der;        // the whole certificate
  std::vector<uint8_t> issuerDer;  // the issuer Name, tag and length included
  std::vector<uint8_t> subjectDer;
  std::vector<uint8_t> serialDer;  // the INTEGER, tag and length included
  std::string subject, issuer;     // "CN=Acme Signer, O=Acme": the most specific part first
  std::string notBefore, notAfter; // "YYYY-MM-DD HH:MM:SS", UTC: ordered as text
};

// What an Authenticode signature carries.
struct SignatureInfo {
  std::vector<Certificate> certificates;
  int signer = -1;     // the signer's certificate in `certificates`
  std::string digest;  // "sha256", "sha1", ... or the algorithm's dotted OID
  bool timestamped = false;
  std::string description, url;  // the program's name and link (SpcSpOpusInfo), when given
};

// One DER certificate. False with a one-line `error` when it is not one.
bool ReadCertificate(const uint8_t* der, size_t size, Certificate* cert, std::string* error);

// A PKCS#7 SignedData (DER) as Authenticode writes it; the signer's certificate must be among
// those it carries.
bool ReadSignature(const uint8_t* der, size_t size, SignatureInfo* info, std::string* error);

// The signature in a PE image's certificate table (its first WIN_CERTIFICATE).
bool ReadImageSignature(const std::vector<uint8_t>& image, SignatureInfo* info, std::string* error);

// The root storage's stream of a compound file that holds its Authenticode signature, and the
// one that a signature with extended data (osslsigncode -add-msi-dse) adds.
constexpr char16_t kPackageSignatureStream[] = u"\u0005DigitalSignature";
constexpr char16_t kPackageSignatureExStream[] = u"\u0005MsiDigitalSignatureEx";

// The signature of a Windows Installer package or patch (a compound file).
bool ReadPackageSignature(const std::vector<uint8_t>& package, SignatureInfo* info, std::string* error);

// `certs` as OpenSSL's "TRUSTED CERTIFICATE" PEM blocks, each trusted for any purpose: as a
// CAfile, the issuer of the signer among them anchors the chain, so that a verification checks
// the signature's digest and structure whatever root the chain ends in.
std::string TrustAnchorsPem(const std::vector<Certificate>& certs);

// The pkcs11: URI of the private key `id` names: a pkcs11: URI as given, or the key's CKA_ID in
// hexadecimal. False for anything else, and for a URI that carries its PIN.
bool Pkcs11KeyUri(const std::string& id, std::string* uri, std::string* error);

// "YYYY-MM-DD HH:MM:SS" of the current time, UTC.
std::string UtcNow();

// How sign has a setup checked before it signs it: `check`'s verdict on the file at `path`
// (0 when it finds nothing), its lines into `out`, a failure to read it into `err`. The
// signature it is about to replace is not judged.
typedef std::function<int(const std::string& path, std::string* out, std::string* err)> SetupCheck;

// The command: `args` without "sign". 0 signed, 1 failed, 2 wrong usage (then `usage` says why).
int Sign(const std::vector<std::string>& args, const SetupCheck& checkSetup, std::string* out,
         std::string* err, std::string* usage);

}  // namespace setupcfg
