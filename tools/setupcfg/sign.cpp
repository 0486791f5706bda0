#include "sign.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <list>
#include <utility>

#include "compound_file.h"
#include "pe_image.h"
#include "whole_file.h"

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace setupcfg {
namespace {

// ---- DER ------------------------------------------------------------------------------------

struct Der {
  const uint8_t* p;
  size_t n;
};

// One element of `in`, which moves past it: its tag, its content and, when asked, the whole
// element. Only what DER allows: one-byte tags, definite lengths of at most four bytes.
bool Next(Der* in, uint8_t* tag, Der* content, Der* whole = nullptr) {
  if (in->n < 2) return false;
  uint8_t t = in->p[0];
  if ((t & 0x1F) == 0x1F) return false;
  size_t at = 2, len = in->p[1];
  if (len & 0x80) {
    size_t count = len & 0x7F;
    if (count == 0 || count > 4 || in->n < 2 + count) return false;
    len = 0;
    for (size_t i = 0; i < count; ++i) len = (len << 8) | in->p[2 + i];
    at += count;
  }
  if (len > in->n - at) return false;
  *tag = t;
  *content = Der{in->p + at, len};
  if (whole != nullptr) *whole = Der{in->p, at + len};
  in->p += at + len;
  in->n -= at + len;
  return true;
}

// The next element, which must have tag `want`.
bool Expect(Der* in, uint8_t want, Der* content, Der* whole = nullptr) {
  Der copy = *in;
  uint8_t tag;
  if (!Next(&copy, &tag, content, whole) || tag != want) return false;
  *in = copy;
  return true;
}

// Skips the next element when it has tag `tag`.
void SkipIf(Der* in, uint8_t tag) {
  if (in->n > 0 && in->p[0] == tag) {
    uint8_t t;
    Der ignored;
    Next(in, &t, &ignored);
  }
}

std::vector<uint8_t> Copy(Der d) { return std::vector<uint8_t>(d.p, d.p + d.n); }

bool Same(Der d, const uint8_t* bytes, size_t size) { return d.n == size && std::memcmp(d.p, bytes, size) == 0; }

std::string DottedOid(Der oid) {
  std::string text;
  uint64_t value = 0;
  bool first = true;
  for (size_t i = 0; i < oid.n; ++i) {
    if (value > (UINT64_MAX >> 7)) return "?";
    value = (value << 7) | (oid.p[i] & 0x7F);
    if (oid.p[i] & 0x80) continue;
    if (first) {
      uint64_t top = value < 40 ? 0 : value < 80 ? 1 : 2;
      text = std::to_string(top) + "." + std::to_string(value - 40 * top);
      first = false;
    } else {
      text += "." + std::to_string(value);
    }
    value = 0;
  }
  return text;
}

void AppendUtf8(std::string* out, uint32_t c) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A name's value as text for one line of a terminal: control characters (an escape sequence
// in a hostile name) become '?', and '"' and '\' are escaped, as the value is shown quoted.
std::string ValueText(uint8_t tag, Der v) {
  std::vector<uint32_t> chars;
  if (tag == 0x1E) {  // BMPString: UTF-16BE
    for (size_t i = 0; i + 1 < v.n; i += 2) chars.push_back((v.p[i] << 8) | v.p[i + 1]);
  } else if (tag == 0x0C) {  // UTF8String, decoded so that its characters can be checked
    for (size_t i = 0; i < v.n;) {
      uint8_t c = v.p[i];
      size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
      if (len == 0 || i + len > v.n) {
        chars.push_back('?');
        ++i;
        continue;
      }
      uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
      bool ok = true;
      for (size_t k = 1; k < len; ++k) {
        ok = ok && (v.p[i + k] >> 6) == 2;
        cp = (cp << 6) | (v.p[i + k] & 0x3F);
      }
      chars.push_back(ok && cp <= 0x10FFFF ? cp : '?');
      i += ok ? len : 1;
    }
  } else {  // PrintableString, IA5String, T61String (taken as Latin-1)...
    for (size_t i = 0; i < v.n; ++i) chars.push_back(v.p[i]);
  }
  std::string text;
  for (uint32_t c : chars) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0xD800 && c <= 0xDFFF)) c = '?';
    if (c == '"' || c == '\\') text += '\\';
    AppendUtf8(&text, c);
  }
  return text;
}

std::string AttributeName(const std::string& oid) {
  static const struct {
    const char* oid;
    const char* name;
  } kNames[] = {{"2.5.4.3", "CN"},  {"2.5.4.6", "C"},   {"2.5.4.7", "L"},
                {"2.5.4.8", "ST"},  {"2.5.4.10", "O"},  {"2.5.4.11", "OU"},
                {"2.5.4.5", "serialNumber"},            {"1.2.840.113549.1.9.1", "emailAddress"},
                {"2.5.4.9", "street"}, {"0.9.2342.19200300.100.1.25", "DC"}};
  for (const auto& n : kNames)
    if (oid == n.oid) return n.name;
  return oid;
}

// A Name (RDNSequence) as "CN=..., O=...": the most specific part first, as Windows shows it.
bool NameText(Der name, std::string* text) {
  std::vector<std::string> parts;
  while (name.n > 0) {
    uint8_t tag;
    Der rdn;
    if (!Next(&name, &tag, &rdn) || tag != 0x31) return false;
    std::string part;
    while (rdn.n > 0) {
      Der ava, oid, value;
      uint8_t valueTag;
      if (!Expect(&rdn, 0x30, &ava) || !Expect(&ava, 0x06, &oid) || !Next(&ava, &valueTag, &value))
        return false;
      if (!part.empty()) part += "+";
      part += AttributeName(DottedOid(oid)) + "=" + ValueText(valueTag, value);
    }
    parts.push_back(part);
  }
  text->clear();
  for (size_t i = parts.size(); i-- > 0;) *text += parts[i] + (i > 0 ? ", " : "");
  return true;
}

