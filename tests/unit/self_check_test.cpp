// The setup's own signature: a setup that carries an Authenticode signature compares the
// digest it signed with the digest of its own bytes before it reads any property, and one
// changed after signing ends with "not trusted" and 4. The fixtures are small PE files made
// here, signed with a PKCS#7 SignedData of the shape Authenticode signers write (the digest
// computed here from the file's bytes, as Authenticode defines the ranges), hashed for real by
// the fake's SHA-1 and SHA-256.
#include "trust/self_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "driver/setup_run.h"
#include "fake/fake_crypto.h"
#include "fake/fake_engine.h"
#include "fake/fake_files.h"
#include "fake/fake_os.h"
#include "fake/fake_system.h"
#include "fake/capability/fake_capabilities.h"
#include "helpers.h"

namespace {

const char kSetupExe[] = "C:\\dl\\setup.exe";
const char kUntrusted[] = "Installation failed.  'C:\\dl\\setup.exe' is not trusted.";
const char kMatches[] = "[Info] The setup's own signature matches its bytes\n";
const char kMismatch[] = "[Error] The setup's own signature does not match its bytes\n";
const char kUnparsable[] = "[Error] The setup's own signature cannot be parsed\n";
const char kUnknown[] =
    "[Error] The setup's own signature has a digest other than SHA-1 and SHA-256\n";
const char kTrailing[] = "[Error] The setup's own signature is followed by bytes\n";

// ---- DER ---------------------------------------------------------------------------------
std::string Tlv(unsigned char tag, const std::string& content) {
  std::string out(1, static_cast<char>(tag));
  size_t n = content.size();
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else {
    std::string len;
    for (; n > 0; n >>= 8) len.insert(len.begin(), static_cast<char>(n & 0xFF));
    out += static_cast<char>(0x80 | len.size());
    out += len;
  }
  return out + content;
}
std::string Seq(const std::string& c) { return Tlv(0x30, c); }
std::string Oid(const std::string& octets) { return Tlv(0x06, octets); }
std::string Explicit0(const std::string& c) { return Tlv(0xA0, c); }

const std::string kSignedDataOid("\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02", 9);
const std::string kIndirectDataOid("\x2B\x06\x01\x04\x01\x82\x37\x02\x01\x04", 10);
const std::string kPeImageDataOid("\x2B\x06\x01\x04\x01\x82\x37\x02\x01\x0F", 10);
const std::string kSha1Oid("\x2B\x0E\x03\x02\x1A", 5);
const std::string kSha256Oid("\x60\x86\x48\x01\x65\x03\x04\x02\x01", 9);
const std::string kMd5Oid("\x2A\x86\x48\x86\xF7\x0D\x02\x05", 8);

// The ContentInfo a signer writes around `digest` (of the algorithm `algOid`): SignedData with
// its SpcIndirectDataContent, a stand-in certificate and an empty set of signer infos, which
// the check does not read.
std::string SignedDataDer(const std::string& algOid, const std::string& digest) {
  std::string algorithm = Seq(Oid(algOid) + Tlv(0x05, ""));
  std::string indirect = Seq(Seq(Oid(kPeImageDataOid) + Seq(Tlv(0x03, std::string(1, '\0')))) +
                             Seq(algorithm + Tlv(0x04, digest)));
  std::string signedData = Seq(Tlv(0x02, "\x01") + Tlv(0x31, algorithm) +
                               Seq(Oid(kIndirectDataOid) + Explicit0(indirect)) +
                               Explicit0(Seq(std::string(300, 'C'))) + Tlv(0x31, ""));
  return Seq(Oid(kSignedDataOid) + Explicit0(signedData));
}

// ---- PE ----------------------------------------------------------------------------------
void Put32(std::string* s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*s)[at + i] = static_cast<char>(v >> (8 * i));
}
void Put16(std::string* s, size_t at, uint16_t v) {
  (*s)[at] = static_cast<char>(v);
  (*s)[at + 1] = static_cast<char>(v >> 8);
}

const size_t kPeAt = 0x80;
const size_t kOptAt = kPeAt + 24;
const size_t kChecksumAt = kOptAt + 64;
size_t DirectoryAt(bool pe64) { return kOptAt + (pe64 ? 112 : 96) + 32; }
const size_t kResourceAt = 0x400;  // the one section's raw data: property text

