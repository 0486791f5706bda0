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
  int loads = 0;  // LoadLibraryA calls not yet matched by FreeLibrary
};

struct RegValue {
  os::DWORD type;
  std::string bytes;
};

// One scripted failure: calls of `name` (or, when `name` is empty, fallible calls of any name,
// counted together) from number `first` (1-based) fail with `error`; only that one unless
// `onward`. With an `argument`, only the calls made with that argument count: an allocation's
// size in bytes, a URL, a resource's "type/name". A fault that `mayNotCome` (a fuzzer's guess)
// is no failure of the row when the run never reaches it.
struct Fault {
  std::string name;
  std::string argument;
  int first = 0;
  bool onward = false;
  bool mayNotCome = false;
  os::DWORD error = 0;
  int hits = 0;  // calls it made fail
};

// A kernel object handle the fake gave out and that is not closed yet.
struct KernelObject {
  std::string kind;  // "file", "token" or "mutex"
  std::string name;  // file key, mutex name; empty for a token
};

struct State {
  // Every entry point called, by name, in order (the fake engine's and the libraries' too).
  std::vector<std::string> calls;
  // The fault script, and what it did: fallible calls made (per name and in all), and the
  // calls it made fail, as "<name> #<k>".
  std::vector<Fault> faults;
  std::map<std::string, int> fallibleCounts;
  std::map<std::pair<std::string, std::string>, int> argumentCounts;  // by name and argument
  int fallibleCalls = 0;
  std::vector<std::string> failedCalls;

  int liveBlocks = 0;  // heap blocks allocated and not freed (LocalAlloc'ed ones included)

  os::DWORD lastError = 0;
  // GetTickCount's clock: it moves only when a test or the fake's waits move it.
  os::DWORD tickCount = 0x7FFFF000u;  // near the wrap, which only differences may survive

  // Whether the window station is one a user sees (false: a service's).
  bool windowStationVisible = true;

  // Double-byte code page: bytes in [0x81, 0x9F] and [0xE0, 0xFC] lead a two-byte character.
  bool dbcs = false;

  // Resources of the setup module: key "type/name" with type and name as text ("#40" for an
  // integer id).
  std::map<std::string, std::string> resources;
  std::map<os::UINT, std::string> strings;  // the setup module's string table
  // Every resource key the setup module was asked for, found or not.
  std::set<std::string> resourcesLookedUp;

  std::string moduleFileName = "C:\\dl\\setup.exe";
  std::string systemDirectory = "C:\\windows\\system32";

  // Values as bytes; the wide call reads each byte as one character.
  std::map<std::string, std::string> environment;
  os::SYSTEMTIME localTime = {2026, 12, 3, 16, 9, 5, 7, 42};
  std::vector<std::string> debugOutput;

  std::vector<MessageBoxCall> messageBoxes;
  std::function<int(const MessageBoxCall&)> answerMessageBox;  // default: IDOK / IDNO

  // Registry: key path (lower case, under HKLM) -> value name -> value; and the keys opened
  // and not closed yet (handle -> path).
  std::map<std::string, std::map<std::string, RegValue>> registry;
  std::map<os::HKEY, std::string> openKeys;

  // Libraries by full path in lower case, and every LoadLibraryA call as made.
  std::map<std::string, Library> libraries;
  std::vector<std::string> loadLibraryCalls;
  int loadedLibraries = 0;  // LoadLibraryA successes minus FreeLibrary calls

  // Kernel handles (files, tokens, mutexes) open now; and closes of a handle, key or library
  // that was not open (closed twice, never given out, or INVALID_HANDLE_VALUE).
  std::map<os::HANDLE, KernelObject> handles;
  int badCloses = 0;
};

State& S();
// A fresh machine: Windows 7-like NT 6.1, trace switch undecided, nothing recorded.
void Reset();

// The fault script. Errors are Win32 codes; calls that return their code (registry, engine)
// return it, HRESULT calls return it as an HRESULT (HRESULT_FROM_WIN32 for a Win32 code), and
// the others return their failure value and leave it as the last error, except where Windows
// sets none (Alloc, like HeapAlloc; SetForegroundWindow). Alloc and AllocZero are one name,
// "Alloc". The script applies from the next call on; Reset clears it.
void FailCall(const std::string& name, int k, os::DWORD error);       // the k-th call (1-based)
void FailCallsFrom(const std::string& name, int k, os::DWORD error);  // the k-th and later
void FailEveryCall(const std::string& name, os::DWORD error);
void FailNthFallibleCall(int n, os::DWORD error);  // the n-th fallible call of any name
// The k-th call of `name` made with `argument` (see Fault), or every one from the first.
void FailCallWith(const std::string& name, const std::string& argument, os::DWORD error,
                  int k = 1);
void FailEveryCallWith(const std::string& name, const std::string& argument, os::DWORD error);
// The faults scripted so far may go unreached without failing the row.
void FaultsMayNotCome();
int FallibleCalls();                               // fallible calls made since Reset
const std::vector<std::string>& FailedCalls();     // the calls the script made fail
int CallCount(const std::string& name);            // calls of `name` in the log

// Entry helpers, used at the top of every entry point of the fake. Note records a call that
// cannot fail on Windows, or whose result is no failure (a release of what the caller holds,
// a peek at an empty queue); Fallible, the fault script's one hook, records and counts one
// that can, and gives the error the script has for it (0: none), which the entry point then
// fails with. `argument` is what a fault keyed by argument is matched against.
void Note(const char* name);
os::DWORD Fallible(const char* name, const std::string& argument = std::string());

// For the fake's own parts: the last error and character steps without a logged call, heap
// blocks the system allocates on the caller's behalf, and kernel handles.
void SetError(os::DWORD code);
// A Win32 error as a function that returns an HRESULT reports it (HRESULT_FROM_WIN32); a
// script may also give an HRESULT itself.
os::HRESULT HResultOf(os::DWORD error);
const char* NextChar(const char* p);
void* SystemBlock(size_t cb);
os::HANDLE NewHandle(const std::string& kind, const std::string& name);
// The handle's object when it is open and of this kind; null otherwise.
const KernelObject* OpenHandle(os::HANDLE h, const std::string& kind);

// Helpers for tests.
std::string Utf16(const std::string& ascii, bool terminator = true);
// A UTF-16 text as the fake's single-byte names hold it: ASCII kept, anything else '?'.
std::string Narrow(const os::WCHAR* text);
void SetProperty(const std::string& name, const std::string& value);  // with terminator
void SetPropertyBytes(const std::string& name, const std::string& bytes);
void SetResource(unsigned type, const std::string& name, const std::string& bytes);
std::string Trace();  // all debug output joined
Library& AddLibrary(const std::string& path);
// The path of a library of that name in the system directory, and such a library with its
// exports emptied for the caller to list.
std::string SystemLibraryPath(const std::string& name);
Library& AddSystemLibrary(const std::string& name);
void LoadDefaultStrings();  // the executable's string table as shipped

// Parts of the fake kept in their own files; each resets its own state. The window part is
// either the raw window system (raw/fake_ui.cpp) or the capability record
// (capability/fake_capabilities.cpp); each also says what a finished row left of it.
void ResetUi();
void AddWindowLeftovers(std::vector<std::string>* left);
bool PumpRanAway();  // a message pump never found the queue empty
void ResetSystem();
void ResetFiles();
void ResetEngine();
void ResetNet();
void ResetTrust();
void ResetCrypto();

}  // namespace fake
