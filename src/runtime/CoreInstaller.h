// The core component's install: the archive fetched over a network that drops and stalls,
// checked against its digest while it arrives, unpacked beside the runtime and moved into
// place, around the game engine's cache of an earlier install, which stays where it is. No UI:
// the login window shows the reports.
//
// One install per runtime folder: a lock on the folder makes a second client wait for the
// first one's install (and follow its progress) instead of deleting its files. An
// interrupted download is kept with a small record beside it and continued by the next
// start when the address and the digest are still the same.
//
// Every run ends in exactly one of kInstalled, kFailed (with a reason) and kCancelled; failures
// are reports, nothing throws. A run that downloaded reports kTransferEnded once before its
// outcome, whatever the transfer's result. Its settings and the runtime record's paths come
// from its owner, as values: the installer reads no settings file and asks no process-wide record.
//
// Threads: the install runs on a thread of its own. The listener is called on that thread
// and, for download progress, on the download worker; it must return quickly.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <curl/curl.h>

#include "config/Settings.h"
#include "http/HttpFile.h"
#include "runtime/CoreInstallReport.h"

struct CoreInstallSettings {
    static constexpr uint64_t kDefaultMaxBytes = kDefaultCoreMaxBytes;

    std::string url;  // the archive's address
    std::string sha256;  // its digest, lower-case hex; required
    std::string runtimeRoot;  // the runtime folder, ending with '/'
    std::string version;  // the folder the archive must hold, a plain name
    uint64_t maxBytes = kDefaultMaxBytes;
    uint32_t stallSeconds = 30;  // no byte for this long: the connection is given up and resumed
    uint32_t retrySeconds = 120;  // tries that bring no new byte stop after this long
    std::chrono::milliseconds firstBackoff{500};

    // No digest, no download: an archive that cannot be checked would be fetched on every
    // start and then refused.
    bool MayDownload() const { return !url.empty() && !sha256.empty(); }
};

// What the install needs of the runtime record (RuntimeRecord.h): the archive, which the record
// leaves empty when its folders cannot be used, and where the runtime goes.
struct CoreRuntimeRecord {
    std::u16string downloadUrl;
    std::u16string downloadSha256;  // lower-case hex
    std::u16string rootFolder;  // ends with '/'; empty: no data folder
    std::u16string version;
};

// From the runtime record and the [core] settings (max_bytes, stall_seconds,
// retry_seconds). An address without a digest is logged once and dropped (MayDownload).
CoreInstallSettings ReadCoreInstallSettings(const ClientSettings& settings, const CoreRuntimeRecord& runtime);

class CoreInstaller : private HttpFile::Callback {
public:
    using Listener = std::function<void(const CoreInstallReport&)>;
    // Whether the runtime is in place; asked once the folder is ours (another client may
    // have installed it meanwhile).
    using InstalledCheck = std::function<bool()>;

    CoreInstaller(CoreInstallSettings settings, InstalledCheck installed, Listener listener);
    // Cancels and waits for the install thread: bounded by one block of unpacking.
    ~CoreInstaller();
    CoreInstaller(const CoreInstaller&) = delete;
    CoreInstaller& operator=(const CoreInstaller&) = delete;

    void Start();
    void Cancel();

    std::string ArchivePath() const { return settings_.runtimeRoot + "downloading.7z"; }
    std::string RecordPath() const { return ArchivePath() + ".record"; }

private:
    class Digest;
    struct Outcome;

    void Run();
    Outcome Install();
    Outcome Download(Digest& digest);
    Outcome Unpack();
    void Report(CoreInstallState state, std::string reason = {});
    void ReportBytes(CoreInstallState state, uint64_t total, uint64_t received);
    // Waits up to `span` or until cancelled or the transfer ends; true when cancelled.
    bool WaitFor(std::chrono::milliseconds span);
    bool Cancelled() const { return cancel_.load(); }

    // HttpFile::Callback, download worker.
    void OnFinished(HttpFile* file, int32_t code) override;
    void OnProgress(HttpFile* file, const HttpFileInfo* info) override;

    const CoreInstallSettings settings_;
    const InstalledCheck installed_;
    const Listener listener_;
    std::atomic<bool> cancel_{false};
    std::thread thread_;

    // lock_ guards the fields below; changed_ goes with it.
    std::mutex lock_;
    std::condition_variable changed_;
    bool transferEnded_ = false;
    int32_t transferCode_ = 0;
    uint64_t shownTotal_ = 0;
    uint64_t shownReceived_ = 0;
};
