#include "package_info.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

#include "compound_file.h"

#ifndef SETUPCFG_NO_LIBMSI
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <libmsi.h>
#endif

namespace {

// The compound file's header and the root storage's directory entry are all that is read by
// hand: the class of the root storage is what marks a database, a patch or neither.
const unsigned char kCompoundSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
const size_t kHeaderSize = 512;
const size_t kDirectoryEntrySize = 128;
const uint32_t kLastRegularSector = 0xFFFFFFF9;  // above it: free, end of chain and the like
const uint8_t kRootStorageType = 5;

// {000C1084-0000-0000-C000-000000000046} and {000C1086-...}, as stored (GUID byte order).
const unsigned char kDatabaseClass[16] = {0x84, 0x10, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
const unsigned char kPatchClass[16] = {0x86, 0x10, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00,
                                       0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

uint16_t Read16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Read32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

struct FileCloser {
  FILE* file;
  ~FileCloser() {
    if (file != nullptr) fclose(file);
  }
};

// Reads exactly `size` bytes at `offset`; false for a short file or a failed read alike.
bool ReadAt(FILE* file, uint64_t offset, unsigned char* buffer, size_t size) {
  // A 32-bit off_t (the 32-bit Windows build) cannot reach what a header may claim.
  if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return false;
  if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return fread(buffer, 1, size, file) == size;
}

// The kind the root storage's class says, from the compound file's header (`got` of its 512
// bytes present) and `readAt(offset, buffer, size)`, which reads the root's directory entry;
// NotInstaller for any file that is no compound file or whose header or root entry is missing
// or malformed.
template <typename ReadAt>
PackageInfo::Kind KindOf(const unsigned char* header, size_t got, ReadAt readAt) {
  if (got < kHeaderSize || memcmp(header, kCompoundSignature, sizeof kCompoundSignature) != 0) {
    return PackageInfo::NotInstaller;
  }
  uint16_t sectorShift = Read16(header + 0x1E);
  if (sectorShift != 9 && sectorShift != 12) return PackageInfo::NotInstaller;
  uint32_t firstDirectorySector = Read32(header + 0x30);
  if (firstDirectorySector > kLastRegularSector) return PackageInfo::NotInstaller;
  // Sector n starts after the header, which fills sector -1.
  uint64_t offset = (static_cast<uint64_t>(firstDirectorySector) + 1) << sectorShift;
  unsigned char root[kDirectoryEntrySize];
  if (!readAt(offset, root, sizeof root)) return PackageInfo::NotInstaller;
  if (root[0x42] != kRootStorageType) return PackageInfo::NotInstaller;
  if (memcmp(root + 0x50, kDatabaseClass, 16) == 0) return PackageInfo::Database;
  if (memcmp(root + 0x50, kPatchClass, 16) == 0) return PackageInfo::Patch;
  return PackageInfo::NotInstaller;
}

PackageInfo::Kind KindOfData(const unsigned char* data, size_t size) {
  return KindOf(data, std::min(size, kHeaderSize), [&](uint64_t offset, unsigned char* buffer, size_t length) {
    if (offset > size || length > size - offset) return false;
    memcpy(buffer, data + offset, length);
    return true;
  });
}

// The kind of the file at `path`. False only when the file cannot be opened or read at all.
bool KindFromRootClass(const std::string& path, PackageInfo::Kind* kind, std::string* error) {
  *kind = PackageInfo::NotInstaller;
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    *error = path + ": " + strerror(errno);
    return false;
  }
  // A directory opens and then fails every read; a FIFO or a device could block forever.
  if (S_ISDIR(status.st_mode)) {
    *error = path + ": is a directory";
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    *error = path + ": not a regular file";
    return false;
  }
  FileCloser closer{fopen(path.c_str(), "rb")};
  if (closer.file == nullptr) {
    *error = path + ": " + strerror(errno);
    return false;
  }
  unsigned char header[kHeaderSize];
  size_t got = fread(header, 1, sizeof header, closer.file);
  if (ferror(closer.file)) {
    *error = path + ": cannot be read";
    return false;
  }
  *kind = KindOf(header, got, [&](uint64_t offset, unsigned char* buffer, size_t length) {
    return ReadAt(closer.file, offset, buffer, length);
  });
  return true;
}

#ifndef SETUPCFG_NO_LIBMSI

template <typename T>
struct Ref {  // owns one GObject reference
  T* object;
  explicit Ref(T* p) : object(p) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (object != nullptr) g_object_unref(object);
  }
};

struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() { g_clear_error(&error); }
};

