// The fake's file system and shell folder service. Paths are looked up the way Windows does:
// made absolute against the current directory, "/" taken as "\", "." and ".." resolved, and
// ASCII letters compared without case. A fresh machine has C:\, C:\windows\system32,
// C:\ProgramData and C:\dl with C:\dl\setup.exe in it.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "fake/fake_os.h"
#include "platform/files.h"

namespace fake {

struct FakeFile {
  std::string path;  // as created
  std::string bytes;
};

struct FolderPathCall {
  os::HWND owner;
  int csidl;
  os::HANDLE token;
  os::DWORD flags;
};

// A file's version block: the fixed part's two halves, or a block without the fixed part.
struct FileVersion {
  os::DWORD ms = 0;
  os::DWORD ls = 0;
  bool fixed = true;
};

struct FileSystem {
  // Keyed by the normalised path (see FileKey).
  std::map<std::string, FakeFile> files;
  std::map<std::string, std::string> folders;  // key -> path as created
  std::string currentDirectory = "C:\\dl";

  std::vector<std::string> fullPathCalls;
  std::vector<std::string> attributeCalls;

  // What the disk can still take, in bytes: a write beyond it stores what fits and fails with
  // ERROR_DISK_FULL.
  size_t freeBytes = SIZE_MAX;
  // CreateDirectoryA / CreateNewFile refuse these paths (keys) with ERROR_ACCESS_DENIED,
  // respectively ERROR_SHARING_VIOLATION (a file held open by someone else).
  std::set<std::string> deniedFolders;
  // Security. The owner (SID text) of a folder or file by key; one not listed belongs to
  // Administrators, as what the system and installers made does; what CreateDirectoryA makes
  // belongs to System().defaultOwner. Reparse points (junctions, links) by key. The security
  // descriptor each successful CreateDirectoryA asked for, as its SDDL text ("" for none).
  std::map<std::string, std::string> owners;
  std::set<std::string> reparsePoints;
  std::map<std::string, std::string> createdWithSecurity;
  std::set<std::string> lockedFiles;
  std::vector<std::string> createDirectoryCalls;
  std::vector<std::string> createFileCalls;
  std::vector<std::pair<std::string, std::string>> moveCalls;  // MoveOver (from, to)
  std::vector<std::string> deleteFileCalls;  // DeleteFileA/W calls, as asked
  std::vector<std::string> removeDirectoryCalls;
  // OpenHeld: every path as asked. A held file is a kernel handle of kind "held"; while it is
  // open (or any handle of the file is) the file cannot be deleted, replaced or opened to write.
  std::vector<std::string> heldOpenCalls;

  // OpenForAppend: every path as asked (non-ASCII characters as '?').
  std::vector<std::string> appendOpenCalls;
  // WriteModuleBytes and WriteFile: every call as made (handle's file key, byte count). Open
  // files are kernel handles of kind "file" (S().handles), named by their key.
  std::vector<std::pair<std::string, os::DWORD>> writeCalls;
  // OpenForRead: every path as asked; the handles it gave out, with where each reads next.
  std::vector<std::string> readOpenCalls;
  std::map<os::HANDLE, size_t> readPositions;

  // SHFolder.dll's SHGetFolderPathA: the folder text it reports. With CSIDL_FLAG_CREATE a
  // successful lookup creates the folder.
  std::string commonAppData = "C:\\ProgramData";
  std::vector<FolderPathCall> folderCalls;

  // Version blocks by key, as version.dll reads them. A file without one (or with none at its
  // path) gives ERROR_RESOURCE_TYPE_NOT_FOUND (ERROR_FILE_NOT_FOUND).
  std::map<std::string, FileVersion> versions;
};

FileSystem& Files();

// Windows' view of a path: absolute, "\" only, dots resolved, no trailing separator except
// after a drive root. Empty when it cannot be formed.
std::string FullPath(const std::string& path);
// The lookup key of a path: FullPath with its single-byte ASCII letters in lower case.
std::string FileKey(const std::string& path);

void AddFolder(const std::string& path);                          // and every missing parent
void AddFile(const std::string& path, const std::string& bytes);  // parents created too
bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);
// The bytes of a file; empty when there is none (check FileExists).
std::string FileBytes(const std::string& path);

// advapi32's file-security calls, as the fake advapi32.dll exports them: the owner of a folder
// or file (the descriptor holds the owner's SID), and a "descriptor" that holds its SDDL text.
os::FARPROC GetNamedSecurityInfoProc();
os::FARPROC ConvertStringSecurityDescriptorProc();

// A version block for `path` (which need not exist as a file): file version
// major.minor.build.revision.
void SetFileVersion(const std::string& path, os::DWORD major, os::DWORD minor,
                    os::DWORD build = 0, os::DWORD revision = 0);
// version.dll in the system directory, with its three entry points unless one is named here.
Library& InstallVersionDll(const std::string& without = "");

// SHFolder.dll in the system directory, exporting both entry points.
const char kShFolderPath[] = "c:\\windows\\system32\\shfolder.dll";
Library& InstallShFolder();
os::HRESULT OS_STDCALL FakeSHGetFolderPathA(os::HWND owner, int csidl, os::HANDLE token,
                                            os::DWORD flags, char* path);

}  // namespace fake
