// Package source resolution: adjacent to the executable, embedded, or downloaded.
#pragma once

#include "common/failure.h"
#include "platform/owners.h"
#include "source/download.h"
#include "ui/progress.h"
#include "ui/run_context.h"

// Where the package was found: the path the engine is given and, for a download, the file the
// run wrote and holds, which the checks read and which goes when the holder does.
struct PackageSource : NonCopyable {
  HeapString szBaseUrl;
  HeapString szInstallPath;
  CachedDownload packageDownload;

  // The package as a local file, for reading its properties: the path the engine is given.
  const char* LocalPackagePath() const { return szInstallPath.get(); }
};

// 0 with source->szInstallPath set, or the code that ends the run with its message in the
// run's failure. The run's window shows the download and the signature check, and owns the
// trust provider's dialogs.
[[nodiscard]] os::DWORD ResolvePackageSource(const RunContext& run, const char* szPackageName,
                                             bool fPatch, PackageSource* source);
