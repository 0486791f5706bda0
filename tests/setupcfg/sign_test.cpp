// setupcfg sign's own reading of what it signed (certificates and the PKCS#7 signature, built
// here element by element), the trust anchors it hands osslsigncode, the token key's URI, and
// the command line it refuses before any key is touched.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cli.h"
#include "sign.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Tests that need this build skip when it cannot be opened. Its image is expected to carry no
// signature (UnsignedImageHasNoSignature).
const std::string kSetup = std::string(SETUPCFG_TEST_BUILD_ROOT) + "/x86_64/setup.exe";

// Builds one DER element: tag, length, content. The length takes the shortest form that holds it,
// as DER demands, and at most two length bytes are written, so content must stay below 65536
// bytes.
Bytes Tlv(uint8_t tag, const Bytes& content) {
  Bytes out = {tag};
  size_t n = content.size();
  if (n < 0x80) {
    // Short form: the byte is the length itself, so 5 bytes of content give 05.
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    // 0x81 announces one length byte: 200 bytes of content give 81 C8.
    out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
  } else {
    // 0x82 announces two, high byte first: 300 bytes of content give 82 01 2C.
    out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// Joins elements without a header of its own. An empty part adds nothing, which is how SignedData
// leaves out an optional field.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The characters alone, without a terminating zero. It also fills fields whose content the tests
// never need parsed.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Contents of the attribute OIDs, without tag and length, which Ava adds. The first byte packs two
// numbers as 40 * 2 + 5 = 0x55, so 55 04 63 reads 2.5.4.99.
const Bytes kCn = {0x55, 0x04, 0x03}, kO = {0x55, 0x04, 0x0A}, kC = {0x55, 0x04, 0x06},
            kOther = {0x55, 0x04, 0x63};  // 2.5.4.99: no short name

// One attribute of a name. The tag selects the string type and so how the reader must decode the
// value: 0x0C UTF-8, 0x13 printable, 0x14 T61, 0x1E BMP (two bytes a character).
Bytes Ava(const Bytes& oid, uint8_t tag, const Bytes& value) {
  return Tlv(0x30, Cat({Tlv(0x06, oid), Tlv(tag, value)}));
}
// A SET, so several attributes make one multi-valued part. They stay in the order given, and the
// multi_valued_rdn case expects that order in the text.
Bytes Rdn(std::initializer_list<Bytes> avas) { return Tlv(0x31, Cat(avas)); }
// The parts run from least to most specific, as in a certificate; the report turns them round. No
// parts give the valid empty name 30 00.
Bytes Name(std::initializer_list<Bytes> rdns) { return Tlv(0x30, Cat(rdns)); }
Bytes Cn(const std::string& cn) { return Name({Rdn({Ava(kCn, 0x0C, Text(cn))})}); }

// A certificate with the X.509 structure but no working key or signature, so it can be read but
// never verified. The default dates use one time format each, UTCTime and then GeneralizedTime.
// Keep serial below 0x80: a DER INTEGER is signed, and a higher byte would read as negative.
Bytes Certificate(uint8_t serial, const Bytes& issuer, const Bytes& subject,
                  const Bytes& notBefore = Tlv(0x17, Text("200101000000Z")),
                  const Bytes& notAfter = Tlv(0x18, Text("20491231235959Z"))) {
  // X.509 wants the same algorithm inside the signed part and beside the signature, so one value
  // serves both places.
  Bytes algorithm = Tlv(0x30, Tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B}));
  // The order of the fields is fixed: version (2 stands for v3), serial, algorithm, issuer,
  // validity, subject, key. A reader finds them by position, so issuer and subject must not be
  // swapped.
  Bytes tbs = Tlv(0x30, Cat({Tlv(0xA0, Tlv(0x02, {0x02})), Tlv(0x02, {serial}), algorithm, issuer,
                             Tlv(0x30, Cat({notBefore, notAfter})), subject,
                             Tlv(0x30, Text("key"))}));
  // The first byte of a BIT STRING counts its unused bits, here 0; the signature proper is the
  // single byte 01.
  return Tlv(0x30, Cat({tbs, algorithm, Tlv(0x03, {0x00, 0x01})}));
}