// UTCTime or GeneralizedTime as "YYYY-MM-DD HH:MM:SS".
bool TimeText(uint8_t tag, Der t, std::string* text) {
  size_t year = tag == 0x17 ? 2 : tag == 0x18 ? 4 : 0;
  if (year == 0 || t.n != year + 11 || t.p[t.n - 1] != 'Z') return false;
  for (size_t i = 0; i + 1 < t.n; ++i)
    if (t.p[i] < '0' || t.p[i] > '9') return false;
  std::string d(reinterpret_cast<const char*>(t.p), t.n - 1);
  if (year == 2) d = (d[0] < '5' ? "20" : "19") + d;
  *text = d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) + " " + d.substr(8, 2) +
          ":" + d.substr(10, 2) + ":" + d.substr(12, 2);
  return true;
}

std::string DigestName(const std::string& oid) {
  if (oid == "2.16.840.1.101.3.4.2.1") return "sha256";
  if (oid == "2.16.840.1.101.3.4.2.2") return "sha384";
  if (oid == "2.16.840.1.101.3.4.2.3") return "sha512";
  if (oid == "1.3.14.3.2.26") return "sha1";
  if (oid == "1.2.840.113549.2.5") return "md5";
  return oid;
}

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64Lines(const std::vector<uint8_t>& bytes) {
  std::string text, line;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = bytes[i] << 16;
    if (i + 1 < bytes.size()) v |= bytes[i + 1] << 8;
    if (i + 2 < bytes.size()) v |= bytes[i + 2];
    line += kBase64[(v >> 18) & 63];
    line += kBase64[(v >> 12) & 63];
    line += i + 1 < bytes.size() ? kBase64[(v >> 6) & 63] : '=';
    line += i + 2 < bytes.size() ? kBase64[v & 63] : '=';
    if (line.size() == 64) {
      text += line + "\n";
      line.clear();
    }
  }
  if (!line.empty()) text += line + "\n";
  return text;
}

int Base64Value(char c) {
  const char* at = c == '\0' ? nullptr : std::strchr(kBase64, c);
  return at == nullptr ? -1 : static_cast<int>(at - kBase64);
}

// The blocks of PEM `text` labelled `label` ("CERTIFICATE"), decoded; false when one of them is
// no base64. Linear in the text.
bool PemBlocks(const std::string& text, const std::string& label, std::vector<std::vector<uint8_t>>* blocks) {
  const std::string begin = "-----BEGIN " + label + "-----", end = "-----END " + label + "-----";
  for (size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at)) {
    size_t from = at + begin.size(), to = text.find(end, from);
    if (to == std::string::npos) return false;
    std::vector<uint8_t> bytes;
    uint32_t bits = 0;
    int count = 0;
    for (size_t i = from; i < to; ++i) {
      char c = text[i];
      if (c == '\r' || c == '\n' || c == ' ' || c == '\t' || c == '=') continue;
      int v = Base64Value(c);
      if (v < 0) return false;
      bits = (bits << 6) | static_cast<uint32_t>(v);
      if (++count == 4) {
        bytes.insert(bytes.end(), {static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 8),
                                   static_cast<uint8_t>(bits)});
        bits = 0;
        count = 0;
      }
    }
    if (count == 1) return false;
    if (count == 2) bytes.push_back(static_cast<uint8_t>(bits >> 4));
    if (count == 3) bytes.insert(bytes.end(), {static_cast<uint8_t>(bits >> 10), static_cast<uint8_t>(bits >> 2)});
    blocks->push_back(std::move(bytes));
    at = to + end.size();
  }
  return true;
}

// ---- files and processes --------------------------------------------------------------------

const size_t kMaxSecret = 1024;
const size_t kMaxToolOutput = 1 << 20;
const uint64_t kMaxImage = 0xF0000000ull;


void Wipe(std::string* secret) {
  volatile char* p = secret->empty() ? nullptr : &(*secret)[0];
  for (size_t i = 0; i < secret->size(); ++i) p[i] = 0;
  secret->clear();
}

void WipeBytes(std::vector<uint8_t>* bytes) {
  volatile uint8_t* p = bytes->data();
  for (size_t i = 0; i < bytes->size(); ++i) p[i] = 0;
  bytes->clear();
}



bool WriteText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return (std::fclose(f) == 0) && ok;
}

// An argument that stands for the file the child reads the secret from.
const char kSecretFile[] = "\x01secret";

struct ToolRun {
  int status = -1;     // the exit status; -1 when the program could not be started
  std::string output;  // stdout and stderr, interleaved, at most kMaxToolOutput bytes
};

#ifndef _WIN32
// Runs `argv`, stdin from /dev/null, stdout and stderr into `run->output`. A kSecretFile
// argument becomes /dev/fd/N, the reading end of a pipe that holds `secret`: the secret never
// appears in an argument list nor on disk.
void RunTool(std::vector<std::string> argv, const std::string& secret, ToolRun* run) {
  int secretPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
  for (std::string& a : argv) {
    if (a != kSecretFile) continue;
    if (secretPipe[0] == -1) {
      // The secret is far below a pipe's capacity: written whole before the child starts.
      if (pipe(secretPipe) != 0) return;
      fcntl(secretPipe[1], F_SETFD, FD_CLOEXEC);
      ssize_t written = write(secretPipe[1], secret.data(), secret.size());
      close(secretPipe[1]);
      if (written != static_cast<ssize_t>(secret.size())) {
        close(secretPipe[0]);
        return;
      }
    }
    a = "/dev/fd/" + std::to_string(secretPipe[0]);
  }
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(&a[0]);
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  bool started = false;
  pid_t pid = 0;
  if (pipe(outPipe) == 0) {
    fcntl(outPipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(outPipe[1], F_SETFD, FD_CLOEXEC);
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 2);
    started = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    if (started) {
      char buffer[4096];
      ssize_t n;
      while ((n = read(outPipe[0], buffer, sizeof(buffer))) != 0) {
        if (n < 0) {
          if (errno == EINTR) continue;
          break;
        }
        if (run->output.size() < kMaxToolOutput) run->output.append(buffer, static_cast<size_t>(n));
      }
    }
    close(outPipe[0]);
  }
  if (secretPipe[0] != -1) close(secretPipe[0]);
  if (!started) return;
  int status = 0;
  while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
  }
  run->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
