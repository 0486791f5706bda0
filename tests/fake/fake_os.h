// A scriptable stand-in for the platform seam, for host unit tests. Tests describe the
// machine (resources, strings, files, registry, libraries, OS version...) in a few lines,
// then read what the logic did (message boxes, debug output, calls made).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/os.h"

namespace fake {

// Module handles the tests use.
extern const os::HMODULE kSetupModule;
extern const os::HMODULE kEngineModule;

struct MessageBoxCall {
  os::HWND owner;
  std::string text;
  std::string caption;
  os::UINT type;
};

struct Library {
  std::map<std::string, os::FARPROC> exports;
  std::map<os::UINT, std::string> strings;
  os::HMODULE handle = nullptr;
};

struct RegValue {
  os::DWORD type;
  std::string bytes;
};

struct State {
  // Heap: allocation number `failAt` (1-based; 0 never) and every one after it fail when
  // `failAllAfter`, else only that one.
  int allocCount = 0;
  int failAt = 0;
  bool failAllAfter = false;
  int liveBlocks = 0;

  os::DWORD lastError = 0;

  // Double-byte code page: bytes in [0x81, 0x9F] and [0xE0, 0xFC] lead a two-byte character.
  bool dbcs = false;
  bool failConversion = false;  // WideCharToMultiByte writes nothing

  // Resources of the setup module: key "type/name" with type and name as text ("#40" for an
  // integer id). A resource listed in `unlockable` gives no data.
  std::map<std::string, std::string> resources;
  std::set<std::string> unlockable;
  std::map<os::UINT, std::string> strings;  // the setup module's string table

  std::string moduleFileName = "C:\\dl\\setup.exe";
  os::DWORD moduleFileNameError = 0;  // non-zero: GetModuleFileNameA fails with it
  std::string systemDirectory = "C:\\windows\\system32";

  std::map<std::string, std::string> environment;
  std::vector<std::string> debugOutput;

  std::vector<MessageBoxCall> messageBoxes;
  std::function<int(const MessageBoxCall&)> answerMessageBox;  // default: IDOK / IDNO
  bool failFormatMessage = false;

  // Registry: key path (lower case, under HKLM) -> value name -> value.
  std::map<std::string, std::map<std::string, RegValue>> registry;

  // Libraries by full path in lower case, and every LoadLibraryA call as made.
  std::map<std::string, Library> libraries;
  std::vector<std::string> loadLibraryCalls;
  int loadedLibraries = 0;  // LoadLibraryA successes minus FreeLibrary calls
};

State& S();
// A fresh machine: Windows 7-like NT 6.1, trace switch undecided, nothing recorded.
void Reset();

// Helpers for tests.
std::string Utf16(const std::string& ascii, bool terminator = true);
void SetProperty(const std::string& name, const std::string& value);  // with terminator
void SetPropertyBytes(const std::string& name, const std::string& bytes);
void SetResource(unsigned type, const std::string& name, const std::string& bytes);
std::string Trace();  // all debug output joined
Library& AddLibrary(const std::string& path);
void LoadDefaultStrings();  // the executable's string table as shipped

// Parts of the fake kept in their own files; each resets its own state.
void ResetUi();
void ResetSystem();
void ResetFiles();
void ResetEngine();

}  // namespace fake
