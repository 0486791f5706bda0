// The program's entry point: hands the own module and the command line to the run.
#include "driver/setup_run.h"

#include <windows.h>

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR lpCmdLine, int) {
  return static_cast<int>(RunSetup(reinterpret_cast<os::HMODULE>(hInstance), lpCmdLine));
}
