#include "whole_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <csignal>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace setupcfg {

bool ReadWholeFile(const std::string& path, uint64_t limit, std::vector<uint8_t>* bytes,
                   std::string* error, const std::string& tooLarge) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  bytes->clear();
  // Sized once when the file says how large it is: a large package is not copied on growth.
  if (std::fseek(f, 0, SEEK_END) == 0) {
    long size = std::ftell(f);
    if (size > 0 && static_cast<uint64_t>(size) <= limit) bytes->reserve(static_cast<size_t>(size));
    std::rewind(f);
  }
  unsigned char buffer[1 << 16];
  size_t n;
  bool ok = true;
  while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) {
    if (bytes->size() + n > limit) {
      *error = path + ": " + (tooLarge.empty() ? "larger than " + std::to_string(limit) + " bytes" : tooLarge);
      ok = false;
      break;
    }
    bytes->insert(bytes->end(), buffer, buffer + n);
  }
  if (ok && std::ferror(f)) {
    *error = path + ": cannot be read";
    ok = false;
  }
  std::fclose(f);
  return ok;
}

std::string TemporaryBeside(const std::string& path, const char* suffix) {
#ifdef _WIN32
  unsigned long id = GetCurrentProcessId();
#else
  unsigned long id = static_cast<unsigned long>(getpid());
#endif
  return path + ".setupcfg-" + std::to_string(id) + suffix;
}

bool MoveIntoPlace(const std::string& from, const std::string& to) {
#ifdef _WIN32
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

std::string MakeSystemTemporary(const char* suffix, std::string* error) {
#ifdef _WIN32
  (void)suffix;  // GetTempFileName chooses the whole name
  char folder[MAX_PATH + 1], path[MAX_PATH + 1];
  DWORD cch = GetTempPathA(sizeof(folder), folder);
  if (cch == 0 || cch >= sizeof(folder) || GetTempFileNameA(folder, "stc", 0, path) == 0) {
    *error = "no temporary file can be made in the system's temporary folder";
    return std::string();
  }
  return path;
#else
  const char* folder = std::getenv("TMPDIR");
  std::string name = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
                     "/setupcfg-XXXXXX" + suffix;
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  int fd = mkstemps(buffer.data(), static_cast<int>(std::strlen(suffix)));
  if (fd < 0) {
    *error = name + ": cannot be made: " + std::strerror(errno);
    return std::string();
  }
  close(fd);
  return buffer.data();
#endif
}

namespace {

// The registered temporaries, in storage a signal handler may read: fixed slots, each a path
// and a flag that says whether it holds one.
const int kSlots = 8;
const size_t kCchSlot = 4096;
char g_temporaries[kSlots][kCchSlot];
volatile std::sig_atomic_t g_used[kSlots];

void RemoveRegistered() {
  for (int i = 0; i < kSlots; ++i)
    if (g_used[i]) {
#ifdef _WIN32
      DeleteFileA(g_temporaries[i]);
#else
      unlink(g_temporaries[i]);
#endif
      g_used[i] = 0;
    }
}

#ifdef _WIN32
BOOL WINAPI OnConsoleEvent(DWORD) {
  RemoveRegistered();
  return FALSE;  // the next handler, the system's, ends the process
}
#else
void OnSignal(int signal) {
  RemoveRegistered();
  // The end the signal would have given: its default action, now.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}
#endif

void InstallHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
#ifdef _WIN32
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action, before;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // A signal the tool was started to ignore (nohup, a background job) stays ignored.
    if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
#endif
}

}  // namespace

void RemoveOnInterrupt(const std::string& path) {
  InstallHandlers();
  if (path.size() >= kCchSlot) return;
  for (int i = 0; i < kSlots; ++i)
    if (!g_used[i]) {
      std::memcpy(g_temporaries[i], path.c_str(), path.size() + 1);
      g_used[i] = 1;
      return;
    }
}

void NoLongerTemporary(const std::string& path) {
  for (int i = 0; i < kSlots; ++i)
    if (g_used[i] && path == g_temporaries[i]) g_used[i] = 0;
}

}  // namespace setupcfg
