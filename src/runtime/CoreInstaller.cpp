#include "runtime/CoreInstaller.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "runtime/RuntimeRecord.h"
#include "archive/Archive.h"
#include "util/ClientEvent.h"
#include "util/Log.h"
#include "util/Text.h"
#include "util/UniqueFd.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kLongestBackoff = 30s;
constexpr auto kLockRetry = 250ms;
constexpr auto kRecordAfter = 500ms;
constexpr size_t kHashBlock = 1 << 20;

// Failures that a later try may not meet again: the network's, or a server's that says it is
// busy, restarting or behind a gateway that lost it (502, 503, 504, 408, 429), not the file's.
// Other 5xx answers (500, 501, 505) are the server's own fault and come again on every try.
bool IsTransient(int32_t code, long httpStatus)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_HTTP2:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2_STREAM:
        return true;
    case CURLE_HTTP_RETURNED_ERROR:
        switch (httpStatus) {
        case 408:
        case 429:
        case 502:
        case 503:
        case 504:
            return true;
        default:
            return false;
        }
    default:
        return false;
    }
}

uint64_t FileSize(const std::string& path)
{
    std::error_code error;
    const uintmax_t size = fs::file_size(path, error);
    return error ? 0 : static_cast<uint64_t>(size);
}

void RemoveFile(const std::string& path)
{
    std::error_code error;
    fs::remove(path, error);
}

// What is kept beside an interrupted download, so that the next start can continue it.
struct ResumeRecord {
    std::string url;
    std::string sha256;
    std::string validator;
    uint64_t total = 0;
    uint64_t bytes = 0;
};

bool ReadRecord(const std::string& path, ResumeRecord& record)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(in, line);) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    record.url = values["url"];
    record.sha256 = values["sha256"];
    record.validator = values["validator"];
    record.total = std::strtoull(values["total"].c_str(), nullptr, 10);
    record.bytes = std::strtoull(values["bytes"].c_str(), nullptr, 10);
    return !record.url.empty();
}

// Written beside and renamed over, so that a crash leaves the old record or the new one.
void WriteRecord(const std::string& path, const ResumeRecord& record)
{
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << "url=" << record.url << "\nsha256=" << record.sha256 << "\nvalidator=" << record.validator
            << "\ntotal=" << record.total << "\nbytes=" << record.bytes << "\n";
        if (!out.flush()) {
            RemoveFile(temporary);
            return;
        }
    }
    std::error_code error;
    fs::rename(temporary, path, error);
}