std::string TakeString(LibmsiRecord* record, guint field) {
  gchar* text = libmsi_record_get_string(record, field);
  if (text == nullptr) return std::string();
  std::string copy(text);
  g_free(text);
  return copy;
}

// Opens the file as the kind its class says; a compound file that libmsi cannot open as one
// (truncated, its tables or string pool damaged) is no package. A database's Property table
// gives the product; a database without one still is a database.
void LookInside(const std::string& path, PackageInfo* info) {
  guint flags = LIBMSI_DB_FLAGS_READONLY;
  if (info->kind == PackageInfo::Patch) flags |= LIBMSI_DB_FLAGS_PATCH;
  ErrorHolder openError;
  Ref<LibmsiDatabase> database(libmsi_database_new(path.c_str(), flags, nullptr, &openError.error));
  if (database.object == nullptr) {
    info->kind = PackageInfo::NotInstaller;
    return;
  }
  if (info->kind != PackageInfo::Database) return;

  ErrorHolder queryError;
  Ref<LibmsiQuery> query(libmsi_query_new(
      database.object, "SELECT `Property`, `Value` FROM `Property`", &queryError.error));
  if (query.object == nullptr) return;
  if (!libmsi_query_execute(query.object, nullptr, &queryError.error)) return;
  for (;;) {
    ErrorHolder fetchError;  // the end of the rows comes as an error too
    Ref<LibmsiRecord> row(libmsi_query_fetch(query.object, &fetchError.error));
    if (row.object == nullptr) break;
    std::string name = TakeString(row.object, 1);
    if (name == "ProductName") {
      info->productName = TakeString(row.object, 2);
    } else if (name == "ProductCode") {
      info->productCode = TakeString(row.object, 2);
    } else if (name == "ProductVersion") {
      info->productVersion = TakeString(row.object, 2);
    } else if (name == "Manufacturer") {
      info->manufacturer = TakeString(row.object, 2);
    }
  }
  libmsi_query_close(query.object, nullptr);
}

// libmsi (and libgsf under it) dereference null on some damaged files and print GLib warnings
// for every one, so it runs in a child of its own, silenced, killed when it takes too long;
// a child that dies or overstays means the file is no package it can read.
const int kInspectionSeconds = 30;
const size_t kMostReported = 16 * 1024 * 1024;  // far above any sane set of four properties

void AppendField(std::string* out, const std::string& field) {
  uint32_t size = static_cast<uint32_t>(field.size());
  out->append(reinterpret_cast<const char*>(&size), sizeof size);
  out->append(field);
}

bool TakeField(const std::string& in, size_t* at, std::string* field) {
  uint32_t size;
  if (in.size() - *at < sizeof size) return false;
  memcpy(&size, in.data() + *at, sizeof size);
  *at += sizeof size;
  if (in.size() - *at < size) return false;
  field->assign(in, *at, size);
  *at += size;
  return true;
}

[[noreturn]] void RunChild(const std::string& path, PackageInfo::Kind kind, int output) {
  int devNull = open("/dev/null", O_WRONLY);
  if (devNull >= 0) {
    dup2(devNull, STDOUT_FILENO);
    dup2(devNull, STDERR_FILENO);
  }
  PackageInfo info;
  info.kind = kind;
  std::string report;
  try {
    LookInside(path, &info);
    report.push_back(static_cast<char>(info.kind));
    AppendField(&report, info.productName);
    AppendField(&report, info.productCode);
    AppendField(&report, info.productVersion);
    AppendField(&report, info.manufacturer);
  } catch (...) {
    _exit(2);
  }
  for (size_t written = 0; written < report.size();) {
    ssize_t count = write(output, report.data() + written, report.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) _exit(3);
    written += static_cast<size_t>(count);
  }
  _exit(0);
}

