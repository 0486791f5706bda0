#include "trust/verify.h"

#include "driver/cmdline.h"

os::DWORD RunVerificationMode(const char* szSetupExe, char* cmdLine) {
  (void)szSetupExe;
  const char* last = nullptr;
  if (ScanToken(cmdLine, nullptr, &last, nullptr) != os::ERROR_SUCCESS)
    return os::ERROR_BAD_ARGUMENTS;
  const char* start = nullptr;
  if (ScanToken(os::CharNextA(last), &start, &last, nullptr) != os::ERROR_SUCCESS)
    return os::ERROR_BAD_ARGUMENTS;
  char* end = const_cast<char*>(*last == '\0' ? last : os::CharNextA(last));
  if (*end != '\0' && ScanToken(os::CharNextA(end), nullptr, nullptr, nullptr) == 0)
    return os::ERROR_BAD_ARGUMENTS;
  *end = '\0';
  // This build carries no trust provider support yet: a file can never be called trusted.
  return TRUST_E_PROVIDER_UNKNOWN;
}
