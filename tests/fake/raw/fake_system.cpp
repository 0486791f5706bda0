// The raw system calls beneath the probes' capability operations (tests/backend): the version
// query, named mutexes, child processes and the restart. Their state is the system part's
// (fake_system.h).
#include "fake/fake_system.h"

#include "fake/fake_os.h"

namespace os {

namespace {
// The state these calls share with the tests: they read the scripted version, mutex names and
// child behaviour from it and append what they were asked. The reference is bound once at start-up
// and stays tied to that object.
fake::SystemState& g_sys = fake::System();
}  // namespace

BOOL GetVersionExA(OSVERSIONINFOEXA* info) {
  DWORD error = fake::Fallible("GetVersionExA");
  DWORD size = info->dwOSVersionInfoSize;
  // The short structure is accepted on every scripted system, the long one only with
  // exVersionSupported, so a caller can retry with the short size after a refusal.
  bool sizeKnown = size == OSVERSIONINFOA_SIZE ||
                   (size == OSVERSIONINFOEXA_SIZE && g_sys.exVersionSupported);
  // A scripted error takes precedence over the size check.
  if (error == 0 && !sizeKnown) error = ERROR_INSUFFICIENT_BUFFER;
  if (error != 0) {
    fake::SetError(error);
    return FALSE;
  }
  info->dwMajorVersion = g_sys.major;
  info->dwMinorVersion = g_sys.minor;
  info->dwBuildNumber = g_sys.build;
  info->dwPlatformId = g_sys.platformId;
  info->szCSDVersion[0] = '\0';
  if (size == OSVERSIONINFOEXA_SIZE) {  // the short form ends before these
    info->wServicePackMajor = 0;
    info->wServicePackMinor = 0;
    info->wSuiteMask = g_sys.suiteMask;
    info->wProductType = 1;
    info->wReserved = 0;
  }
  return TRUE;
}

// A name that exists gives a handle to the existing mutex and ERROR_ALREADY_EXISTS.
HANDLE CreateMutexA(void* securityAttributes, BOOL initialOwner, const char* name) {
  DWORD error = fake::Fallible("CreateMutexA");
  // Recorded before the error check, so failed attempts show up too. A null name is logged as "".
  g_sys.mutexCalls.push_back(
      {name != nullptr ? name : "", initialOwner != FALSE, securityAttributes != nullptr});
  if (error != 0) {
    fake::SetError(error);
    return nullptr;
  }
  HANDLE h = fake::NewHandle("mutex", name != nullptr ? name : "");
  // insert().second is false when the name was already there. Creating "x" twice gives two
  // handles, with ERROR_SUCCESS and then ERROR_ALREADY_EXISTS; an unnamed mutex always counts as
  // new.
  bool created = name == nullptr || g_sys.mutexes.insert(name).second;
  // Set on success as well, because the last error is the caller's only way to tell a new mutex
  // from an existing one.
  fake::SetError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return h;
}

BOOL CreateProcessA(const char* application, char* commandLine, void* processAttributes,
                    void* threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    void* environment, const char* currentDirectory, STARTUPINFOA* startupInfo,
                    PROCESS_INFORMATION* processInformation) {
  DWORD error = fake::Fallible("CreateProcessA");
  fake::ProcessCall call;
  call.application = application != nullptr;
  call.commandLine = commandLine != nullptr ? commandLine : "";
  call.attributes = processAttributes != nullptr || threadAttributes != nullptr;
  call.inheritHandles = inheritHandles;
  call.creationFlags = creationFlags;
  call.environment = environment != nullptr;
  call.currentDirectory = currentDirectory != nullptr;
  call.startupInfo = *startupInfo;
  // Stored ahead of the error check, so a failed start is recorded and also counts towards the ids
  // below.
  g_sys.processCalls.push_back(call);
  if (error != 0) {
    fake::SetError(error);
    return FALSE;
  }
  // The child's whole run happens inside this call; without a runChild script the exit code is 0.
  DWORD exitCode = g_sys.runChild ? g_sys.runChild(call.commandLine) : 0;
  // The handle's name carries the exit code as decimal text, so a code of 3 is kept as "3" and
  // GetExitCodeProcess parses it back.
  processInformation->hProcess = fake::NewHandle("process", std::to_string(exitCode));
  processInformation->hThread = fake::NewHandle("thread", call.commandLine);
  // Ids follow the number of recorded calls: the first start gets process 101 and thread 201.
  processInformation->dwProcessId = 100 + static_cast<DWORD>(g_sys.processCalls.size());
  processInformation->dwThreadId = 200 + static_cast<DWORD>(g_sys.processCalls.size());
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
  DWORD error = fake::Fallible("GetExitCodeProcess");
  // A thread or mutex handle does not pass as a process, so the name parsed below is one that
  // CreateProcessA wrote.
  const fake::KernelObject* object = fake::OpenHandle(process, "process");
  if (error == 0 && object == nullptr) error = fake::ERROR_INVALID_HANDLE;
  if (error != 0) {
    fake::SetError(error);
    return FALSE;
  }
  *exitCode = static_cast<DWORD>(std::stoul(object->name));
  return TRUE;
}

BOOL ExitWindowsEx(UINT flags, DWORD reason) {
  fake::Note("ExitWindowsEx");
  // Only the request is recorded; control returns to the caller, which has to end its own run.
  g_sys.exitWindowsCalls.emplace_back(flags, reason);
  return TRUE;
}

}  // namespace os
