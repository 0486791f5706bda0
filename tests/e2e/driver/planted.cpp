// A DLL that marks its own loading: planted beside a program under the name of a system
// library, it writes "<its own path>.loaded", holding the path of the program that mapped it.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  char path[MAX_PATH + 16];
  DWORD cch = GetModuleFileNameA(instance, path, MAX_PATH);
  if (cch == 0 || cch >= MAX_PATH) return TRUE;
  lstrcatA(path, ".loaded");
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return TRUE;
  char program[MAX_PATH];
  DWORD cchProgram = GetModuleFileNameA(nullptr, program, MAX_PATH);
  DWORD written = 0;
  if (cchProgram > 0 && cchProgram < MAX_PATH) WriteFile(file, program, cchProgram, &written, nullptr);
  CloseHandle(file);
  return TRUE;
}
