// The login window: the portal's login page in an embedded web view, the portal buttons, the
// automatic login with the saved credentials, the recognition of the page's game request,
// and the background download and install of the Chromium runtime (the core component).
//
// It ends in one of two ways: the user leaves (quit flag 1), or the page asks for the game
// and the runtime can be loaded (quit flag 0, GameUrl and Cookie filled); start-up then
// opens the game window.
//
// Failures are results: Run answers false when the window cannot be created or run, and what
// goes wrong later (a portal service, the core install) is shown or logged, never thrown.
//
// Threads: everything runs on the main thread except the core installer's reports, which
// only store progress and post messages back.
//
// LoginWindow.cpp holds the window, its buttons and the page flow; LoginWindowCore.cpp the
// core component's install as the window sees it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/Credentials.h"
#include "app/Settings.h"
#include "dm/DMHWnd.h"
#include "dm/IDMWebEvent.h"
#include "dm/IDUIWeb.h"
#include "dm/web/DMOrigin.h"
#include "login/CoreInstaller.h"
#include "login/PortalAccountRequest.h"
#include "webview/ICefJSCallback.h"

namespace DM {
class DMApp;
class DUIProcessCtrl;
}  // namespace DM

class CefPlugin;

// Posted by the core component's installer to the login window.
inline constexpr DM::UINT WM_CORE_READY = 0x862;
inline constexpr DM::UINT WM_CORE_DOWNLOAD_FAILED = 0x1110;
// Progress bar updates, marshalled from the worker to the main thread: wParam 0 for a
// report in KiB (values in the window's progress record), 1 for the fixed range 0..100 with
// the position in lParam.
inline constexpr DM::UINT WM_CORE_PROGRESS = DM::WM_USER + 0x100;

class LoginWindow : public DM::DMHWnd, public DM::IDMWebEvent, public ICefJSCallback {
public:
    LoginWindow();

    // Creates the window, initialises it (hidden), runs its message loop until it is gone.
    // True when the window existed and its loop ended normally. The settings and the plug-in
    // record are start-up's.
    bool Run(DM::DMApp& app, std::u16string channel, const ClientSettings& settings, CefPlugin& plugin);

    bool QuitFlag() const { return quit_ != 0; }
    const std::u16string& GameUrl() const { return gameUrl_; }
    const std::u16string& Cookie() const { return cookie_; }

    // DMHWnd
    DM::BOOL ProcessWindowMessage(DM::HWND hWnd, DM::UINT uMsg, DM::WPARAM wParam, DM::LPARAM lParam,
                                  DM::LRESULT& result, DM::DWORD msgMapId = 0) override;
    DM::DMCode DMHandleEvent(DM::DMEventArgs* pEvent) override;

    // IDMWebEvent
    DM::HRESULT OnBeforeNavigate(DM::IDUIWeb* sender, void* frame, const char16_t* url, uint32_t flags,
                                 const char16_t* targetFrameName, const void* postData, const char16_t* headers,
                                 DM::VARIANT_BOOL* cancel) override;
    DM::HRESULT OnPageLoaded(DM::IDUIWeb* sender, void* frame, const char16_t* url) override;
    DM::HRESULT OnNewWindow(DM::IDUIWeb* sender, void** newWindow, DM::VARIANT_BOOL* cancel, uint32_t flags,
                            const char16_t* openerUrl, const char16_t* url) override;
    DM::HRESULT OnExternalGetIDsOfNames(DM::IDUIWeb* sender, DM::REFIID riid, const char16_t** names, unsigned count,
                                        DM::LCID lcid, DM::DISPID* ids) override;
    DM::HRESULT OnExternalInvoke(DM::IDUIWeb* sender, DM::DISPID id, DM::REFIID riid, DM::LCID lcid, uint16_t flags,
                                 DM::DISPPARAMS* params, DM::DMVariant* result, DM::EXCEPINFO* excepInfo,
                                 unsigned* argErr) override;

    // ICefJSCallback
    int OpenGameWindowNew(std::u16string url) override;
    int LoginPageReady() override;
    int LoginSuccess(std::u16string name, std::u16string pass) override;

protected:
    ~LoginWindow() override;
    void OnFinalMessage(DM::HWND hWnd) override;

private:
    // Initialisation and the page flow.
    int OnInitDialog();
    void ComposeLoginUrl();
    void CallPortalServices();
    void SetTrustedOrigins();
    void ShowAnimationPages();
    void ShowAnimationPage(const std::u16string& name, const char16_t* widgetName);
    void OfferCredentials(const SavedCredentials& saved);
    // Reads the login engine's session cookies for the game window, then closes the window
    // for the game (at once when there is nothing to hand over).
    void HandOverAndClose();
    void ShowLoadingPanel();
    void CloseForGame();
    void ConfirmClose();

    // The core component.
    void PrepareCoreDownload();
    void StartCoreDownload();
    void OnCoreReport(const CoreInstallReport& report);
    int OnCoreReady();
    int OnCoreDownloadFailed();
    void OnCoreProgress(DM::WPARAM kind, DM::LPARAM position);

    // Whether the IE engine's window.external serves the page API: only when the plug-in's
    // engine, which serves it through CefExternal, was not loaded.
    bool pageApiOpen_ = false;
    bool animationsShown_ = false;  // the side animations were asked for (after the login page)
    DM::DMApp* app_ = nullptr;
    CefPlugin* plugin_ = nullptr;  // start-up's, which outlives the window; set by Run
    int32_t quit_ = 1;
    // Start-up's, given to Run; the link buttons' addresses are read at each click.
    ClientSettings settings_;
    std::u16string loginUrl_;  // [game] url with the launch query
    std::u16string gameUrl_;
    std::u16string cookie_;
    std::u16string channel_;
    // The origins whose pages may speak to the client and name the game address.
    DM::DMOriginSet trusted_;
    bool portalCredentials_ = false;
    SavedCredentials portalAccount_;  // what the portal handed out, offered as is
    CredentialsRequest credentialsLoad_;
    // The portal's account, asked for off this thread; a ready page waits for its answer.
    PortalAccountRequest portalRequest_;
    bool offerWaiting_ = false;  // the page was ready before the portal answered

    // The core component: its settings, read before the window exists, and its install.
    CoreInstallSettings coreSettings_;
    std::unique_ptr<CoreInstaller> installer_;
    // Written on the main thread, read by the installer's reports as a plain flag.
    std::atomic<bool> gameRequested_{false};
    // The window's handle for posting from the installer; set before any install starts.
    std::atomic<DM::HWND> hwnd_{nullptr};
    // progressLock_ guards the last reported sizes, read back on the main thread.
    std::mutex progressLock_;
    uint64_t progressTotal_ = 0;
    uint64_t progressReceived_ = 0;

    DM::DUIWindow* browser_ = nullptr;  // "wnd_browser", owned by the window's layout
    DM::IDUIWeb* web_ = nullptr;  // its web interface, valid while browser_ is
    DM::DUIProcessCtrl* progressBar_ = nullptr;  // "loading_bar", found on the first report
};
