// The rules by which the setup judges its own configuration, shared with setupcfg, whose
// `check` must refuse exactly what the setup refuses: header-only and free of the platform
// seam, so that both build it. Where the setup leans on the system (stepping by characters of
// its code page, comparing in its locale), the caller hands in the step or the comparison.
#pragma once

#include <stdint.h>
#include <string.h>

#include "common/exit_codes.h"

const uint32_t kMinimumMsiFloor = 150;

// strtoul in base 10 with a 32-bit unsigned long, as the Windows C library has it: leading
// white space and a sign accepted, a value beyond 32 bits gives 4294967295, *end after the
// last digit (the text itself when there is none).
inline uint32_t ParseUnsigned32(const char* text, const char** end) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool fNegative = false;
  if (*p == '+' || *p == '-') {
    fNegative = *p == '-';
    ++p;
  }
  if (*p < '0' || *p > '9') {
    *end = text;
    return 0;
  }
  uint64_t value = 0;
  bool fOverflow = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (!fOverflow) {
      value = value * 10 + static_cast<uint64_t>(*p - '0');
      fOverflow = value > 0xFFFFFFFFu;
    }
  }
  *end = p;
  if (fOverflow) return 0xFFFFFFFFu;
  uint32_t result = static_cast<uint32_t>(value);
  return fNegative ? 0u - result : result;
}

// A valid minimum: the whole text is one number (as above) of at least 150.
inline bool ParseMinimumMsi(const char* text, uint32_t* value) {
  const char* end = text;
  *value = ParseUnsigned32(text, &end);
  return end != text && *end == '\0' && *value >= kMinimumMsiFloor;
}

// Case of ASCII letters only, so that the comparison does not depend on the code page.
inline bool EqualsIgnoringAsciiCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char ca = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 'a' + 'A') : *a;
    char cb = (*b >= 'a' && *b <= 'z') ? static_cast<char>(*b - 'a' + 'A') : *b;
    if (ca != cb) return false;
    if (ca == '\0') return true;
  }
}

// UI_LEVEL: the engine's interface level a value names (ASCII letters in any case); any other
// text leaves the full interface, with `known` false.
enum class UiLevelRule { kUiLevelFull, kUiLevelBasic, kUiLevelNone };
inline UiLevelRule UiLevelOf(const char* value, bool* known) {
  static const char* const kNames[] = {"Interactive", "Passive", "Silent"};
  for (int level = 0; level < 3; ++level) {
    if (EqualsIgnoringAsciiCase(value, kNames[level])) {
      *known = true;
      return static_cast<UiLevelRule>(level);
    }
  }
  *known = false;
  return UiLevelRule::kUiLevelFull;
}

// QUIET_MESSAGES: what a quiet run does with its messages: "show" them as boxes (the default)
// or "log" them to the trace, with no box and every question answered No. ASCII letters in
// any case; any other text shows them, with `known` false.
enum class QuietMessagesRule { kQuietMessagesShow, kQuietMessagesLog };
inline QuietMessagesRule QuietMessagesOf(const char* value, bool* known) {
  bool log = EqualsIgnoringAsciiCase(value, "log");
  *known = log || EqualsIgnoringAsciiCase(value, "show");
  return log ? QuietMessagesRule::kQuietMessagesLog : QuietMessagesRule::kQuietMessagesShow;
}

// OPERATION, given whether the package is a patch (PATCH set, DATABASE not): DEFAULT for
// both kinds, INSTALL and INSTALLUPD for a product database, MINPATCH and MAJPATCH for a
// patch. `update` tells an update (INSTALLUPD, MINPATCH, and DEFAULT for a patch). `equals`
// compares two texts as the setup does (its locale, ignoring case).
struct OperationRule {
  bool valid;
  bool update;
};
template <typename Equals>
OperationRule JudgeOperation(const char* operation, bool patch, Equals equals) {
  bool fDefault = equals(operation, "DEFAULT");
  bool fMinPatch = equals(operation, "MINPATCH");
  bool fInstallUpd = equals(operation, "INSTALLUPD");
  bool fValid = fDefault || (patch ? fMinPatch || equals(operation, "MAJPATCH")
                                   : fInstallUpd || equals(operation, "INSTALL"));
  return {fValid, fValid && (fMinPatch || fInstallUpd || (fDefault && patch))};
}

// Where the package comes from: BASEURL absent (null) means beside the setup, "local"
// (compared as `equals` does) embedded in it, anything else a URL to download from.
enum class PackageSourceRule { kSourceBeside, kSourceEmbedded, kSourceDownloaded };
template <typename Equals>
PackageSourceRule PackageSourceOf(const char* baseUrl, Equals equals) {
  if (baseUrl == nullptr) return PackageSourceRule::kSourceBeside;
  return equals(baseUrl, "local") ? PackageSourceRule::kSourceEmbedded
                                  : PackageSourceRule::kSourceDownloaded;
}

// The file name an embedded package is written under: the last component of DATABASE or
// PATCH, either slash separating, `next` stepping by characters (so that a trail byte of a
// double-byte character is never taken for a slash). One forward pass: linear in the name.
template <typename Next>
const char* PackageFileNameOf(const char* packageName, Next next) {
  const char* pName = packageName;
  for (const char* p = packageName; *p != '\0'; p = next(p))
    if (*p == '\\' || *p == '/') pName = p + 1;
  return pName;
}

