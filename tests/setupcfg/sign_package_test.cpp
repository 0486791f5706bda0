// setupcfg sign on Windows Installer packages and patches, with real keys: a root, an
// intermediate and a code-signing certificate made here with openssl, held as a PEM chain and
// key, a PKCS#12 bundle and a sealed PEM key, and a patch written through libmsi. osslsigncode
// judges what sign wrote; the reader of the signature is checked against osslsigncode's
// extraction of it.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "compound_file.h"
#include "cli_helpers.h"
#include "setupcfg/package_writer.h"
#include "sign.h"

namespace {

typedef std::vector<uint8_t> Bytes;

const char kSetup[] = SETUPCFG_TEST_BUILD_ROOT "/x86_64/setup.exe";
const char kRoot[] = "Package Test Root", kIntermediate[] = "Package Test Intermediate";
const char kSubject[] = "CN=Package Test Signer, O=Corvane";
const char kBundlePassword[] = "bundle pass", kSealedPassword[] = "sealed pass";
const char kPassVariable[] = "SETUPCFG_TEST_SIGN_PASS";
// A text of the sample's string pool: a byte of it changed changes a stream the signature covers.
const char kPooledText[] = "Corvane Sample Tool";

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

std::string SignedLine(const std::string& output) {
  return "signed " + output + ": subject \"" + kSubject + "\", issuer \"CN=" + kIntermediate +
         "\", sha256, not timestamped\n";
}

// The keys and packages, made once for the suite in a folder of its own.
struct Material {
  std::string dir, root, intermediate, chain, signerCrt, signerKey, otherKey, sealedKey, bundle,
      rootAndIntermediate, msi, msp, realOsslsigncode;
};

Material* material = nullptr;

class SignPackageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    material = new Material;
    Material& m = *material;
    char pattern[] = "/tmp/sign_package_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m.dir = pattern;
    auto file = [&m](const char* name) { return m.dir + "/" + name; };
    m.root = file("root.crt");
    m.intermediate = file("intermediate.crt");
    m.signerCrt = file("signer.crt");
    m.chain = file("chain.pem");
    m.signerKey = file("signer.key");
    m.otherKey = file("other.key");
    m.sealedKey = file("sealed.key");
    m.bundle = file("bundle.p12");
    m.rootAndIntermediate = file("root-and-intermediate.pem");
    m.msi = file("sample.msi");
    m.msp = file("patch.msp");
    std::string output;
    ASSERT_EQ(Shell("command -v osslsigncode", &output), 0) << "osslsigncode is missing (scripts/deps.sh)";
    m.realOsslsigncode = output.substr(0, output.find('\n'));
    Save(file("ca.ext"), std::string("basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                                     "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n"));
    Save(file("signer.ext"), std::string("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                         "extendedKeyUsage=codeSigning\nsubjectKeyIdentifier=hash\n"
                                         "authorityKeyIdentifier=keyid\n"));
    std::string d = Quoted(m.dir) + "/";
    const std::string commands[] = {
        "openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj '/CN=" + std::string(kRoot) +
            "' -keyout " + d + "root.key -out " + d + "root.crt -addext basicConstraints=critical,CA:TRUE"
            " -addext keyUsage=critical,keyCertSign,cRLSign",
        "openssl req -new -newkey rsa:2048 -nodes -subj '/CN=" + std::string(kIntermediate) + "' -keyout " + d +
            "intermediate.key -out " + d + "intermediate.csr",
        "openssl x509 -req -in " + d + "intermediate.csr -CA " + d + "root.crt -CAkey " + d +
            "root.key -set_serial 0x51 -days 3650 -sha256 -extfile " + d + "ca.ext -out " + d + "intermediate.crt",
        "openssl req -new -newkey rsa:2048 -nodes -subj '/O=Corvane/CN=Package Test Signer' -keyout " + d +
            "signer.key -out " + d + "signer.csr",
        "openssl x509 -req -in " + d + "signer.csr -CA " + d + "intermediate.crt -CAkey " + d +
            "intermediate.key -set_serial 0x52 -days 3650 -sha256 -extfile " + d + "signer.ext -out " + d + "signer.crt",
        "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + d + "other.key",
        "openssl pkey -in " + d + "signer.key -aes256 -passout 'pass:" + kSealedPassword + "' -out " + d + "sealed.key",
        "openssl pkcs12 -export -in " + d + "signer.crt -inkey " + d + "signer.key -certfile " + d +
            "intermediate.crt -passout 'pass:" + kBundlePassword + "' -out " + d + "bundle.p12",
        "cat " + d + "signer.crt " + d + "intermediate.crt > " + d + "chain.pem",
        "cat " + d + "root.crt " + d + "intermediate.crt > " + d + "root-and-intermediate.pem",
        "cp " + Quoted(SETUPCFG_TEST_SAMPLE_MSI) + " " + d + "sample.msi",
    };
    for (const std::string& command : commands) ASSERT_EQ(Shell(command, &output), 0) << command << "\n" << output;
    // A patch as libmsi writes one: the root storage's class and summary information of a .msp.
    ASSERT_TRUE(package_writer::WritePackage(m.msp, true, false, {}));
  }

  static void TearDownTestSuite() {
    if (material != nullptr && !material->dir.empty()) Shell("rm -rf " + Quoted(material->dir));
    delete material;
    material = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(material, nullptr);
    char pattern[] = "/tmp/sign_package_work.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    work_ = pattern;
    unsetenv(kPassVariable);
  }
  void TearDown() override {
    unsetenv(kPassVariable);
    Shell("rm -rf " + Quoted(work_));
  }

  // The files in the work folder, by name.
  std::vector<std::string> Files() const {
    std::string listing;
    Shell("ls -A " + Quoted(work_), &listing);
    std::vector<std::string> names;
    for (size_t at = 0; at < listing.size();) {
      size_t end = listing.find('\n', at);
      names.push_back(listing.substr(at, end - at));
      at = end == std::string::npos ? listing.size() : end + 1;
    }
    return names;
  }

  std::string Copy(const std::string& from, const std::string& name) {
    std::string to = work_ + "/" + name;
    Save(to, ReadAll(from));
    return to;
  }

  // osslsigncode's verdict on `path` against `ca`, with its account.
  static bool Verify(const std::string& path, const std::string& ca, std::string* output) {
    return Shell("osslsigncode verify -CAfile " + Quoted(ca) + " -in " + Quoted(path), output) == 0;
  }

  std::string work_;
};

// Packages and patches, told by their content, signed with the key as packagers hold it; what
// sign wrote verifies with osslsigncode against the root, and its signature reads back as
// osslsigncode extracts it.
TEST_F(SignPackageTest, SignsPackagesAndPatchesByTheirContent) {
  const struct {
    const char* description;
    std::string input, name, output;  // the source, its name here, the signed file's name
    std::vector<std::string> key;
    std::string stderrText;  // with OUT for the output's path
    std::string verifyCa;
  } cases[] = {
      {"msi_pem_chain", material->msi, "in.msi", "out.msi", {"--cert", material->chain, "--key", material->signerKey, "--ca", material->root},
       "", material->root},
      {"msi_by_another_name", material->msi, "package.dat", "signed.bin", {"--cert", material->chain, "--key", material->signerKey, "--ca", material->root},
       "", material->root},
      {"msp_pkcs12_bundle", material->msp, "in.msp", "out.msp",
       {"--pkcs12", material->bundle, "--pass-env", kPassVariable, "--ca", material->root}, "", material->root},
      // The signature carries the signer alone: no issuer to anchor it, so the digest is judged
      // from osslsigncode's check against the system's roots, which the chain does not reach.
      {"msi_signer_alone_no_ca", material->msi, "in.msi", "out.msi", {"--cert", material->signerCrt, "--key", material->signerKey},
       std::string("setupcfg: warning: OUT: the chain does not reach a root that /etc/ssl/certs/ca-certificates.crt "
                   "trusts (issuer \"CN=") + kIntermediate + "\", of \"" + kSubject +
           "\"): Windows trusts the signature only where that root is trusted\n",
       material->rootAndIntermediate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    Shell("rm -f " + Quoted(work_) + "/*");
    std::string input = Copy(c.input, c.name), output = work_ + "/" + c.output;
    Bytes before = ReadAll(input);
    ASSERT_TRUE(setupcfg::IsCompoundFile(before));
    setenv(kPassVariable, kBundlePassword, 1);
    std::vector<std::string> args = {"sign", input, "-o", output};
    args.insert(args.end(), c.key.begin(), c.key.end());
    std::string out, err, expectedErr = c.stderrText;
    if (expectedErr.find("OUT") != std::string::npos) expectedErr.replace(expectedErr.find("OUT"), 3, output);

    EXPECT_EQ(Cli(args, &out, &err), 0) << err;

    EXPECT_EQ(out, SignedLine(output));
    EXPECT_EQ(err, expectedErr);
    std::string account;
    EXPECT_TRUE(Verify(output, c.verifyCa, &account)) << account;
    EXPECT_NE(account.find("Subject: /O=Corvane/CN=Package Test Signer"), std::string::npos) << account;
    EXPECT_EQ(ReadAll(input), before) << "the input changed";
    EXPECT_EQ(Files(), (std::vector<std::string>{c.name, c.output}));
    // The reader of the signature against osslsigncode's own extraction of it.
    Bytes signedFile = ReadAll(output), stream;
    std::string error;
    ASSERT_EQ(setupcfg::ReadRootStream(signedFile, setupcfg::kPackageSignatureStream, &stream, &error),
              setupcfg::StreamLookup::Found) << error;
    std::string extracted = work_ + "/extracted.der";
    ASSERT_EQ(Shell("osslsigncode extract-signature -in " + Quoted(output) + " -out " + Quoted(extracted), &account), 0)
        << account;
    EXPECT_EQ(stream, ReadAll(extracted));
    setupcfg::SignatureInfo info;
    ASSERT_TRUE(setupcfg::ReadPackageSignature(signedFile, &info, &error)) << error;
    EXPECT_EQ(info.certificates[static_cast<size_t>(info.signer)].subject, kSubject);
    EXPECT_EQ(info.digest, "sha256");
  }
}

TEST_F(SignPackageTest, UnsignedPackageHasNoSignature) {
  for (const std::string& path : {material->msi, material->msp}) {
    setupcfg::SignatureInfo info;
    std::string error;
    EXPECT_FALSE(setupcfg::ReadPackageSignature(ReadAll(path), &info, &error)) << path;
    EXPECT_EQ(error, "no signature") << path;
  }
}

// The signature covers the package: a byte of a stream changed after signing, and osslsigncode
// no longer verifies it.
TEST_F(SignPackageTest, PackageChangedAfterSigningFailsVerification) {
  std::string input = Copy(material->msi, "in.msi"), output = work_ + "/out.msi";
  std::string err;
  ASSERT_EQ(Cli({"sign", input, "-o", output, "--cert", material->chain, "--key", material->signerKey, "--ca", material->root},
                nullptr, &err), 0) << err;
  Bytes bytes = ReadAll(output);
  std::string text(bytes.begin(), bytes.end());
  size_t at = text.find(kPooledText);
  ASSERT_NE(at, std::string::npos);
  std::string account;
  ASSERT_TRUE(Verify(output, material->root, &account)) << account;

  bytes[at] ^= 0x01;
  Save(output, bytes);

  EXPECT_FALSE(Verify(output, material->root, &account));
  EXPECT_NE(account.find("MISMATCH"), std::string::npos) << account;
}

// An osslsigncode that changes the package after signing it (first on PATH, then the real one):
// sign's own check finds the digest broken, whether the signature carries the issuers that
// anchor its check or only the signer, and nothing is written. With -v osslsigncode's account
// follows the line; without, the line is all.
TEST_F(SignPackageTest, SignatureThatDoesNotVerifyIsNotKept) {
  std::string bin = work_ + "/bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  Save(bin + "/osslsigncode",
       "#!/bin/sh\n"
       "real=" + Quoted(material->realOsslsigncode) + "\n"
       "if [ \"$1\" != sign ]; then exec \"$real\" \"$@\"; fi\n"
       "\"$real\" \"$@\" || exit $?\n"
       "out=; prev=\n"
       "for a in \"$@\"; do [ \"$prev\" = -out ] && out=$a; prev=$a; done\n"
       "at=$(grep -obaF '" + std::string(kPooledText) + "' \"$out\" | head -n 1 | cut -d: -f1)\n"
       "printf X | dd of=\"$out\" bs=1 seek=\"$at\" conv=notrunc 2>/dev/null\n");
  ASSERT_EQ(chmod((bin + "/osslsigncode").c_str(), 0755), 0);
  std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin";
  const struct {
    const char* description;
    std::vector<std::string> key;
  } cases[] = {
      {"issuers_carried", {"--cert", material->chain, "--key", material->signerKey, "--ca", material->root}},
      {"signer_alone", {"--cert", material->signerCrt, "--key", material->signerKey}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    std::string input = Copy(material->msi, "in.msi"), output = work_ + "/out.msi";
    std::vector<std::string> args = {"sign", input, "-o", output, "-v"};
    args.insert(args.end(), c.key.begin(), c.key.end());
    std::string out, err, quietErr;
    setenv("PATH", (bin + ":" + path).c_str(), 1);
    int rc = Cli(args, &out, &err);
    args.erase(args.begin() + 4);
    int quietRc = Cli(args, nullptr, &quietErr);
    setenv("PATH", path.c_str(), 1);

    EXPECT_EQ(rc, 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err.substr(0, err.find('\n')), "setupcfg: the signature made does not verify (digest or structure):");
    EXPECT_NE(err.find("MISMATCH"), std::string::npos) << err;  // osslsigncode's account follows
    EXPECT_EQ(quietRc, 1);
    EXPECT_EQ(quietErr, "setupcfg: the signature made does not verify (digest or structure)\n");
    EXPECT_EQ(Files(), (std::vector<std::string>{"bin", "in.msi"}));
  }
}

// A key that does not open or does not fit: one line, and nothing written.
TEST_F(SignPackageTest, WrongKeyOrPasswordFailsWithOneLine) {
  const struct {
    const char* description;
    std::vector<std::string> key;
    const char* password;  // in the environment variable, when not null
    std::string line;
  } cases[] = {
      {"pkcs12_wrong_password", {"--pkcs12", material->bundle, "--pass-env", kPassVariable}, "bundle pas",
       material->bundle + ": the password does not open it (or it is no PKCS#12 file)"},
      {"pem_key_of_another_certificate", {"--cert", material->chain, "--key", material->otherKey}, nullptr,
       material->otherKey + ": not the key of the signer's certificate in " + material->chain},
      {"sealed_pem_key_wrong_password", {"--cert", material->chain, "--key", material->sealedKey, "--pass-env", kPassVariable},
       "sealed pas", material->sealedKey + ": the password does not open it (or it is no private key)"},
      {"sealed_pem_key_no_password", {"--cert", material->chain, "--key", material->sealedKey}, nullptr,
       material->sealedKey + ": the key is encrypted: give its password with --pass-file or --pass-env"},
      {"pkcs12_no_password", {"--pkcs12", material->bundle}, nullptr,
       material->bundle + ": the bundle is sealed with a password: give it with --pass-file or --pass-env"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    std::string input = Copy(material->msi, "in.msi"), output = work_ + "/out.msi";
    std::vector<std::string> args = {"sign", input, "-o", output};
    args.insert(args.end(), c.key.begin(), c.key.end());
    if (c.password != nullptr) setenv(kPassVariable, c.password, 1);
    else unsetenv(kPassVariable);
    std::string out, err;

    EXPECT_EQ(Cli(args, &out, &err), 1);

    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "setupcfg: " + c.line + "\n");
    EXPECT_EQ(Files(), std::vector<std::string>{"in.msi"});
  }
  // The right password opens the sealed key: the line above was about the password.
  setenv(kPassVariable, kSealedPassword, 1);
  std::string err;
  EXPECT_EQ(Cli({"sign", work_ + "/in.msi", "-o", work_ + "/out.msi", "--cert", material->chain, "--key",
                 material->sealedKey, "--pass-env", kPassVariable, "--ca", material->root},
                nullptr, &err), 0) << err;
}

// Neither a setup nor a package: one line naming the file, before any key is used.
TEST_F(SignPackageTest, InputThatIsNeitherSetupNorPackageIsRefused) {
  const struct {
    const char* description;
    std::string content;
    const char* why;
  } cases[] = {
      {"text", "not a package\n", "neither a setup nor a Windows Installer package (no MZ header, no compound-file header)"},
      {"empty", "", "neither a setup nor a Windows Installer package (no MZ header, no compound-file header)"},
      {"compound_signature_cut", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7),
       "neither a setup nor a Windows Installer package (no MZ header, no compound-file header)"},
      {"mz_but_no_image", "MZ" + std::string(30, 'x'), "not a PE image (no MZ header)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    std::string input = work_ + "/in.msi", output = work_ + "/out.msi";
    Save(input, c.content);
    std::string out, err;

    EXPECT_EQ(Cli({"sign", input, "-o", output, "--cert", material->chain, "--key", material->signerKey}, &out, &err), 1);

    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "setupcfg: " + input + ": " + c.why + "\n");
    EXPECT_EQ(Files(), std::vector<std::string>{"in.msi"});
  }
}

// A file signed before is signed again: its old signature goes (with the extended one an
// osslsigncode -add-msi-dse signature adds), and sign says so in one line.
TEST_F(SignPackageTest, ResigningReplacesTheSignatureAndSaysSo) {
  const struct {
    const char* description;
    std::string source;
    const char* name;
    const char* presign;  // osslsigncode's options for the first signature
  } cases[] = {
      {"package", material->msi, "in.msi", ""},
      {"package_with_extended_signature", material->msi, "in.msi", "-add-msi-dse"},
      {"patch", material->msp, "in.msp", ""},
      {"setup", kSetup, "in.exe", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    if (!Exists(c.source)) {
      ADD_FAILURE() << c.source << " is not built";
      continue;
    }
    Shell("rm -rf " + Quoted(work_) + "/*");
    std::string input = work_ + "/" + c.name, output = work_ + "/out" + std::string(c.name).substr(2);
    std::string account;
    ASSERT_EQ(Shell("osslsigncode sign " + std::string(c.presign) + " -certs " + Quoted(material->chain) + " -key " +
                      Quoted(material->signerKey) + " -h sha1 -in " + Quoted(c.source) + " -out " + Quoted(input),
                  &account), 0) << account;
    std::string out, err;

    EXPECT_EQ(Cli({"sign", input, "-o", output, "--cert", material->chain, "--key", material->signerKey, "--ca",
                   material->root}, &out, &err), 0) << err;

    EXPECT_EQ(out, SignedLine(output));
    EXPECT_EQ(err, "setupcfg: note: " + input + " was signed: its signature is replaced\n");
    // One signature, the new one (sha256, where the old was sha1).
    EXPECT_TRUE(Verify(output, material->root, &account)) << account;
    EXPECT_NE(account.find("Number of verified signatures: 1\n"), std::string::npos) << account;
    EXPECT_EQ(account.find("SHA1"), std::string::npos) << account;
    if (std::string(c.name) != "in.exe") {
      Bytes stream;
      std::string error;
      EXPECT_EQ(setupcfg::ReadRootStream(ReadAll(output), setupcfg::kPackageSignatureExStream, &stream, &error),
                setupcfg::StreamLookup::Missing) << error;
    }
  }
}

}  // namespace
