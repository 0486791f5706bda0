// Reads resources of an executable the way Windows hands them out, for checking what a tool
// wrote into it: the file is loaded as a data file (never run, so any architecture will do),
// and for each (type, name) pair the bytes of FindResourceA/LoadResource/SizeofResource are
// printed as one line, "<type> <name> <size> <hex>", or "<type> <name> missing".
//   resread.exe FILE TYPE NAME [TYPE NAME ...]     a TYPE or NAME "#10" is the id 10
// Exit status: 0 when the file loaded (missing resources included), 2 on bad usage, 3 when the
// loader refused the file (its GetLastError follows on stderr).
#include <windows.h>

#include <cstdio>

#include "print_resources.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc % 2 != 0) {
    std::fprintf(stderr, "usage: resread FILE TYPE NAME [TYPE NAME ...]\n");
    return 2;
  }
  HMODULE module = LoadLibraryExA(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) {
    std::fprintf(stderr, "resread: %s not loaded, error %lu\n", argv[1], GetLastError());
    return 3;
  }
  PrintResources(module, argc, argv, 2);
  FreeLibrary(module);
  return 0;
}