#else
// One argument quoted as the C runtime's command-line parser reads it back.
std::string Quoted(const std::string& a) {
  if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) return a;
  std::string q = "\"";
  size_t backslashes = 0;
  for (char c : a) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    q.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    q += c;
  }
  q.append(2 * backslashes, '\\');
  return q + "\"";
}

struct SecretPipe {
  HANDLE pipe;
  const std::string* secret;
};

// Hands the secret to the first client and closes the pipe: the client reads what is buffered,
// then the end of the file. The secret fits the pipe's buffer, so the write never waits.
DWORD WINAPI ServeSecret(LPVOID param) {
  SecretPipe* s = static_cast<SecretPipe*>(param);
  if (ConnectNamedPipe(s->pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
    DWORD written = 0;
    WriteFile(s->pipe, s->secret->data(), static_cast<DWORD>(s->secret->size()), &written, nullptr);
  }
  CloseHandle(s->pipe);
  return 0;
}

// As the POSIX version; the secret's file is a named pipe that a thread of ours serves once.
void RunTool(std::vector<std::string> argv, const std::string& secret, ToolRun* run) {
  std::string pipeName = "\\\\.\\pipe\\setupcfg-" + std::to_string(GetCurrentProcessId()) + "-" +
                         std::to_string(GetTickCount());
  HANDLE secretPipe = INVALID_HANDLE_VALUE, thread = nullptr;
  SecretPipe serve = {INVALID_HANDLE_VALUE, &secret};
  std::string commandLine;
  for (std::string& a : argv) {
    if (a == kSecretFile) {
      if (thread == nullptr) {
        secretPipe = CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                      PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                      kMaxSecret, kMaxSecret, 0, nullptr);
        if (secretPipe == INVALID_HANDLE_VALUE) return;
        serve.pipe = secretPipe;
        thread = CreateThread(nullptr, 0, ServeSecret, &serve, 0, nullptr);
        if (thread == nullptr) {
          CloseHandle(secretPipe);
          return;
        }
        secretPipe = nullptr;  // the thread's now: it closes it
      }
      a = pipeName;
    }
    commandLine += (commandLine.empty() ? "" : " ") + Quoted(a);
  }
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  HANDLE nul = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  PROCESS_INFORMATION pi = {};
  bool started = false;
  if (CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                             nullptr, &si, &pi) != 0;
    CloseHandle(writeEnd);
    if (started) {
      char buffer[4096];
      DWORD n = 0;
      while (ReadFile(readEnd, buffer, sizeof(buffer), &n, nullptr) && n > 0)
        if (run->output.size() < kMaxToolOutput) run->output.append(buffer, n);
      WaitForSingleObject(pi.hProcess, INFINITE);
      DWORD code = 0;
      GetExitCodeProcess(pi.hProcess, &code);
      run->status = static_cast<int>(code);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
    CloseHandle(readEnd);
  }
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (thread != nullptr) {
    // A child that never opened the pipe leaves the thread waiting: connect to it ourselves.
    if (WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) {
      HANDLE self = CreateFileA(pipeName.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      WaitForSingleObject(thread, INFINITE);
      if (self != INVALID_HANDLE_VALUE) CloseHandle(self);
    }
    CloseHandle(thread);
  }
}
#endif

// The chain the signature carries, from the signer up, as far as its issuers are carried.
std::vector<const Certificate*> CarriedChain(const SignatureInfo& sig) {
  std::vector<const Certificate*> chain = {&sig.certificates[static_cast<size_t>(sig.signer)]};
  while (chain.size() <= sig.certificates.size()) {
    const Certificate* last = chain.back();
    if (last->issuerDer == last->subjectDer) break;  // a root
    const Certificate* issuer = nullptr;
    for (const Certificate& c : sig.certificates)
      if (c.subjectDer == last->issuerDer) issuer = &c;
    if (issuer == nullptr) break;
    chain.push_back(issuer);
  }
  return chain;
}

}  // namespace

bool ReadCertificate(const uint8_t* der, size_t size, Certificate* cert, std::string* error) {
  Der in{der, size}, whole, body, tbs, content, validity, issuer, subject, serial;
  uint8_t tag;
  std::string notBefore, notAfter;
  if (!Expect(&in, 0x30, &body, &whole) || !Expect(&body, 0x30, &tbs)) {
    *error = "not a certificate";
    return false;
  }
  SkipIf(&tbs, 0xA0);  // version
  bool ok = Expect(&tbs, 0x02, &content, &serial) && Expect(&tbs, 0x30, &content) &&
            Expect(&tbs, 0x30, &content, &issuer) && Expect(&tbs, 0x30, &validity) &&
            Expect(&tbs, 0x30, &content, &subject);
  Der t1, t2;
  uint8_t tag2;
  ok = ok && Next(&validity, &tag, &t1) && Next(&validity, &tag2, &t2) && TimeText(tag, t1, &notBefore) &&
       TimeText(tag2, t2, &notAfter);
  Der issuerName = issuer, subjectName = subject;
  uint8_t ignored;
  ok = ok && Next(&issuerName, &ignored, &content) && NameText(content, &cert->issuer) &&
       Next(&subjectName, &ignored, &content) && NameText(content, &cert->subject);
  if (!ok) {
    *error = "a certificate whose names or validity cannot be read";
    return false;
  }
  cert->der = Copy(whole);
  cert->issuerDer = Copy(issuer);
  cert->subjectDer = Copy(subject);
  cert->serialDer = Copy(serial);
  cert->notBefore = notBefore;
  cert->notAfter = notAfter;
  return true;
}