// An unsigned image: DOS header, PE headers with 16 data directories and one section of
// 0x400 bytes of UTF-16 text, then `tail` (bytes the linker left after the sections).
std::string UnsignedImage(bool pe64, const std::string& tail = "") {
  std::string image(kResourceAt, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  Put32(&image, 0x3C, kPeAt);
  image.replace(0x40, 20, "This program cannot ");
  image.replace(kPeAt, 4, std::string("PE\0\0", 4));
  Put16(&image, kPeAt + 4, pe64 ? 0x8664 : 0x14C);
  Put16(&image, kPeAt + 6, 1);
  Put32(&image, kPeAt + 8, 0x5E7A0001);  // TimeDateStamp
  Put16(&image, kPeAt + 20, pe64 ? 0xF0 : 0xE0);
  Put16(&image, kOptAt, pe64 ? 0x20B : 0x10B);
  Put32(&image, kChecksumAt, 0x1234);
  Put32(&image, kOptAt + (pe64 ? 108 : 92), 16);
  size_t section = kOptAt + (pe64 ? 0xF0 : 0xE0);
  image.replace(section, 5, ".rsrc");
  Put32(&image, section + 16, 0x400);           // SizeOfRawData
  Put32(&image, section + 20, kResourceAt);     // PointerToRawData
  std::string text;
  for (int i = 0; text.size() < 0x400; ++i) text += std::string("P\0R\0O\0P\0", 8) + char('0' + i % 10) + '\0';
  return image + text.substr(0, 0x400) + tail;
}

// Authenticode's digest of a file whose certificate table starts at `tableAt`.
std::string AuthenticodeDigest(const std::string& file, bool pe64, size_t tableAt,
                               os::ALG_ID alg) {
  size_t dir = DirectoryAt(pe64);
  std::string message = file.substr(0, kChecksumAt) +
                        file.substr(kChecksumAt + 4, dir - kChecksumAt - 4) +
                        file.substr(dir + 8, tableAt - dir - 8);
  return alg == os::CALG_SHA1 ? fake::Sha1(message) : fake::Sha256(message);
}

struct Signing {
  bool pe64 = false;
  os::ALG_ID alg = os::CALG_SHA_256;
  std::string algOid;              // empty: the algorithm's own
  std::string tail;                // unsigned bytes between the sections and the table
  uint16_t revision = 0x0200, type = 2;
};

// `image` signed as a signer would: padded to 8 bytes, the digest taken, the WIN_CERTIFICATE
// (padded to 8 bytes too) appended and the security entry pointed at it. `der` replaces the
// SignedData when given.
std::string Sign(std::string image, const Signing& how, const std::string* der = nullptr) {
  while (image.size() % 8 != 0) image += '\0';
  std::string digest = AuthenticodeDigest(image, how.pe64, image.size(), how.alg);
  std::string algOid = !how.algOid.empty() ? how.algOid
                       : how.alg == os::CALG_SHA1 ? kSha1Oid : kSha256Oid;
  std::string body = der != nullptr ? *der : SignedDataDer(algOid, digest);
  std::string entry(8, '\0');
  entry += body;
  while (entry.size() % 8 != 0) entry += '\0';
  Put32(&entry, 0, static_cast<uint32_t>(entry.size()));
  Put16(&entry, 4, how.revision);
  Put16(&entry, 6, how.type);
  Put32(&image, DirectoryAt(how.pe64), static_cast<uint32_t>(image.size()));
  Put32(&image, DirectoryAt(how.pe64) + 4, static_cast<uint32_t>(entry.size()));
  return image + entry;
}

std::string SignedSetup(const Signing& how = Signing()) {
  return Sign(UnsignedImage(how.pe64, how.tail), how);
}

std::string WithByte(std::string file, size_t at, char value) {
  file[at] = value;
  return file;
}

std::string Flipped(std::string file, size_t at) {
  file[at] ^= 0x01;
  return file;
}

size_t TableAt(const std::string& file, bool pe64 = false) {
  return static_cast<unsigned char>(file[DirectoryAt(pe64)]) |
         (static_cast<unsigned char>(file[DirectoryAt(pe64) + 1]) << 8);
}

// Where the digest of a signed setup's signature starts in the file.
size_t DigestAt(const std::string& file) {
  return file.find(std::string("\x04\x20", 2), TableAt(file)) + 2;
}

// The SignedData of a signed setup, as the table holds it (from its 9th byte).
std::string DerOf(const std::string& file) { return file.substr(TableAt(file) + 8); }

os::DWORD Check(Failure* failure) { return CheckOwnSignature(kSetupExe, failure); }

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += std::string{kDigits[c >> 4], kDigits[c & 15]};
  return out;
}

