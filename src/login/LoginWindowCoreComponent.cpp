// The login window's side of the core component: it starts the session's install before any
// game request and hands the install's reports, made on the installer's own threads, to the
// flow on the main thread. What a report shows (progress, the plug-in's load, a failure
// message) is the flow's to decide.
#include "login/LoginWindow.h"

#include <mutex>
#include <optional>
#include <utility>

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

void LoginWindow::StartCoreDownload()
{
    // The handle is taken here, on the main thread: the reports post to it from the
    // installer's threads.
    {
        std::lock_guard guard(mailboxLock_);
        reportWindow_ = GetSafeHwnd();
    }
    runtime_->StartInstall(*this);
}

void LoginWindow::RestartCoreDownload()
{
    // The failed install has ended (a failure is its last report), so nothing of it is still
    // queued or on its way.
    {
        std::lock_guard guard(mailboxLock_);
        reports_.clear();
    }
    LogInfo("core: the player asked to try the download again");
    runtime_->RetryInstall();
}

// The installer's thread or the download worker: queue, post once, return.
void LoginWindow::OnRuntimeInstallReport(const CoreInstallReport& report)
{
    bool post = false;
    HWND window = nullptr;
    {
        std::lock_guard guard(mailboxLock_);
        // Only the newest byte count matters: a slow main thread gets one, not a backlog.
        if (IsByteCount(report) && !reports_.empty() && IsByteCount(reports_.back()))
            reports_.back() = report;
        else
            reports_.push_back(report);
        post = !std::exchange(reportPosted_, true);
        window = reportWindow_;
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
