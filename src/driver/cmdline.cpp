#include "driver/cmdline.h"

#include <string.h>

#include "common/exit_codes.h"
#include "common/setup_rules.h"
#include "trust/verify.h"
#include "ui/messages.h"

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

os::DWORD ScanToken(const char* text, const char** start, const char** last, bool* quoted) {
  if (text == nullptr) return os::ERROR_NO_MORE_ITEMS;
  const char* p = text;
  while (IsBlank(*p)) p = os::CharNextA(p);
  if (*p == '\0') return os::ERROR_NO_MORE_ITEMS;

  bool fQuoted = *p == '"';
  if (fQuoted) p = os::CharNextA(p);
  const char* first = p;
  const char* stop = p;
  // The first character is never a stopping character, so a token holds at least one.
  if (*stop != '\0') {
    do {
      stop = os::CharNextA(stop);
    } while (*stop != '\0' && !(fQuoted ? *stop == '"' : IsBlank(*stop)));
  }
  if (start != nullptr) *start = first;
  if (last != nullptr) *last = stop == first ? first : os::CharPrevA(text, stop);
  if (quoted != nullptr) *quoted = fQuoted;
  return os::ERROR_SUCCESS;
}

SetupMode ClassifyCommandLine(const char* text) {
  const char* start = nullptr;
  const char* last = nullptr;
  bool quoted = false;
  if (ScanToken(text, &start, &last, &quoted) != os::ERROR_SUCCESS) return SetupMode::Normal;
  if (quoted || *start == '\0') return SetupMode::Normal;
  // The switches, with an administrator's habits from msiexec and other programs: asking for
  // help, or for a quiet run in msiexec's words. They are ASCII and a lead byte never is, so a
  // token that matches one byte for byte is made of one-byte characters.
  static const struct {
    char szWord[7];
    SetupMode mode;
  } kWords[] = {
      {"/q", SetupMode::Quiet},    {"-q", SetupMode::Quiet},     {"/s", SetupMode::Quiet},
      {"-s", SetupMode::Quiet},    {"/quiet", SetupMode::Quiet}, {"/qn", SetupMode::Quiet},
      {"/v", SetupMode::Verify},   {"-v", SetupMode::Verify},    {"/?", SetupMode::Usage},
      {"-?", SetupMode::Usage},    {"/h", SetupMode::Usage},     {"/help", SetupMode::Usage},
      {"--help", SetupMode::Usage}};
  size_t cbToken = static_cast<size_t>(os::CharNextA(last) - start);
  char szToken[sizeof(kWords[0].szWord)];
  if (cbToken < sizeof(szToken)) {
    memcpy(szToken, start, cbToken);
    szToken[cbToken] = '\0';
    for (const auto& word : kWords)
      if (EqualsIgnoringAsciiCase(szToken, word.szWord)) return word.mode;
  }
  // Any other two characters ask for the usage text, unless they look like a switch.
  return os::CharNextA(start) == last && *start != '/' && *start != '-' ? SetupMode::Usage
                                                                        : SetupMode::Normal;
}

os::DWORD RunVerificationMode(const char* szSetupExe, char* cmdLine) {
  const char* last = nullptr;
  if (ScanToken(cmdLine, nullptr, &last, nullptr) != os::ERROR_SUCCESS)
    return kExitBadArguments;
  const char* start = nullptr;
  if (ScanToken(os::CharNextA(last), &start, &last, nullptr) != os::ERROR_SUCCESS)
    return kExitBadArguments;
  char* end = const_cast<char*>(*last == '\0' ? last : os::CharNextA(last));
  if (*end != '\0' && ScanToken(os::CharNextA(end), nullptr, nullptr, nullptr) == 0)
    return kExitBadArguments;
  *end = '\0';
  switch (CheckPackageTrust(szSetupExe, start, nullptr, MessagesGoToTrace())) {
    case TrustVerdict::Trusted:
      return os::ERROR_SUCCESS;
    case TrustVerdict::NoProvider:
      return kExitVerifyNoProvider;
    default:
      return kExitVerifyUntrusted;
  }
}
