// The fake's files, folders and the shell folder service (SHFolder.dll).
#include "fake/fake_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "fake/fake_system.h"

namespace fake {

namespace {

// Stands in for the Windows file, folder, file-version and path-security calls with maps in
// memory, so a test can run setup logic without touching a disk. Paths pass through FullPath,
// which makes them absolute, and FileKey, which folds them to the lower-case key the maps are
// indexed by. The entry points in namespace os ask Fallible for a scripted error, note their
// arguments in g_files even when the call then fails, and only afterwards check and change the
// maps. Open files are kernel objects whose name is the file's key, which lets IsOpen tie sharing
// rules to the handle table. Call ResetFiles before a test, once S() holds the system directory
// and the module file name, because it rebuilds the maps from those.
const os::DWORD kErrorAccessDenied = 5;
const os::DWORD kErrorInvalidHandle = 6;
const os::DWORD kErrorCallNotImplemented = 120;
const os::DWORD kErrorSharingViolation = 32;
const os::DWORD kErrorFileExists = 80;
const os::DWORD kErrorDiskFull = 112;
const os::DWORD kErrorFilenameExcedRange = 206;
const os::DWORD kErrorDirNotEmpty = 145;
const os::DWORD kFileAttributeArchive = 0x20;

FileSystem g_files;

// The characters of a text in the active code page: one or two bytes each.
std::vector<std::string> Chars(const std::string& text) {
  // NextChar decides where a character ends, so a two-byte character stays in one element. Callers
  // can then compare elements with a backslash or a letter without mistaking a trail byte of the
  // same value for one.
  std::vector<std::string> out;
  const char* p = text.c_str();
  while (*p != '\0') {
    const char* next = NextChar(p);
    out.emplace_back(p, static_cast<size_t>(next - p));
    p = next;
  }
  return out;
}

bool IsSeparator(const std::string& c) { return c == "\\" || c == "/"; }

bool IsDriveLetter(const std::string& c) {
  return c.size() == 1 && ((c[0] >= 'A' && c[0] <= 'Z') || (c[0] >= 'a' && c[0] <= 'z'));
}

// Stops at the end of the text as well as at `to`, so a range that is too long gives a shorter
// result. Join(cwd, 0, 2) on C:\Work gives "C:".
std::string Join(const std::vector<std::string>& chars, size_t from, size_t to) {
  std::string s;
  for (size_t i = from; i < to && i < chars.size(); ++i) s += chars[i];
  return s;
}

// Splits "rest" (characters) at separators into components.
std::vector<std::string> Components(const std::vector<std::string>& chars, size_t from) {
  std::vector<std::string> parts;
  std::string current;
  for (size_t i = from; i < chars.size(); ++i) {
    if (IsSeparator(chars[i])) {
      parts.push_back(current);
      current.clear();
    } else {
      current += chars[i];
    }
  }
  parts.push_back(current);
  return parts;
}

// Folds both texts through FileKey, so single letters are resolved as names under the current
// directory. Both get the same folder in front, and the comparison comes down to the letters
// without regard to case.
bool LowerEquals(const std::string& a, const std::string& b) { return FileKey(a) == FileKey(b); }

// The key of the folder holding `key` (the drive root is its own parent); empty for none.
std::string ParentKey(const std::string& key) {
  // `pos` counts bytes while the loop steps by characters, so `last` can be used directly in
  // substr.
  size_t last = std::string::npos, pos = 0;
  for (const std::string& c : Chars(key)) {  // a trail byte is never a separator
    if (c == "\\") last = pos;
    pos += c.size();
  }
  if (last == std::string::npos) return std::string();
  // A separator at offset 2 after a colon belongs to the drive root and has to stay: c:\foo gives
  // c:\, while c:\foo\bar gives c:\foo. The root gives itself, which AddFolder tests for to end
  // its recursion.
  if (last == 2 && key[1] == ':') return key.substr(0, 3);
  return key.substr(0, last);
}

bool HasInvalidNameChar(const std::string& full) {
  std::vector<std::string> chars = Chars(full);
  for (size_t i = 0; i < chars.size(); ++i) {
    // Two-byte characters are passed over, since their trail byte can have the value of a
    // forbidden character such as '|'.
    if (chars[i].size() != 1) continue;
    unsigned char c = static_cast<unsigned char>(chars[i][0]);
    // Only the second character may be a colon, so C:\a:b is refused for its later one.
    if (c == ':' && i == 1) continue;  // the drive's colon
    if (c < 0x20 || std::strchr("<>:\"|?*", c) != nullptr) return true;
  }
  return false;
}

// Whether the run holds the file open, to write it or to hold it.
bool IsOpen(const std::string& key) {
  // `key` must come from FileKey, as handle names are stored in that form. Handles from
  // OpenForRead have the kind "file" too, so a reader also counts as having the file open.
  for (const auto& open : fake::S().handles)
    if ((open.second.kind == "file" || open.second.kind == "held") && open.second.name == key)
      return true;
  return false;
}

// Looks for the backslash alone, because FullPath has already turned forward slashes into
// backslashes. Comparing the last character rather than the last byte keeps a two-byte character
// that ends in the backslash value from matching.
bool EndsWithSeparator(const std::string& full) {
  std::vector<std::string> chars = Chars(full);
  return !chars.empty() && chars.back() == "\\";
}

bool IsDriveRoot(const std::string& full) { return full.size() == 3 && full[1] == ':'; }

}  // namespace

FileSystem& Files() { return g_files; }

// Resolves a path by text alone, without asking whether anything exists there. An empty path or an
// incomplete \\server\share gives an empty string, which callers treat as an invalid name. Rooted
// and relative forms borrow the drive from currentDirectory, so that must start with a drive
// letter and a colon.
std::string FullPath(const std::string& path) {
  std::vector<std::string> in = Chars(path);
  if (in.empty()) return std::string();
  std::vector<std::string> cwd = Chars(g_files.currentDirectory);

  // Make it absolute: a root text and the characters that follow it.
  std::string root;
  std::vector<std::string> rest;
  if (in.size() >= 2 && IsSeparator(in[0]) && IsSeparator(in[1])) {
    // \\server\share\...
    std::vector<std::string> parts = Components(in, 2);
    // Both a server and a share are needed: \\server alone is refused. This also ends AddFolder's
    // recursion for network paths, because the parent of \\server\share has an empty key.
    if (parts.size() < 2 || parts[0].empty() || parts[1].empty()) return std::string();
    root = "\\\\" + parts[0] + "\\" + parts[1];
    // Counts characters, not bytes, to match the indexes of `in`. For \\srv\pub\x it is 2 + 3 + 1
    // + 3 = 9, the index of the separator before x.
    size_t skip = 2 + Chars(parts[0]).size() + 1 + Chars(parts[1]).size();
    rest.assign(in.begin() + static_cast<long>(std::min(skip, in.size())), in.end());
  } else if (in.size() >= 2 && IsDriveLetter(in[0]) && in[1] == ":") {
    root = in[0] + ":";
    if (in.size() >= 3 && IsSeparator(in[2])) {
      // Starts at index 2 so that the separator after the colon goes into `rest`.
      rest.assign(in.begin() + 2, in.end());
    } else if (cwd.size() >= 2 && LowerEquals(cwd[0], in[0])) {
      // A drive without a separator is relative to that drive's current directory: with C:\Work
      // current, C:a.txt becomes C:\Work\a.txt, and C: alone becomes C:\Work.
      rest.assign(cwd.begin() + 2, cwd.end());
      if (in.size() > 2) rest.push_back("\\");
      rest.insert(rest.end(), in.begin() + 2, in.end());
    } else {
      // The fake keeps one current directory, so a relative path on another drive starts at that
      // drive's root: D:a.txt becomes D:\a.txt.
      rest.push_back("\\");
      rest.insert(rest.end(), in.begin() + 2, in.end());
    }
  } else if (IsSeparator(in[0])) {
    root = Join(cwd, 0, 2);
    rest = in;
  } else {
    root = Join(cwd, 0, 2);
    rest.assign(cwd.begin() + 2, cwd.end());
    rest.push_back("\\");
    rest.insert(rest.end(), in.begin(), in.end());
  }

  // Taken before the split, since the loop below discards the empty component that a trailing
  // separator leaves.
  bool trailing = !rest.empty() && IsSeparator(rest.back());
  std::vector<std::string> kept;
  for (const std::string& part : Components(rest, 0)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." at the root is dropped instead of climbing above it, so C:\..\a gives C:\a.
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  std::string full = root;
  for (const std::string& part : kept) full += "\\" + part;
  // A bare root needs its backslash: C:\a\.. leaves nothing in `kept` and gives C:\, not C:.
  // Elsewhere the backslash appears only if the input ended in one.
  if (kept.empty() || trailing) full += "\\";
  return full;
}

std::string FileKey(const std::string& path) {
  std::string full = FullPath(path);
  if (full.empty()) return full;
  if (EndsWithSeparator(full) && !IsDriveRoot(full)) full.pop_back();
  std::string key;
  for (const std::string& c : Chars(full)) {
    // Only single-byte A to Z is folded. A trail byte can fall in the same range, and changing it
    // would turn the character into another one.
    if (c.size() == 1 && c[0] >= 'A' && c[0] <= 'Z')
      key.push_back(static_cast<char>(c[0] - 'A' + 'a'));
    else
      key += c;
  }
  return key;
}

void AddFolder(const std::string& path) {
  std::string key = FileKey(path);
  // A folder already present is left as it is, so the first spelling of its path is the one kept.
  if (key.empty() || g_files.folders.count(key)) return;
  std::string parent = ParentKey(key);
  // Missing parents are added first, up to the root. CreateDirectoryA and the file opens rely on
  // this, because they look up the parent's key in `folders`.
  if (!parent.empty() && parent != key) AddFolder(parent);
  std::string full = FullPath(path);
  if (EndsWithSeparator(full) && !IsDriveRoot(full)) full.pop_back();
  g_files.folders[key] = full;
}

// Adds the parent folders as well and replaces the contents of a file already stored under the
// same key. It skips the checks and call records of the os functions, so use it to set a scene.
void AddFile(const std::string& path, const std::string& bytes) {
  std::string key = FileKey(path);
  AddFolder(ParentKey(key));
  g_files.files[key] = FakeFile{FullPath(path), bytes};
}

bool FileExists(const std::string& path) { return g_files.files.count(FileKey(path)) != 0; }
bool FolderExists(const std::string& path) { return g_files.folders.count(FileKey(path)) != 0; }

// A file that does not exist gives the same empty result as an empty file; use FileExists to tell
// them apart.
std::string FileBytes(const std::string& path) {
  auto it = g_files.files.find(FileKey(path));
  return it == g_files.files.end() ? std::string() : it->second.bytes;
}

os::HRESULT OS_STDCALL FakeSHGetFolderPathA(os::HWND owner, int csidl, os::HANDLE token,
                                            os::DWORD flags, char* path) {
  os::DWORD error = Fallible("SHGetFolderPathA");
  g_files.folderCalls.push_back(FolderPathCall{owner, csidl, token, flags});
  if (error != 0) return HResultOf(error);
  // The same folder is returned whatever `csidl` asks for. The value is only recorded, so a test
  // has to check it in folderCalls.
  std::snprintf(path, os::MAX_PATH, "%s", g_files.commonAppData.c_str());
  // Without the create flag the path is still returned, but the folder is not added.
  if ((csidl & os::CSIDL_FLAG_CREATE) != 0 && !g_files.commonAppData.empty())
    AddFolder(g_files.commonAppData);
  return os::S_OK;
}

namespace {
// Present because the library exports it; this fake does not implement the wide form.
os::HRESULT OS_STDCALL FakeSHGetFolderPathW(os::HWND, int, os::HANDLE, os::DWORD, os::WCHAR*) {
  os::DWORD error = Fallible("SHGetFolderPathW");
  return HResultOf(error != 0 ? error : kErrorCallNotImplemented);
}
}  // namespace

namespace {

os::DWORD OS_STDCALL FakeGetNamedSecurityInfoA(const char* name, int type, os::DWORD info,
                                               os::PSID* owner, os::PSID* group, void** dacl,
                                               void** sacl, void** descriptor) {
  // This function hands its error back as the return value and does not go through SetError,
  // unlike the BOOL functions around it.
  if (os::DWORD error = Fallible("GetNamedSecurityInfoA")) return error;
  if (name == nullptr || type != os::SE_FILE_OBJECT || descriptor == nullptr)
    return os::ERROR_INVALID_PARAMETER;
  std::string key = FileKey(name);
  if (!g_files.folders.count(key) && !g_files.files.count(key)) return os::ERROR_FILE_NOT_FOUND;
  // The owner is the one CreateDirectoryA recorded or a test scripted; other paths belong to
  // S-1-5-32-544, the built-in Administrators group.
  auto it = g_files.owners.find(key);
  std::string sid = SidBytes(it != g_files.owners.end() ? it->second : "S-1-5-32-544");
  void* block = SystemBlock(sid.size());
  std::memcpy(block, sid.data(), sid.size());
  *descriptor = block;
  // The owner points at the start of the descriptor block, not at a block of its own. It is valid
  // only as long as the descriptor, and must not be freed separately.
  if (owner != nullptr) *owner = (info & os::OWNER_SECURITY_INFORMATION) ? block : nullptr;
  if (group != nullptr) *group = nullptr;
  if (dacl != nullptr) *dacl = nullptr;
  if (sacl != nullptr) *sacl = nullptr;
  return 0;
}

os::BOOL OS_STDCALL FakeConvertStringSecurityDescriptorToSecurityDescriptorA(
    const char* sddl, os::DWORD revision, void** descriptor, os::DWORD* cbDescriptor) {
  if (os::DWORD error = Fallible("ConvertStringSecurityDescriptorToSecurityDescriptorA")) {
    SetError(error);
    return os::FALSE;
  }
  if (sddl == nullptr || revision != os::SDDL_REVISION_1 || descriptor == nullptr) {
    SetError(os::ERROR_INVALID_PARAMETER);
    return os::FALSE;
  }
  // The "descriptor" is just a copy of the SDDL text with its terminator. CreateDirectoryA reads
  // it back as text, so the two must change together.
  size_t cb = std::strlen(sddl) + 1;
  void* block = SystemBlock(cb);
  std::memcpy(block, sddl, cb);
  *descriptor = block;
  if (cbDescriptor != nullptr) *cbDescriptor = static_cast<os::DWORD>(cb);
  return os::TRUE;
}

}  // namespace

os::FARPROC GetNamedSecurityInfoProc() {
  return reinterpret_cast<os::FARPROC>(&FakeGetNamedSecurityInfoA);
}
os::FARPROC ConvertStringSecurityDescriptorProc() {
  return reinterpret_cast<os::FARPROC>(&FakeConvertStringSecurityDescriptorToSecurityDescriptorA);
}

namespace {

const os::DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
const uint32_t kBlockMagic = 0x4B4C4256;  // "VBLK"

// The fake's version block: a magic number, whether the fixed part is there, the fixed part.
struct VersionBlock {
  uint32_t magic;
  uint32_t fixed;
  os::VS_FIXEDFILEINFO info;
};

// Sets `*error` only when it returns null. Scripted versions are looked up first, so a path can
// have a version without being in `files`; a file without one reports that it has no version
// resource.
const FileVersion* VersionOf(const char* file, os::DWORD* error) {
  auto it = g_files.versions.find(FileKey(file != nullptr ? file : ""));
  if (it != g_files.versions.end()) return &it->second;
  *error = FileExists(file != nullptr ? file : "") ? ERROR_RESOURCE_TYPE_NOT_FOUND
                                                   : os::ERROR_FILE_NOT_FOUND;
  return nullptr;
}

os::DWORD OS_STDCALL FakeGetFileVersionInfoSizeA(const char* file, os::DWORD* handle) {
  os::DWORD error = Fallible("GetFileVersionInfoSizeA");
  if (handle != nullptr) *handle = 0;
  // VersionOf runs only when no fault was scripted, so a scripted error is not overwritten.
  if (error == 0 && VersionOf(file, &error) != nullptr) return sizeof(VersionBlock);
  SetError(error);
  return 0;
}

os::BOOL OS_STDCALL FakeGetFileVersionInfoA(const char* file, os::DWORD handle, os::DWORD cb,
                                            void* block) {
  os::DWORD error = Fallible("GetFileVersionInfoA");
  const FileVersion* version = error == 0 ? VersionOf(file, &error) : nullptr;
  // `version` is not null whenever `error` is still 0 here, which is what allows it to be used
  // below.
  if (error == 0 && (handle != 0 || block == nullptr || cb < sizeof(VersionBlock)))
    error = os::ERROR_INSUFFICIENT_BUFFER;
  if (error != 0) {
    SetError(error);
    return os::FALSE;
  }
  VersionBlock v = {};
  v.magic = kBlockMagic;
  // A version with `fixed` off still yields a block successfully; it is VerQueryValueA that then
  // fails.
  v.fixed = version->fixed ? 1 : 0;
  v.info.dwSignature = 0xFEEF04BD;
  v.info.dwFileVersionMS = version->ms;
  v.info.dwFileVersionLS = version->ls;
  std::memcpy(block, &v, sizeof(v));
  return os::TRUE;
}

os::BOOL OS_STDCALL FakeVerQueryValueA(const void* block, const char* subBlock, void** value,
                                       os::UINT* cb) {
  Note("VerQueryValueA");
  const VersionBlock* v = static_cast<const VersionBlock*>(block);
  // Answers only the root query "\" and only for a block filled by FakeGetFileVersionInfoA. The
  // result points into the caller's block, so that block must outlive it.
  if (v == nullptr || v->magic != kBlockMagic || std::string(subBlock) != "\\" || !v->fixed)
    return os::FALSE;
  *value = const_cast<os::VS_FIXEDFILEINFO*>(&v->info);
  *cb = sizeof(v->info);
  return os::TRUE;
}

}  // namespace

void SetFileVersion(const std::string& path, os::DWORD major, os::DWORD minor, os::DWORD build,
                    os::DWORD revision) {
  FileVersion& v = g_files.versions[FileKey(path)];
  // Each half packs two 16-bit numbers: 4, 5 gives 0x00040005, and 7601, 17514 gives 0x1DB1446A.
  v.ms = (major << 16) | (minor & 0xFFFFu);
  v.ls = (build << 16) | (revision & 0xFFFFu);
  v.fixed = true;
}

Library& InstallVersionDll(const std::string& without) {
  Library& lib = AddSystemLibrary("version.dll");
  lib.exports["GetFileVersionInfoSizeA"] = reinterpret_cast<os::FARPROC>(&FakeGetFileVersionInfoSizeA);
  lib.exports["GetFileVersionInfoA"] = reinterpret_cast<os::FARPROC>(&FakeGetFileVersionInfoA);
  lib.exports["VerQueryValueA"] = reinterpret_cast<os::FARPROC>(&FakeVerQueryValueA);
  // Removing one export after adding all three lets a test play a library that lacks an entry
  // point. A name that is not exported changes nothing.
  lib.exports.erase(without);
  return lib;
}

Library& InstallShFolder() {
  Library& lib = AddLibrary(kShFolderPath);
  lib.exports["SHGetFolderPathA"] = reinterpret_cast<os::FARPROC>(&FakeSHGetFolderPathA);
  lib.exports["SHGetFolderPathW"] = reinterpret_cast<os::FARPROC>(&FakeSHGetFolderPathW);
  return lib;
}

void ResetFiles() {
  // Assigning a fresh FileSystem drops the files, scripted refusals and recorded calls in one
  // step. It must come first, or it would wipe what the lines below add.
  g_files = FileSystem();
  AddFolder("C:\\");
  AddFolder(S().systemDirectory);
  AddFolder("C:\\ProgramData");
  AddFile(S().moduleFileName, "MZ");
  InstallVersionDll();
  // The engine of the machine is 4.5, as Windows 7 has it.
  SetFileVersion(S().systemDirectory + "\\msi.dll", 4, 5, 7601, 17514);
}

}  // namespace fake

using fake::g_files;

namespace os {

DWORD GetFullPathNameA(const char* path, DWORD cb, char* buf, char** filePart) {
  DWORD error = fake::Fallible("GetFullPathNameA");
  g_files.fullPathCalls.push_back(path != nullptr ? path : "");
  if (error != 0) {
    fake::SetError(error);
    return 0;
  }
  std::string full = path != nullptr ? fake::FullPath(path) : std::string();
  if (full.empty()) {
    fake::SetError(ERROR_INVALID_NAME);
    return 0;
  }
  // A buffer that is too small gets the size needed including the terminator, while success
  // returns the length without it. For C:\a, a `cb` of 4 returns 5, and a `cb` of 5 returns 4.
  if (full.size() + 1 > cb) return static_cast<DWORD>(full.size() + 1);
  std::memcpy(buf, full.c_str(), full.size() + 1);
  if (filePart != nullptr) {
    *filePart = nullptr;
    // Steps by characters so that a trail byte is not taken for a separator. The last match wins,
    // leaving the pointer just after the final backslash.
    for (char* p = buf; *p != '\0'; p = const_cast<char*>(fake::NextChar(p)))
      if (*p == '\\') *filePart = p + 1;
    // A path that ends in a separator has no file part, so the caller gets null rather than an
    // empty name.
    if (*filePart != nullptr && **filePart == '\0') *filePart = nullptr;
  }
  return static_cast<DWORD>(full.size());
}

DWORD GetFileAttributesA(const char* path) {
  DWORD error = fake::Fallible("GetFileAttributesA");
  g_files.attributeCalls.push_back(path);
  if (error != 0) {
    fake::SetError(error);
    return INVALID_FILE_ATTRIBUTES;
  }
  std::string full = fake::FullPath(path);
  std::string key = fake::FileKey(path);
  if (full.size() >= MAX_PATH || key.empty()) {
    fake::SetError(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD reparse = g_files.reparsePoints.count(key) ? FILE_ATTRIBUTE_REPARSE_POINT : 0;
  if (g_files.folders.count(key)) return FILE_ATTRIBUTE_DIRECTORY | reparse;
  if (g_files.files.count(key) && !fake::EndsWithSeparator(full))
    return fake::kFileAttributeArchive | reparse;
  // Tells a missing name in an existing folder from a missing folder, as callers may handle the
  // two differently.
  fake::SetError(g_files.folders.count(fake::ParentKey(key)) ? ERROR_FILE_NOT_FOUND
                                                           : ERROR_PATH_NOT_FOUND);
  return INVALID_FILE_ATTRIBUTES;
}

BOOL DeleteFileA(const char* path) {
  DWORD error = fake::Fallible("DeleteFileA");
  g_files.deleteFileCalls.push_back(path);
  std::string key = fake::FileKey(path);
  // The sharing check comes before the existence check, so a path listed in lockedFiles reports a
  // violation even if no such file was added.
  if (error == 0 && (g_files.lockedFiles.count(key) || fake::IsOpen(key)))
    error = fake::kErrorSharingViolation;
  if (error == 0 && !g_files.files.count(key)) error = ERROR_FILE_NOT_FOUND;
  if (error != 0) {
    fake::SetError(error);
    return FALSE;
  }
  g_files.files.erase(key);
  return TRUE;
}

BOOL DeleteFileW(const WCHAR* path) {
  // Passes through DeleteFileA, so a fault for the wide form is scripted, and the call recorded,
  // under the name DeleteFileA.
  return DeleteFileA(fake::Narrow(path).c_str());
}

BOOL CreateDirectoryA(const char* path, SECURITY_ATTRIBUTES* securityAttributes) {
  DWORD error = fake::Fallible("CreateDirectoryA");
  g_files.createDirectoryCalls.push_back(path);
  if (error != 0) {
    fake::SetError(error);
    return FALSE;
  }
  std::string full = fake::FullPath(path);
  std::string key = fake::FileKey(path);
  if (key.empty() || fake::HasInvalidNameChar(full)) {
    fake::SetError(ERROR_INVALID_NAME);
    return FALSE;
  }
  // The limit applies to the absolute path: 247 characters pass and 248 fail.
  if (full.size() > 247) {  // a folder must leave room for an 8.3 name
    fake::SetError(fake::kErrorFilenameExcedRange);
    return FALSE;
  }
  if (g_files.deniedFolders.count(key)) {
    fake::SetError(fake::kErrorAccessDenied);
    return FALSE;
  }
  // A file of the same name blocks the folder as well, with the same error.
  if (g_files.folders.count(key) || g_files.files.count(key)) {
    fake::SetError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  // Only one level is made per call. This check must stay ahead of AddFolder, which would
  // otherwise add the missing parents silently.
  if (!g_files.folders.count(fake::ParentKey(key))) {
    fake::SetError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  fake::AddFolder(path);
  // Recorded so that GetNamedSecurityInfoA reports this owner for the new folder.
  g_files.owners[key] = fake::System().defaultOwner;
  const void* descriptor =
      securityAttributes != nullptr ? securityAttributes->lpSecurityDescriptor : nullptr;
  // The cast holds only for descriptors made by this fake's conversion function, whose block is
  // the SDDL text itself.
  g_files.createdWithSecurity[key] =
      descriptor != nullptr ? static_cast<const char*>(descriptor) : "";
  return TRUE;
}

BOOL RemoveDirectoryA(const char* path) {
  DWORD error = fake::Fallible("RemoveDirectoryA");
  g_files.removeDirectoryCalls.push_back(path);
  std::string key = fake::FileKey(path);
  if (error == 0 && !g_files.folders.count(key)) error = ERROR_FILE_NOT_FOUND;
  if (error == 0) {
    // The added separator limits the prefix match to real contents: c:\ab does not count as inside
    // c:\a.
    std::string inside = key + "\\";
    for (const auto& file : g_files.files)
      if (file.first.compare(0, inside.size(), inside) == 0) error = fake::kErrorDirNotEmpty;
    for (const auto& folder : g_files.folders)
      if (folder.first.compare(0, inside.size(), inside) == 0) error = fake::kErrorDirNotEmpty;
  }
  if (error != 0) {
    fake::SetError(error);
    return FALSE;
  }
  g_files.folders.erase(key);
  return TRUE;
}

namespace {
// Why Windows would refuse to open `path` for writing; 0 when it would not.
// Why a file cannot be opened at `full` (0: it can). An exclusive open also fails on a file
// that is open already; a shared one only on a file someone holds exclusively.
DWORD CreateFileError(const std::string& full, const std::string& key, bool fExclusive = true) {
  // The first matching rule decides the error, so the order is part of the behaviour: an existing
  // folder gives access denied even when the path ends in a separator, and a missing parent is
  // reported before a lock.
  if (key.empty() || fake::HasInvalidNameChar(full)) return ERROR_INVALID_NAME;
  if (full.size() >= MAX_PATH) return fake::kErrorFilenameExcedRange;
  if (g_files.folders.count(key)) return fake::kErrorAccessDenied;
  if (fake::EndsWithSeparator(full)) return ERROR_INVALID_NAME;
  if (!g_files.folders.count(fake::ParentKey(key))) return ERROR_PATH_NOT_FOUND;
  if (g_files.lockedFiles.count(key)) return fake::kErrorSharingViolation;
  if (!fExclusive) return 0;
  return fake::IsOpen(key) ? fake::kErrorSharingViolation : 0;
}

// A write of `cb` bytes to an open file: the disk takes what fits of its free space, then
// reports itself full.
BOOL AppendToFile(DWORD error, HANDLE file, const void* data, DWORD cb, DWORD* written) {
  const fake::KernelObject* open = fake::OpenHandle(file, "file");
  if (error == 0 && open == nullptr) error = fake::kErrorInvalidHandle;
  if (error != 0) {
    if (written != nullptr) *written = 0;
    fake::SetError(error);
    return FALSE;
  }
  g_files.writeCalls.emplace_back(open->name, cb);
  // With 10 bytes free and a `cb` of 16, 10 bytes are stored, `*written` is 10, freeBytes drops to
  // 0, and the call fails with disk full. Callers therefore see a partial write together with a
  // failure.
  DWORD fits = static_cast<DWORD>(std::min<size_t>(cb, g_files.freeBytes));
  if (fits > 0) g_files.files[open->name].bytes.append(static_cast<const char*>(data), fits);
  g_files.freeBytes -= fits;
  if (written != nullptr) *written = fits;
  if (fits == cb) return TRUE;
  fake::SetError(fake::kErrorDiskFull);
  return FALSE;
}
}  // namespace

HANDLE OpenForAppend(const WCHAR* path) {
  std::string narrow = fake::Narrow(path);
  DWORD error = fake::Fallible("OpenForAppend", narrow);
  g_files.appendOpenCalls.push_back(narrow);
  std::string full = fake::FullPath(narrow);
  std::string key = fake::FileKey(narrow);
  // The open is shared, so other open handles do not block it; an entry in lockedFiles does.
  if (error == 0) error = CreateFileError(full, key, false);
  if (error != 0) {
    fake::SetError(error);
    return INVALID_HANDLE_VALUE;
  }
  // Existing contents are kept, and AppendToFile adds to their end.
  if (!g_files.files.count(key)) g_files.files[key] = fake::FakeFile{full, std::string()};
  return fake::NewHandle("file", key);
}

HANDLE OpenHeld(const char* path) {
  DWORD error = fake::Fallible("OpenHeld", path);
  g_files.heldOpenCalls.push_back(path);
  std::string full = fake::FullPath(path);
  std::string key = fake::FileKey(path);
  // A writer open (any open handle of the fake's) refuses the hold.
  if (error == 0) error = CreateFileError(full, key);
  // Holding never creates a file. A bad path or a sharing conflict is reported ahead of a missing
  // file.
  if (error == 0 && !g_files.files.count(key)) error = ERROR_FILE_NOT_FOUND;
  if (error != 0) {
    fake::SetError(error);
    return INVALID_HANDLE_VALUE;
  }
  // While this handle is in the table, IsOpen makes DeleteFileA, CreateNewFile, MoveOver onto the
  // file and a second OpenHeld fail. The shared opens still succeed.
  return fake::NewHandle("held", key);
}

BOOL WriteFile(HANDLE file, const void* data, DWORD cb, DWORD* written, void*) {
  return AppendToFile(fake::Fallible("WriteFile"), file, data, cb, written);
}

HANDLE OpenForRead(const char* path) {
  DWORD error = fake::Fallible("OpenForRead");
  g_files.readOpenCalls.push_back(path);
  std::string full = fake::FullPath(path);
  std::string key = fake::FileKey(path);
  if (error == 0) error = CreateFileError(full, key, false);
  if (error == 0 && !g_files.files.count(key)) error = ERROR_FILE_NOT_FOUND;
  if (error != 0) {
    fake::SetError(error);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = fake::NewHandle("file", key);
  // The entry in readPositions is what marks a handle as readable. ReadFile and SetFilePointer
  // refuse a file handle without one, such as one from CreateNewFile.
  g_files.readPositions[h] = 0;
  return h;
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD cb, DWORD* read, void*) {
  DWORD error = fake::Fallible("ReadFile");
  if (read != nullptr) *read = 0;
  const fake::KernelObject* open = fake::OpenHandle(file, "file");
  auto at = g_files.readPositions.find(file);
  if (error == 0 && open == nullptr) error = fake::kErrorInvalidHandle;
  if (error == 0 && at == g_files.readPositions.end()) error = fake::kErrorAccessDenied;
  if (error != 0) {
    fake::SetError(error);
    return FALSE;
  }
  const std::string& bytes = g_files.files[open->name].bytes;
  // The position may lie past the end, so it is clamped before the subtraction, which would
  // otherwise wrap around. In a 10-byte file at position 8, a request for 4 gives 2 bytes; the
  // next read succeeds with 0, which means end of file.
  size_t from = std::min(at->second, bytes.size());
  size_t n = std::min<size_t>(cb, bytes.size() - from);
  if (n > 0) std::memcpy(buffer, bytes.data() + from, n);
  at->second += n;
  *read = static_cast<DWORD>(n);
  return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method) {
  DWORD error = fake::Fallible("SetFilePointer");
  auto at = g_files.readPositions.find(file);
  if (error == 0 && fake::OpenHandle(file, "file") == nullptr) error = fake::kErrorInvalidHandle;
  // Only what the logic asks for: a position from the start, below 4 GB with the high half
  // given as 0, below 2 GB without it.
  if (error == 0 && (method != FILE_BEGIN || (distanceHigh != nullptr ? *distanceHigh != 0
                                                                       : distance < 0)))
    error = ERROR_INVALID_PARAMETER;
  if (error == 0 && at == g_files.readPositions.end()) error = ERROR_INVALID_PARAMETER;
  if (error != 0) {
    fake::SetError(error);
    return INVALID_SET_FILE_POINTER;
  }
  // Past the end is allowed; reading there gives nothing.
  at->second = static_cast<uint32_t>(distance);
  // The highest 32-bit position has the same value as INVALID_SET_FILE_POINTER, so a caller can
  // tell success from failure there only by the last error being cleared.
  fake::SetError(ERROR_SUCCESS);
  return static_cast<DWORD>(distance);
}

HANDLE CreateNewFile(const char* path) {
  DWORD error = fake::Fallible("CreateNewFile");
  g_files.createFileCalls.push_back(path);
  std::string full = fake::FullPath(path);
  std::string key = fake::FileKey(path);
  if (error == 0) error = CreateFileError(full, key);
  // An existing file is never truncated or reused. If it is also open, CreateFileError has already
  // reported the sharing violation instead.
  if (error == 0 && g_files.files.count(key)) error = fake::kErrorFileExists;
  if (error != 0) {
    fake::SetError(error);
    return INVALID_HANDLE_VALUE;
  }
  g_files.files[key] = fake::FakeFile{full, std::string()};
  return fake::NewHandle("file", key);
}

BOOL MoveOver(const char* from, const char* to) {
  DWORD error = fake::Fallible("MoveOver");
  g_files.moveCalls.emplace_back(from, to);
  std::string fromKey = fake::FileKey(from), toKey = fake::FileKey(to);
  if (error == 0 && !g_files.files.count(fromKey)) error = ERROR_FILE_NOT_FOUND;
  // An existing target is accepted and will be replaced, provided it is neither a folder, locked,
  // nor open.
  if (error == 0) error = CreateFileError(fake::FullPath(to), toKey);
  if (error != 0) {
    fake::SetError(error);
    return FALSE;
  }
  // The name is replaced, link or not: what a link led to is left alone.
  g_files.reparsePoints.erase(toKey);
  // Copied before the erase, so moving a file onto its own name keeps its contents.
  fake::FakeFile moved = g_files.files[fromKey];
  moved.path = fake::FullPath(to);
  g_files.files.erase(fromKey);
  g_files.files[toKey] = moved;
  return TRUE;
}

BOOL WriteModuleBytes(HANDLE file, HMODULE, const void* data, DWORD cb, DWORD* written) {
  // The module handle is ignored. Writing goes through the same path as WriteFile, but under its
  // own name, so a test can make one fail without the other.
  return AppendToFile(fake::Fallible("WriteModuleBytes"), file, data, cb, written);
}

}  // namespace os