// What the child reported, or false when it reported nothing whole in time. *reaped tells
// whether the child is gone already, so that no later kill can hit a reused process id.
bool CollectReport(int input, pid_t child, std::string* report, bool* reaped) {
  *reaped = false;
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  char buffer[65536];
  for (;;) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long elapsedMs = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
    long long leftMs = kInspectionSeconds * 1000LL - elapsedMs;
    if (leftMs <= 0) return false;
    struct pollfd waiting = {input, POLLIN, 0};
    int ready = poll(&waiting, 1, static_cast<int>(leftMs));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t count = read(input, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    if (count == 0) break;
    report->append(buffer, static_cast<size_t>(count));
    if (report->size() > kMostReported) return false;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  *reaped = true;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// False (with error) only when no child could be started.
bool LookInsideIsolated(const std::string& path, PackageInfo* info) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) {
    info->error = std::string("cannot start the package reader: ") + strerror(errno);
    return false;
  }
  fcntl(pipeEnds[0], F_SETFD, FD_CLOEXEC);
  PackageInfo::Kind kind = info->kind;
  pid_t child = fork();
  if (child < 0) {
    info->error = std::string("cannot start the package reader: ") + strerror(errno);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    return false;
  }
  if (child == 0) {
    close(pipeEnds[0]);
    RunChild(path, kind, pipeEnds[1]);
  }
  close(pipeEnds[1]);
  std::string report;
  bool reaped;
  bool complete = CollectReport(pipeEnds[0], child, &report, &reaped);
  close(pipeEnds[0]);
  if (!reaped) {  // it overstayed or flooded the pipe
    kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  info->kind = PackageInfo::NotInstaller;
  if (!complete || report.empty()) return true;
  size_t at = 1;
  PackageInfo parsed;
  char reportedKind = report[0];
  if (reportedKind != PackageInfo::NotInstaller && reportedKind != kind) return true;
  if (!TakeField(report, &at, &parsed.productName) || !TakeField(report, &at, &parsed.productCode) ||
      !TakeField(report, &at, &parsed.productVersion) || !TakeField(report, &at, &parsed.manufacturer) ||
      at != report.size()) {
    return true;
  }
  info->kind = static_cast<PackageInfo::Kind>(reportedKind);
  if (info->kind == PackageInfo::Database) {
    info->productName = parsed.productName;
    info->productCode = parsed.productCode;
    info->productVersion = parsed.productVersion;
    info->manufacturer = parsed.manufacturer;
  }
  return true;
}

// The package in a file of no folder, open as `*fd`: an anonymous memory file, or failing
// that (a kernel without them) a file in the temporary folder unlinked at once. Either way
// nothing is left behind, even when the tool is killed. The reader opens it again by the name
// /proc/self/fd/N, which its child (forked, never exec'd) inherits.
bool AnonymousCopy(const unsigned char* data, size_t size, int* fd, std::string* error) {
  *fd = memfd_create("setupcfg-package", MFD_CLOEXEC);
  if (*fd < 0) {
    const char* folder = getenv("TMPDIR");
    std::string name = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/setupcfg-XXXXXX";
    *fd = mkostemp(&name[0], O_CLOEXEC);
    if (*fd < 0) {
      *error = std::string("cannot make a temporary copy of the package: ") + strerror(errno);
      return false;
    }
    unlink(name.c_str());
  }
  for (size_t written = 0; written < size;) {
    ssize_t count = write(*fd, data + written, size - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      *error = std::string("cannot make a temporary copy of the package: ") + strerror(count < 0 ? errno : ENOSPC);
      close(*fd);
      return false;
    }
    written += static_cast<size_t>(count);
  }
  std::string name = "/proc/self/fd/" + std::to_string(*fd);
  if (access(name.c_str(), R_OK) != 0) {
    *error = "cannot hand the package to the reader: " + name + ": " + strerror(errno);
    close(*fd);
    return false;
  }
  return true;
}

#endif  // SETUPCFG_NO_LIBMSI

// The summary information is an OLE property set: a 28-byte header, then (format id, offset)
// per section; a section is its size, its count of properties, then (id, offset) for each,
// the offsets from the section's start, each value its type then its bytes.
const unsigned char kSummaryFormat[16] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                          0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
const uint32_t kPidPageCount = 14;
const uint32_t kVtI2 = 2, kVtI4 = 3;

bool PageCountOf(const std::vector<uint8_t>& set, uint32_t* value) {
  const size_t kHeader = 28, kSectionEntry = 20;
  if (set.size() < kHeader + kSectionEntry || Read16(set.data()) != 0xFFFE || Read32(set.data() + 24) == 0)
    return false;
  const unsigned char* entry = set.data() + kHeader;
  if (memcmp(entry, kSummaryFormat, 16) != 0) return false;
  uint32_t section = Read32(entry + 16);
  if (section > set.size() || set.size() - section < 8) return false;
  const unsigned char* start = set.data() + section;
  size_t room = set.size() - section;  // what the section can reach, whatever size it claims
  uint32_t count = Read32(start + 4);
  if (count > (room - 8) / 8) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned char* property = start + 8 + 8 * static_cast<size_t>(i);
    if (Read32(property) != kPidPageCount) continue;
    uint32_t at = Read32(property + 4);
    if (at > room || room - at < 8) return false;
    uint32_t type = Read32(start + at);
    if (type == kVtI4) {
      int32_t number = static_cast<int32_t>(Read32(start + at + 4));
      *value = number < 0 ? 0 : static_cast<uint32_t>(number);
    } else if (type == kVtI2) {
      int16_t number = static_cast<int16_t>(Read16(start + at + 4));
      *value = number < 0 ? 0 : static_cast<uint32_t>(number);
    } else {
      return false;
    }
    return true;
  }
  return false;
}

}  // namespace