// The fixtures' digests come from the fake's own SHA-1 and the host tool's SHA-256: FIPS
// 180-4's examples hold them to the standard ones.
TEST(SelfCheckTest, FakeDigestsAreTheStandardOnes) {
  const std::string kTwoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(Hex(fake::Sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Hex(fake::Sha1(kTwoBlocks)), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(Hex(fake::Sha1(std::string(1000000, 'a'))),
            "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  EXPECT_EQ(Hex(fake::Sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(Hex(fake::Sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// ---- the check alone ---------------------------------------------------------------------

TEST(SelfCheckTest, SignedSetupIsJudgedByItsDigestAndUnsignedOneIsNot) {
  std::string signed256 = SignedSetup();
  Signing sha1;
  sha1.alg = os::CALG_SHA1;
  Signing pe64;
  pe64.pe64 = true;
  Signing tail;
  tail.tail = std::string("\x01\x02\x03", 3);  // padded by the signer to 8 bytes, then hashed
  struct Row {
    const char* name;
    std::string file;
    os::DWORD code;
    const char* line;  // the check's trace line; null: none
  } rows[] = {
      {"unsigned", UnsignedImage(false), 0, nullptr},
      {"unsigned, 64-bit", UnsignedImage(true), 0, nullptr},
      {"not a PE file", "MZ", 0, nullptr},
      {"SHA-256", signed256, 0, kMatches},
      {"SHA-1", SignedSetup(sha1), 0, kMatches},
      {"64-bit, SHA-256", SignedSetup(pe64), 0, kMatches},
      {"bytes after the sections, padded", SignedSetup(tail), 0, kMatches},
      // Authenticode leaves the CheckSum field out: a tool that fixes the checksum after
      // signing changes nothing signed.
      {"CheckSum changed", WithByte(signed256, kChecksumAt + 1, '\x77'), 0, kMatches},
      {"a property's byte changed", WithByte(signed256, kResourceAt + 0x123, 'X'), 4, kMismatch},
      {"DOS stub changed", WithByte(signed256, 0x45, 'x'), 4, kMismatch},
      {"TimeDateStamp changed", WithByte(signed256, kPeAt + 8, '\x02'), 4, kMismatch},
      {"a byte beside CheckSum changed", WithByte(signed256, kChecksumAt + 4, '\x01'), 4,
       kMismatch},
      {"a byte beside the security entry changed",
       WithByte(signed256, DirectoryAt(false) + 8, '\x01'), 4, kMismatch},
      {"the last byte before the table changed",
       WithByte(signed256, TableAt(signed256) - 1, '\x01'), 4, kMismatch},
      {"the signed digest changed", Flipped(signed256, DigestAt(signed256) + 5), 4,
       kMismatch},
  };
  for (const Row& row : rows) {
    RowScope scope(row.name, kTraced);
    fake::AddFile(kSetupExe, row.file);
    Failure failure;
    EXPECT_EQ(Check(&failure), row.code);
    EXPECT_EQ(failure.IsSet(), row.code != 0);
    if (row.code != 0) {
      ShownAtExit(row.code, failure, nullptr);
      EXPECT_EQ(BoxTexts(), std::vector<std::string>{kUntrusted});
      EXPECT_EQ(OnlyBox().type, os::MB_ICONERROR);
    }
    EXPECT_EQ(fake::Files().readOpenCalls, std::vector<std::string>{kSetupExe});
    if (row.line == nullptr) {
      EXPECT_EQ(fake::Trace(), "");
      EXPECT_TRUE(fake::Crypto().rangeHashes.empty());
    } else {
      EXPECT_EQ(fake::S().debugOutput, std::vector<std::string>{row.line});
    }
  }
}

// The ranges hashed are the whole file but the CheckSum field, the security entry and the
// table, for both optional header sizes, with the signature's own algorithm.
TEST(SelfCheckTest, HashesAllButTheChecksumTheSecurityEntryAndTheTable) {
  for (bool pe64 : {false, true}) {
    for (os::ALG_ID alg : {os::CALG_SHA1, os::CALG_SHA_256}) {
      RowScope scope(std::string(pe64 ? "PE32+ " : "PE32 ") + (alg == os::CALG_SHA1 ? "SHA-1" : "SHA-256"));
      Signing how;
      how.pe64 = pe64;
      how.alg = alg;
      std::string file = SignedSetup(how);
      fake::AddFile(kSetupExe, file);
      Failure failure;
      EXPECT_EQ(Check(&failure), 0u);
      ASSERT_EQ(fake::Crypto().rangeHashes.size(), 1u);
      const fake::RangeHash& hash = fake::Crypto().rangeHashes[0];
      EXPECT_EQ(hash.file, fake::FileKey(kSetupExe));
      EXPECT_EQ(hash.alg, alg);
      os::DWORD dir = static_cast<os::DWORD>(DirectoryAt(pe64));
      os::DWORD table = static_cast<os::DWORD>(TableAt(file, pe64));
      std::vector<std::pair<os::DWORD, os::DWORD>> expected = {
          {0, kChecksumAt},
          {kChecksumAt + 4, dir - kChecksumAt - 4},
          {dir + 8, table - dir - 8},
      };
      EXPECT_EQ(hash.ranges, expected);
    }
  }
}

// A signature that cannot be read as one, or whose table is not where and what it must be, is
// refused like a wrong digest: a signed setup is never run unchecked for its bytes' sake.
TEST(SelfCheckTest, SignatureThatCannotBeParsedIsRefused) {
  std::string good = SignedSetup();
  std::string image = UnsignedImage(false);
  std::string der = DerOf(good);
  size_t digestAt = DigestAt(good) - TableAt(good) - 8 - 2;  // its OCTET STRING's tag
  ASSERT_EQ(der.substr(0, 2), "\x30\x82");  // the forms below rewrite a two-byte length
  auto withDer = [&](const std::string& body) { return Sign(image, Signing(), &body); };
  auto derWith = [&](size_t at, const std::string& bytes) {
    std::string d = der;
    d.replace(at, bytes.size(), bytes);
    return withDer(d);
  };
  auto table = [&](uint32_t at, uint32_t size) {
    std::string f = good;
    Put32(&f, DirectoryAt(false), at);
    Put32(&f, DirectoryAt(false) + 4, size);
    return f;
  };
  Signing md5;
  md5.algOid = kMd5Oid;
  Signing revision;
  revision.revision = 0x0100;
  Signing x509;
  x509.type = 1;
  uint32_t at = static_cast<uint32_t>(TableAt(good)), size = static_cast<uint32_t>(good.size() - at);
  std::string longEntry = good, shortEntry = good;
  Put32(&longEntry, at, size + 8);
  Put32(&shortEntry, at, 7);
  struct Row {
    const char* name;
    std::string file;
    const char* line;
  } rows[] = {
      {"an unknown digest algorithm (MD5)", SignedSetup(md5), kUnknown},
      {"WIN_CERTIFICATE revision 1", SignedSetup(revision), kUnparsable},
      {"an X.509 certificate, not PKCS#7", SignedSetup(x509), kUnparsable},
      {"entry longer than its table", longEntry, kUnparsable},
      {"entry shorter than its header", shortEntry, kUnparsable},
      {"file cut inside the table", good.substr(0, good.size() - 100), kUnparsable},
      {"bytes after the table", good + "appended", kTrailing},
      {"table of 4 bytes", table(at, 4), kUnparsable},
      {"table over 64 KiB", table(at, 64 * 1024 + 8), kUnparsable},
      {"table inside the headers", table(0x40, size), kUnparsable},
      {"table past the file's end", table(at + 0x10000, size), kUnparsable},
      {"not SignedData", derWith(6, "\x03"), kUnparsable},
      {"not SpcIndirectDataContent", derWith(der.find(kIndirectDataOid) + 9, "\x05"),
       kUnparsable},
      // BER's indefinite form and a five-byte length, each a faithful encoding of the same
      // SignedData (which a lenient reader would take), not DER.
      {"indefinite length", withDer(std::string("\x30\x80", 2) + der.substr(4) +
                                    std::string(2, '\0')),
       kUnparsable},
      {"outer length past the end", derWith(2, "\xFF"), kUnparsable},
      {"length of five bytes",
       withDer(std::string("\x30\x85\x00\x00\x00", 5) + der.substr(2)), kUnparsable},
      {"digest one byte short", derWith(digestAt + 1, "\x1F"), kUnparsable},
      {"digest one byte long", derWith(digestAt + 1, "\x21"), kUnparsable},
      {"empty SignedData", withDer(""), kUnparsable},
      {"SignedData cut after the OID", withDer(der.substr(0, 15)), kUnparsable},
  };
  for (const Row& row : rows) {
    RowScope scope(row.name, kTraced);
    fake::AddFile(kSetupExe, row.file);
    Failure failure;
    EXPECT_EQ(ShownAtExit(Check(&failure), failure, nullptr), 4u);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{kUntrusted});
    EXPECT_EQ(fake::S().debugOutput, std::vector<std::string>{row.line});
    EXPECT_TRUE(fake::Crypto().rangeHashes.empty());  // nothing hashed
  }
}

// The DER walker on the signature alone, in buffers of exactly its size (ASan sees a read
// past them): every prefix of a good table and every length byte set to each of the values that
// can mislead a walker is refused or found, never read past.
TEST(SelfCheckTest, DerWalkerStaysInsideItsBuffer) {
  RowScope scope;
  std::string good = SignedSetup();
  std::string entry = good.substr(TableAt(good));
  os::ALG_ID alg = 0;
  const os::BYTE* digest = nullptr;
  {
    std::vector<os::BYTE> exact(entry.begin(), entry.end());
    ASSERT_EQ(FindSignedDigest(exact.data(), static_cast<os::DWORD>(exact.size()), &alg, &digest),
              SignedDigest::kDigestFound);
    EXPECT_EQ(alg, os::CALG_SHA_256);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(digest), 32),
              AuthenticodeDigest(good, false, TableAt(good), os::CALG_SHA_256));
  }
  std::string body = entry.substr(0, entry.find_last_not_of('\0') + 1);  // without padding
  for (size_t n = 0; n < body.size(); ++n) {
    std::string cut = body.substr(0, n);
    if (n >= 8) Put32(&cut, 0, static_cast<uint32_t>(n));
    std::vector<os::BYTE> exact(cut.begin(), cut.end());
    EXPECT_EQ(FindSignedDigest(exact.data(), static_cast<os::DWORD>(exact.size()), &alg, &digest),
              SignedDigest::kSignatureUnparsable)
        << "cut to " << n;
  }
  for (size_t i = 8; i < body.size(); ++i) {
    for (int value : {0x00, 0x7F, 0x80, 0x81, 0x82, 0x84, 0x85, 0xFF}) {
      std::string changed = body;
      changed[i] = static_cast<char>(value);
      std::vector<os::BYTE> exact(changed.begin(), changed.end());
      SignedDigest found =
          FindSignedDigest(exact.data(), static_cast<os::DWORD>(exact.size()), &alg, &digest);
      if (found == SignedDigest::kDigestFound) {
        EXPECT_GE(digest, exact.data()) << i << "=" << value;
        EXPECT_LE(digest + (alg == os::CALG_SHA1 ? 20 : 32), exact.data() + exact.size())
            << i << "=" << value;
      }
    }
  }
}

// What keeps the check from running at all leaves the setup as it always was; what keeps a
// signed setup from being checked once it is known to be signed refuses it.
TEST(SelfCheckTest, FailuresBeforeTheSignatureIsKnownRunAsBeforeAndAfterItRefuse) {
  std::string tampered = WithByte(SignedSetup(), kResourceAt, 'X');
  size_t tableSize = tampered.size() - TableAt(tampered);
  const os::DWORD kDenied = fake::ERROR_ACCESS_DENIED;
  struct Row {
    const char* name;
    std::function<void()> arrange;
    os::DWORD code;
    const char* line;
  } rows[] = {
      {"own file cannot be opened", [&] { fake::FailCall("OpenForRead", 1, kDenied); }, 0,
       "[Info] The setup's own signature is not checked: error 5\n"},
      {"own file is gone", [&] { fake::Files().files.erase(fake::FileKey(kSetupExe)); }, 0,
       "[Info] The setup's own signature is not checked: error 2\n"},
      {"headers cannot be read", [&] { fake::FailCall("ReadFile", 1, kDenied); }, 0,
       "[Info] The setup's own signature is not checked: error 5\n"},
      // Windows 9x: no provider of SHA-256, so the changed setup runs as it always did.
      {"no provider of the digest", [&] { fake::Crypto().sha256 = false; }, 0,
       "[Info] The setup's own signature is not checked: error 50\n"},
      {"table cannot be reached", [&] { fake::FailCall("SetFilePointer", 1, kDenied); }, 4,
       "[Error] The setup's own signature cannot be read: error 5\n"},
      {"table cannot be read", [&] { fake::FailCall("ReadFile", 2, kDenied); }, 4,
       "[Error] The setup's own signature cannot be read: error 5\n"},
      {"file cannot be hashed", [&] { fake::FailCall("HashFileRanges", 1, 23); }, 4,
       "[Error] The setup's own signature cannot be read: error 23\n"},
      {"no memory for the table",
       [&] { fake::FailCallWith("Alloc", std::to_string(tableSize + 1), 8); }, 14, nullptr},
      {"no memory for hashing", [&] { fake::FailCall("HashFileRanges", 1, 14); }, 14, nullptr},
  };
  for (const Row& row : rows) {
    RowScope scope(row.name, kTraced);
    fake::AddFile(kSetupExe, tampered);
    row.arrange();
    Failure failure;
    os::DWORD code = ShownAtExit(Check(&failure), failure, nullptr);
    EXPECT_EQ(code, row.code);
    std::vector<std::string> boxes = row.code == 4    ? std::vector<std::string>{kUntrusted}
                                     : row.code == 14 ? std::vector<std::string>{"Out of Memory"}
                                                      : std::vector<std::string>{};
    EXPECT_EQ(BoxTexts(), boxes);
    EXPECT_EQ(fake::S().debugOutput,
              row.line != nullptr ? std::vector<std::string>{row.line} : std::vector<std::string>{});
  }
}

// ---- the whole run -----------------------------------------------------------------------

os::DWORD RunWith(std::string cmdLine) { return RunSetup(fake::kSetupModule, &cmdLine[0]); }

// A tampered setup ends before the first property (UI_LEVEL) is read, whether quiet or not,
// with one box and 4; the same setup unchanged runs on and installs; the usage text and the
// verification mode do not look at the own file.
TEST(SelfCheckTest, TamperedSetupEndsBeforeAnyPropertyInEveryRunThatInstalls) {
  std::string good = SignedSetup();
  std::string tampered = WithByte(good, kResourceAt + 7, 'Y');
  struct Row {
    const char* name;
    const char* cmdLine;
    const std::string* file;
    os::DWORD code;
  } rows[] = {
      {"tampered, interactive", "", &tampered, 4},
      {"tampered, quiet", "/q", &tampered, 4},
      {"tampered, usage", "ab", &tampered, 0},
      {"good, interactive", "", &good, 0},
      {"good, quiet", "/q", &good, 0},
  };
  for (const Row& row : rows) {
    RowScope scope(row.name, kTraced);
    fake::InstallEngine();
    fake::AddFile(kSetupExe, *row.file);
    fake::AddFile("C:\\dl\\setup.msi", "msi");
    fake::AddPackage("C:\\dl\\setup.msi", {{"ProductCode", "{85F093CF-3563-447C-8AFB-7697E82565C8}"},
                                          {"ProductVersion", "1.0"}});
    fake::SetProperty("DATABASE", "setup.msi");
    bool refused = row.code == 4;
    bool usage = std::string(row.cmdLine) == "ab";
    EXPECT_EQ(RunWith(row.cmdLine), row.code);
    EXPECT_EQ(fake::CallCount("OpenForRead"), usage ? 0 : 1);
    EXPECT_EQ(TraceHas("[Resource]"), !refused && !usage);  // a property read
    EXPECT_EQ(fake::E().installCalls.size(), refused || usage ? 0u : 1u);
    if (refused) {
      EXPECT_EQ(BoxTexts(), std::vector<std::string>{kUntrusted});
      EXPECT_EQ(OnlyBox().owner, nullptr);  // no progress window yet
      EXPECT_EQ(fake::LastDialog(), nullptr);
      EXPECT_TRUE(TraceHasLine(kMismatch));
      EXPECT_EQ(fake::S().debugOutput.back(), "[Info] Setup exit code is 4\n");
    } else if (!usage) {
      EXPECT_TRUE(fake::S().messageBoxes.empty());
      EXPECT_TRUE(TraceHasLine(kMatches));
    }
  }
}

TEST(SelfCheckTest, VerificationModeDoesNotCheckTheOwnFile) {
  RowScope scope(kTraced);
  fake::AddFile(kSetupExe, WithByte(SignedSetup(), kResourceAt, 'Z'));
  fake::AddFile("C:\\dl\\other.exe", "MZ");
  RunWith("/v \"C:\\dl\\other.exe\"");
  EXPECT_EQ(fake::CallCount("OpenForRead"), 0);
  EXPECT_TRUE(fake::S().messageBoxes.empty());
}

}  // namespace
