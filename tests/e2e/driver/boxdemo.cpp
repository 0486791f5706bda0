// boxdemo: a stand-in program for checking testdrv and the harness. It writes a few debug
// strings (one of 2,000 characters), then shows one message box per command-line token, in order. A token is the box's
// MessageBoxA flags in hex, prefixed with "o" when the box is to be owned by a window of its
// own (class Static, title "demo owner", child 103 "demo status"). The exit code is 0x80000000
// with the boxes' results packed 4 bits each, the first box's in the lowest bits.
#include <windows.h>

#include <stdlib.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR lpCmdLine, int) {
  OutputDebugStringA("[Info] quote \" backslash \\ tab \t bytes \x01\xe9\n");
  OutputDebugStringA("[Info] first part");
  OutputDebugStringA(" and the rest\n");
  OutputDebugStringA("[Info] no line break");
  // Longer than Wine's +debugstr channel prints whole; a debugger reads all of it.
  char longer[2001];
  for (int i = 0; i < 2000; ++i) longer[i] = static_cast<char>('a' + i % 26);
  longer[2000] = '\0';
  OutputDebugStringA(longer);

  HWND owner = CreateWindowExA(0, "Static", "demo owner", WS_POPUP | WS_CAPTION, 10, 10, 240, 80,
                               nullptr, nullptr, nullptr, nullptr);
  CreateWindowExA(0, "Static", "demo status", WS_CHILD | WS_VISIBLE, 4, 4, 200, 20, owner,
                  reinterpret_cast<HMENU>(103), nullptr, nullptr);
  ShowWindow(owner, SW_SHOW);

  unsigned code = 0x80000000u;
  int shift = 0;
  for (char* p = lpCmdLine; *p != '\0' && shift < 28;) {
    bool owned = *p == 'o';
    if (owned) ++p;
    unsigned long flags = strtoul(p, &p, 16);
    int answer = MessageBoxA(owned ? owner : nullptr, "Line one\n   line two", "Demo caption", flags);
    code |= static_cast<unsigned>(answer & 0xF) << shift;
    shift += 4;
    while (*p == ' ') ++p;
  }
  DestroyWindow(owner);
  return static_cast<int>(code);
}
