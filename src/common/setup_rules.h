// The rule for MINIMUM_MSI's text, shared by the setup and the setupcfg tool that checks a
// setup before it ships: header-only and free of the platform seam, so that both build it.
#pragma once

#include <stdint.h>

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