bool ReadSignature(const uint8_t* der, size_t size, SignatureInfo* info, std::string* error) {
  static const uint8_t kSignedData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
  static const uint8_t kRfc3161[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x03, 0x03, 0x01};
  static const uint8_t kCountersignature[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x06};
  *info = SignatureInfo();
  Der in{der, size}, ci, oid, explicit0, sd, content, certs, signerInfos;
  if (!Expect(&in, 0x30, &ci) || !Expect(&ci, 0x06, &oid) || !Same(oid, kSignedData, sizeof(kSignedData)) ||
      !Expect(&ci, 0xA0, &explicit0) || !Expect(&explicit0, 0x30, &sd)) {
    *error = "not a PKCS#7 SignedData";
    return false;
  }
  if (!Expect(&sd, 0x02, &content) || !Expect(&sd, 0x31, &content) || !Expect(&sd, 0x30, &content)) {
    *error = "a SignedData without its content";
    return false;
  }
  if (Expect(&sd, 0xA0, &certs)) {
    while (certs.n > 0) {
      Der one;
      Der probe = certs;
      uint8_t tag;
      if (!Next(&probe, &tag, &content, &one)) {
        *error = "a certificate list that cannot be read";
        return false;
      }
      certs = probe;
      if (tag != 0x30) continue;  // another kind of certificate: not ours to name
      Certificate cert;
      if (!ReadCertificate(one.p, one.n, &cert, error)) return false;
      info->certificates.push_back(cert);
    }
  }
  SkipIf(&sd, 0xA1);  // CRLs
  Der signer, ias, issuer, serial, alg, algOid;
  if (!Expect(&sd, 0x31, &signerInfos) || !Expect(&signerInfos, 0x30, &signer) ||
      !Expect(&signer, 0x02, &content) || !Expect(&signer, 0x30, &ias) ||
      !Expect(&ias, 0x30, &content, &issuer) || !Expect(&ias, 0x02, &content, &serial) ||
      !Expect(&signer, 0x30, &alg) || !Expect(&alg, 0x06, &algOid)) {
    *error = "a SignedData without a signer that names its certificate";
    return false;
  }
  info->digest = DigestName(DottedOid(algOid));
  for (size_t i = 0; i < info->certificates.size(); ++i) {
    const Certificate& c = info->certificates[i];
    if (c.issuerDer == Copy(issuer) && c.serialDer == Copy(serial)) info->signer = static_cast<int>(i);
  }
  if (info->signer < 0) {
    *error = "the signer's certificate is not in the signature";
    return false;
  }
  Der attributes;
  if (Expect(&signer, 0xA0, &attributes)) {
    // The program's name and link (SpcSpOpusInfo), where the signature carries them.
    static const uint8_t kOpusInfo[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x0C};
    while (attributes.n > 0) {
      Der attribute, type, values, opus, field, text;
      uint8_t tag;
      if (!Expect(&attributes, 0x30, &attribute) || !Expect(&attribute, 0x06, &type)) break;
      if (!Same(type, kOpusInfo, sizeof(kOpusInfo)) || !Expect(&attribute, 0x31, &values) ||
          !Expect(&values, 0x30, &opus))
        continue;
      // [0] programName: SpcString, [0] BMPString or [1] IA5String.
      if (Expect(&opus, 0xA0, &field) && Next(&field, &tag, &text) && (tag == 0x80 || tag == 0x81))
        info->description = ValueText(tag == 0x80 ? 0x1E : 0x16, text);
      // [1] moreInfo: SpcLink, its url [0] IA5String.
      if (Expect(&opus, 0xA1, &field) && Expect(&field, 0x80, &text)) info->url = ValueText(0x16, text);
    }
  }
  Der ignored;
  if (!Expect(&signer, 0x30, &ignored) || !Expect(&signer, 0x04, &ignored)) {
    *error = "a signer without its signature value";
    return false;
  }
  Der unauthenticated;
  if (Expect(&signer, 0xA1, &unauthenticated)) {
    while (unauthenticated.n > 0) {
      Der attribute, type;
      if (!Expect(&unauthenticated, 0x30, &attribute) || !Expect(&attribute, 0x06, &type)) break;
      if (Same(type, kRfc3161, sizeof(kRfc3161)) || Same(type, kCountersignature, sizeof(kCountersignature)))
        info->timestamped = true;
    }
  }
  return true;
}

bool ReadImageSignature(const std::vector<uint8_t>& bytes, SignatureInfo* info, std::string* error) {
  PeImage image;
  ResourceTree tree;
  if (!ReadImage(bytes, &image, &tree, error)) return false;
  if (!image.HasCertificate()) {
    *error = "no signature";
    return false;
  }
  // ReadImage checked that the table lies inside the file.
  size_t at = image.DirectoryRva(4), size = image.DirectorySize(4);
  const uint8_t* table = image.bytes.data() + at;
  if (size < 8) {
    *error = "a certificate table too short for its entry";
    return false;
  }
  uint32_t length = table[0] | (table[1] << 8) | (table[2] << 16) | (static_cast<uint32_t>(table[3]) << 24);
  uint16_t revision = static_cast<uint16_t>(table[4] | (table[5] << 8));
  uint16_t type = static_cast<uint16_t>(table[6] | (table[7] << 8));
  if (length < 8 || length > size || revision != 0x0200 || type != 0x0002) {
    *error = "a certificate table whose entry is not a PKCS#7 signature";
    return false;
  }
  return ReadSignature(table + 8, length - 8, info, error);
}

