// The codes a run ends with by its own decision, each with what it tells whoever reads the
// exit code: the code uses these names, the README's table is this list row for row (a unit
// test holds it), and the sweep tests and the fuzzer take a run's result as explained when it
// is one of these, an answer of the engine, or the error of a call that failed on the way.
// The values are Windows Installer (Win32) results, so that a tool reading them as msiexec's
// reads them right. Free of the platform seam, like the setup's rules, so that setupcfg's
// check can name the code a configuration ends with.
#pragma once

#include <stdint.h>

// X(name, value, when)
#define SETUP_EXIT_CODES(X)                                                                    \
  X(kExitSuccess, 0, "installed or patched; the usage text was shown")                         \
  X(kExitNotFound, 2,                                                                          \
    "the package beside the executable does not exist, or its download failed (the server "    \
    "refused it, its certificate was refused, a proxy asked for credentials, what came is no " \
    "package, the file could not be written); the engine's redistributable was not found or " \
    "its download failed")                                                                     \
  X(kExitUntrusted, 4,                                                                         \
    "the downloaded package (unless pinned), or the downloaded engine redistributable, is "    \
    "not trusted; the package does not have the pinned SHA-256 (`PACKAGE_SHA256`), the pin "  \
    "is malformed, or the pinned package cannot be read; the setup is signed and its own "     \
    "digest does not match its bytes, or its signature cannot be read")                       \
  X(kExitOutOfMemory, 14, "memory ran out (after \"Out of Memory\")")                          \
  X(kExitCannotWritePackage, 82,                                                               \
    "the embedded package cannot be written: its name names no file (empty; `.` or `..`; a "   \
    "colon, `< > \" \\| ? *` or a control character; a trailing dot or blank; a device such "  \
    "as `con.msi` or `con .msi`), the Corvane folder cannot be trusted, or the file cannot be " \
    "made")                                                                                    \
  X(kExitInvalidSetting, 87,                                                                   \
    "`MINIMUM_MSI` is not a number of at least 150; the operation does not fit the package "   \
    "kind; the engine redistributable's own version is too old")                               \
  X(kExitNoTrustProvider, 120,                                                                 \
    "the system has no trust provider for a downloaded package, or no provider of SHA-256 "    \
    "for a pinned one")                                                                        \
  X(kExitPathTooLong, 122,                                                                     \
    "the path of the package beside the executable would be longer than the system takes")     \
  X(kExitNameNamesNoFile, 123,                                                                 \
    "the name of a package to download names no file (as for 82)")                             \
  X(kExitBadArguments, 160, "`/v` was not given exactly one file")                             \
  X(kExitEmbeddedUnreadable, 167, "the embedded package's resource cannot be read")            \
  X(kExitCancelled, 1602, "the user cancelled, or declined the engine upgrade")                \
  X(kExitInstallFailure, 1603,                                                                 \
    "the engine cannot be loaded; an engine upgrade is needed and the user is no "             \
    "administrator")                                                                           \
  X(kExitAlreadyRunning, 1618, "another setup of this kind is running (nothing shown)")        \
  X(kExitPropertyUnreadable, 1627,                                                             \
    "`DATABASE`/`PATCH` (or, for an engine upgrade, `INSTMSIA`/`INSTMSIW`) cannot be read")    \
  X(kExitRestartInitiated, 1641,                                                               \
    "the engine redistributable started a restart (nothing is installed)")                     \
  X(kExitResourceMissing, 1814,                                                                \
    "neither `DATABASE` nor `PATCH` is set (or, for an engine upgrade, `INSTMSIA`/`INSTMSIW` " \
    "is missing); `BASEURL` is `local` and the setup embeds no package")                       \
  X(kExitBaseUrlMalformed, 12005,                                                              \
    "a base URL (`BASEURL`, or `INSTLOCATION` when the engine is upgraded) without a host, "   \
    "with a port that is no number, with a blank or a control character, an unclosed IPv6 "    \
    "literal, or a query or fragment (`?`, `#`) to which the file name would be appended, "    \
    "shown with \"The path '<base>' is invalid.\"")                                            \
  X(kExitBaseUrlScheme, 12006,                                                                 \
    "a base URL of a scheme other than http and https (or none), shown as for 12005")          \
  X(kExitVerifyUntrusted, 0x800B0004u,                                                         \
    "`/v`: the file's signature is not trusted, or is not the setup's own signer's")           \
  X(kExitVerifyNoProvider, 0x800B0001u, "`/v`: the system has no trust provider")

#define SETUP_EXIT_CODE_CONSTANT(name, value, when) inline constexpr uint32_t name = value;
SETUP_EXIT_CODES(SETUP_EXIT_CODE_CONSTANT)
#undef SETUP_EXIT_CODE_CONSTANT

struct SetupExitCodeInfo {
  uint32_t code;
  const char* when;
};

#define SETUP_EXIT_CODE_ROW(name, value, when) {value, when},
inline constexpr SetupExitCodeInfo kSetupExitCodes[] = {SETUP_EXIT_CODES(SETUP_EXIT_CODE_ROW)};
#undef SETUP_EXIT_CODE_ROW