bool ReadSummaryPageCount(const unsigned char* data, size_t size, uint32_t* value) {
  std::vector<uint8_t> stream;
  std::string error;
  if (setupcfg::ReadRootStream(data, size, u"\x05SummaryInformation", &stream, &error) !=
      setupcfg::StreamLookup::Found)
    return false;
  return PageCountOf(stream, value);
}

bool InspectPackage(const std::string& path, PackageInfo* info) {
  *info = PackageInfo();
  try {
    PackageInfo::Kind kind;
    if (!KindFromRootClass(path, &kind, &info->error)) return false;
    info->kind = kind;
#ifndef SETUPCFG_NO_LIBMSI
    if (kind != PackageInfo::NotInstaller) return LookInsideIsolated(path, info);
#endif
    return true;
  } catch (const std::bad_alloc&) {
    *info = PackageInfo();
    info->error = "out of memory";
    return false;
  }
}

bool InspectPackageData(const unsigned char* data, size_t size, PackageInfo* info) {
  *info = PackageInfo();
  try {
    PackageInfo::Kind kind = KindOfData(data, size);
    info->kind = kind;
#ifndef SETUPCFG_NO_LIBMSI
    if (kind == PackageInfo::NotInstaller) return true;
    int fd = -1;
    if (!AnonymousCopy(data, size, &fd, &info->error)) {
      info->kind = PackageInfo::NotInstaller;
      return false;
    }
    bool started = LookInsideIsolated("/proc/self/fd/" + std::to_string(fd), info);
    close(fd);
    if (!started) return false;
#endif
    uint32_t minimum = 0;
    if (info->kind == PackageInfo::Database && ReadSummaryPageCount(data, size, &minimum))
      info->minimumEngine = minimum;
    return true;
  } catch (const std::bad_alloc&) {
    *info = PackageInfo();
    info->error = "out of memory";
    return false;
  }
}

bool PackageInspectionAvailable() {
#ifdef SETUPCFG_NO_LIBMSI
  return false;
#else
  return true;
#endif
}
