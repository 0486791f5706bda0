// A signed setup as setupcfg judges it (show, check) and as sign makes it: the digest read back
// from the signature against the file's bytes, osslsigncode's verdict beside it; sign's check of
// the setup first, --ca naming an intermediate, the signature's description and link, and the
// password asked for on a terminal. Keys: a root, an intermediate and a signer made here.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "authenticode.h"
#include "cli_helpers.h"

namespace {

typedef std::vector<uint8_t> Bytes;

const char kSetup[] = SETUPCFG_TEST_BUILD_ROOT "/x86_64/setup.exe";
const char kStub[] = SETUPCFG_TEST_BUILD_ROOT "/x86_64/stub/setup.exe";
const char kSealedPassword[] = "sealed pass";
const char kUntrusted[] =
    " (re-sign it): the setup shows \"Installation failed.  '<setup>' is not trusted.\" and ends with 4";

std::string Q(const std::string& s) { return "'" + s + "'"; }

// The last line of show's output.
std::string SignatureLine(const std::string& path) {
  std::string out;
  EXPECT_EQ(Cli({"show", path}, &out), 0);
  size_t end = out.size() > 0 ? out.size() - 1 : 0, at = out.rfind('\n', end - 1);
  return out.substr(at == std::string::npos ? 0 : at + 1, end - (at == std::string::npos ? 0 : at + 1));
}

// The one occurrence of `text` (as UTF-16LE, as resource strings are) in `bytes`.
size_t Utf16At(const Bytes& bytes, const std::string& text) {
  Bytes wide;
  for (char c : text) wide.insert(wide.end(), {static_cast<uint8_t>(c), 0});
  auto at = std::search(bytes.begin(), bytes.end(), wide.begin(), wide.end());
  EXPECT_NE(at, bytes.end()) << text;
  EXPECT_EQ(std::search(at + 1, bytes.end(), wide.begin(), wide.end()), bytes.end()) << text;
  return static_cast<size_t>(at - bytes.begin());
}

class SignSetupTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/sign_setup_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = new std::string(pattern);
    std::string d = Q(*dir_) + "/";
    Save(*dir_ + "/ca.ext", std::string("basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                                        "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n"));
    Save(*dir_ + "/signer.ext", std::string("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                            "extendedKeyUsage=codeSigning\nsubjectKeyIdentifier=hash\n"
                                            "authorityKeyIdentifier=keyid\n"));
    const std::string commands[] = {
        "openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj '/CN=Setup Test Root' -keyout " + d +
            "root.key -out " + d + "root.crt -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign",
        "openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj '/CN=Other Root' -keyout " + d +
            "other.key -out " + d + "other.crt -addext basicConstraints=critical,CA:TRUE",
        "openssl req -new -newkey rsa:2048 -nodes -subj '/CN=Setup Test Intermediate' -keyout " + d +
            "intermediate.key -out " + d + "intermediate.csr",
        "openssl x509 -req -in " + d + "intermediate.csr -CA " + d + "root.crt -CAkey " + d +
            "root.key -set_serial 0x61 -days 3650 -sha256 -extfile " + d + "ca.ext -out " + d + "intermediate.crt",
        "openssl req -new -newkey rsa:2048 -nodes -subj '/CN=Setup Test Signer' -keyout " + d + "signer.key -out " + d +
            "signer.csr",
        "openssl x509 -req -in " + d + "signer.csr -CA " + d + "intermediate.crt -CAkey " + d +
            "intermediate.key -set_serial 0x62 -days 3650 -sha256 -extfile " + d + "signer.ext -out " + d + "signer.crt",
        "openssl pkey -in " + d + "signer.key -aes256 -passout 'pass:" + kSealedPassword + "' -out " + d + "sealed.key",
        "cat " + d + "signer.crt " + d + "intermediate.crt > " + d + "chain.pem",
    };
    std::string output;
    for (const std::string& command : commands) ASSERT_EQ(Shell(command, &output), 0) << command << "\n" << output;
  }
  static void TearDownTestSuite() {
    if (dir_ != nullptr) Shell("rm -rf " + Q(*dir_));
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!Exists(kSetup) || !Exists(kStub)) GTEST_SKIP() << kSetup << " is not built";
  }
  static std::string File(const char* name) { return *dir_ + "/" + name; }
  // The shipped setup signed by osslsigncode with `digest`, into `name`.
  static std::string Signed(const char* name, const char* digest) {
    std::string out = File(name), account;
    std::remove(out.c_str());
    EXPECT_EQ(Shell("osslsigncode sign -certs " + Q(File("chain.pem")) + " -key " + Q(File("signer.key")) + " -h " +
                        digest + " -in " + Q(kSetup) + " -out " + Q(out), &account), 0) << account;
    return out;
  }
  static std::string* dir_;
};

std::string* SignSetupTest::dir_ = nullptr;

