/*
 * Turns a UTF-16 resource into an ANSI heap string in at most two attempts. LoadPropertyText
 * measures the converted text before writing and reports the size when the buffer is too small. On
 * that report alone, ReadSetupProperty tries again with a buffer of exactly that size.
 */
#include "config/props.h"

#include "common/exit_codes.h"
#include "config/trace.h"

os::DWORD LoadPropertyText(os::HMODULE module, const char* type, const char* name, char* buffer,
                           os::DWORD* size) {
  os::HRSRC res = os::FindResourceA(module, name, type);
  os::HGLOBAL data = res != nullptr ? os::LoadResource(module, res) : nullptr;
  if (data == nullptr) {
    TraceOut("[Resource] lpName = %s NOT FOUND\n", name);
    return kExitResourceMissing;
  }

  const os::WCHAR* text = static_cast<const os::WCHAR*>(os::LockResource(data));
  // The text ends at its terminator or at the end of the data, whichever comes first, so a
  // value stored without its terminator is never read past.
  int cchText = 0;
  // A null pointer leaves the length at 0, so the property reads as empty text, with success.
  if (text != nullptr) {
    os::DWORD cchData = os::SizeofResource(module, res) / sizeof(os::WCHAR);
    while (static_cast<os::DWORD>(cchText) < cchData && text[cchText] != 0) ++cchText;
  }

  os::DWORD cbNeeded = 1;
  if (cchText > 0) {
    int cb = os::WideCharToMultiByte(os::CP_ACP, 0, text, cchText, nullptr, 0, nullptr, nullptr);
    if (cb <= 0) return kExitPropertyUnreadable;
    cbNeeded = static_cast<os::DWORD>(cb) + 1;
  }
  if (cbNeeded > *size) {
    *size = cbNeeded;
    return os::ERROR_MORE_DATA;
  }
  if (cchText > 0) {
    // The explicit length keeps the conversion from adding a terminator, so one byte is held back
    // for it.
    int cb = os::WideCharToMultiByte(os::CP_ACP, 0, text, cchText, buffer,
                                     static_cast<int>(*size - 1), nullptr, nullptr);
    if (cb <= 0) return kExitPropertyUnreadable;
    buffer[cb] = '\0';
  } else {
    buffer[0] = '\0';
  }
  *size = cbNeeded;
  TraceOut("[Resource] lpName = %s, lpBuf = %s\n", name, buffer);
  return os::ERROR_SUCCESS;
}

os::DWORD ReadSetupProperty(os::HMODULE module, const char* name, HeapString* slot,
                            os::DWORD sizeHint) {
  const char* type = os::MAKEINTRESOURCEA(os::RT_SETUP_PROPERTY);
  // A buffer already in the slot must hold at least this many bytes, since its real size is not
  // known here.
  os::DWORD cb = sizeHint != 0 ? sizeHint : 256;
  if (*slot == nullptr) {
    slot->Reset(static_cast<char*>(os::Alloc(cb)));
    if (*slot == nullptr) return os::ERROR_OUTOFMEMORY;
  }
  os::DWORD result = LoadPropertyText(module, type, name, slot->get(), &cb);
  // Missing or unreadable properties leave a buffer in the slot whose content means nothing.
  if (result != os::ERROR_MORE_DATA) return result;

  // With 300 single-byte characters, the first attempt set cb to 301.
  slot->Reset();
  slot->Reset(static_cast<char*>(os::Alloc(cb)));
  if (*slot == nullptr) return os::ERROR_OUTOFMEMORY;
  return LoadPropertyText(module, type, name, slot->get(), &cb);
}
