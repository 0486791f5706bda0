// What a file embedded as the package is: a Windows Installer product database, a patch, or
// neither, and for a database the product it installs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct PackageInfo {
  enum Kind { NotInstaller, Database, Patch } kind = NotInstaller;  // .msi product database, .msp patch, or neither
  // From the Property table of a Database; empty otherwise.
  std::string productName, productCode, productVersion, manufacturer;
  // The oldest Windows Installer engine a Database asks for, on the setup's MINIMUM_MSI scale
  // (major x 100 + minor): PID_PAGECOUNT of its summary information. 0 when it names none or
  // cannot be read, and for anything but a Database. Read by InspectPackageData only, with the
  // portable compound-file reader, so every build has it.
  uint32_t minimumEngine = 0;
  std::string error;  // why the file could not be read (one line), when InspectPackage returns false
};

// Reads the file at `path`. False (with info->error) when the file cannot be read at all;
// true otherwise, with info->kind NotInstaller for a file that is not a Windows Installer
// database or patch (for example an exe, a text, a truncated or hostile compound file).
// The kind comes from the class of the compound file's root storage, as Windows Installer
// itself tells them; with package inspection available the file must also open as one.
bool InspectPackage(const std::string& path, PackageInfo* info);

// The same for a package held in memory (the one embedded in a setup): no file is written in
// any folder. With package inspection available the bytes are handed to the reader as an
// anonymous file (an unlinked one in the temporary folder where the kernel has none); false
// with info->error only when that cannot be made or the reader cannot start.
bool InspectPackageData(const unsigned char* data, size_t size, PackageInfo* info);

// PID_PAGECOUNT of the summary information ("\005SummaryInformation") of the compound file
// in `data`: true with *value when the stream holds it as a 32-bit or 16-bit integer, false
// for a file, a stream or a property set that cannot be read (every offset and count checked
// against the stream) or that has no such property.
bool ReadSummaryPageCount(const unsigned char* data, size_t size, uint32_t* value);

// Whether this build can look inside packages (false on the Windows build of the tool, which
// leaves package inspection out). Without it, InspectPackage tells the kind from the root
// storage's class alone, and leaves the product's properties empty.
bool PackageInspectionAvailable();