// show and check judge the digest the way the setup does; osslsigncode agrees where it judges
// the same bytes (it ignores bytes after the table, which the setup refuses).
enum Change { kAsSigned, kResourceByte, kTrailingBytes };

TEST_F(SignSetupTest, ShowAndCheckJudgeTheSignedDigest) {
  const struct {
    const char* description;
    const char* digest;
    Change change;
    std::string shown;   // show's signature line
    std::string problem; // check's line about the signature; empty: check passes
    int ossl;            // osslsigncode: 1 its digests agree, 0 they do not, -1 not asked
  } cases[] = {
      {"sha256", "sha256", kAsSigned, "signature: digest matches", "", 1},
      {"sha1", "sha1", kAsSigned, "signature: digest matches", "", 1},
      {"sha256_string_changed", "sha256", kResourceByte, "signature: does not match the file: re-sign it",
       std::string("the signature does not match the file") + kUntrusted, 0},
      {"sha1_string_changed", "sha1", kResourceByte, "signature: does not match the file: re-sign it",
       std::string("the signature does not match the file") + kUntrusted, 0},
      {"bytes_after_the_table", "sha256", kTrailingBytes,
       "signature: is followed by bytes that no digest covers: re-sign it",
       std::string("the signature is followed by bytes that no digest covers") + kUntrusted, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    std::string path = Signed("judged.exe", c.digest);
    Bytes bytes = ReadAll(path);
    // A byte of a text of the string table: data, not code, that the setup only shows.
    if (c.change == kResourceByte) bytes[Utf16At(bytes, "Installation failed.")] ^= 0x01;
    if (c.change == kTrailingBytes) bytes.insert(bytes.end(), 8, 0);
    Save(path, bytes);
    std::string algorithm, out;

    setupcfg::SignedDigest verdict = setupcfg::JudgeSignedDigest(bytes, &algorithm);

    if (c.change != kTrailingBytes) {
      EXPECT_EQ(algorithm, c.digest);
    }
    EXPECT_EQ(SignatureLine(path), c.shown);
    EXPECT_EQ(Cli({"check", path}, &out), c.problem.empty() ? 0 : 1) << out;
    EXPECT_EQ(out, path + ": " + (c.problem.empty() ? "no problems found: the setup runs as configured" : c.problem) + "\n");
    EXPECT_EQ(verdict == setupcfg::SignedDigest::kMatches, c.problem.empty());
    if (c.ossl >= 0) {
      std::string account;
      Shell("osslsigncode verify -in " + Q(path), &account);
      EXPECT_EQ(account.find("MISMATCH") == std::string::npos, c.ossl == 1) << account;
    }
  }
  std::string algorithm;
  EXPECT_EQ(setupcfg::JudgeSignedDigest(ReadAll(kSetup), &algorithm), setupcfg::SignedDigest::kUnsigned);
  EXPECT_EQ(SignatureLine(kSetup), "signature: none");
}

// A setup that check fails is not signed: check's lines, then sign's, exit 1, nothing written.
// A setup whose old signature no longer matches is signed: that signature goes.
TEST_F(SignSetupTest, SignChecksTheSetupFirst) {
  std::string output = File("out.exe"), out, err;
  std::vector<std::string> key = {"--cert", File("chain.pem"), "--key", File("signer.key"), "--ca", File("root.crt")};
  std::vector<std::string> args = {"sign", kStub, "-o", output};
  args.insert(args.end(), key.begin(), key.end());

  EXPECT_EQ(Cli(args, &out, &err), 1);

  EXPECT_EQ(out, "");
  std::string checked;
  EXPECT_EQ(Cli({"check", kStub}, &checked), 1);
  EXPECT_EQ(err, checked + "setupcfg: " + kStub + ": not signed: setupcfg check finds problems in it\n");
  EXPECT_FALSE(Exists(output));

  std::string changed = Signed("changed.exe", "sha256");
  Bytes bytes = ReadAll(changed);
  bytes[Utf16At(bytes, "Installation failed.")] ^= 0x01;
  Save(changed, bytes);
  args = {"sign", changed, "-o", output};
  args.insert(args.end(), key.begin(), key.end());
  EXPECT_EQ(Cli(args, &out, &err), 0) << err;
  EXPECT_EQ(err, "setupcfg: note: " + changed + " was signed: its signature is replaced\n");
  EXPECT_EQ(SignatureLine(output), "signature: digest matches");
  std::remove(output.c_str());
}

// --ca may name the intermediate alone; a CA the chain does not reach is one line, with -v
// osslsigncode's account after it.
TEST_F(SignSetupTest, CaMayBeAnIntermediate) {
  const struct {
    const char* description;
    std::string ca;
    bool verbose;
    int rc;
    std::string err;  // its first line, when rc is 1
  } cases[] = {
      {"intermediate", File("intermediate.crt"), false, 0, ""},
      {"root", File("root.crt"), false, 0, ""},
      {"other_root", File("other.crt"), false, 1,
       "setupcfg: the signer's certificate \"CN=Setup Test Signer\" does not chain to a certificate in " +
           File("other.crt")},
      {"other_root_verbose", File("other.crt"), true, 1,
       "setupcfg: the signer's certificate \"CN=Setup Test Signer\" does not chain to a certificate in " +
           File("other.crt") + ":"},
      {"no_certificate", File("signer.key"), false, 1,
       "setupcfg: --ca: " + File("signer.key") + " holds no certificate (PEM)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    std::string output = File("out.exe"), out, err;
    std::vector<std::string> args = {"sign", kSetup, "-o", output, "--cert", File("chain.pem"), "--key",
                                     File("signer.key"), "--ca", c.ca};
    if (c.verbose) args.push_back("-v");

    EXPECT_EQ(Cli(args, &out, &err), c.rc) << err;

    EXPECT_EQ(Exists(output), c.rc == 0);
    if (c.rc == 0) {
      EXPECT_EQ(err, "");
      std::string account;
      EXPECT_EQ(Shell("osslsigncode verify -CAfile " + Q(File("root.crt")) + " -in " + Q(output), &account), 0)
          << account;
    } else {
      EXPECT_EQ(err.substr(0, err.find('\n')), c.err);
      // One line; with -v osslsigncode's account follows.
      EXPECT_EQ(err.find('\n') + 1 == err.size(), !c.verbose) << err;
      if (c.verbose) {
        EXPECT_NE(err.find("Signature verification: failed"), std::string::npos) << err;
      }
    }
    std::remove(output.c_str());
  }
}

// --description and --url become the signature's SpcSpOpusInfo, as osslsigncode reads it back
// and as sign's report names it.
TEST_F(SignSetupTest, DescriptionAndUrlAreSigned) {
  std::string output = File("described.exe"), out, err, account;
  ASSERT_EQ(Cli({"sign", kSetup, "-o", output, "--cert", File("chain.pem"), "--key", File("signer.key"), "--ca",
                 File("root.crt"), "--description", "Fabrikam \"Tool\" Setup", "--url", "https://fabrikam.example/tool"},
                &out, &err), 0) << err;

  // The report reads them back from the signature made.
  EXPECT_EQ(out, "signed " + output + ": subject \"CN=Setup Test Signer\", issuer \"CN=Setup Test Intermediate\", "
                 "sha256, not timestamped, description \"Fabrikam \\\"Tool\\\" Setup\", url \"https://fabrikam.example/tool\"\n");

  ASSERT_EQ(Shell("osslsigncode verify -CAfile " + Q(File("root.crt")) + " -in " + Q(output), &account), 0) << account;
  EXPECT_NE(account.find("Text description: Fabrikam \"Tool\" Setup\n"), std::string::npos) << account;
  EXPECT_NE(account.find("URL description: https://fabrikam.example/tool\n"), std::string::npos) << account;
  std::remove(output.c_str());
}

// On a terminal, a sealed key's password is asked for without echo and the terminal is left as
// it was; off a terminal the same command fails with one line (sign_package_test).
TEST_F(SignSetupTest, PasswordIsAskedForOnATerminal) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios before;
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  ASSERT_NE(before.c_lflag & ECHO, 0u);
  int savedStdin = dup(0);
  ASSERT_EQ(dup2(slave, 0), 0);
  // Typed once the echo is off, as a user would after the prompt.
  std::thread typist([slave, master] {
    termios now;
    for (int i = 0; i < 5000; ++i) {
      if (tcgetattr(slave, &now) == 0 && (now.c_lflag & ECHO) == 0) break;
      usleep(1000);
    }
    std::string line = std::string(kSealedPassword) + "\n";
    ssize_t written = write(master, line.data(), line.size());
    (void)written;
  });
  std::string output = File("prompted.exe"), out, err;

  int rc = Cli({"sign", kSetup, "-o", output, "--cert", File("chain.pem"), "--key", File("sealed.key"), "--ca",
                File("root.crt")}, &out, &err);

  typist.join();
  dup2(savedStdin, 0);
  close(savedStdin);
  EXPECT_EQ(rc, 0) << err;
  EXPECT_EQ(out.compare(0, 7 + output.size(), "signed " + output), 0) << out;
  termios after;
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_NE(after.c_lflag & ECHO, 0u) << "the echo stays off";
  // Nothing of the password came back on the terminal.
  fcntl(master, F_SETFL, O_NONBLOCK);
  char echoed[256];
  ssize_t n = read(master, echoed, sizeof echoed);
  EXPECT_EQ(std::string(echoed, n > 0 ? static_cast<size_t>(n) : 0).find("sealed"), std::string::npos);
  close(slave);
  close(master);
  std::remove(output.c_str());
}

}  // namespace
