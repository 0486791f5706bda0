/*
 * Carries the thread's last error across a release, and fills untyped tables of entry points by
 * name.
 */
#include "platform/owners.h"

#include <string.h>

void CloseKeepingLastError(void (*close)(void*), void* owner) {
  os::DWORD error = os::GetLastError();
  close(owner);
  os::SetLastError(error);
}

bool LookupProcs(os::HMODULE module, const char* names, void* table, size_t count) {
  bool fAll = true;
  for (size_t i = 0; i < count; ++i, names += strlen(names) + 1) {
    os::FARPROC proc = module != nullptr ? os::LookupProc<os::FARPROC>(module, names) : nullptr;
    // A miss does not end the loop, so every slot is still written, with null where nothing was
    // found.
    fAll &= proc != nullptr;
    memcpy(static_cast<char*>(table) + i * sizeof(proc), &proc, sizeof(proc));
  }
  return fAll;
}
