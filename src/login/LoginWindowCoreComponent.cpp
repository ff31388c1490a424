// The login window's side of the core component: it starts the install before any game
// request and hands the installer's reports, made on the installer's own threads, to the flow
// on the main thread. What a report shows (progress, the plug-in's load, a failure message)
// is the flow's to decide.
#include "login/LoginWindow.h"

#include <mutex>
#include <optional>
#include <utility>

#include "runtime/CefPlugin.h"
#include "util/Log.h"

using namespace DM;

namespace {

// The flow's view of a report; nothing for the steps it does not act on.
std::optional<LoginEvent> FlowEventOf(const CoreInstallReport& report)
{
    switch (report.state) {
    case CoreInstallState::kWaiting:
    case CoreInstallState::kDownloading:
        return LoginEvent::Install(InstallStep::Progress, report.total, report.received);
    case CoreInstallState::kTransferEnded:
        return LoginEvent::Install(InstallStep::TransferEnded);
    case CoreInstallState::kVerifying:
        return LoginEvent::Install(InstallStep::Verifying);
    case CoreInstallState::kInstalled:
        return LoginEvent::Install(InstallStep::Installed);
    case CoreInstallState::kFailed:
        return LoginEvent::Install(InstallStep::Failed);
    case CoreInstallState::kIdle:
    case CoreInstallState::kUnpacking:
    case CoreInstallState::kCancelled:
        return std::nullopt;
    }
    return std::nullopt;
}

bool IsByteCount(const CoreInstallReport& report)
{
    return report.state == CoreInstallState::kWaiting || report.state == CoreInstallState::kDownloading;
}

}  // namespace

void LoginWindow::PrepareCoreDownload()
{
    const CefPlugin& plugin = *plugin_;
    coreSettings_ = ReadCoreInstallSettings(
            settings_, {plugin.DownloadUrl(), plugin.DownloadSha256(), plugin.RootFolder(), plugin.Version()});
}

void LoginWindow::StartCoreDownload()
{
    CefPlugin& plugin = *plugin_;
    if (plugin.IsLoaded() || plugin.DllExists())
        return;
    if (installer_)
        return;
    // No address, or no data folder (the archive would land relative to the working
    // directory): nothing starts; a game request waits on the loading panel.
    if (!coreSettings_.MayDownload() || coreSettings_.runtimeRoot.empty()) {
        // Said once the decision is taken, so that a start that must fetch nothing can be
        // seen to have fetched nothing without waiting for a download that never comes.
        LogDebug("core: no download to start");
        return;
    }
    // The handle is taken here, on the main thread, and travels by value: the reports post to
    // it from the installer's threads.
    const HWND window = GetSafeHwnd();
    installer_ = std::make_unique<CoreInstaller>(
            coreSettings_, [plugin = plugin_] { return plugin->DllExists(); },
            [this, window](const CoreInstallReport& report) { OnCoreReport(window, report); });
    installer_->Start();
}

void LoginWindow::RestartCoreDownload()
{
    // The failed install has ended (a failure is its last report), so nothing of it is still
    // queued or on its way.
    installer_.reset();
    {
        std::lock_guard guard(mailboxLock_);
        reports_.clear();
    }
    LogInfo("core: the player asked to try the download again");
    StartCoreDownload();
}

// The installer's thread or the download worker: queue, post once, return.
void LoginWindow::OnCoreReport(HWND window, const CoreInstallReport& report)
{
    bool post = false;
    {
        std::lock_guard guard(mailboxLock_);
        // Only the newest byte count matters: a slow main thread gets one, not a backlog.
        if (IsByteCount(report) && !reports_.empty() && IsByteCount(reports_.back()))
            reports_.back() = report;
        else
            reports_.push_back(report);
        post = !std::exchange(reportPosted_, true);
    }
    if (post)
        DM::PostMessageW(window, WM_CORE_REPORT, 0, 0);
}

void LoginWindow::OnCoreReportsPosted()
{
    std::deque<CoreInstallReport> reports;
    {
        std::lock_guard guard(mailboxLock_);
        reports.swap(reports_);
        reportPosted_ = false;
    }
    for (const CoreInstallReport& report : reports) {
        if (std::optional<LoginEvent> event = FlowEventOf(report))
            Feed(*event);
    }
}