bool ReadPackageSignature(const std::vector<uint8_t>& package, SignatureInfo* info, std::string* error) {
  std::vector<uint8_t> stream;
  switch (ReadRootStream(package, kPackageSignatureStream, &stream, error)) {
    case StreamLookup::Malformed:
      return false;
    case StreamLookup::Missing:
      *error = "no signature";
      return false;
    case StreamLookup::Found:
      break;
  }
  return ReadSignature(stream.data(), stream.size(), info, error);
}

std::string TrustAnchorsPem(const std::vector<Certificate>& certs) {
  // X509_CERT_AUX { trust SEQUENCE OF OBJECT IDENTIFIER { anyExtendedKeyUsage } }
  static const uint8_t kTrustAny[] = {0x30, 0x08, 0x30, 0x06, 0x06, 0x04, 0x55, 0x1D, 0x25, 0x00};
  std::string pem;
  for (const Certificate& c : certs) {
    std::vector<uint8_t> bytes = c.der;
    bytes.insert(bytes.end(), kTrustAny, kTrustAny + sizeof(kTrustAny));
    pem += "-----BEGIN TRUSTED CERTIFICATE-----\n" + Base64Lines(bytes) + "-----END TRUSTED CERTIFICATE-----\n";
  }
  return pem;
}

bool Pkcs11KeyUri(const std::string& id, std::string* uri, std::string* error) {
  if (id.compare(0, 7, "pkcs11:") == 0) {
    if (id.find("pin-value") != std::string::npos) {
      *error = "--key-id: the URI carries a PIN; give it with --pass-file or --pass-env instead";
      return false;
    }
    *uri = id;
    return true;
  }
  std::string hex = id.compare(0, 2, "0x") == 0 ? id.substr(2) : id;
  if (hex.empty() || hex.size() % 2 != 0 || hex.size() > 256 ||
      hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    *error = "--key-id: not a key id in hexadecimal (e.g. 0a1b) nor a pkcs11: URI";
    return false;
  }
  *uri = "pkcs11:";
  for (size_t i = 0; i < hex.size(); i += 2) *uri += (i == 0 ? "id=%" : "%") + hex.substr(i, 2);
  *uri += ";type=private";
  return true;
}

std::string UtcNow() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
#ifdef _WIN32
  gmtime_s(&t, &now);
#else
  gmtime_r(&now, &t);
#endif
  // Room for any int in each field: the compiler cannot know the clock keeps them small.
  char text[80];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

// ---- the command ----------------------------------------------------------------------------

namespace {

// Debian's bundle of the roots the system trusts (ca-certificates).
const char kTrustStore[] = "/etc/ssl/certs/ca-certificates.crt";

constexpr bool IsWindows() {
#ifdef _WIN32
  return true;
#else
  return false;
#endif
}

// The hexadecimal after `label` up to the end of its line, blanks left out.
std::string DigestLine(const std::string& output, const char* label) {
  size_t at = output.find(label);
  if (at == std::string::npos) return "";
  at = output.find(':', at);
  std::string hex;
  for (size_t i = at == std::string::npos ? output.size() : at + 1; i < output.size() && output[i] != '\n'; ++i)
    if (output[i] != ' ' && output[i] != '\t' && output[i] != '\r') hex += output[i];
  return hex;
}

// Whether osslsigncode's verification found the file's digest to be the one signed. It names
// a package's digest after the stream that holds the signature.
bool DigestsAgree(const std::string& output, bool package) {
  std::string current = DigestLine(output, package ? "Current DigitalSignature" : "Current message digest"),
              calculated = DigestLine(output, package ? "Calculated DigitalSignature" : "Calculated message digest");
  return !current.empty() && current == calculated;
}

#ifdef _WIN32
unsigned long VerifyWithWindows(const std::string& file) {
  int n = MultiByteToWideChar(CP_ACP, 0, file.c_str(), -1, nullptr, 0);
  if (n <= 0) return 0x80070002ul;
  std::wstring path(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, file.c_str(), -1, &path[0], n);
  WINTRUST_FILE_INFO info = {};
  info.cbStruct = sizeof(info);
  info.pcwszFilePath = path.c_str();
  WINTRUST_DATA data = {};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &info;
  data.dwStateAction = WTD_STATEACTION_IGNORE;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  // wintrust.dll is not among the libraries the loader always takes from the system: it is
  // loaded by full path, so that a wintrust.dll beside the tool (a Downloads folder) is never it.
  char system[MAX_PATH];
  UINT cch = GetSystemDirectoryA(system, MAX_PATH);
  if (cch == 0 || cch + sizeof("\\wintrust.dll") > MAX_PATH) return 0x80070002ul;
  HMODULE library = LoadLibraryA((std::string(system, cch) + "\\wintrust.dll").c_str());
  if (library == nullptr) return 0x800B0001ul;  // TRUST_E_PROVIDER_UNKNOWN
  typedef LONG(WINAPI * Verify)(HWND, GUID*, LPVOID);
  Verify verify = reinterpret_cast<Verify>(reinterpret_cast<void*>(GetProcAddress(library, "WinVerifyTrust")));
  LONG verdict = verify != nullptr ? verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data) : static_cast<LONG>(0x800B0001ul);
  FreeLibrary(library);
  return static_cast<unsigned long>(verdict);
}
#endif

struct SignCommand {
  std::string input, output, cert, key, pkcs12, module, keyId, passFile, passEnv, ca, timestamp,
      description, url;
  bool verbose = false;  // a failure's line is followed by the tools' own account
  std::string* out;
  std::string* err;
  std::list<setupcfg::TemporaryFile> temporaries;  // removed when the command ends