// A complete element, tag and length included, unlike kRfc3161 below, which is bare content and
// still has to go through Tlv(0x06, ...).
const Bytes kSha256 = Tlv(0x06, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01});
const Bytes kRfc3161 = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x03, 0x03, 0x01};

// A SignedData as Authenticode lays it out, its signer naming (issuer, serial).
Bytes SignedData(const std::vector<Bytes>& certs, const Bytes& issuer, uint8_t serial,
                 const Bytes& unauthenticated = {}) {
  // The certificates keep the caller's order, so a test can put the signer first, last or behind a
  // decoy.
  Bytes all;
  for (const Bytes& c : certs) all.insert(all.end(), c.begin(), c.end());
  // The SignerInfo names its certificate by issuer and serial together. The unauthenticated
  // attributes, tag 0xA1, are where a timestamp goes; with none the field is absent rather than
  // empty.
  Bytes signer = Tlv(0x30, Cat({Tlv(0x02, {0x01}), Tlv(0x30, Cat({issuer, Tlv(0x02, {serial})})),
                                Tlv(0x30, kSha256), Tlv(0xA0, Tlv(0x30, Text("attributes"))),
                                Tlv(0x30, Text("rsa")), Tlv(0x04, Text("signature")),
                                unauthenticated.empty() ? Bytes() : Tlv(0xA1, unauthenticated)}));
  // The digest algorithm stands here and again in the SignerInfo; both say SHA-256.
  Bytes sd = Tlv(0x30, Cat({Tlv(0x02, {0x01}), Tlv(0x31, Tlv(0x30, kSha256)),
                            Tlv(0x30, Tlv(0x06, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x04})),
                            Tlv(0xA0, all), Tlv(0x31, signer)}));
  // The outer ContentInfo: the content type's OID, then the SignedData under an explicit tag 0xA0.
  return Tlv(0x30, Cat({Tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02}), Tlv(0xA0, sd)}));
}

struct NameCase {
  const char* description;
  Bytes name;
  const char* expected;
};

// Names as the report shows them: most specific part first, every string type a CA uses, and
// nothing a terminal would act on.
TEST(SignCertificateTest, NamesAsTheReportShowsThem) {
  // Worked examples: the BMP bytes 00 43, 00 E9, 20 AC are C, U+00E9 and U+20AC, which come out as
  // the UTF-8 bytes 43, C3 A9, E2 82 AC. Escape and newline each become a question mark, while the
  // harmless "[2J" stays. A lone C3 starts a UTF-8 pair that never ends, so it too becomes a
  // question mark. Quotes and backslashes gain a backslash because the report puts names in
  // quotes.
  const NameCase cases[] = {
      {"one_cn", Cn("Acme Signer"), "CN=Acme Signer"},
      {"most_specific_first", Name({Rdn({Ava(kC, 0x13, Text("DE"))}), Rdn({Ava(kO, 0x13, Text("Acme"))}),
                                    Rdn({Ava(kCn, 0x0C, Text("Signer"))})}),
       "CN=Signer, O=Acme, C=DE"},
      {"multi_valued_rdn", Name({Rdn({Ava(kO, 0x0C, Text("A")), Ava(kCn, 0x0C, Text("B"))})}), "O=A+CN=B"},
      {"bmp_string", Name({Rdn({Ava(kCn, 0x1E, {0x00, 'C', 0x00, 0xE9, 0x20, 0xAC})})}), "CN=C\xC3\xA9\xE2\x82\xAC"},
      {"utf8_kept", Cn("Caf\xC3\xA9"), "CN=Caf\xC3\xA9"},
      {"latin1_t61", Name({Rdn({Ava(kCn, 0x14, {'C', 0xE9})})}), "CN=C\xC3\xA9"},
      {"unknown_attribute_by_oid", Name({Rdn({Ava(kOther, 0x13, Text("x"))})}), "2.5.4.99=x"},
      {"escape_sequence_defused", Cn("A\x1B[2Jb\nc"), "CN=A?[2Jb?c"},
      {"quotes_escaped", Cn("say \"hi\" \\ bye"), "CN=say \\\"hi\\\" \\\\ bye"},
      {"broken_utf8", Cn("a\xC3"), "CN=a?"},
      {"empty_name", Name({}), ""},
  };
  for (const NameCase& c : cases) {
    // The issuer is the same throughout, so a reader that mixed up issuer and subject would fail
    // at once.
    Bytes der = Certificate(7, Cn("Issuer"), c.name);
    setupcfg::Certificate cert;
    std::string error;
    ASSERT_TRUE(setupcfg::ReadCertificate(der.data(), der.size(), &cert, &error)) << c.description << ": " << error;
    EXPECT_EQ(cert.subject, c.expected) << c.description;
    EXPECT_EQ(cert.issuer, "CN=Issuer") << c.description;
    // The certificate keeps its own encoding byte for byte; TrustAnchorsPem writes anchors from
    // this field.
    EXPECT_EQ(cert.der, der) << c.description;
  }
}

