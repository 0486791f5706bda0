// Core of the fake seam: the call log and the fault script, heap, errors, text, resources,
// strings, libraries, environment, debugger output, registry, message boxes and kernel handles.
#include "fake/fake_os.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "source/extract.h"
#include "config/trace.h"
#include "platform/ui.h"

namespace fake {

// Windows calls are answered from one State object, which tests fill through S() and the helpers
// and inspect afterwards. Calls log themselves through Note, or through Fallible when a test may
// make them fail; Fallible returns the scripted error, and the calling function decides whether to
// set it as last error, return it or just give null. Counters of live blocks, loaded libraries and
// bad closes let a test find leaks and double releases. The state is process-wide, so Reset has to
// run between tests, before anything is scripted.
const os::HMODULE kSetupModule = reinterpret_cast<os::HMODULE>(0x400000);
const os::HMODULE kEngineModule = reinterpret_cast<os::HMODULE>(0x7E0000);

namespace {
State g_state;

// The unsigned char parameter matters: passing a negative char to tolower is undefined.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// An integer id of 10 becomes "#10", the form SetResource uses for its type, so both build the
// same "type/name" key.
std::string ResKeyPart(const char* p) {
  if (os::IS_INTRESOURCE(p)) return "#" + std::to_string(reinterpret_cast<uintptr_t>(p));
  return p;
}

// Resource handles point at these records, which live as long as the state.
struct ResRecord {
  std::string key;
};
// Map entries keep their address when others are added, so a resource handle stays valid until
// Reset clears the map.
std::map<std::string, ResRecord> g_resRecords;
uintptr_t g_nextKey = 0;
uintptr_t g_nextHandle = 0;

// False for every byte unless the double-byte code page is switched on.
bool IsLeadByte(unsigned char c) {
  return g_state.dbcs && ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC));
}

// `first` counts from 1. An empty name makes the fault count all fallible calls together, and an
// empty argument makes it ignore arguments.
void AddFault(const std::string& name, int first, bool onward, os::DWORD error,
              const std::string& argument = std::string()) {
  Fault f;
  f.name = name;
  f.argument = argument;
  f.first = first;
  f.onward = onward;
  f.error = error;
  g_state.faults.push_back(f);
}

}  // namespace

State& S() { return g_state; }

void FailCall(const std::string& name, int k, os::DWORD error) { AddFault(name, k, false, error); }
void FailCallsFrom(const std::string& name, int k, os::DWORD error) {
  AddFault(name, k, true, error);
}
void FailEveryCall(const std::string& name, os::DWORD error) { AddFault(name, 1, true, error); }
void FailNthFallibleCall(int n, os::DWORD error) { AddFault(std::string(), n, false, error); }
// Here k counts only the calls with this name and this argument, not all calls of the name.
void FailCallWith(const std::string& name, const std::string& argument, os::DWORD error,
                  int k) {
  AddFault(name, k, false, error, argument);
}
void FailEveryCallWith(const std::string& name, const std::string& argument, os::DWORD error) {
  AddFault(name, 1, true, error, argument);
}
// Marks only the faults scripted so far, so it has to follow them.
void FaultsMayNotCome() {
  for (Fault& f : g_state.faults) f.mayNotCome = true;
}
int FallibleCalls() { return g_state.fallibleCalls; }
const std::vector<std::string>& FailedCalls() { return g_state.failedCalls; }

// Includes calls that were made to fail, since they are logged before the fault script is
// consulted.
int CallCount(const std::string& name) {
  return static_cast<int>(std::count(g_state.calls.begin(), g_state.calls.end(), name));
}

void Note(const char* name) { g_state.calls.push_back(name); }

