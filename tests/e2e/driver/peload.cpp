// Loads a PE file the way a program would, for checking a file that a tool rewrote: "load" is a
// plain LoadLibraryW (imports resolved, relocations applied, DllMain run), "image" maps it as an
// image for its resources only (LOAD_LIBRARY_AS_IMAGE_RESOURCE: the loader lays out and checks
// the sections, runs nothing). Then resources, by type and name, are read through the module:
// their sizes and bytes also show that the module is this file and not another of its name.
//   peload.exe load|image FILE TYPE NAME [TYPE NAME ...]    a TYPE or NAME "#10" is the id 10
// Prints the module's file name, then per pair "<type> <name> <size> <hex>" or
// "<type> <name> missing", a line each. Exit status: 0 when the file loaded, 2 on bad usage,
// 3 when the loader refused it (its error on stderr).
//   peload.exe images LIST TYPE NAME [TYPE NAME ...]
// maps each file LIST names (a path a line) as an image in turn, in one process: per file a
// line "file <path>", then "refused <error>" or its pairs as above. Exit status 0 when every
// file was tried.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "print_resources.h"

namespace {

// LOAD_LIBRARY_AS_IMAGE_RESOURCE, declared here: older headers lack it.
const DWORD kAsImageResource = 0x00000020;

}  // namespace

// Maps every file of the list as an image and reads the pairs through it.
int MapEach(int argc, char** argv) {
  FILE* list = std::fopen(argv[2], "r");
  if (list == nullptr) {
    std::fprintf(stderr, "peload: %s cannot be read\n", argv[2]);
    return 2;
  }
  char path[MAX_PATH + 2];
  while (std::fgets(path, sizeof path, list) != nullptr) {
    path[std::strcspn(path, "\r\n")] = '\0';
    if (path[0] == '\0') continue;
    std::printf("file %s\n", path);
    HMODULE module = LoadLibraryExA(path, nullptr, kAsImageResource);
    if (module == nullptr) {
      std::printf("refused %lu\n", GetLastError());
      continue;
    }
    PrintResources(module, argc, argv, 3);
    FreeLibrary(module);
  }
  std::fclose(list);
  std::fflush(stdout);
  return 0;
}

int main(int argc, char** argv) {
  bool known = argc >= 5 && argc % 2 == 1 &&
               (lstrcmpA(argv[1], "load") == 0 || lstrcmpA(argv[1], "image") == 0 ||
                lstrcmpA(argv[1], "images") == 0);
  if (!known) {
    std::fprintf(stderr, "usage: peload load|image FILE TYPE NAME [TYPE NAME ...]\n"
                         "       peload images LIST TYPE NAME [TYPE NAME ...]\n");
    return 2;
  }
  // The error boxes of a failed load would wait for a click.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  if (lstrcmpA(argv[1], "images") == 0) return MapEach(argc, argv);
  bool plain = lstrcmpA(argv[1], "load") == 0;
  HMODULE module = plain ? LoadLibraryA(argv[2]) : LoadLibraryExA(argv[2], nullptr, kAsImageResource);
  if (module == nullptr) {
    std::fprintf(stderr, "peload: %s not loaded, error %lu\n", argv[2], GetLastError());
    return 3;
  }
  char name[MAX_PATH] = "";
  // A module mapped for its resources only has no file name of its own; the file is the one given.
  if (!plain || GetModuleFileNameA(module, name, sizeof name) == 0) lstrcpynA(name, argv[2], sizeof name);
  std::printf("%s\n", name);
  PrintResources(module, argc, argv, 3);
  std::fflush(stdout);
  // A plain load stays until the process ends: some DLLs cannot be unloaded cleanly.
  if (!plain) FreeLibrary(module);
  return 0;
}
