// Setup properties: named type-40 resources holding UTF-16LE text with its terminator, read as
// ANSI heap strings into caller-owned slots.
#pragma once

#include "platform/os.h"
#include "platform/owners.h"

// One attempt. On entry *size is the buffer's capacity; on exit the bytes the value needs,
// terminator included. 0, ERROR_MORE_DATA (nothing written), kExitPropertyUnreadable or
// kExitResourceMissing.
[[nodiscard]]
os::DWORD LoadPropertyText(os::HMODULE module, const char* type, const char* name, char* buffer,
                           os::DWORD* size);

// Reads property `name` into *slot (allocating, or replacing the buffer there). 0 present,
// ERROR_OUTOFMEMORY (slot empty), or kExitResourceMissing / kExitPropertyUnreadable.
[[nodiscard]]
os::DWORD ReadSetupProperty(os::HMODULE module, const char* name, HeapString* slot,
                            os::DWORD sizeHint);