TEST(SignCertificateTest, ValidityInBothTimeFormats) {
  // The start lies after the end here, and reading must still succeed: ReadCertificate reports the
  // dates without judging them.
  Bytes der = Certificate(1, Cn("I"), Cn("S"), Tlv(0x17, Text("491231235959Z")), Tlv(0x17, Text("500101000000Z")));
  setupcfg::Certificate cert;
  std::string error;
  ASSERT_TRUE(setupcfg::ReadCertificate(der.data(), der.size(), &cert, &error)) << error;
  // UTCTime's two-digit years: 49 is 2049, 50 is 1950 (RFC 5280).
  EXPECT_EQ(cert.notBefore, "2049-12-31 23:59:59");
  EXPECT_EQ(cert.notAfter, "1950-01-01 00:00:00");
  der = Certificate(1, Cn("I"), Cn("S"), Tlv(0x18, Text("20210101000000Z")), Tlv(0x18, Text("99991231235959Z")));
  ASSERT_TRUE(setupcfg::ReadCertificate(der.data(), der.size(), &cert, &error)) << error;
  EXPECT_EQ(cert.notBefore, "2021-01-01 00:00:00");
  EXPECT_EQ(cert.notAfter, "9999-12-31 23:59:59");
  // The report compares these texts with the clock's: the same shape.
  std::string now = setupcfg::UtcNow();
  // Texts of equal length with the year first and zero-padded fields sort as the times do, so
  // plain string comparison is enough.
  ASSERT_EQ(now.size(), cert.notAfter.size());
  EXPECT_LT(cert.notBefore, now);
  EXPECT_LT(now, cert.notAfter);

  // In turn: no seconds, a letter among the digits, no closing Z, and an offset in place of Z.
  for (const char* bad : {"2101010000Z", "21010100000AZ", "210101000000", "210101000000+0100"}) {
    // Only notBefore is malformed; notAfter keeps its valid default, so the refusal must come from
    // the text under test.
    der = Certificate(1, Cn("I"), Cn("S"), Tlv(0x17, Text(bad)));
    EXPECT_FALSE(setupcfg::ReadCertificate(der.data(), der.size(), &cert, &error)) << bad;
  }
}

