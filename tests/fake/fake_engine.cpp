// The fake Windows Installer engine: eleven entry points over scripted packages and products.
#include "fake/fake_engine.h"

#include <algorithm>
#include <cstring>

#include "fake/fake_files.h"

namespace fake {

namespace {

const os::UINT kErrorInvalidHandle = 6;
const os::UINT kErrorOpenFailed = 110;
const os::UINT kErrorBadQuerySyntax = 1615;

enum class Kind { Database, View, Record };

// Each handle carries copies of what it needs from its parent: a view takes the database key, a
// record also the value. A record therefore stays readable after its view or database is closed.
struct HandleInfo {
  Kind kind;
  std::string database;  // database key
  std::string property;  // view and record: the property asked for
  bool executed = false;
  bool fetched = false;
  std::string value;  // record: field 1
};

Engine g_engine;
// Entries stay here after a close; the engine's open set decides which handles still work. That is
// how a second close can be told from the close of a number not handed out.
std::map<os::MSIHANDLE, HandleInfo> g_handles;
os::MSIHANDLE g_nextHandle = 0;
// Kept outside Engine, so ResetEngine has to restore it separately.
os::UINT g_uiLevel = 1;  // os::INSTALLUILEVEL_DEFAULT

// Keeps a null argument apart from an empty string: only a non-null pointer, even to "", clears
// the null flag.
Text Copy(const char* p) {
  Text t;
  if (p != nullptr) {
    t.null = false;
    t.text = p;
  }
  return t;
}

// Entry helpers of the engine: the call goes into the one log (and the script, for a call that
// can fail), then to the test's hook.
void Record(const char* entryPoint) {
  Note(entryPoint);
  if (g_engine.onCall) g_engine.onCall(entryPoint);
}

// The scripted error is taken before the hook runs, so the hook cannot change the outcome already
// drawn for this call; the hook runs for a failing call too.
os::UINT RecordFallible(const char* entryPoint) {
  os::UINT error = Fallible(entryPoint);
  if (g_engine.onCall) g_engine.onCall(entryPoint);
  return error;
}

// Numbers start at 1001 and are not reused until ResetEngine, so the third handle is 1003 even if
// the first two are closed. This keeps the close counts of different handles apart.
os::MSIHANDLE NewHandle(const HandleInfo& info) {
  os::MSIHANDLE h = 1000 + ++g_nextHandle;
  g_handles[h] = info;
  g_engine.obtained.push_back(h);
  g_engine.open.insert(h);
  return h;
}

// Null for a handle that is closed, unknown or of another kind, which the callers answer with the
// invalid handle error. The open check comes first, so that the map lookup does not create an
// entry for an unknown handle.
const HandleInfo* OpenHandle(os::MSIHANDLE h, Kind kind) {
  if (!g_engine.open.count(h)) return nullptr;
  const HandleInfo& info = g_handles[h];
  return info.kind == kind ? &info : nullptr;
}

// Results are used up in order, and an empty queue means success: with 1603 and 0 queued, the
// first call gets 1603 and all later ones 0.
os::UINT TakeResult(std::deque<os::UINT>* queue) {
  if (queue->empty()) return 0;
  os::UINT r = queue->front();
  queue->pop_front();
  return r;
}

// Packages are stored, opened and verified under this same key, so the entries of refusedPackages
// must have this form too. A path without a file key stands for itself.
std::string DatabaseKey(const std::string& path) {
  std::string key = FileKey(path);
  return key.empty() ? path : key;
}

// The property named by the one query form the setup sends; empty for anything else.
std::string ParseQuery(const std::string& query) {
  // Must stay identical to the text PropertyQuery builds, or its queries are refused as bad
  // syntax.
  const std::string head = "SELECT `Value` FROM `Property` WHERE `Property`='";
  // The head has 49 characters, so at least 51 are needed: one for the name and one for the
  // closing quote. For ProductCode the query has 61, and the name is the 61 - 49 - 1 = 11
  // characters after the head.
  if (query.compare(0, head.size(), head) != 0 || query.size() < head.size() + 2 ||
      query.back() != '\'')
    return std::string();
  std::string name = query.substr(head.size(), query.size() - head.size() - 1);
  return name.find('\'') == std::string::npos ? name : std::string();
}

// ---- The entry points -----------------------------------------------------------------------
// The UINT calls return their error. MsiSetInternalUI answers the previous level and
// MsiQueryProductStateA a state, so neither has a failure to script; MsiCloseHandle of an
// open handle does not fail.
os::UINT OS_STDCALL FakeMsiEnableLogW(os::DWORD mode, const os::WCHAR* file,
                                      os::DWORD attributes) {
  Record("MsiEnableLogW");
  g_engine.logCalls.push_back({mode, file != nullptr ? fake::Narrow(file) : "{null}", attributes});
  return os::ERROR_SUCCESS;
}

// MsiVerifyPackageA: a file the engine does not take for an installation package.
os::UINT OS_STDCALL FakeMsiVerifyPackageA(const char* package) {
  Record("MsiVerifyPackageA");
  g_engine.verifiedPackages.push_back(package != nullptr ? package : "{null}");
  return package != nullptr && g_engine.refusedPackages.count(DatabaseKey(package)) == 0
             ? os::ERROR_SUCCESS
             : 1620u;  // ERROR_INSTALL_PACKAGE_INVALID
}

// A known product (one with a state) is the machine's; any other is unknown in every context.
os::UINT OS_STDCALL FakeMsiSourceListAddSourceExA(const char* product, const char* userSid,
                                                  os::DWORD context, os::DWORD options,
                                                  const char* source, os::DWORD index) {
  Record("MsiSourceListAddSourceExA");
  // The arguments are judged before the product, so a bad call for an unknown product reports the
  // bad parameter. Only a successful call reaches addedSources.
  if (product == nullptr || source == nullptr || userSid != nullptr || index != 0)
    return os::ERROR_INVALID_PARAMETER;
  if (!g_engine.productStates.count(product) || context != os::MSIINSTALLCONTEXT_MACHINE)
    return os::ERROR_UNKNOWN_PRODUCT;
  g_engine.addedSources.push_back(std::string(product) + " " + std::to_string(context) + " " +
                                  std::to_string(options) + " " + source);
  return os::ERROR_SUCCESS;
}

// The level set by one call is the answer of the next: after a reset, setting 2 returns 1, and
// then setting 3 returns 2. Of the window pointer only its presence is noted.
os::UINT OS_STDCALL FakeMsiSetInternalUI(os::UINT level, os::HWND* window) {
  Record("MsiSetInternalUI");
  g_engine.uiLevels.push_back(level);
  g_engine.uiWindowGiven.push_back(window != nullptr);
  os::UINT previous = g_uiLevel;
  g_uiLevel = level;
  return previous;
}

os::UINT OS_STDCALL FakeMsiInstallProductA(const char* package, const char* cmdLine) {
  os::UINT error = RecordFallible("MsiInstallProductA");
  g_engine.installCalls.push_back(InstallCall{package != nullptr ? package : "", Copy(cmdLine)});
  // A scripted error leaves the queue alone, so the queued result waits for the next call that
  // gets through. The call itself is recorded either way.
  return error != 0 ? error : TakeResult(&g_engine.installResults);
}

os::UINT OS_STDCALL FakeMsiApplyPatchA(const char* patch, const char* installPackage,
                                       int installType, const char* cmdLine) {
  os::UINT error = RecordFallible("MsiApplyPatchA");
  g_engine.patchCalls.push_back(
      PatchCall{patch != nullptr ? patch : "", Copy(installPackage), installType, Copy(cmdLine)});
  return error != 0 ? error : TakeResult(&g_engine.patchResults);
}

os::UINT OS_STDCALL FakeMsiReinstallProductA(const char*, os::DWORD) {
  return RecordFallible("MsiReinstallProductA");
}

int OS_STDCALL FakeMsiQueryProductStateA(const char* product) {
  Record("MsiQueryProductStateA");
  std::string code = product != nullptr ? product : "";
  g_engine.stateQueries.push_back(code);
  auto it = g_engine.productStates.find(code);
  // Looked up with find, so that asking about a product does not make it known.
  return it == g_engine.productStates.end() ? os::INSTALLSTATE_UNKNOWN : it->second;
}

os::UINT OS_STDCALL FakeMsiOpenDatabaseA(const char* path, const char* persist,
                                         os::MSIHANDLE* database) {
  os::UINT error = RecordFallible("MsiOpenDatabaseA");
  std::string p = path != nullptr ? path : "";
  g_engine.openedDatabases.push_back(p);
  // Compares the pointer itself, not text: the read-only mode is a special pointer value.
  g_engine.openedReadOnly.push_back(persist == os::MSIDBOPEN_READONLY);
  if (error != 0) return error;
  std::string key = DatabaseKey(p);
  // On failure the caller's handle is not written. A package added with no properties still opens,
  // as only its key is looked up.
  if (p.empty() || !g_engine.databases.count(key)) return kErrorOpenFailed;
  HandleInfo info{Kind::Database, key, std::string(), false, false, std::string()};
  *database = NewHandle(info);
  return 0;
}

os::UINT OS_STDCALL FakeMsiDatabaseOpenViewA(os::MSIHANDLE database, const char* query,
                                             os::MSIHANDLE* view) {
  os::UINT error = RecordFallible("MsiDatabaseOpenViewA");
  std::string q = query != nullptr ? query : "";
  g_engine.viewQueries.push_back(q);
  if (error != 0) return error;
  const HandleInfo* db = OpenHandle(database, Kind::Database);
  if (db == nullptr) return kErrorInvalidHandle;
  std::string property = ParseQuery(q);
  // A query of another form fails here already, so a view that exists has a property name.
  if (property.empty()) return kErrorBadQuerySyntax;
  HandleInfo info{Kind::View, db->database, property, false, false, std::string()};
  *view = NewHandle(info);
  return 0;
}

os::UINT OS_STDCALL FakeMsiViewExecute(os::MSIHANDLE view, os::MSIHANDLE record) {
  if (os::UINT error = RecordFallible("MsiViewExecute")) return error;
  if (OpenHandle(view, Kind::View) == nullptr || record != 0) return kErrorInvalidHandle;
  g_handles[view].executed = true;
  return 0;
}

os::UINT OS_STDCALL FakeMsiViewFetch(os::MSIHANDLE view, os::MSIHANDLE* record) {
  if (os::UINT error = RecordFallible("MsiViewFetch")) return error;
  if (OpenHandle(view, Kind::View) == nullptr) return kErrorInvalidHandle;
  HandleInfo& info = g_handles[view];
  // A fetch needs a successful execute first; one that the fault script failed does not count,
  // since it returns before setting the flag.
  if (!info.executed) return os::ERROR_FUNCTION_FAILED;
  const auto& table = g_engine.databases[info.database];
  auto it = table.find(info.property);
  // A view yields at most one row: the first fetch gives the record, the next reports no more
  // items. A property missing from the package reports that at once.
  if (info.fetched || it == table.end()) return os::ERROR_NO_MORE_ITEMS;
  info.fetched = true;
  HandleInfo rec{Kind::Record, info.database, info.property, false, false, std::string()};
  rec.value = it->second;
  *record = NewHandle(rec);
  return 0;
}

os::UINT OS_STDCALL FakeMsiRecordGetStringA(os::MSIHANDLE record, os::UINT field, char* buf,
                                            os::DWORD* cch) {
  os::UINT error = RecordFallible("MsiRecordGetStringA");
  // Field and size are logged before the scripted error is returned, so failing calls show up too;
  // a null size pointer is logged as 0.
  g_engine.recordFields.push_back(field);
  g_engine.recordSizes.push_back(cch != nullptr ? *cch : 0);
  if (error != 0) return error;
  const HandleInfo* rec = OpenHandle(record, Kind::Record);
  if (rec == nullptr) return kErrorInvalidHandle;
  if (cch == nullptr) return os::ERROR_INVALID_PARAMETER;
  std::string value = field == 1 ? rec->value : std::string();
  // The size goes in as the buffer's capacity with the terminator and comes out as the length
  // without it, so it is saved before being overwritten.
  os::DWORD capacity = *cch;
  *cch = static_cast<os::DWORD>(value.size());
  if (buf == nullptr) return 0;
  // For "1.2.3" and a capacity of 5, the buffer gets "1.2." with its terminator, the size becomes
  // 5, and the caller must come back with 6. A capacity of 0 writes nothing to the buffer.
  if (capacity <= value.size()) {
    if (capacity > 0) {
      std::memcpy(buf, value.data(), capacity - 1);
      buf[capacity - 1] = '\0';
    }
    return os::ERROR_MORE_DATA;
  }
  std::memcpy(buf, value.c_str(), value.size() + 1);
  return 0;
}

os::UINT OS_STDCALL FakeMsiCloseHandle(os::MSIHANDLE handle) {
  Record("MsiCloseHandle");
  // Counts each close of a handle that was handed out, the repeated ones included; a repeated
  // close also lands in badCloses below, as does closing 0.
  if (handle != 0 && g_handles.count(handle)) ++g_engine.closeCount[handle];
  if (!g_engine.open.erase(handle)) {
    g_engine.badCloses.push_back(handle);
    return kErrorInvalidHandle;
  }
  return 0;
}

template <typename F>
os::FARPROC Export(F f) {
  return reinterpret_cast<os::FARPROC>(f);
}

}  // namespace

Engine& E() { return g_engine; }

const std::vector<std::string>& EngineEntryPoints() {
  static const std::vector<std::string> names = {
      "MsiSetInternalUI",     "MsiInstallProductA",    "MsiApplyPatchA",
      "MsiReinstallProductA", "MsiQueryProductStateA", "MsiOpenDatabaseA",
      "MsiDatabaseOpenViewA", "MsiViewExecute",        "MsiViewFetch",
      "MsiRecordGetStringA",  "MsiCloseHandle"};
  return names;
}

// Filters the common log, keeping order and repeats. MsiEnableLogW is let in by name because
// EngineEntryPoints leaves it out; calls to MsiSourceListAddSourceExA and MsiVerifyPackageA do not
// appear.
std::vector<std::string> EngineCalls() {
  const std::vector<std::string>& names = EngineEntryPoints();
  std::vector<std::string> calls;
  for (const std::string& call : S().calls)
    if (std::find(names.begin(), names.end(), call) != names.end() || call == "MsiEnableLogW")
      calls.push_back(call);
  return calls;
}

// The returned reference lets a test change the exports afterwards, for example to drop an entry
// point.
Library& InstallEngine() {
  Library& lib = AddLibrary(kEnginePath);
  lib.handle = kEngineModule;
  lib.exports["MsiSetInternalUI"] = Export(&FakeMsiSetInternalUI);
  lib.exports["MsiInstallProductA"] = Export(&FakeMsiInstallProductA);
  lib.exports["MsiApplyPatchA"] = Export(&FakeMsiApplyPatchA);
  lib.exports["MsiReinstallProductA"] = Export(&FakeMsiReinstallProductA);
  lib.exports["MsiQueryProductStateA"] = Export(&FakeMsiQueryProductStateA);
  lib.exports["MsiOpenDatabaseA"] = Export(&FakeMsiOpenDatabaseA);
  lib.exports["MsiDatabaseOpenViewA"] = Export(&FakeMsiDatabaseOpenViewA);
  lib.exports["MsiViewExecute"] = Export(&FakeMsiViewExecute);
  lib.exports["MsiViewFetch"] = Export(&FakeMsiViewFetch);
  lib.exports["MsiRecordGetStringA"] = Export(&FakeMsiRecordGetStringA);
  lib.exports["MsiCloseHandle"] = Export(&FakeMsiCloseHandle);
  lib.exports["MsiEnableLogW"] = Export(&FakeMsiEnableLogW);
  lib.exports["MsiSourceListAddSourceExA"] = Export(&FakeMsiSourceListAddSourceExA);
  lib.exports["MsiVerifyPackageA"] = Export(&FakeMsiVerifyPackageA);
  return lib;
}

void AddPackage(const std::string& path, const std::map<std::string, std::string>& properties) {
  // Adding the same package again replaces its whole property table instead of merging.
  g_engine.databases[DatabaseKey(path)] = properties;
}

std::string PropertyQuery(const std::string& property) {
  return "SELECT `Value` FROM `Property` WHERE `Property`='" + property + "'";
}

// Handle numbers start over, so a handle kept from before a reset may equal a new one. The hook
// and queued results go too, but the common call log is not cleared here.
void ResetEngine() {
  g_engine = Engine();
  g_handles.clear();
  g_nextHandle = 0;
  g_uiLevel = 1;
}

}  // namespace fake