// The runtime folder's lock: held for a whole install, released by the kernel when the
// process ends however it ends.
class FolderLock {
public:
    explicit FolderLock(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {}

    bool Opened() const { return static_cast<bool>(fd_); }
    // True when taken; false while another process holds it.
    bool TryTake() { return flock(fd_.get(), LOCK_EX | LOCK_NB) == 0; }

private:
    UniqueFd fd_;  // closing it releases the lock
};

// Puts the unpacked runtime `fresh` in the place of `target`; the reason when it cannot, with
// the old runtime then as it was. The game engine's data of an earlier install (target/cache:
// saves, logins) stays where it is and the new runtime's entries are moved in around it: the
// cache may be a folder that cannot be moved at all (another file system mounted there, a
// folder its owner may not move), and a runtime that could only be installed by moving it
// would fail on every start. The old entries wait in `aside`, a new folder beside the runtime
// (so on its file system, and none of the archive's), until every new one is in place, so that
// a move that fails half-way is undone; the caller deletes it.
std::string PlaceRuntime(const fs::path& fresh, const fs::path& target, const fs::path& aside)
{
    std::error_code error;
    // No runtime there, or no real folder (a link, a file): nothing to keep, the new one goes
    // in whole. A link is removed, never followed.
    if (!fs::is_directory(fs::symlink_status(target, error))) {
        fs::remove_all(target, error);
        if (!error)
            fs::rename(fresh, target, error);
        return error ? "the runtime cannot be moved into place: " + error.message() : std::string();
    }
    // Only a real folder is the game engine's data; a link of that name (an archive may have
    // brought it) goes with the old runtime.
    const bool keepCache = fs::is_directory(fs::symlink_status(target / "cache", error));
    if (error)  // not knowing what it is, it might be the saves: nothing is moved
        return "the game engine's cache cannot be looked at: " + error.message();
    struct Move {
        fs::path from, to;
    };
    std::vector<Move> done;
    // Names read from a folder are single entries, never "." or "..": a name from the archive
    // can only name an entry of the runtime folder.
    auto moveAll = [&](const fs::path& from, const fs::path& to) {
        std::vector<fs::path> names;
        for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error))
            if (!keepCache || it->path().filename() != "cache")
                names.push_back(it->path().filename());
        for (const fs::path& name : names) {
            if (error)
                break;
            fs::rename(from / name, to / name, error);
            if (!error)
                done.push_back({from / name, to / name});
        }
        return !error;
    };
    if (fs::create_directory(aside, error) && moveAll(target, aside) && moveAll(fresh, target))
        return {};
    const std::string reason =
            "the runtime cannot be moved into place: " + (error ? error.message() : "no folder for the old one");
    for (auto move = done.rbegin(); move != done.rend(); ++move) {
        std::error_code back;
        fs::rename(move->to, move->from, back);
        if (back)
            LogError("core component: %s cannot be put back: %s", move->from.c_str(), back.message().c_str());
    }
    return reason;
}

}  // namespace

CoreInstallSettings ReadCoreInstallSettings(const ClientSettings& client, const CoreRuntimeRecord& runtime)
{
    CoreInstallSettings settings;
    settings.url = WideToUtf8(runtime.downloadUrl);
    settings.sha256 = WideToUtf8(runtime.downloadSha256);
    settings.runtimeRoot = WideToUtf8(runtime.rootFolder);
    settings.version = WideToUtf8(runtime.version);
    settings.maxBytes = client.coreMaxBytes;
    settings.stallSeconds = static_cast<uint32_t>(client.coreStall.count());
    settings.retrySeconds = static_cast<uint32_t>(client.coreRetry.count());
    if (!settings.url.empty() && !settings.MayDownload()) {
        LogWarning("core component: cef.ini names an address but no SHA-256; nothing is downloaded");
        settings.url.clear();
    }
    return settings;
}

// The archive's SHA-256, fed by the download as bytes reach the disk. OpenSSL's, because it
// uses the processor's SHA instructions: the digest keeps pace with a fast download.
class CoreInstaller::Digest : public IHttpFileSink {
public:
    Digest() { Reset(); }

