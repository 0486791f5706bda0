// The engine upgrade: when the system's Windows Installer is older than the package needs, an
// administrator is asked, the redistributable for the platform family is downloaded (and
// verified by a child instance of this setup) or taken from beside the setup, its own version
// is checked, and it runs while the progress window keeps answering. A restart it asks for is
// offered after the installation.
#pragma once

#include "common/failure.h"
#include "platform/os.h"
#include "ui/run_context.h"

// 0 or ERROR_SUCCESS_REBOOT_REQUIRED (a restart is due) let the run go on; any other code ends
// it, with its message in the run's failure. The question to the administrator has the run's
// caption and window.
[[nodiscard]] os::DWORD OfferEngineUpgrade(const RunContext& run, bool fWin9X, bool fAdmin,
                                           os::DWORD dwMinimum);
[[nodiscard]] os::DWORD UpgradeFromDownload(const RunContext& run, const char* szBaseUrl,
                                            const char* szRelativePath, os::DWORD dwMinimum);
[[nodiscard]] os::DWORD UpgradeFromLocalFile(const RunContext& run, const char* szRelativePath,
                                             os::DWORD dwMinimum);
// The redistributable's exit code (its failures worded by their table), or kExitInvalidSetting
// with IDS_INVALID_INSTMSI when its version is too low.
[[nodiscard]]
os::DWORD RunEngineUpgrade(const char* szPath, os::DWORD dwMinimum, Failure* failure);
// The child's exit code, or a failure code of its own (kExitOutOfMemory without a message when
// memory runs out, kExitInstallFailure when the command line cannot be built, the system's
// error when it cannot start).
[[nodiscard]]
os::DWORD VerifyInChildProcess(const char* szSetupExe, const char* szFile);
[[nodiscard]]
os::DWORD LaunchRedistributable(const char* szPath);
// Question IDS_REBOOT_REQUIRED; Yes restarts the system. Its answer never changes the run's
// result. The progress window is gone by then: the question has no owner.
void OfferRestart(const RunContext& run, bool fWin9X);