  const std::string& AddTemporary(std::string path) {
    return temporaries.emplace_back(std::move(path)).path();
  }
  // One line; with -v, the account of the tool that failed after it.
  int Fail(const std::string& why, const std::string& toolOutput = "") {
    if (!verbose || toolOutput.empty()) {
      *err += "setupcfg: " + why + "\n";
      return 1;
    }
    *err += "setupcfg: " + why + ":\n" + toolOutput;
    if (toolOutput.back() != '\n') *err += "\n";
    return 1;
  }
};

// The password or PIN: from the file (its first line) or the environment variable.
bool ReadSecret(const SignCommand& c, std::string* secret, std::string* error) {
  if (!c.passEnv.empty()) {
    const char* value = std::getenv(c.passEnv.c_str());
    if (value == nullptr) {
      *error = "--pass-env: the environment variable " + c.passEnv + " is not set";
      return false;
    }
    if (std::strlen(value) > kMaxSecret) {
      *error = "--pass-env: " + c.passEnv + " is longer than any password (" + std::to_string(kMaxSecret) + " bytes)";
      return false;
    }
    *secret = value;
    return true;
  }
  std::vector<uint8_t> bytes;
  if (!setupcfg::ReadWholeFile(c.passFile, kMaxSecret, &bytes, error)) {
    WipeBytes(&bytes);
    *error = "--pass-file: " + *error;
    return false;
  }
  size_t end = 0;
  while (end < bytes.size() && bytes[end] != '\n' && bytes[end] != '\r') ++end;
  secret->assign(bytes.begin(), bytes.begin() + static_cast<long>(end));
  WipeBytes(&bytes);
  return true;
}

std::string Quote(const std::string& name) { return "\"" + name + "\""; }

// Whether the PEM key file is sealed with a password: PKCS#8's encrypted form or the older
// Proc-Type header. A file that cannot be read is osslsigncode's to report.
bool IsSealedPemKey(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::string ignored;
  if (!setupcfg::ReadWholeFile(path, 1 << 20, &bytes, &ignored)) return false;
  std::string text(bytes.begin(), bytes.end());
  WipeBytes(&bytes);
  bool sealed = text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos ||
                text.find("Proc-Type: 4,ENCRYPTED") != std::string::npos;
  Wipe(&text);
  return sealed;
}

// Asks for the password or PIN on the terminal, without echo: false when stdin is no terminal
// (the Windows build never asks).
bool AskSecret(const std::string& prompt, std::string* secret) {
#ifdef _WIN32
  (void)prompt;
  (void)secret;
  return false;
#else
  termios old;
  if (!isatty(0) || tcgetattr(0, &old) != 0) return false;
  termios quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  // TCSANOW: what was typed ahead of the prompt is kept, as a password piped in after it.
  if (tcsetattr(0, TCSANOW, &quiet) != 0) return false;
  secret->clear();
  char c;
  ssize_t n;
  while ((n = read(0, &c, 1)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (c == '\n' || c == '\r') break;
    if (secret->size() < kMaxSecret) *secret += c;
  }
  tcsetattr(0, TCSANOW, &old);
  std::fputs("\n", stderr);
  return true;
#endif
}

// A text for the signature (--description, --url): one line, bounded.
bool IsSignatureText(const std::string& text) {
  if (text.empty() || text.size() > 1024) return false;
  for (unsigned char ch : text)
    if (ch < 0x20 || ch == 0x7F) return false;
  return true;
}

// The certificates of --ca as anchors that a chain may end in below its root (an intermediate):
// each marked trusted, as OpenSSL then stops there (TRUSTED CERTIFICATE blocks are kept as
// they are). Empty, with `error`, when the file holds none.
std::string CaAnchorsPem(const std::string& path, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!setupcfg::ReadWholeFile(path, 4 << 20, &bytes, error)) return *error = "--ca: " + *error, "";
  std::string text(bytes.begin(), bytes.end());
  std::vector<std::vector<uint8_t>> plain, trusted;
  if (!PemBlocks(text, "CERTIFICATE", &plain) || !PemBlocks(text, "TRUSTED CERTIFICATE", &trusted))
    return *error = "--ca: " + path + ": a PEM block that cannot be read", "";
  std::vector<Certificate> certs;
  for (const std::vector<uint8_t>& der : plain) {
    Certificate cert;
    if (!ReadCertificate(der.data(), der.size(), &cert, error))
      return *error = "--ca: " + path + ": " + *error, "";
    certs.push_back(cert);
  }
  std::string pem = TrustAnchorsPem(certs);
  for (const std::vector<uint8_t>& block : trusted)
    pem += "-----BEGIN TRUSTED CERTIFICATE-----\n" + Base64Lines(block) + "-----END TRUSTED CERTIFICATE-----\n";
  if (pem.empty()) *error = "--ca: " + path + " holds no certificate (PEM)";
  return pem;
}

}  // namespace