// All counters advance before any fault is looked at, so a failed call still takes its number. The
// first matching fault in the order of scripting wins, and later ones get no hit for this call.
os::DWORD Fallible(const char* name, const std::string& argument) {
  g_state.calls.push_back(name);
  int overall = ++g_state.fallibleCalls;
  int own = ++g_state.fallibleCounts[name];
  // A call without an argument gets 0 here, so a fault that names an argument cannot match it.
  int withArgument = argument.empty() ? 0 : ++g_state.argumentCounts[{name, argument}];
  for (Fault& f : g_state.faults) {
    // Picks the count this fault is measured by; 0 means the fault does not concern this call.
    int n = f.name.empty()                ? overall
            : f.name != name              ? 0
            : f.argument.empty()          ? own
            : f.argument == argument      ? withArgument
                                          : 0;
    // With first = 3, a single fault lets calls 1 and 2 pass, fails call 3 and passes call 4; an
    // onward fault fails 4 and later ones too.
    if (n == 0 || (f.onward ? n < f.first : n != f.first)) continue;
    ++f.hits;
    // Reads like "Alloc #2", or "Alloc #2 (64)" for a fault keyed by argument. The number is
    // always the count by name.
    g_state.failedCalls.push_back(std::string(name) + " #" + std::to_string(own) +
                                  (f.argument.empty() ? "" : " (" + argument + ")"));
    return f.error;
  }
  return 0;
}

void SetError(os::DWORD code) { g_state.lastError = code; }

// Stays put at the terminator. A lead byte directly before the terminator counts as one byte, so
// that a walk never steps over the end.
const char* NextChar(const char* p) {
  if (*p == '\0') return p;
  if (IsLeadByte(static_cast<unsigned char>(*p)) && p[1] != '\0') return p + 2;
  return p + 1;
}

// A request for 0 bytes still gets one, so null cannot be mistaken for a failure. Each block must
// go back through Free or LocalFree to keep liveBlocks balanced.
void* SystemBlock(size_t cb) {
  ++g_state.liveBlocks;
  return std::malloc(cb == 0 ? 1 : cb);
}

// Values run 0x7F1E0004, 0x7F1E0008 and so on and are not reused before Reset, so a stale handle
// never matches a newer object.
os::HANDLE NewHandle(const std::string& kind, const std::string& name) {
  uintptr_t value = static_cast<uintptr_t>(0x7F1E0000u) + 4 * ++g_nextHandle;
  os::HANDLE h = reinterpret_cast<os::HANDLE>(value);
  g_state.handles[h] = KernelObject{kind, name};
  return h;
}

// Null for a closed handle and for one of another kind. The pointer leads into the state and must
// not be kept past CloseHandle.
const KernelObject* OpenHandle(os::HANDLE h, const std::string& kind) {
  auto it = g_state.handles.find(h);
  return it != g_state.handles.end() && it->second.kind == kind ? &it->second : nullptr;
}

void Reset() {
  // These two go first, so any calls they make are logged in the old state and discarded with it.
  ReleaseFolderPathProvider();  // the provider is process-wide; each test starts without one
  EndTraceLog();                // so is the log file
  // Must precede the area resets below: ResetNet, for one, registers wininet.dll in the new state.
  g_state = State();
  g_resRecords.clear();
  g_nextKey = 0;
  g_nextHandle = 0;
  g_nTraceSwitch = -1;
  ResetUi();
  ResetSystem();
  ResetFiles();
  ResetEngine();
  ResetNet();
  ResetTrust();
  ResetCrypto();
}

// Each byte becomes one little-endian unit with a zero high byte: "AB" gives 41 00 42 00, then 00
// 00 with the terminator.
std::string Utf16(const std::string& text, bool terminator) {
  std::string out;
  for (unsigned char c : text) {
    out.push_back(static_cast<char>(c));
    out.push_back('\0');
  }
  if (terminator) out.append(2, '\0');
  return out;
}

std::string Narrow(const os::WCHAR* text) {
  std::string narrow;
  for (const os::WCHAR* p = text; *p != 0; ++p) narrow += *p < 0x80 ? static_cast<char>(*p) : '?';
  return narrow;
}

void SetResource(unsigned type, const std::string& name, const std::string& bytes) {
  g_state.resources["#" + std::to_string(type) + "/" + name] = bytes;
}

void SetProperty(const std::string& name, const std::string& value) {
  SetResource(os::RT_SETUP_PROPERTY, name, Utf16(value));
}

// Stores the bytes as given, without SetProperty's UTF-16 conversion, so a test can choose an odd
// length or leave out the terminator.
void SetPropertyBytes(const std::string& name, const std::string& bytes) {
  SetResource(os::RT_SETUP_PROPERTY, name, bytes);
}

