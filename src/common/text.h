// Bounded string building and heap strings shared by every subsystem.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#include "platform/os.h"

// The length of a text up to its first NUL, never more than cb: the C library's strnlen, kept
// here because the toolchain's copy carries unwind tables that cost the executable a section.
size_t BoundedLength(const char* text, size_t cb);

// Copy / append bounded by cb bytes. Text that does not fit is cut at cb - 1 and terminated.
// Result: 0, ERROR_INSUFFICIENT_BUFFER (cut) or ERROR_INVALID_PARAMETER (no buffer).
os::DWORD StrCopyBounded(char* dst, size_t cb, const char* src);
os::DWORD StrAppendBounded(char* dst, size_t cb, const char* src);
// printf-style into cb bytes; a longer result is cut. True when it fitted.
bool FormatBounded(char* dst, size_t cb, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// Configuration values (OPERATION, BASEURL) compare as whole texts, ignoring case, the way
// English (United States) sees them.
bool EqualsIgnoringCase(const char* a, const char* b);

// Heap copy of a text through the seam's allocator; null when out of memory.
char* DupString(const char* src);

// The last character of a text (stepping by characters of the active code page), or the
// text itself when it is empty.
const char* LastCharA(const char* text);
