#include "runtime/GameRuntime.h"

#include "util/ClientEvent.h"
#include "util/Log.h"

namespace {

CoreInstallSettings InstallSettingsOf(const ClientSettings& settings, const RuntimeRecord& record)
{
    return ReadCoreInstallSettings(settings,
                                   {record.downloadUrl, record.downloadSha256, record.rootFolder, record.version});
}

}  // namespace

GameRuntime::GameRuntime(DM::DMApp& app, const ClientSettings& settings)
        : app_(app),
          plugin_(RuntimeRecord::FromSettings(settings)),
          installSettings_(InstallSettingsOf(settings, plugin_.Record()))
{
}

GameRuntime::~GameRuntime() { StopInstall(); }

bool GameRuntime::LoadPlugin() { return plugin_.DllExists() && plugin_.Load(app_); }

void GameRuntime::StartInstall(RuntimeInstallReports& reports)
{
    {
        std::lock_guard guard(reportsLock_);
        reports_ = &reports;
    }
    Start();
}

void GameRuntime::RetryInstall()
{
    // The failed install has ended (a failure is its last report), so nothing of it is still
    // on its way.
    installer_.reset();
    Start();
}

void GameRuntime::StopInstall()
{
    {
        std::lock_guard guard(reportsLock_);
        reports_ = nullptr;
    }
    // Joined outside the lock: a report on its way takes it.
    installer_.reset();
}

void GameRuntime::Start()
{
    if (plugin_.IsLoaded() || plugin_.DllExists())
        return;
    if (installer_)
        return;
    // No address, or no data folder (the archive would land relative to the working
    // directory): nothing starts; a game request waits on the loading panel.
    if (!installSettings_.MayDownload() || installSettings_.runtimeRoot.empty()) {
        // Said once the decision is taken, so that a start that must fetch nothing can be
        // seen to have fetched nothing without waiting for a download that never comes.
        LogDebug("core: no download to start");
        EmitClientEvent(ClientEvent::NoDownloadToStart);
        return;
    }
    installer_ = std::make_unique<CoreInstaller>(
            installSettings_, [this] { return plugin_.DllExists(); },
            [this](const CoreInstallReport& report) { Forward(report); });
    installer_->Start();
}

// The installer's threads.
void GameRuntime::Forward(const CoreInstallReport& report)
{
    std::lock_guard guard(reportsLock_);
    if (reports_)
        reports_->OnRuntimeInstallReport(report);
}
