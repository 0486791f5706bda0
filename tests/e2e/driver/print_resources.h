// What resread and peload share: resources named on the command line, read through a loaded
// module and printed a line each, "<type> <name> <size> <hex>" or "<type> <name> missing".
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstdlib>

// "#<decimal>" is an integer id, as the resource functions take it; anything else a name.
inline const char* ResourceId(const char* text) {
  if (text[0] == '#') return MAKEINTRESOURCEA(std::strtoul(text + 1, nullptr, 10));
  return text;
}

// The (TYPE, NAME) pairs of argv from `first` on.
inline void PrintResources(HMODULE module, int argc, char** argv, int first) {
  for (int i = first; i + 1 < argc; i += 2) {
    std::printf("%s %s ", argv[i], argv[i + 1]);
    HRSRC found = FindResourceA(module, ResourceId(argv[i + 1]), ResourceId(argv[i]));
    HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
    const unsigned char* bytes =
        loaded != nullptr ? static_cast<const unsigned char*>(LockResource(loaded)) : nullptr;
    if (bytes == nullptr) {
      std::printf("missing\n");
      continue;
    }
    DWORD size = SizeofResource(module, found);
    std::printf("%lu ", static_cast<unsigned long>(size));
    for (DWORD k = 0; k < size; ++k) std::printf("%02x", bytes[k]);
    std::printf("\n");
  }
}