// A reserved device name, alone or with an extension ("NUL", "con.msi", "COM1.txt"); blanks
// before the extension do not stop the system from taking it for the device ("con .msi").
inline bool IsDeviceName(const char* name) {
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  size_t cchBase = 0;
  while (name[cchBase] != '\0' && name[cchBase] != '.') ++cchBase;
  while (cchBase > 0 && name[cchBase - 1] == ' ') --cchBase;
  char szBase[8];
  if (cchBase >= sizeof(szBase)) return false;
  for (size_t i = 0; i < cchBase; ++i) {
    char c = name[i];
    szBase[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  szBase[cchBase] = '\0';
  for (const char* device : kDevices)
    if (strcmp(szBase, device) == 0) return true;
  return cchBase == 4 && (strncmp(szBase, "COM", 3) == 0 || strncmp(szBase, "LPT", 3) == 0) &&
         szBase[3] >= '1' && szBase[3] <= '9';
}

// Whether a file name (as PackageFileNameOf gives it) names a file inside the folder it is
// joined to, by the system's rules for file names: not empty; no control character and none of
// < > : " / \ | ? * (a colon would make a drive-relative name or a stream); not ending in a
// dot or a blank, which the system drops (so no dot or dot-dot either); no device. One pass,
// `next` stepping by characters: the refused characters are all ASCII, and a character of two
// bytes is looked at only by its lead byte, which never is.
template <typename Next>
bool IsPlainFileNameOf(const char* name, Next next) {
  char cLast = '\0';
  for (const char* p = name; *p != '\0'; p = next(p)) {
    cLast = *p;
    if (static_cast<unsigned char>(cLast) < 0x20 || strchr("<>:\"/\\|?*", cLast) != nullptr)
      return false;
  }
  return cLast != '\0' && cLast != '.' && cLast != ' ' && !IsDeviceName(name);
}

// A base URL the setup can download from: scheme http or https (ASCII letters in any case),
// "//", an authority with a host that is not empty (after any user information; a bracketed
// IPv6 literal closed) and an optional port of digits; no blank or control character anywhere,
// and no '?' or '#', behind which the file name would be appended to a query or a fragment.
// 0, or the code the Internet services give such a URL: kExitBaseUrlScheme for another scheme
// (or none), kExitBaseUrlMalformed for anything else. Linear in the URL; the
// authority is read by characters (`next`), as '@', '[', ']' and '\\' may be trail bytes.
template <typename Next>
uint32_t JudgeBaseUrlOf(const char* url, Next next) {
  // ASCII words, compared byte by byte: a lead byte matches no letter.
  const char* p = url;
  for (const char* w = "http"; *w != '\0'; ++w, ++p)
    if ((*p | 0x20) != *w) return kExitBaseUrlScheme;
  if ((*p | 0x20) == 's') ++p;
  if (*p != ':') return kExitBaseUrlScheme;
  if (p[1] != '/' || p[2] != '/') return kExitBaseUrlMalformed;
  // Blanks, control characters, '?' and '#' lie below 0x40, where no trail byte does.
  for (const char* q = url; *q != '\0'; ++q)
    if (static_cast<unsigned char>(*q) <= 0x20 || *q == '?' || *q == '#')
      return kExitBaseUrlMalformed;
  const char* pHost = p + 3;
  const char* pColon = nullptr;  // the first one outside brackets: the port follows
  bool fBracket = false;
  const char* q = pHost;
  for (; *q != '\0' && *q != '/' && *q != '\\'; q = next(q)) {
    if (*q == '@') {
      pHost = q + 1;
      pColon = nullptr;
    } else if (*q == '[' || *q == ']') {
      fBracket = *q == '[';
    } else if (*q == ':' && !fBracket && pColon == nullptr) {
      pColon = q;
    }
  }
  const char* pHostEnd = pColon != nullptr ? pColon : q;
  if (pHostEnd == pHost || fBracket || (*pHost == '[' && pHostEnd[-1] != ']'))
    return kExitBaseUrlMalformed;
  if (pColon == nullptr) return 0;
  if (++pColon == q) return kExitBaseUrlMalformed;
  // Digits only (one byte each), and a number the port can hold.
  uint32_t port = 0;
  for (; pColon != q; ++pColon)
    if (*pColon < '0' || *pColon > '9' ||
        (port = port * 10 + static_cast<uint32_t>(*pColon - '0')) > 65535)
      return kExitBaseUrlMalformed;
  return 0;
}

// PACKAGE_SHA256: the digest that exactly 64 hexadecimal digits (either case) spell; false for
// any other text. At most 65 characters are looked at: the terminator is no digit.
const size_t kPinDigits = 64;
inline bool ParsePinDigest(const char* text, uint8_t (&digest)[kPinDigits / 2]) {
  for (size_t i = 0; i < kPinDigits; ++i) {
    char c = text[i];
    int v = c >= '0' && c <= '9' ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) return false;
    digest[i / 2] = static_cast<uint8_t>(i % 2 == 0 ? v << 4 : digest[i / 2] | v);
  }
  return text[kPinDigits] == '\0';
}
