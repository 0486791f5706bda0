/*
 * Copies a failure's message data into fixed storage without touching the heap, so running out of
 * memory can be recorded too.
 */
#include "common/failure.h"

os::DWORD Failure::Set(os::DWORD code, FailureKind what, os::UINT stringId, const char* text,
                       int value) {
  if (IsSet()) return code;
  kind = what;
  id = stringId;
  number = value;
  size_t cb = 0;
  if (text != nullptr)
    for (; cb + 1 < kCbInsert && text[cb] != '\0'; ++cb) insert[cb] = text[cb];
  insert[cb] = '\0';
  return code;
}
