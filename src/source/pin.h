// The package pinned by hash: PACKAGE_SHA256, when the setup carries it, is the SHA-256 the
// package must have before anything else is done with it. A signed setup makes the pin as
// tamper-proof as its own resources.
#pragma once

#include "common/failure.h"
#include "platform/os.h"
#include "ui/run_context.h"

// Checks the package file at `path` against PACKAGE_SHA256. 0 when the property is absent or
// names the file's digest. Otherwise the run's failure holds the message and the result ends
// the run: kExitUntrusted ("'<shown>' is not trusted") for another digest, a value that is not
// exactly 64 hexadecimal digits (the file is then not read) or a file that cannot be read;
// kExitNoTrustProvider where no provider offers SHA-256 (a pinned package is never taken
// unchecked); kExitOutOfMemory when memory ran out.
// *pfPinned, when given, tells whether the package was held to a pin (and had its digest).
[[nodiscard]] os::DWORD CheckPackagePin(const RunContext& run, const char* path, const char* shown,
                                        bool* pfPinned = nullptr);