// The signer is found by the issuer and serial its SignerInfo names, not by its place.
TEST(SignSignatureTest, FindsTheSignerAndItsTimestamp) {
  Bytes root = Certificate(1, Cn("Root"), Cn("Root"));
  Bytes intermediate = Certificate(2, Cn("Root"), Cn("Intermediate"));
  Bytes signer = Certificate(3, Cn("Intermediate"), Cn("Signer"));
  // Another certificate with the signer's serial but another issuer.
  Bytes decoy = Certificate(3, Cn("Root"), Cn("Decoy"));
  // The attribute's value is no real token, so timestamped follows from the attribute's OID alone.
  Bytes timestamp = Tlv(0x30, Cat({Tlv(0x06, kRfc3161), Tlv(0x31, Tlv(0x30, Text("token")))}));
  // Its OID is a prefix of the timestamp's, so a comparison that stopped at the shorter length
  // would take it for a timestamp.
  Bytes other = Tlv(0x30, Cat({Tlv(0x06, {0x2B, 0x06, 0x01}), Tlv(0x31, Bytes())}));

  // In signer_last the decoy comes before the signer with the same serial 3, so matching on the
  // serial alone would pick the decoy. In decoy_named the timestamp is the second attribute, so
  // the reader has to look past the first.
  struct {
    const char* description;
    Bytes der;
    const char* signer;
    bool timestamped;
  } cases[] = {
      {"signer_last", SignedData({intermediate, decoy, signer}, Cn("Intermediate"), 3), "Signer", false},
      {"signer_first_with_timestamp", SignedData({signer, intermediate, root}, Cn("Intermediate"), 3, timestamp),
       "Signer", true},
      {"other_unauthenticated_attribute", SignedData({signer}, Cn("Intermediate"), 3, other), "Signer", false},
      {"decoy_named", SignedData({signer, decoy}, Cn("Root"), 3, Cat({other, timestamp})), "Decoy", true},
  };
  for (const auto& c : cases) {
    setupcfg::SignatureInfo info;
    std::string error;
    ASSERT_TRUE(setupcfg::ReadSignature(c.der.data(), c.der.size(), &info, &error)) << c.description << ": " << error;
    // Stops before a negative index is cast to size_t and used on the vector.
    ASSERT_GE(info.signer, 0) << c.description;
    EXPECT_EQ(info.certificates[static_cast<size_t>(info.signer)].subject, std::string("CN=") + c.signer) << c.description;
    EXPECT_EQ(info.digest, "sha256") << c.description;
    EXPECT_EQ(info.timestamped, c.timestamped) << c.description;
  }

  setupcfg::SignatureInfo info;
  std::string error;
  // The intermediate's subject is the issuer named, but its own issuer is Root and its serial 2,
  // so nothing matches (Intermediate, 3).
  Bytes missing = SignedData({intermediate, root}, Cn("Intermediate"), 3);
  EXPECT_FALSE(setupcfg::ReadSignature(missing.data(), missing.size(), &info, &error));
  EXPECT_EQ(error, "the signer's certificate is not in the signature");
}

// Hostile input: every truncation and every single-byte change of a valid signature is read
// without reading outside it (the sanitizers watch), and a truncation is never accepted.
TEST(SignSignatureTest, DamagedSignaturesAreRefusedWithinBounds) {
  Bytes der = SignedData({Certificate(2, Cn("Root"), Cn("Intermediate")), Certificate(3, Cn("Intermediate"), Cn("Signer"))},
                         Cn("Intermediate"), 3);
  setupcfg::SignatureInfo info;
  std::string error;
  ASSERT_TRUE(setupcfg::ReadSignature(der.data(), der.size(), &info, &error)) << error;
  // Starts at 0, so empty input is covered too. The outermost length always promises the whole
  // signature, so each cut leaves it claiming more than is there.
  for (size_t n = 0; n < der.size(); ++n) {
    // A copy of its own, so that the allocation ends near the cut and a sanitizer can notice a
    // read beyond it; a shorter size passed with the full buffer would hide one.
    Bytes cut(der.begin(), der.begin() + static_cast<long>(n));
    EXPECT_FALSE(setupcfg::ReadSignature(cut.data(), cut.size(), &info, &error)) << "cut at " << n;
  }
  for (size_t i = 0; i < der.size(); ++i) {
    // As length bytes these are the awkward ones: empty, indefinite, four length bytes to follow,
    // and the highest value.
    for (uint8_t value : {0x00, 0x80, 0x84, 0xFF}) {
      Bytes changed = der;
      changed[i] = value;
      // The result is left unchecked: a change inside the placeholder texts, or to the value
      // already there, can leave a readable signature.
      setupcfg::ReadSignature(changed.data(), changed.size(), &info, &error);
    }
  }
}