// The pieces are joined without separators; line ends appear only where the caller wrote them.
std::string Trace() {
  std::string all;
  for (const std::string& line : g_state.debugOutput) all += line;
  return all;
}

Library& AddLibrary(const std::string& path) {
  // The key is in lower case because LoadLibraryA looks it up that way. Adding a path again
  // returns the existing entry with its exports and load count.
  Library& lib = g_state.libraries[Lower(path)];
  // A handle that is stable and distinct for each library.
  lib.handle = reinterpret_cast<os::HMODULE>(&lib);
  return lib;
}

// Adds the backslash only when it is lacking, as LoadSystemLibrary does, so both arrive at the
// same path.
std::string SystemLibraryPath(const std::string& name) {
  std::string dir = g_state.systemDirectory;
  if (!dir.empty() && dir.back() != '\\') dir += '\\';
  return dir + name;
}

// Access denied, 5, becomes 0x80070005; a value above 0xFFFF is taken to be an HRESULT already and
// passes through.
os::HRESULT HResultOf(os::DWORD error) {
  return static_cast<os::HRESULT>(error <= 0xFFFF ? 0x80070000u | error : error);
}

// The path is built from the system directory as it is now, so a test that changes the directory
// must do so first. Clearing the exports lets a reinstall leave some out.
Library& AddSystemLibrary(const std::string& name) {
  Library& lib = AddLibrary(SystemLibraryPath(name));
  lib.exports.clear();
  return lib;
}

namespace {
// \n and \t become control characters, any other escaped character stands for itself, and a
// doubled quote becomes one. A backslash at the very end is kept.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char n = s[++i];
      out.push_back(n == 'n' ? '\n' : n == 't' ? '\t' : n);
    } else if (s[i] == '"' && i + 1 < s.size() && s[i + 1] == '"') {
      out.push_back('"');
      ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The string table as the resource script words it, read once.
const std::map<os::UINT, std::string>& DefaultStrings() {
  // Survives Reset, as the files do not change during a run. While the table is empty, each call
  // reads them again.
  static std::map<os::UINT, std::string> strings;
  if (!strings.empty()) return strings;
  std::map<std::string, os::UINT> ids;
  std::ifstream header(SETUP_SOURCE_DIR "/res/ids.h");
  std::string line;
  while (std::getline(header, line)) {
    std::istringstream in(line);
    std::string define, name;
    unsigned value;
    // Keeps only lines of the form "#define NAME number"; include guards and the like fail the
    // extraction.
    if (in >> define >> name >> value && define == "#define") ids[name] = value;
  }
  std::ifstream rc(SETUP_SOURCE_DIR "/res/strings.rc");
  bool inTable = false;
  while (std::getline(rc, line)) {
    if (line.find("STRINGTABLE") != std::string::npos) inTable = true;
    if (!inTable) continue;
    // The name ends at the first comma and the text spans the first to the last quote, so commas
    // and doubled quotes inside the text do no harm. An entry has to fit on one line.
    size_t comma = line.find(',');
    size_t open = line.find('"');
    size_t close = line.rfind('"');
    if (comma == std::string::npos || open == std::string::npos || close <= open) continue;
    std::string name = line.substr(0, comma);
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    // The check for a known name keeps `ids[name]` from inserting it with id 0.
    if (ids.count(name)) strings[ids[name]] = Unescape(line.substr(open + 1, close - open - 1));
  }
  return strings;
}
}  // namespace

// Overwrites strings with the same id and leaves others alone, so a test changes single strings
// after this call. Reset replaces the table, so it has to be loaded again then.
void LoadDefaultStrings() {
  for (const auto& entry : DefaultStrings()) g_state.strings[entry.first] = entry.second;
}

}  // namespace fake

using fake::g_state;

namespace os {

bool IsWindowStationVisible() {
  fake::Note("IsWindowStationVisible");
  return fake::S().windowStationVisible;
}

const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));
const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

namespace {
const DWORD kErrorInvalidHandle = 6;
const DWORD kErrorEnvvarNotFound = 203;
const DWORD kErrorModNotFound = 126;
}  // namespace

