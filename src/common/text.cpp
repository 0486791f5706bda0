/*
 * Text helpers, of which the bounded ones count bytes and LastCharA steps by characters.
 * StrCopyBounded is an append to an emptied buffer, so StrAppendBounded alone holds the rules for
 * cutting and terminating.
 */
#include "common/text.h"

#include <string.h>

size_t BoundedLength(const char* text, size_t cb) {
  size_t len = 0;
  while (len < cb && text[len] != '\0') ++len;
  return len;
}

os::DWORD StrCopyBounded(char* dst, size_t cb, const char* src) {
  if (dst == nullptr || cb == 0) return os::ERROR_INVALID_PARAMETER;
  // Emptied first, so a null src is refused with dst left as an empty text.
  dst[0] = '\0';
  return StrAppendBounded(dst, cb, src);
}

os::DWORD StrAppendBounded(char* dst, size_t cb, const char* src) {
  if (dst == nullptr || cb == 0) return os::ERROR_INVALID_PARAMETER;
  size_t len = BoundedLength(dst, cb);
  if (len == cb) {  // not terminated within the buffer: treat as full
    dst[cb - 1] = '\0';
    return os::ERROR_INSUFFICIENT_BUFFER;
  }
  if (src == nullptr) return os::ERROR_INVALID_PARAMETER;
  while (*src != '\0') {
    // Keeps one byte for the terminator: with cb 4, appending "cde" to "ab" leaves "abc" and
    // reports the cut.
    if (len + 1 >= cb) {
      dst[len] = '\0';
      return os::ERROR_INSUFFICIENT_BUFFER;
    }
    dst[len++] = *src++;
  }
  dst[len] = '\0';
  return os::ERROR_SUCCESS;
}

bool FormatBounded(char* dst, size_t cb, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  bool fits = os::FormatV(dst, cb, fmt, ap);
  va_end(ap);
  return fits;
}

bool EqualsIgnoringCase(const char* a, const char* b) {
  // A failed comparison returns 0, which counts as unequal.
  return os::CompareStringA(os::LOCALE_EN_US, os::NORM_IGNORECASE, a, -1, b, -1) ==
         os::CSTR_EQUAL;
}

char* DupString(const char* src) {
  size_t cb = strlen(src) + 1;
  char* copy = static_cast<char*>(os::Alloc(cb));
  if (copy != nullptr) memcpy(copy, src, cb);
  return copy;
}

const char* LastCharA(const char* text) {
  const char* end = text;
  while (*end != '\0') end = os::CharNextA(end);
  return end == text ? text : os::CharPrevA(text, end);
}