TEST(SignSignatureTest, UnsignedImageHasNoSignature) {
  std::ifstream file(kSetup, std::ios::binary);
  if (!file) GTEST_SKIP() << kSetup << " is not built";
  // The extra parentheses keep this from being parsed as a function declaration.
  Bytes image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  setupcfg::SignatureInfo info;
  std::string error;
  // Having no signature counts as failure, told apart from a damaged one by the error text.
  EXPECT_FALSE(setupcfg::ReadImageSignature(image, &info, &error));
  EXPECT_EQ(error, "no signature");
}

// OpenSSL reads a TRUSTED CERTIFICATE as the certificate followed by its trust settings
// (X509_CERT_AUX): here "any purpose", anyExtendedKeyUsage.
TEST(SignAnchorsTest, TrustedCertificateBlocks) {
  setupcfg::Certificate tiny, longer;
  // 5 bytes plus 10 of trust settings make 15, which is 20 base64 characters without padding.
  tiny.der = {0x30, 0x03, 0x02, 0x01, 0x05};
  // 48 bytes fill one 64-character line exactly, so the 10 bytes of settings start the next line
  // and end in two padding characters. The bytes are no certificate: the DER is written out as it
  // stands.
  for (uint8_t i = 0; i < 48; ++i) longer.der.push_back(i);
  EXPECT_EQ(setupcfg::TrustAnchorsPem({tiny, longer}),
            "-----BEGIN TRUSTED CERTIFICATE-----\n"
            "MAMCAQUwCDAGBgRVHSUA\n"
            "-----END TRUSTED CERTIFICATE-----\n"
            "-----BEGIN TRUSTED CERTIFICATE-----\n"
            "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v\n"
            "MAgwBgYEVR0lAA==\n"
            "-----END TRUSTED CERTIFICATE-----\n");
}

// Hex digits become one percent-escape per pair, with a leading 0x dropped; a pkcs11: URI passes
// unchanged unless it carries a PIN. An odd number of digits, other characters and an empty id are
// refused.
TEST(SignPkcs11Test, KeyIdBecomesAUri) {
  struct {
    const char* id;
    const char* uri;  // nullptr: refused
  } cases[] = {
      {"0a1b", "pkcs11:id=%0a%1b;type=private"},
      {"0x01", "pkcs11:id=%01;type=private"},
      {"pkcs11:object=signer;type=private", "pkcs11:object=signer;type=private"},
      {"pkcs11:id=%01;pin-value=1234", nullptr},
      {"abc", nullptr},
      {"zz", nullptr},
      {"", nullptr},
      {"signer", nullptr},
  };
  for (const auto& c : cases) {
    std::string uri, error;
    bool ok = setupcfg::Pkcs11KeyUri(c.id, &uri, &error);
    EXPECT_EQ(ok, c.uri != nullptr) << c.id;
    // The null check matters when an id is accepted against expectation: comparing a string with a
    // null pointer would crash instead of reporting.
    if (ok && c.uri != nullptr) {
      EXPECT_EQ(uri, c.uri) << c.id;
    }
    if (!ok) {
      EXPECT_EQ(error.compare(0, 9, "--key-id:"), 0) << c.id << ": " << error;
    }
  }
}