// ---- Heap ---------------------------------------------------------------------------------
// Alloc and AllocZero are one fallible call, "Alloc". HeapAlloc fails without setting the last
// error (its documentation says so), so a scripted failure only gives null.
void* Alloc(size_t cb) {
  // The argument is the size in decimal, so FailCallWith("Alloc", "64", ...) fails only a 64-byte
  // request.
  if (fake::Fallible("Alloc", std::to_string(cb)) != 0) return nullptr;
  return fake::SystemBlock(cb);
}

void* AllocZero(size_t cb) {
  if (fake::Fallible("Alloc", std::to_string(cb)) != 0) return nullptr;
  void* p = fake::SystemBlock(cb);
  // Clears one byte for a size of 0, matching what SystemBlock allocated.
  std::memset(p, 0, cb == 0 ? 1 : cb);
  return p;
}

void Free(void* p) {
  fake::Note("Free");
  // Freeing null is logged but leaves the block count alone.
  if (p == nullptr) return;
  --g_state.liveBlocks;
  std::free(p);
}

void* LocalFree(void* p) {
  fake::Note("LocalFree");
  if (p != nullptr) {
    // Shares the count with Free, so liveBlocks covers both kinds of block.
    --g_state.liveBlocks;
    std::free(p);
  }
  return nullptr;
}

DWORD GetTickCount() {
  fake::Note("GetTickCount");
  // Reading the clock does not advance it; HttpGet's scripted silence does.
  return g_state.tickCount;
}

DWORD GetLastError() {
  fake::Note("GetLastError");
  return g_state.lastError;
}

void SetLastError(DWORD code) {
  fake::Note("SetLastError");
  g_state.lastError = code;
}

// ---- Text ---------------------------------------------------------------------------------
char* CharNextA(const char* p) {
  fake::Note("CharNextA");
  return const_cast<char*>(fake::NextChar(p));
}

char* CharPrevA(const char* start, const char* p) {
  fake::Note("CharPrevA");
  if (p <= start) return const_cast<char*>(start);
  const char* prev = start;
  // Walks forward from the start because a trail byte cannot be told apart when looking backwards.
  // With the double-byte page on, for 82 41 42 and p at the 42, the result is the 82, not the 41.
  for (const char* q = start; q < p; q = fake::NextChar(q)) prev = q;
  return const_cast<char*>(prev);
}

int CompareStringA(LCID, DWORD flags, const char* a, int cchA, const char* b, int cchB) {
  if (DWORD error = fake::Fallible("CompareStringA")) {
    fake::SetError(error);
    return 0;
  }
  // A negative length means the text is zero-terminated.
  std::string sa = cchA < 0 ? std::string(a) : std::string(a, static_cast<size_t>(cchA));
  std::string sb = cchB < 0 ? std::string(b) : std::string(b, static_cast<size_t>(cchB));
  if (flags & NORM_IGNORECASE) {
    sa = fake::Lower(sa);
    sb = fake::Lower(sb);
  }
  // Plain byte order; the locale argument plays no part. The result is nonzero for each outcome,
  // as 0 is reserved for failure.
  int c = sa.compare(sb);
  return c < 0 ? CSTR_LESS_THAN : c == 0 ? CSTR_EQUAL : CSTR_GREATER_THAN;
}

int lstrcmpA(const char* a, const char* b) {
  fake::Note("lstrcmpA");
  return std::strcmp(a, b);
}

