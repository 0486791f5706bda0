#include "platform/owners.h"

void CloseKeepingLastError(void (*close)(void*), void* h) {
  os::DWORD error = os::GetLastError();
  close(h);
  os::SetLastError(error);
}
