// Loads the library named by its argument the plain way, by bare name: the control that shows
// a planted DLL beside a program is taken when nothing restricts the search.
#include <windows.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  return LoadLibraryA(argv[1]) != nullptr ? 0 : 1;
}