// The fake's active code page: UTF-16 units below 0x100 are one byte; U+3000..U+30FF become two
// bytes (0x82 and the low byte) in the double-byte code page; anything else is '?'.
int WideCharToMultiByte(UINT, DWORD, const WCHAR* src, int cchSrc, char* dst, int cbDst,
                        const char*, BOOL*) {
  if (DWORD error = fake::Fallible("WideCharToMultiByte")) {
    fake::SetError(error);
    return 0;
  }
  std::string out;
  // With a negative length the terminator is converted and counted: "AB" gives 3. With a length of
  // 2 the result is 2 and nothing terminates it.
  for (int i = 0; cchSrc < 0 || i < cchSrc; ++i) {
    WCHAR c = src[i];
    if (c < 0x100) {
      out.push_back(static_cast<char>(c));
    } else if (g_state.dbcs && c >= 0x3000 && c <= 0x30FF) {
      out.push_back(static_cast<char>(0x82));
      out.push_back(static_cast<char>(c & 0xFF));
    } else {
      out.push_back('?');
    }
    if (cchSrc < 0 && c == 0) break;
  }
  // A size query: returns the bytes needed and writes nothing.
  if (dst == nullptr || cbDst == 0) return static_cast<int>(out.size());
  // A buffer that is too small is left untouched instead of being filled in part.
  if (static_cast<int>(out.size()) > cbDst) {
    fake::SetError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(dst, out.data(), out.size());
  return static_cast<int>(out.size());
}

int MultiByteToWideChar(UINT, DWORD, const char* src, int cbSrc, WCHAR* dst, int cchDst) {
  if (DWORD error = fake::Fallible("MultiByteToWideChar")) {
    fake::SetError(error);
    return 0;
  }
  std::u16string out;
  for (int i = 0; cbSrc < 0 || i < cbSrc; ++i) {
    // The cast prevents sign extension: byte E9 becomes 00E9, not FFE9. One byte always gives one
    // unit, whatever the code page setting.
    out.push_back(static_cast<unsigned char>(src[i]));
    if (cbSrc < 0 && src[i] == '\0') break;
  }
  if (dst == nullptr || cchDst == 0) return static_cast<int>(out.size());
  if (static_cast<int>(out.size()) > cchDst) {
    fake::SetError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(dst, out.data(), out.size() * sizeof(WCHAR));
  return static_cast<int>(out.size());
}

bool FormatV(char* buf, size_t cb, const char* fmt, va_list ap) {
  fake::Note("FormatV");
  int n = std::vsnprintf(buf, cb, fmt, ap);
  // vsnprintf returns the full length wanted, so n >= cb means the text was cut. With cb = 10,
  // nine characters fit and ten give false, leaving the first nine in the buffer.
  return n >= 0 && static_cast<size_t>(n) < cb;
}

int wvsprintfA(char* buf, const char* fmt, va_list ap) {
  fake::Note("wvsprintfA");
  // Output is limited to 1024 bytes with the terminator, so callers need a buffer of that size.
  // The result is the length stored, at most 1023.
  int n = std::vsnprintf(buf, 1024, fmt, ap);
  return n < 0 ? 0 : std::min(n, 1023);
}

// ---- Modules and resources ----------------------------------------------------------------
DWORD GetModuleFileNameA(HMODULE, char* buf, DWORD cch) {
  if (DWORD error = fake::Fallible("GetModuleFileNameA")) {
    fake::SetError(error);
    return 0;
  }
  std::snprintf(buf, cch, "%s", g_state.moduleFileName.c_str());
  // A path that does not fit is cut and gives cch itself, which is how a caller detects it: 300
  // characters into 260 store 259 and return 260.
  return static_cast<DWORD>(std::min<size_t>(g_state.moduleFileName.size(), cch));
}

HRSRC FindResourceA(HMODULE module, const char* name, const char* type) {
  if (DWORD error = fake::Fallible("FindResourceA")) {
    fake::SetError(error);
    return nullptr;
  }
  std::string key = fake::ResKeyPart(type) + "/" + fake::ResKeyPart(name);
  // Recorded even when the resource is absent, so a test can see what was asked for.
  if (module == fake::kSetupModule) g_state.resourcesLookedUp.insert(key);
  if (module != fake::kSetupModule || g_state.resources.count(key) == 0) {
    fake::SetError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  fake::ResRecord& rec = fake::g_resRecords[key];
  rec.key = key;
  return reinterpret_cast<HRSRC>(&rec);
}

HGLOBAL LoadResource(HMODULE, HRSRC res) {
  if (DWORD error = fake::Fallible("LoadResource")) {
    fake::SetError(error);
    return nullptr;
  }
  // The same record pointer serves as both handle types, which lets LockResource find the key
  // again.
  return reinterpret_cast<HGLOBAL>(res);
}

// Hands out the address of data already loaded; it fails for no loaded resource, and where the
// script fails it (for one resource, keyed by its "type/name").
const void* LockResource(HGLOBAL data) {
  if (data == nullptr) {
    fake::Note("LockResource");
    return nullptr;
  }
  const std::string& key = reinterpret_cast<fake::ResRecord*>(data)->key;
  if (fake::Fallible("LockResource", key) != 0) return nullptr;
  // Points straight into the state's bytes; setting the resource again or calling Reset makes it
  // invalid.
  return g_state.resources[key].data();
}

DWORD SizeofResource(HMODULE, HRSRC res) {
  if (DWORD error = fake::Fallible("SizeofResource")) {
    fake::SetError(error);
    return 0;
  }
  if (res == nullptr) return 0;
  return static_cast<DWORD>(g_state.resources[reinterpret_cast<fake::ResRecord*>(res)->key].size());
}

int LoadStringA(HMODULE module, UINT id, char* buf, int cchMax) {
  DWORD error = fake::Fallible("LoadStringA");
  const std::map<UINT, std::string>* table = nullptr;
  if (module == fake::kSetupModule) {
    table = &g_state.strings;
  } else {
    // Any module but the setup's is matched by handle among the libraries, so a DLL can bring its
    // own strings.
    for (auto& entry : g_state.libraries)
      if (entry.second.handle == module) table = &entry.second.strings;
  }
  if (error == 0 && (table == nullptr || table->count(id) == 0))
    error = ERROR_RESOURCE_NAME_NOT_FOUND;
  if (error != 0 || cchMax <= 0) {
    // On failure the caller's buffer holds an empty string, never old contents.
    if (cchMax > 0) buf[0] = '\0';
    fake::SetError(error);
    return 0;
  }
  const std::string& text = table->at(id);
  // A longer text is cut to fit: "Hello" with cchMax 4 stores "Hel" and returns 3.
  size_t n = std::min(text.size(), static_cast<size_t>(cchMax - 1));
  std::memcpy(buf, text.data(), n);
  buf[n] = '\0';
  return static_cast<int>(n);
}

HMODULE LoadLibraryA(const char* path) {
  DWORD error = fake::Fallible("LoadLibraryA");
  // Logged before the lookup, so failed attempts count as well.
  g_state.loadLibraryCalls.push_back(path);
  // The whole path has to match apart from case; a bare file name does not find a library added
  // under the system directory.
  auto it = g_state.libraries.find(fake::Lower(path));
  if (error == 0 && it == g_state.libraries.end()) error = kErrorModNotFound;
  if (error != 0) {
    fake::SetError(error);
    return nullptr;
  }
  // Both counts go up on every load, repeated ones included, so each needs its own FreeLibrary.
  ++it->second.loads;
  ++g_state.loadedLibraries;
  return it->second.handle;
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
  if (DWORD error = fake::Fallible("GetProcAddress")) {
    fake::SetError(error);
    return nullptr;
  }
  for (auto& entry : g_state.libraries) {
    if (entry.second.handle != module) continue;
    auto it = entry.second.exports.find(name);
    if (it != entry.second.exports.end()) return it->second;
  }
  fake::SetError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

// Freeing a loaded module does not fail; freeing one not loaded is the caller's error.
BOOL FreeLibrary(HMODULE module) {
  fake::Note("FreeLibrary");
  for (auto& entry : g_state.libraries) {
    if (entry.second.handle != module || entry.second.loads == 0) continue;
    --entry.second.loads;
    --g_state.loadedLibraries;
    return TRUE;
  }
  // The same counter serves RegCloseKey and CloseHandle, so one check after a test covers all
  // surplus closes.
  ++g_state.badCloses;
  fake::SetError(kErrorModNotFound);
  return FALSE;
}

UINT GetSystemDirectoryA(char* buf, UINT cch) {
  if (DWORD error = fake::Fallible("GetSystemDirectoryA")) {
    fake::SetError(error);
    return 0;
  }
  const std::string& dir = g_state.systemDirectory;
  // An empty directory lets a test get 0 without a change to the last error.
  if (dir.empty()) return 0;
  // The size returned here includes the terminator, while success returns the length without it;
  // that lets the caller tell the two apart.
  if (dir.size() + 1 > cch) return static_cast<UINT>(dir.size() + 1);
  std::memcpy(buf, dir.c_str(), dir.size() + 1);
  return static_cast<UINT>(dir.size());
}

// The backend's loader, made of this fake's own two calls, so that a test can fail either.
HMODULE LoadSystemLibrary(const char* name) {
  char szPath[MAX_PATH];
  UINT cch = GetSystemDirectoryA(szPath, MAX_PATH);
  // A result of MAX_PATH or more means the directory did not fit and szPath was never filled.
  if (cch == 0 || cch >= MAX_PATH) return nullptr;
  // This may overwrite the terminator, which is fine because the copied name brings its own. The
  // size check below also covers a path already full after the backslash.
  if (szPath[cch - 1] != '\\') szPath[cch++] = '\\';
  size_t cbName = std::strlen(name) + 1;
  if (cch + cbName > MAX_PATH) {
    fake::SetError(ERROR_INSUFFICIENT_BUFFER);
    return nullptr;
  }
  std::memcpy(szPath + cch, name, cbName);
  return LoadLibraryA(szPath);
}

// ---- Environment and debugger output ------------------------------------------------------
namespace {
// The variable's value as `call` finds it; null, with the last error set, when the call fails
// or the variable is not set.
const std::string* EnvironmentValue(const char* call, const std::string& name) {
  // The fault is counted under the name of the calling function, so the A and W versions can be
  // failed separately.
  DWORD error = fake::Fallible(call);
  auto it = g_state.environment.find(name);
  if (error == 0 && it == g_state.environment.end()) error = kErrorEnvvarNotFound;
  if (error == 0) return &it->second;
  fake::SetError(error);
  return nullptr;
}
}  // namespace

DWORD GetEnvironmentVariableA(const char* name, char* buf, DWORD cch) {
  const std::string* v = EnvironmentValue("GetEnvironmentVariableA", name);
  if (v == nullptr) return 0;
  // "abc" with room for 3 returns 4 and leaves the buffer alone; with room for 4 it is copied and
  // 3 is returned.
  if (v->size() + 1 > cch) return static_cast<DWORD>(v->size() + 1);
  std::memcpy(buf, v->c_str(), v->size() + 1);
  return static_cast<DWORD>(v->size());
}

DWORD GetEnvironmentVariableW(const WCHAR* name, WCHAR* buf, DWORD cch) {
  const std::string* v = EnvironmentValue("GetEnvironmentVariableW", fake::Narrow(name));
  if (v == nullptr) return 0;
  if (v->size() + 1 > cch) return static_cast<DWORD>(v->size() + 1);
  // The loop includes index size(), which copies the terminator.
  for (size_t i = 0; i <= v->size(); ++i) buf[i] = static_cast<unsigned char>(v->c_str()[i]);
  return static_cast<DWORD>(v->size());
}

void GetLocalTime(SYSTEMTIME* time) {
  fake::Note("GetLocalTime");
  *time = g_state.localTime;
}

void OutputDebugStringA(const char* text) {
  fake::Note("OutputDebugStringA");
  g_state.debugOutput.push_back(text);
}

// ---- Registry -----------------------------------------------------------------------------
// The registry calls return their error instead of setting the last error.
LONG RegOpenKeyExA(HKEY root, const char* subKey, DWORD, REGSAM, HKEY* out) {
  if (DWORD error = fake::Fallible("RegOpenKeyExA")) return static_cast<LONG>(error);
  // The registry map is searched by lower-case path, so its keys must be stored in lower case.
  std::string path = fake::Lower(subKey);
  if (root != HKEY_LOCAL_MACHINE || g_state.registry.count(path) == 0)
    return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  *out = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x5E000000u) + 4 * ++fake::g_nextKey);
  // Remembers which path the handle stands for; RegQueryValueExA finds the values through it.
  g_state.openKeys[*out] = path;
  return 0;
}

LONG RegQueryValueExA(HKEY key, const char* name, DWORD*, DWORD* type, BYTE* data,
                      DWORD* cbData) {
  if (DWORD error = fake::Fallible("RegQueryValueExA")) return static_cast<LONG>(error);
  auto open = g_state.openKeys.find(key);
  if (open == g_state.openKeys.end()) return static_cast<LONG>(kErrorInvalidHandle);
  auto& values = g_state.registry[open->second];
  auto it = values.find(name);
  if (it == values.end()) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  const fake::RegValue& v = it->second;
  if (type != nullptr) *type = v.type;
  // A null buffer asks only for type and size.
  if (data == nullptr) {
    if (cbData != nullptr) *cbData = static_cast<DWORD>(v.bytes.size());
    return 0;
  }
  // The type and the needed size are reported even though no data is copied, so the caller can
  // retry with a larger buffer.
  if (v.bytes.size() > *cbData) {
    *cbData = static_cast<DWORD>(v.bytes.size());
    return static_cast<LONG>(ERROR_MORE_DATA);
  }
  // The bytes go out as stored; no terminator is added to a string value that lacks one.
  std::memcpy(data, v.bytes.data(), v.bytes.size());
  *cbData = static_cast<DWORD>(v.bytes.size());
  return 0;
}

LONG RegCloseKey(HKEY key) {
  fake::Note("RegCloseKey");
  if (g_state.openKeys.erase(key) == 0) {
    ++g_state.badCloses;
    return static_cast<LONG>(kErrorInvalidHandle);
  }
  return 0;
}

// ---- Message boxes and message formatting -------------------------------------------------
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
  if (DWORD error = fake::Fallible("MessageBoxA")) {  // nothing was shown
    fake::SetError(error);
    return 0;
  }
  fake::MessageBoxCall call{owner, text, caption, type};
  g_state.messageBoxes.push_back(call);
  // The box is recorded before the hook runs, so the hook can already see it in messageBoxes.
  if (g_state.answerMessageBox) return g_state.answerMessageBox(call);
  // Without a hook, a yes/no box is answered with No and any other with OK. The low four bits
  // select the buttons.
  return (type & 0xF) == MB_YESNO ? IDNO : IDOK;
}

// The text is LocalAlloc'ed by the system, not by the caller's Alloc; a failure of that
// allocation is a failure of this call (ERROR_NOT_ENOUGH_MEMORY), scripted like any other.
DWORD FormatMessageA(DWORD flags, const void* source, DWORD, DWORD, char* buffer, DWORD,
                     const uintptr_t* args) {
  if (DWORD error = fake::Fallible("FormatMessageA")) {
    fake::SetError(error);
    return 0;
  }
  if (!(flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) || !(flags & FORMAT_MESSAGE_FROM_STRING)) {
    fake::SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string out;
  for (const char* p = static_cast<const char*>(source); *p != '\0'; ++p) {
    // Only %1 is replaced: "Run %1?" with "a.exe" gives "Run a.exe?". Any other percent sequence
    // is copied as it stands.
    if (p[0] == '%' && p[1] == '1') {
      out += reinterpret_cast<const char*>(args[0]);
      ++p;
    } else {
      out.push_back(*p);
    }
  }
  // An empty result returns 0 without a block and without touching the last error.
  if (out.empty()) return 0;
  // The system's formatter gives up on a text past about 32 K characters (measured: Wine fails
  // with 122 from 32,760 on).
  if (out.size() >= 32760) {
    fake::SetError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Uses SystemBlock directly so that no "Alloc" call is counted. With the allocate flag, `buffer`
  // is really the address of a pointer; the caller owns the text and releases it with LocalFree.
  char* text = static_cast<char*>(fake::SystemBlock(out.size() + 1));
  std::memcpy(text, out.c_str(), out.size() + 1);
  *reinterpret_cast<char**>(buffer) = text;
  return static_cast<DWORD>(out.size());
}

// ---- Kernel handles -----------------------------------------------------------------------
// Closing an open handle does not fail; closing one that is not open is the caller's error,
// INVALID_HANDLE_VALUE included (the result of a failed open).
BOOL CloseHandle(HANDLE h) {
  fake::Note("CloseHandle");
  // Works for handles of every kind. Erasing the entry is what makes OpenHandle return null
  // afterwards and a second close count as bad.
  if (g_state.handles.erase(h) == 0) {
    ++g_state.badCloses;
    fake::SetError(kErrorInvalidHandle);
    return FALSE;
  }
  return TRUE;
}

}  // namespace os
