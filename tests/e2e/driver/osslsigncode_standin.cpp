// A stand-in for osslsigncode.exe, so that the Windows build of setupcfg can sign under Wine
// (there is no Windows osslsigncode here). It appends its command line to the file STANDIN_LOG
// names, then:
//   sign ... -readpass FILE ... -out OUT   reads FILE whole; when that is not the text of
//       STANDIN_PASS it prints OpenSSL's "mac verify failure" and exits 255; otherwise it copies
//       the file STANDIN_SIGNED names (signed beforehand) to OUT and exits 0
//   verify ...                             prints a line and exits 0
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

const char* After(int argc, char** argv, const char* option) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], option) == 0) return argv[i + 1];
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  FILE* log = std::fopen(Env("STANDIN_LOG").c_str(), "ab");
  if (log != nullptr) {
    std::fprintf(log, "%s\n", GetCommandLineA());
    std::fclose(log);
  }
  if (argc > 1 && std::strcmp(argv[1], "verify") == 0) {
    std::printf("Signature verification: ok\n");
    return 0;
  }
  const char* passFile = After(argc, argv, "-readpass");
  const char* out = After(argc, argv, "-out");
  if (argc < 2 || std::strcmp(argv[1], "sign") != 0 || out == nullptr) return 2;
  std::string pass;
  if (passFile != nullptr) {
    FILE* f = std::fopen(passFile, "rb");
    if (f == nullptr) {
      std::printf("cannot open %s\n", passFile);
      return 255;
    }
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) pass.append(buffer, n);
    std::fclose(f);
  }
  if (pass != Env("STANDIN_PASS")) {
    std::printf("Failed to parse PKCS#12 file (Wrong password?)\nPKCS12_parse:mac verify failure\n");
    return 255;
  }
  return CopyFileA(Env("STANDIN_SIGNED").c_str(), out, TRUE) ? 0 : 3;
}