int Sign(const std::vector<std::string>& args, const SetupCheck& checkSetup, std::string* out,
         std::string* err, std::string* usage) {
  SignCommand c;
  c.out = out;
  c.err = err;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string* into = a == "-o" ? &c.output : a == "--cert" ? &c.cert : a == "--key" ? &c.key
                      : a == "--pkcs12" ? &c.pkcs12 : a == "--pkcs11-module" ? &c.module
                      : a == "--key-id" ? &c.keyId : a == "--pass-file" ? &c.passFile
                      : a == "--pass-env" ? &c.passEnv : a == "--ca" ? &c.ca
                      : a == "--timestamp" ? &c.timestamp : a == "--description" ? &c.description
                      : a == "--url" ? &c.url : nullptr;
    if (into != nullptr) {
      if (i + 1 >= args.size() || args[i + 1].empty()) return *usage = a + " needs a value", 2;
      *into = args[++i];
    } else if (a == "-v" || a == "--verbose") {
      c.verbose = true;
    } else if (!a.empty() && a[0] == '-') {
      return *usage = "unknown option " + a, 2;
    } else if (c.input.empty()) {
      c.input = a;
    } else {
      return *usage = "more than one file to sign given: " + a, 2;
    }
  }
  if (c.input.empty() || c.output.empty()) return *usage = "sign needs a setup or package and -o OUT", 2;
  int sources = !c.key.empty() + !c.pkcs12.empty() + !c.module.empty();
  if (sources != 1) return *usage = "sign needs one key: --key, --pkcs12 or --pkcs11-module", 2;
  if (!c.pkcs12.empty() && !c.cert.empty())
    return *usage = "--pkcs12 carries its certificates: no --cert with it", 2;
  if (c.pkcs12.empty() && c.cert.empty()) return *usage = "--key and --pkcs11-module need --cert", 2;
  if (c.module.empty() != c.keyId.empty()) return *usage = "--pkcs11-module and --key-id go together", 2;
  if (!c.passFile.empty() && !c.passEnv.empty())
    return *usage = "--pass-file and --pass-env exclude each other", 2;
  std::string keyUri, error;
  if (!c.module.empty() && !Pkcs11KeyUri(c.keyId, &keyUri, &error)) return *usage = error, 2;
  if (!c.description.empty() && !IsSignatureText(c.description))
    return *usage = "--description: one line of at most 1024 bytes, no control characters", 2;
  if (!c.url.empty() && !IsSignatureText(c.url))
    return *usage = "--url: one line of at most 1024 bytes, no control characters", 2;

  std::vector<uint8_t> bytes;
  if (!setupcfg::ReadWholeFile(c.input, kMaxImage, &bytes, &error)) return c.Fail(error);
  // A package is told by its content, whatever its name: osslsigncode tells it the same way.
  bool package = IsCompoundFile(bytes), wasSigned = false;
  if (package) {
    // A package whose structure this reader does not follow is osslsigncode's to judge; the
    // signed file it writes is read below, and must be followed.
    std::vector<uint8_t> ignored;
    for (const char16_t* name : {kPackageSignatureStream, kPackageSignatureExStream})
      wasSigned = wasSigned || ReadRootStream(bytes, name, &ignored, &error) == StreamLookup::Found;
  } else {
    PeImage image;
    ResourceTree tree;
    if (bytes.size() < 2 || bytes[0] != 'M' || bytes[1] != 'Z')
      return c.Fail(c.input + ": neither a setup nor a Windows Installer package (no MZ header, no compound-file header)");
    if (!ReadImage(bytes, &image, &tree, &error)) return c.Fail(c.input + ": " + error);
    wasSigned = image.HasCertificate();
    // A setup that check finds faults in is not signed: a signature would seal them. Its old
    // signature is not judged: it goes.
    std::string lines, readError;
    if (checkSetup(c.input, &lines, &readError) != 0) {
      *err += readError + lines;
      return c.Fail(c.input + ": not signed: setupcfg check finds problems in it");
    }
  }

  // --ca is read before any key is used.
  std::string caPem;
  if (!c.ca.empty() && (caPem = CaAnchorsPem(c.ca, &error)).empty()) return c.Fail(error);

  std::string secret;
  bool hasSecret = !c.passFile.empty() || !c.passEnv.empty();
  if (hasSecret && !ReadSecret(c, &secret, &error)) return c.Fail(error);
  bool sealedKey = !c.key.empty() && IsSealedPemKey(c.key);
  if (!hasSecret && (sealedKey || !c.pkcs12.empty() || !c.module.empty())) {
    // On a terminal the password or PIN is asked for; otherwise a sealed key needs one given.
    std::string prompt = !c.module.empty() ? "PIN of the token's key (" + c.module + "): "
                                           : "password of " + (c.key.empty() ? c.pkcs12 : c.key) + ": ";
    hasSecret = AskSecret(prompt, &secret);
    if (!hasSecret && sealedKey)
      return c.Fail(c.key + ": the key is encrypted: give its password with --pass-file or --pass-env");
  }

  const std::string& temp = c.AddTemporary(setupcfg::TemporaryBeside(c.output, ".tmp"));
  std::remove(temp.c_str());
  std::vector<std::string> command = {"osslsigncode", "sign"};
  if (!c.pkcs12.empty()) {
    command.insert(command.end(), {"-pkcs12", c.pkcs12});
  } else if (!c.module.empty()) {
    command.insert(command.end(), {"-pkcs11module", c.module, "-certs", c.cert, "-key", keyUri});
  } else {
    command.insert(command.end(), {"-certs", c.cert, "-key", c.key});
  }
  if (hasSecret) command.insert(command.end(), {"-readpass", kSecretFile});
  command.insert(command.end(), {"-h", "sha256"});
  if (!c.timestamp.empty()) command.insert(command.end(), {"-ts", c.timestamp});
  if (!c.description.empty()) command.insert(command.end(), {"-n", c.description});
  if (!c.url.empty()) command.insert(command.end(), {"-i", c.url});
  command.insert(command.end(), {"-in", c.input, "-out", temp});
  ToolRun signing;
  RunTool(command, secret, &signing);
  Wipe(&secret);
  if (signing.status == -1) return c.Fail("osslsigncode cannot be run: install it (Debian package osslsigncode)");
  if (signing.status != 0) {
    const std::string& o = signing.output;
    if (!c.pkcs12.empty() && (o.find("mac verify failure") != std::string::npos || o.find("Wrong password") != std::string::npos))
      return c.Fail(c.pkcs12 + (hasSecret ? ": the password does not open it (or it is no PKCS#12 file)"
                                          : ": the bundle is sealed with a password: give it with --pass-file or --pass-env"), o);
    if (!c.module.empty() && (o.find("PIN_INCORRECT") != std::string::npos || o.find("PIN incorrect") != std::string::npos))
      return c.Fail(c.module + ": the token refused the PIN", o);
    if (!c.module.empty() && !hasSecret && (o.find("PIN") != std::string::npos || o.find("Login") != std::string::npos))
      return c.Fail(c.module + ": the token's key cannot be used without its PIN: give it with --pass-file or --pass-env", o);
    if (!c.key.empty() && o.find("Wrong password") != std::string::npos)
      return c.Fail(c.key + (hasSecret ? ": the password does not open it (or it is no private key)"
                                       : ": no private key (or one sealed with a password: give it with --pass-file or --pass-env)"), o);
    if (!c.key.empty() && o.find("key values mismatch") != std::string::npos)
      return c.Fail(c.key + ": not the key of the signer's certificate in " + c.cert, o);
    return c.Fail("osslsigncode could not sign " + c.input + (c.verbose ? "" : " (-v shows its account)"), o);
  }

  // What was signed, by whom, read back from the signed file.
  SignatureInfo sig;
  if (!setupcfg::ReadWholeFile(temp, kMaxImage, &bytes, &error) ||
      !(package ? ReadPackageSignature(bytes, &sig, &error) : ReadImageSignature(bytes, &sig, &error)))
    return c.Fail("the signed file's signature cannot be read: " + error);
  const Certificate& signer = sig.certificates[static_cast<size_t>(sig.signer)];
  std::string now = UtcNow();
  if (now > signer.notAfter)
    return c.Fail("the signer's certificate " + Quote(signer.subject) + " expired on " + signer.notAfter + " UTC");
  if (now < signer.notBefore)
    return c.Fail("the signer's certificate " + Quote(signer.subject) + " is not valid before " + signer.notBefore + " UTC");

  // The digest and the structure, with the issuers the signature carries as the anchors: this
  // holds whatever root the chain ends in.
  std::vector<const Certificate*> chain = CarriedChain(sig);
  const Certificate& top = *chain.back();
  bool anchored = chain.size() > 1 || top.issuerDer == top.subjectDer;
  if (anchored) {
    // Never moved into place: it lives in the system's temporary folder, not beside the output.
    std::string made = setupcfg::MakeSystemTemporary(".anchors.pem", &error);
    if (made.empty()) return c.Fail(error);
    const std::string& anchors = c.AddTemporary(std::move(made));
    if (!WriteText(anchors, TrustAnchorsPem(sig.certificates))) return c.Fail(anchors + ": cannot be written");
    ToolRun check;
    RunTool({"osslsigncode", "verify", "-ignore-timestamp", "-CAfile", anchors, "-in", temp}, "", &check);
    if (check.status != 0) return c.Fail("the signature made does not verify (digest or structure)", check.output);
  }

  // The chain against the trust store, or against --ca, strictly.
  bool trusted = false;
  std::string store, trustOutput;
  if (!c.ca.empty()) {
    std::string made = setupcfg::MakeSystemTemporary(".ca.pem", &error);
    if (made.empty()) return c.Fail(error);
    store = c.AddTemporary(std::move(made));
    if (!WriteText(store, caPem)) return c.Fail(store + ": cannot be written");
  }