    void OnData(const char* data, size_t length) override
    {
        std::lock_guard guard(lock_);
        if (context_)
            EVP_DigestUpdate(context_.get(), data, length);
    }
    void OnRestart() override
    {
        std::lock_guard guard(lock_);
        Reset();
    }
    // Lower-case hex; empty when OpenSSL failed.
    std::string Hex()
    {
        std::lock_guard guard(lock_);
        // From a copy: the running sum goes on.
        Context copy(EVP_MD_CTX_new());
        unsigned char sum[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        if (!context_ || !copy || EVP_MD_CTX_copy_ex(copy.get(), context_.get()) != 1 ||
            EVP_DigestFinal_ex(copy.get(), sum, &length) != 1)
            return {};
        static constexpr char kHex[] = "0123456789abcdef";
        std::string hex;
        for (unsigned i = 0; i < length; ++i) {
            hex += kHex[sum[i] >> 4];
            hex += kHex[sum[i] & 15];
        }
        return hex;
    }

private:
    struct ContextDeleter {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    using Context = std::unique_ptr<EVP_MD_CTX, ContextDeleter>;

    void Reset()
    {
        context_.reset(EVP_MD_CTX_new());
        if (context_ && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
            context_.reset();
    }

    // lock_ guards context_: the download worker feeds it, the install thread reads it.
    std::mutex lock_;
    Context context_;
};

struct CoreInstaller::Outcome {
    CoreInstallState state;
    std::string reason;
};

CoreInstaller::CoreInstaller(CoreInstallSettings settings, InstalledCheck installed, Listener listener)
        : settings_(std::move(settings)), installed_(std::move(installed)), listener_(std::move(listener))
{
}

CoreInstaller::~CoreInstaller()
{
    Cancel();
    if (thread_.joinable())
        thread_.join();
}

void CoreInstaller::Start()
{
    if (thread_.joinable())
        return;
    try {
        thread_ = std::thread(&CoreInstaller::Run, this);
    } catch (const std::system_error& error) {
        LogError("core component: cannot start the install: %s", error.what());
        Report(CoreInstallState::kFailed, "no thread");
    }
}

void CoreInstaller::Cancel()
{
    cancel_ = true;
    std::lock_guard guard(lock_);
    changed_.notify_all();
}

void CoreInstaller::Run()
{
    Outcome outcome = Install();
    if (outcome.state == CoreInstallState::kFailed)
        LogWarning("core component: not installed: %s", outcome.reason.c_str());
    Report(outcome.state, std::move(outcome.reason));
}

void CoreInstaller::Report(CoreInstallState state, std::string reason)
{
    CoreInstallReport report;
    report.state = state;
    report.reason = std::move(reason);
    {
        std::lock_guard guard(lock_);
        report.total = shownTotal_;
        report.received = shownReceived_;
    }
    if (listener_)
        listener_(report);
}

void CoreInstaller::ReportBytes(CoreInstallState state, uint64_t total, uint64_t received)
{
    CoreInstallReport report;
    report.state = state;
    {
        std::lock_guard guard(lock_);
        // The total of the first answer stays: the bar's range is set once. The bar never
        // goes back, not even when a changed file starts again from byte 0.
        if (shownTotal_ == 0)
            shownTotal_ = total;
        shownReceived_ = std::max(shownReceived_, std::min(received, shownTotal_ ? shownTotal_ : received));
        report.total = shownTotal_;
        report.received = shownReceived_;
    }
    if (listener_)
        listener_(report);
}

bool CoreInstaller::WaitFor(std::chrono::milliseconds span)
{
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, span, [this] { return Cancelled(); });
    return Cancelled();
}

CoreInstaller::Outcome CoreInstaller::Install()
{
    if (!settings_.MayDownload() || settings_.runtimeRoot.empty() ||
        !IsPlainFolderName(Utf8ToWide(settings_.version)))
        return {CoreInstallState::kFailed, "incomplete settings"};
    std::error_code error;
    fs::create_directories(settings_.runtimeRoot, error);
    FolderLock lock(settings_.runtimeRoot + "install.lock");
    if (!lock.Opened())
        return {CoreInstallState::kFailed, "the runtime folder cannot be written"};
    bool waited = false;
    while (!lock.TryTake()) {
        if (!waited)
            LogInfo("core component: another client is installing it; waiting");
        waited = true;
        // Its progress is read off its record and its archive on disk.
        ResumeRecord record;
        if (ReadRecord(RecordPath(), record) && record.total != 0)
            ReportBytes(CoreInstallState::kWaiting, record.total, FileSize(ArchivePath()));
        else
            Report(CoreInstallState::kWaiting);
        if (WaitFor(kLockRetry))
            return {CoreInstallState::kCancelled, {}};
    }
    if (installed_ && installed_())
        return {CoreInstallState::kInstalled, {}};

    Digest digest;
    Outcome downloaded = Download(digest);
    // Whatever became of the transfer, the bar shows that it is over; only a cancelled one
    // has nobody left to show it to.
    if (downloaded.state != CoreInstallState::kCancelled)
        Report(CoreInstallState::kTransferEnded);
    if (downloaded.state != CoreInstallState::kVerifying)
        return downloaded;
    Report(CoreInstallState::kVerifying);
    if (digest.Hex() != settings_.sha256) {
        RemoveFile(ArchivePath());
        RemoveFile(RecordPath());
        return {CoreInstallState::kFailed, "the archive's SHA-256 does not match cef.ini"};
    }
    LogDebug("core: digest verified");
    EmitClientEvent(ClientEvent::DigestVerified);
    return Unpack();
}

CoreInstaller::Outcome CoreInstaller::Download(Digest& digest)
{
    const std::string archive = ArchivePath();
    ResumeRecord record;
    const bool resumable = ReadRecord(RecordPath(), record) && record.url == settings_.url &&
                           record.sha256 == settings_.sha256 && FileSize(archive) <= settings_.maxBytes;
    if (!resumable) {
        // A leftover of another address or digest (or of an older client): begin anew.
        RemoveFile(archive);
        RemoveFile(RecordPath());
        record = ResumeRecord{settings_.url, settings_.sha256, {}, 0, 0};
    } else if (FILE* raw = std::fopen(archive.c_str(), "rb")) {
        // The bytes of the earlier start go into the digest once; the rest as it arrives.
        std::unique_ptr<FILE, int (*)(FILE*)> file(raw, &std::fclose);
        std::vector<char> block(kHashBlock);
        size_t n = 0;
        while ((n = std::fread(block.data(), 1, block.size(), file.get())) > 0) {
            if (Cancelled())
                return {CoreInstallState::kCancelled, {}};
            digest.OnData(block.data(), n);
        }
        LogInfo("core component: continuing an earlier download at byte %llu",
                static_cast<unsigned long long>(FileSize(archive)));
    }
    if (record.total != 0)
        ReportBytes(CoreInstallState::kDownloading, record.total, FileSize(archive));
    if (record.total != 0 && FileSize(archive) == record.total)
        return {CoreInstallState::kVerifying, {}};  // complete before an unpacking broke off

    HttpFile file(settings_.url.c_str(), archive.c_str(), this, 0);
    IHttpFile* task = file.Task();
    if (!task)
        return {CoreInstallState::kFailed, "the download could not be started"};
    task->SetSink(&digest);
    task->SetLimits(HttpFileLimits{settings_.maxBytes, settings_.stallSeconds});

    auto backoff = std::chrono::duration_cast<std::chrono::milliseconds>(settings_.firstBackoff);
    auto lastGain = std::chrono::steady_clock::now();
    bool discarded = false;
    LogDebug("core: download started");
    EmitClientEvent(ClientEvent::DownloadStarted);
    for (;;) {
        const uint64_t before = FileSize(archive);
        {
            std::lock_guard guard(lock_);
            transferEnded_ = false;
        }
        task->SetIfRange(record.validator);
        task->Start(false);
        int32_t code = 0;
        bool recorded = false;
        for (;;) {
            {
                std::unique_lock guard(lock_);
                if (changed_.wait_for(guard, kRecordAfter, [this] { return transferEnded_ || Cancelled(); })) {
                    code = transferCode_;
                    break;
                }
            }
            // Once the answer is known, a process that is killed from here on leaves a
            // download the next start can continue.
            if (!recorded && !(record.validator = task->GetValidator()).empty()) {
                recorded = true;
                record.bytes = FileSize(archive);
                WriteRecord(RecordPath(), record);
            }
        }
        const bool ended = !Cancelled();
        task->Stop();
        const uint64_t now = FileSize(archive);
        record.validator = task->GetValidator();
        HttpFileProgress progress;
        if (task->GetProgress(&progress) && progress.total != 0)
            record.total = progress.total;
        record.bytes = now;
        WriteRecord(RecordPath(), record);
        if (!ended)
            return {CoreInstallState::kCancelled, {}};
        // A server that announces more than it has ends every try short; the bytes that
        // did come may be the whole archive all the same, which its digest tells. Not after a
        // write error: the digest is of the bytes that arrived, not of those on disk.
        if (code == 0 || (code != CURLE_WRITE_ERROR && digest.Hex() == settings_.sha256)) {
            LogDebug("core: download complete");
            EmitClientEvent(ClientEvent::DownloadComplete);
            return {CoreInstallState::kVerifying, {}};
        }

        if (!IsTransient(code, task->GetHttpStatus())) {
            // The server cannot continue this file (another stretch, or a range it refuses):
            // once, the download begins again at byte 0. Anything else ends it.
            const bool cannotContinue = code == CURLE_RANGE_ERROR || code == CURLE_HTTP_RETURNED_ERROR;
            if (!cannotContinue || before == 0 || discarded) {
                RemoveFile(archive);
                RemoveFile(RecordPath());
                return {CoreInstallState::kFailed, task->GetTransferResult().message};
            }
            discarded = true;
            RemoveFile(archive);
            digest.OnRestart();
            record.validator.clear();
        }
        const auto clock = std::chrono::steady_clock::now();
        if (now > before) {
            lastGain = clock;
            backoff = std::chrono::duration_cast<std::chrono::milliseconds>(settings_.firstBackoff);
        }
        if (clock - lastGain > std::chrono::seconds(settings_.retrySeconds))
            return {CoreInstallState::kFailed, "no progress; last: " + task->GetTransferResult().message};
        LogInfo("core component: the download broke off at byte %llu (%s); resuming",
                static_cast<unsigned long long>(now), task->GetTransferResult().message.c_str());
        if (WaitFor(backoff))
            return {CoreInstallState::kCancelled, {}};
        backoff = std::min<std::chrono::milliseconds>(backoff * 2, kLongestBackoff);
    }
}

CoreInstaller::Outcome CoreInstaller::Unpack()
{
    Report(CoreInstallState::kUnpacking);
    std::error_code error;
    // Beside the runtime, under the folder's lock: only a dead client's leftover can be here.
    const fs::path staging = fs::path(settings_.runtimeRoot) / ".unpacking";
    fs::remove_all(staging, error);
    const bool unpacked = Extract7zArchive(Utf8ToWide(ArchivePath()), Utf8ToWide(staging.string()), &cancel_);
    if (!unpacked) {
        fs::remove_all(staging, error);
        if (Cancelled())
            return {CoreInstallState::kCancelled, {}};  // the verified archive stays for the next start
        RemoveFile(ArchivePath());
        RemoveFile(RecordPath());
        return {CoreInstallState::kFailed, "the archive cannot be unpacked"};
    }
    const fs::path fresh = staging / settings_.version;
    const fs::path target = fs::path(settings_.runtimeRoot) / settings_.version;
    // Beside the staging folder, not in it: the archive's own entries are there.
    const fs::path replaced = fs::path(settings_.runtimeRoot) / ".replaced";
    std::string reason;
    // The folder itself: a link in its place would make the runtime whatever it points to.
    if (fs::is_directory(fs::symlink_status(fresh, error))) {
        fs::remove_all(replaced, error);
        reason = PlaceRuntime(fresh, target, replaced);
    } else {
        // Unpacked, but not the runtime the configuration names: loading it will fail and say so.
        LogWarning("core component: the archive holds no folder %s", settings_.version.c_str());
    }
    fs::remove_all(replaced, error);
    fs::remove_all(staging, error);
    RemoveFile(ArchivePath());
    RemoveFile(RecordPath());
    if (!reason.empty())
        return {CoreInstallState::kFailed, reason};
    LogDebug("core: unpacked");
    EmitClientEvent(ClientEvent::RuntimeUnpacked);
    return {CoreInstallState::kInstalled, {}};
}

void CoreInstaller::OnFinished(HttpFile* file, int32_t code)
{
    std::lock_guard guard(lock_);
    transferEnded_ = true;
    transferCode_ = code;
    changed_.notify_all();
}

void CoreInstaller::OnProgress(HttpFile* file, const HttpFileInfo* info)
{
    if (info)
        ReportBytes(CoreInstallState::kDownloading, info->progress.total, info->progress.received);
}
