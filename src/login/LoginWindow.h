// The login window: the portal's login page in an embedded web view, the portal buttons, the
// automatic login with the saved credentials, the recognition of the page's game request,
// and the progress of the background download and install of the Chromium runtime (the core
// component), which the session runs and the window starts.
//
// It ends in one of two ways: the user leaves (quit flag 1), or the page asks for the game
// and the runtime can be loaded (quit flag 0, GameUrl and Cookie filled); the session then
// opens the game window.
//
// Failures are results: Run answers false when the window cannot be created or run, and what
// goes wrong later (a portal service, the core install) is shown or logged, never thrown.
//
// What happens when is LoginFlow's (LoginFlow.h): the window turns web events, page calls, the
// portal's answer, the saved credentials and the installer's reports into the flow's events and
// carries out the commands it returns. The window keeps what needs the toolkit or the engine.
//
// Threads: everything runs on the main thread. The runtime install's reports, made on the
// installer's own threads, wait in a mailbox (guarded by its lock) and reach the flow through a
// posted message.
//
// LoginWindow.cpp holds the window, its buttons, the page events and the commands;
// LoginWindowCoreComponent.cpp the core component's install as the window sees it. The install
// itself is the session's (runtime/GameRuntime.h): the window starts it, retries it and hears
// its reports, and stops it when the window goes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <deque>
#include <vector>

#include "config/Credentials.h"
#include "config/Settings.h"
#include "dm/DMHDialog.h"
#include "dm/DMHWnd.h"
#include "dm/DMTimer.h"
#include "dm/IDMWebEvent.h"
#include "dm/IDUIWeb.h"
#include "dm/web/DMOrigin.h"
#include "login/LoginFlow.h"
#include "login/PortalAccountRequest.h"
#include "runtime/RuntimeAccess.h"
#include "webview/ICefJSCallback.h"
#include "webview/PageCallHandler.h"

namespace DM {
class DMApp;
class DUIProcessCtrl;
}  // namespace DM

// Posted for the runtime's install to the login window: its reports wait in the
// window's mailbox.
inline constexpr DM::UINT WM_CORE_REPORT = DM::WM_USER + 0x100;

// The login page of one start: the portal's [game] url with the launch query (the channel and
// a random number), made once, so that a load started before the window and the window's own
// navigation name the same page.
struct LoginPage {
    std::u16string address;
    // The page is on its way in the engine the window's "ie" widget takes over
    // (DM::DUIIE::PreparePage): the window's navigation ties that load to its view.
    bool requested = false;
};
LoginPage MakeLoginPage(const ClientSettings& settings, const std::u16string& channel);

class LoginWindow : public DM::DMHWnd,
                    public DM::IDMWebEvent,
                    public ICefJSCallback,
                    private RuntimeInstallReports {
public:
    LoginWindow();

    // What the window borrows from the client's session while it exists: the session's one
    // receiver of page calls, which hands them to this window until its window is gone, the
    // portal's account request, which outlives the window so that its statistics record is sent,
    // and the game runtime, whose install the window starts and stops.
    struct SessionParts {
        PageCallHandler& pageCalls;
        PortalAccountRequest& portalRequest;
        RuntimeAccess& runtime;
    };

    // Creates the window, initialises it (hidden), runs its message loop until it is gone.
    // True when the window existed and its loop ended normally. The settings are start-up's.
    bool Run(DM::DMApp& app, LoginPage page, const ClientSettings& settings, SessionParts session);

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
    // Initialisation.
    int OnInitDialog();
    void CallPortalServices();
    void SetTrustedOrigins();
    void ShowAnimationPages();
    void ShowAnimationPage(const std::u16string& name, const char16_t* widgetName);
    void ConfirmClose();

    // The flow: Feed hands it an event and carries out what it answers, in order.
    void Feed(const LoginEvent& event);
    void Carry(const LoginCommand& command);
    void OfferCredentials(const std::u16string& name, const std::u16string& password, const std::u16string& flag);
    // Reads the login engine's session cookies for the game window; the flow hears of them
    // (CookiesCaptured) when the engine's store answers, from the main loop, or of their
    // absence (CookiesOverdue) once boundMs have passed without an answer.
    void CaptureCookie(LoginRequestId request, uint32_t boundMs);
    void LoadPlugin();
    void ShowLoadingPanel(bool retry);
    void ShowPage();
    void SetProgress(const LoginCommand& command);
    void ShowInstallFailure(const char16_t* text, const char16_t* title, bool offerRetry);
    void CloseForGame(const LoginCommand& command);

    // The core component.
    void StartCoreDownload();
    // A new install after a failed one; its download goes on from the bytes kept on disk.
    void RestartCoreDownload();
    // RuntimeInstallReports, the installer's threads.
    void OnRuntimeInstallReport(const CoreInstallReport& report) override;
    void OnCoreReportsPosted();

    // Whether the IE engine's window.external serves the page API: only when the plug-in's
    // engine, which serves it through CefExternal, was not loaded.
    bool pageApiOpen_ = false;
    bool animationsShown_ = false;  // the side animations were asked for (after the login page)
    int32_t quit_ = 1;
    // Start-up's, given to Run; the link buttons' addresses are read at each click.
    ClientSettings settings_;
    std::u16string loginUrl_;  // [game] url with the launch query
    bool loginPageRequested_ = false;  // before the window was built
    // Set when the flow closes the window for the game: the address it accepted and the
    // cookies captured for it.
    std::u16string gameUrl_;
    std::u16string cookie_;
    // The origins whose pages may speak to the client and name the game address.
    DM::DMOriginSet trusted_;
    // Made at initialisation, when it is known whether the portal is asked.
    std::unique_ptr<LoginFlow> flow_;
    // The close confirmation while it is open; it answers from the main loop.
    DM::DMSmartPtrT<DM::DMHDialog> closeDialog_;
    // The bound of the cookie hand-over while it waits for the login engine's store.
    DM::DMOneShotTimer cookieBound_;
    CredentialsRequest credentialsLoad_;
    // The portal's account, asked for off this thread; the flow decides what its answer does.
    // The session's (SessionParts); null before Run.
    PortalAccountRequest* portalRequest_ = nullptr;
    PageCallHandler* pageCalls_ = nullptr;  // the session's; holds this window's page calls until it ends
    RuntimeAccess* runtime_ = nullptr;  // the session's; null before Run

    // mailboxLock_ guards reportWindow_, reports_ and reportPosted_: the installer's threads
    // add, the main thread takes. Consecutive byte counts are merged, so the queue stays short.
    std::mutex mailboxLock_;
    // The window the reports are posted to, taken on the main thread before the install starts.
    DM::HWND reportWindow_ = nullptr;
    std::deque<CoreInstallReport> reports_;
    bool reportPosted_ = false;  // a WM_CORE_REPORT is on its way for the queued reports

    DM::DUIWindow* browser_ = nullptr;  // "wnd_browser", owned by the window's layout
    DM::IDUIWeb* web_ = nullptr;  // its web interface, valid while browser_ is
    DM::DUIProcessCtrl* progressBar_ = nullptr;  // "loading_bar", found on the first report in KiB
};
