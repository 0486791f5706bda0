// A fake Windows Installer engine (msi.dll) with the eleven entry points the setup loads. Every
// call goes into the one call log (S().calls) and the fault script like any entry point of the
// fake, and is recorded here with copies of its arguments; results, product states and the
// packages' Property tables are scripted; handles are tracked so a test can see that each one
// obtained was closed exactly once.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/msiapi.h"
#include "fake/fake_os.h"

namespace fake {

const char kEnginePath[] = "c:\\windows\\system32\\msi.dll";

// A text argument that may be null.
struct Text {
  bool null = true;
  std::string text;
};

struct InstallCall {
  std::string package;
  Text cmdLine;
};

struct PatchCall {
  std::string patch;
  Text installPackage;
  int installType;
  Text cmdLine;
};

struct LogCall {
  os::DWORD mode;
  std::string file;  // non-ASCII characters as '?'
  os::DWORD attributes;
};

struct Engine {
  // Scripted results. An empty queue answers 0.
  std::deque<os::UINT> installResults;
  std::deque<os::UINT> patchResults;
  std::map<std::string, int> productStates;  // product code -> state; else os::INSTALLSTATE_UNKNOWN
  // Packages by database path (compared like file paths): Property name -> Value. A database
  // path not listed cannot be opened (ERROR_OPEN_FAILED).
  std::map<std::string, std::map<std::string, std::string>> databases;

  // `onCall` (if set) sees each engine call, by name, as it is made.
  std::function<void(const std::string&)> onCall;
  std::vector<LogCall> logCalls;  // MsiEnableLogW, which the engine exports beside the eleven
  std::vector<os::UINT> uiLevels;
  std::vector<bool> uiWindowGiven;  // MsiSetInternalUI got a window pointer
  std::vector<InstallCall> installCalls;
  std::vector<PatchCall> patchCalls;
  std::vector<std::string> stateQueries;
  std::vector<std::string> openedDatabases;  // paths as passed
  // MsiVerifyPackageA: the paths it was asked about; the ones it refuses (by database path).
  std::vector<std::string> verifiedPackages;
  std::set<std::string> refusedPackages;
  // MsiSourceListAddSourceExA's successes: "<product> <context> <options> <source>".
  std::vector<std::string> addedSources;
  std::vector<bool> openedReadOnly;          // persist mode was os::MSIDBOPEN_READONLY
  std::vector<std::string> viewQueries;      // SQL as passed
  std::vector<os::UINT> recordFields;        // field asked of MsiRecordGetStringA
  std::vector<os::DWORD> recordSizes;        // *pcch on entry

  // Handles: every handle given out, the ones still open, and how often each was closed.
  std::vector<os::MSIHANDLE> obtained;
  std::set<os::MSIHANDLE> open;
  std::map<os::MSIHANDLE, int> closeCount;
  std::vector<os::MSIHANDLE> badCloses;  // closes of 0, of unknown handles or of closed ones
};

Engine& E();

// msi.dll in the system directory, exporting all eleven entry points and MsiEnableLogW, with
// module handle kEngineModule; its string table (Library::strings) words ShowInstallerError's
// codes.
Library& InstallEngine();
const std::vector<std::string>& EngineEntryPoints();
// The engine calls of the call log, in order, MsiEnableLogW's included.
std::vector<std::string> EngineCalls();
// Adds a package (at a database path) whose Property table holds these rows.
void AddPackage(const std::string& path, const std::map<std::string, std::string>& properties);
// The query text for one property, as the setup must send it.
std::string PropertyQuery(const std::string& property);

}  // namespace fake