// Command lines refused before anything is read or run: exit 2, the reason and the usage.
TEST(SignCommandTest, WrongUsage) {
  // The overlong URL has 1025 bytes, one above the limit.
  struct {
    std::vector<std::string> args;
    const char* why;
  } cases[] = {
      {{"in.exe", "-o", "out.exe"}, "sign needs one key: --key, --pkcs12 or --pkcs11-module"},
      {{"in.exe", "-o", "out.exe", "--cert", "c", "--key", "k", "--pkcs12", "p"},
       "sign needs one key: --key, --pkcs12 or --pkcs11-module"},
      {{"in.exe", "-o", "out.exe", "--key", "k"}, "--key and --pkcs11-module need --cert"},
      {{"in.exe", "-o", "out.exe", "--pkcs12", "p", "--cert", "c"}, "--pkcs12 carries its certificates: no --cert with it"},
      {{"in.exe", "-o", "out.exe", "--pkcs11-module", "m", "--cert", "c"}, "--pkcs11-module and --key-id go together"},
      {{"in.exe", "-o", "out.exe", "--pkcs12", "p", "--pass-file", "f", "--pass-env", "E"},
       "--pass-file and --pass-env exclude each other"},
      {{"in.exe", "-o", "out.exe", "--pkcs11-module", "m", "--cert", "c", "--key-id", "pkcs11:id=%01;pin-value=1"},
       "--key-id: the URI carries a PIN; give it with --pass-file or --pass-env instead"},
      {{"in.exe", "--pkcs12", "p"}, "sign needs a setup or package and -o OUT"},
      {{"in.exe", "-o", "out.exe", "--pkcs12"}, "--pkcs12 needs a value"},
      {{"in.exe", "-o", "out.exe", "--pass", "secret", "--pkcs12", "p"}, "unknown option --pass"},
      {{"in.exe", "-o", "out.exe", "--pkcs12", "p", "--description", "two\nlines"},
       "--description: one line of at most 1024 bytes, no control characters"},
      {{"in.exe", "-o", "out.exe", "--pkcs12", "p", "--url", std::string(1025, 'u')},
       "--url: one line of at most 1024 bytes, no control characters"},
      {{"in.exe", "-o", "out.exe", "--pkcs12", "p", "--url"}, "--url needs a value"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"sign"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string out, err;
    EXPECT_EQ(RunSetupcfg(args, &out, &err), 2) << c.why;
    // Only the first line is the reason; the usage follows it and is recognised below by its
    // password options.
    EXPECT_EQ(err.substr(0, err.find('\n')), std::string("setupcfg: ") + c.why);
    EXPECT_NE(err.find("--pass-file FILE | --pass-env NAME"), std::string::npos) << c.why;
    EXPECT_EQ(out, "");
  }
}

// A password that cannot be had fails with one line, before osslsigncode is started and
// before anything is written.
TEST(SignCommandTest, PasswordThatCannotBeHad) {
  // Without the setup the command could fail over its input instead of the password.
  std::ifstream probe(kSetup, std::ios::binary);
  if (!probe) GTEST_SKIP() << kSetup << " is not built";
  std::string big = ::testing::TempDir() + "setupcfg_sign_big_pass";
  // The temporary stream closes at the end of this statement, so the file is complete before sign
  // reads it. It is one byte over the limit.
  std::ofstream(big) << std::string(1025, 'x');
  std::string output = ::testing::TempDir() + "setupcfg_sign_out.exe";
  // A file left by an earlier run would look like output written by this one.
  std::remove(output.c_str());
  unsetenv("SETUPCFG_TEST_NO_SUCH_VARIABLE");
  struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--pass-env", "SETUPCFG_TEST_NO_SUCH_VARIABLE"},
       "setupcfg: --pass-env: the environment variable SETUPCFG_TEST_NO_SUCH_VARIABLE is not set\n"},
      {{"--pass-file", big}, "setupcfg: --pass-file: " + big + ": larger than 1024 bytes\n"},
      {{"--pass-file", big + ".missing"}, "setupcfg: --pass-file: " + big + ".missing: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    // No bundle.p12 is created here, yet the error expected is about the password: that is settled
    // before a missing bundle is reported.
    std::vector<std::string> args = {"sign", kSetup, "-o", output, "--pkcs12", "bundle.p12"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string out, err;
    // 1 rather than 2: the command line is well formed, and what fails is carrying it out.
    EXPECT_EQ(RunSetupcfg(args, &out, &err), 1);
    EXPECT_EQ(err, c.message);
    EXPECT_EQ(out, "");
    std::ifstream written(output);
    EXPECT_FALSE(written.good()) << c.message;
  }
  std::remove(big.c_str());
}

}  // namespace
