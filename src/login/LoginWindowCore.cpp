// The login window's side of the core component: it starts the install before any game
// request, turns the installer's reports (from its own thread) into messages, and on the main
// thread shows the progress, loads the installed runtime or says that the install failed.
// Apart from the page flow because nothing here depends on the page: the only meeting point
// is the game request (gameRequested_), which decides whether progress is shown at all.
#include "login/LoginWindow.h"

#include <mutex>

#include "app/CefPlugin.h"
#include "dm/DMMessageBox.h"
#include "dm/DUIWidgets.h"
#include "util/Log.h"

using namespace DM;

namespace {

constexpr char16_t kLoadFailedText[] = u"核心组件加载失败，请重启客户端再次尝试";
constexpr char16_t kLoadFailedTitle[] = u"加载失败";
constexpr char16_t kDownloadFailedText[] = u"核心组件下载失败，请重启客户端再次尝试";
constexpr char16_t kDownloadFailedTitle[] = u"下载失败";
constexpr WPARAM kProgressKiB = 0;
constexpr WPARAM kProgressFixed = 1;

}  // namespace

void LoginWindow::PrepareCoreDownload()
{
    coreSettings_ = ReadCoreInstallSettings(settings_);
    if (!coreSettings_.url.empty() && coreSettings_.sha256.empty()) {
        // An archive that cannot be checked would be fetched on every start and then refused.
        LogWarning("core component: cef.ini names an address but no SHA-256; nothing is downloaded");
        coreSettings_.url.clear();
    }
}

void LoginWindow::StartCoreDownload()
{
    CefPlugin& plugin = CefPlugin::Instance();
    if (plugin.IsLoaded() || plugin.DllExists())
        return;
    if (installer_)
        return;
    // No address, or no data folder (the archive would land relative to the working
    // directory): nothing starts; a game request waits on the loading panel.
    if (coreSettings_.url.empty() || coreSettings_.runtimeRoot.empty()) {
        // Said once the decision is taken, so that a start that must fetch nothing can be
        // seen to have fetched nothing without waiting for a download that never comes.
        LogDebug("core: no download to start");
        return;
    }
    installer_ = std::make_unique<CoreInstaller>(
            coreSettings_, [] { return CefPlugin::Instance().DllExists(); },
            [this](const CoreInstallReport& report) { OnCoreReport(report); });
    installer_->Start();
}

// The installer's thread or the download worker: store, post, return.
void LoginWindow::OnCoreReport(const CoreInstallReport& report)
{
    const HWND window = hwnd_.load();
    switch (report.state) {
    case CoreInstallState::kWaiting:
    case CoreInstallState::kDownloading:
        if (!gameRequested_ || report.total == 0)
            return;
        {
            std::lock_guard guard(progressLock_);
            progressTotal_ = report.total;
            progressReceived_ = report.received;
        }
        DM::PostMessageW(window, WM_CORE_PROGRESS, kProgressKiB, 0);
        return;
    case CoreInstallState::kVerifying:
        DM::PostMessageW(window, WM_CORE_PROGRESS, kProgressFixed, 97);
        return;
    case CoreInstallState::kInstalled:
        DM::PostMessageW(window, WM_CORE_PROGRESS, kProgressFixed, 100);
        DM::PostMessageW(window, WM_CORE_READY, 0, 0);
        return;
    case CoreInstallState::kFailed:
        DM::PostMessageW(window, WM_CORE_DOWNLOAD_FAILED, 0, 0);
        return;
    case CoreInstallState::kIdle:
    case CoreInstallState::kUnpacking:
    case CoreInstallState::kCancelled:
        return;
    }
}

void LoginWindow::OnCoreProgress(WPARAM kind, LPARAM position)
{
    if (kind == kProgressFixed) {
        if (progressBar_) {
            progressBar_->SetRange(0, 100);
            progressBar_->SetPos(position);
            progressBar_->DM_Invalidate();
        }
        return;
    }
    uint64_t total = 0;
    uint64_t received = 0;
    {
        std::lock_guard guard(progressLock_);
        total = progressTotal_;
        received = progressReceived_;
    }
    if (!progressBar_) {
        DUIWindow* panel = FindChildByName(u"loading_bg");
        DUIWindow* bar = panel ? panel->FindChildByName(u"loading_bar") : nullptr;
        progressBar_ = bar ? dynamic_cast<DUIProcessCtrl*>(bar) : nullptr;
        if (!progressBar_)
            return;
        progressBar_->SetRange(0, static_cast<int64_t>(total / 1024));
    }
    progressBar_->SetPos(static_cast<int64_t>(received / 1024));
    progressBar_->DM_Invalidate();
}

int LoginWindow::OnCoreReady()
{
    if (!gameRequested_)
        return 0;
    CefPlugin& plugin = CefPlugin::Instance();
    if (plugin.DllExists() && app_ && plugin.Load(*app_)) {
        LogDebug("core: plug-in loaded");
        CaptureCookie();
        CloseForGame();
        return 0;
    }
    if (browser_)
        browser_->DM_SetVisible(false, false);
    MessageBoxW(GetSafeHwnd(), kLoadFailedText, kLoadFailedTitle, MB_OK);
    return 0;
}

int LoginWindow::OnCoreDownloadFailed()
{
    if (browser_)
        browser_->DM_SetVisible(false, false);
    MessageBoxW(GetSafeHwnd(), kDownloadFailedText, kDownloadFailedTitle, MB_OK);
    return 0;
}
