// What an install of the core component reports (CoreInstaller.h), apart from the installer:
// those who only hear the reports need nothing else of it.
#pragma once

#include <cstdint>
#include <string>

enum class CoreInstallState {
    kIdle,
    kWaiting,  // another client holds the runtime folder; progress is that client's
    kDownloading,
    kTransferEnded,  // the archive's transfer is over, complete or given up; the outcome follows
    kVerifying,  // the archive is complete; its digest is being compared
    kUnpacking,
    kInstalled,  // final: the runtime is in place (ours or the other client's)
    kFailed,  // final: see the report's reason
    kCancelled,  // final: Cancel, or the process is ending
};

struct CoreInstallReport {
    CoreInstallState state = CoreInstallState::kIdle;
    uint64_t total = 0;  // the archive's size in bytes; 0 while unknown
    uint64_t received = 0;  // bytes of it on disk; never less than an earlier report's
    std::string reason;  // why, for kFailed
};