#ifdef _WIN32
  if (store.empty()) {
    // No CA bundle on Windows: the system's own root store judges, through WinVerifyTrust
    // (which checks the digest too).
    store = "the Windows root store";
    unsigned long verdict = VerifyWithWindows(temp);
    trusted = verdict == 0;
    if (!trusted && verdict != 0x800B0109ul && verdict != 0x800B010Aul) {  // untrusted root, chaining
      char code[16];
      std::snprintf(code, sizeof(code), "0x%08lX", verdict);
      return c.Fail(std::string("Windows does not accept the signature made (WinVerifyTrust ") + code + ")");
    }
  }
#else
  if (store.empty()) {
    store = kTrustStore;
    FILE* f = std::fopen(kTrustStore, "rb");
    if (f == nullptr) store.clear();
    else std::fclose(f);
  }
#endif
  if (!store.empty() && (!c.ca.empty() || !IsWindows())) {
    ToolRun verify;
    RunTool({"osslsigncode", "verify", "-CAfile", store, "-in", temp}, "", &verify);
    trusted = verify.status == 0;
    trustOutput = verify.output;
    // Without carried issuers nothing above checked the digest: the lines osslsigncode prints
    // before it looks at the chain do.
    if (!trusted && !anchored && !DigestsAgree(verify.output, package))
      return c.Fail("the signature made does not verify (digest or structure)", verify.output);
  }
  if (!trusted && !c.ca.empty())
    return c.Fail("the signer's certificate " + Quote(signer.subject) + " does not chain to a certificate in " + c.ca,
                  trustOutput);

  if (!setupcfg::MoveIntoPlace(temp, c.output)) return c.Fail(c.output + ": cannot be written");
  if (wasSigned) *err += "setupcfg: note: " + c.input + " was signed: its signature is replaced\n";
  if (!trusted) {
    if (store.empty())
      *err += "setupcfg: warning: " + c.output + ": no trust store at " + kTrustStore +
              ": the chain was not checked\n";
    else
      *err += "setupcfg: warning: " + c.output + ": the chain does not reach a root that " + store +
              " trusts (issuer " + Quote(top.issuer) + ", of " + Quote(top.subject) +
              "): Windows trusts the signature only where that root is trusted\n";
  }
  *out += "signed " + c.output + ": subject " + Quote(signer.subject) + ", issuer " + Quote(signer.issuer) + ", " +
          sig.digest + ", " + (sig.timestamped ? "timestamped" : "not timestamped") +
          (sig.description.empty() ? "" : ", description " + Quote(sig.description)) +
          (sig.url.empty() ? "" : ", url " + Quote(sig.url)) + "\n";
  return 0;
}

}  // namespace setupcfg
