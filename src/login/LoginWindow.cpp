#include "login/LoginWindow.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "config/Settings.h"
#include "config/TrustedOrigins.h"
#include "dm/DMApp.h"
#include "dm/DMHDialog.h"
#include "dm/DMMessageBox.h"
#include "dm/DUIWidgets.h"
#include "desktop/ExternalOpen.h"
#include "login/PortalServices.h"
#include "util/ClientEvent.h"
#include "util/Log.h"
#include "res/ClientIcon.h"
#include "util/Path.h"
#include "util/Text.h"
#include "webview/DUIRealIE.h"
#include "webview/GameAddress.h"
#include "webview/PageApi.h"
#include "webview/PageFailure.h"

using namespace DM;

namespace {

// The web interface of a widget that offers one.
IDUIWeb* WebOf(DUIWindow* widget)
{
    return widget ? static_cast<IDUIWeb*>(widget->QueryInterface(IID_IDUIWeb)) : nullptr;
}

IDUIWebEngine* EngineOf(DUIWindow* widget)
{
    return widget ? static_cast<IDUIWebEngine*>(widget->QueryInterface(IID_IDUIWebEngine)) : nullptr;
}

// The widget whose engine runs the page: the "ie" widget inside a "realie" host, or the
// browser widget itself.
DUIWindow* PageWidgetOf(DUIWindow* browser)
{
    if (browser && DMClassNameEquals(browser->V_GetClassNameW(), u"realie")) {
        if (auto* host = dynamic_cast<DUIRealIE*>(browser))
            return host->GetIEWidget();
    }
    return browser;
}

std::u16string FormatLaunchQuery(bool firstParameter, const std::u16string& channel, int rnd)
{
    const char separator = firstParameter ? '?' : '&';
    std::string query;
    if (channel.empty()) {
        PrintfToString(query, "%crnd=%d", separator, rnd);
        return Utf8ToWide(query);
    }
    // The channel comes from the command line or the configuration; it is encoded so that
    // it stays one value whatever it holds (the portal decodes it back to the same text).
    const std::string value = WideToUtf8(PortalQueryValue(channel));
    PrintfToString(query, "%creferer=%s&referer_param=%s&lm=%s&rnd=%d", separator, value.c_str(), value.c_str(),
                   value.c_str(), rnd);
    return Utf8ToWide(query);
}

bool ContainsNoCase(std::u16string_view text, std::u16string_view part)
{
    return AsciiLower(text).find(AsciiLower(part)) != std::u16string::npos;
}

// A file name of the configuration that must stay inside the executable's folder.
bool IsPlainRelativeName(const std::u16string& name)
{
    return !name.empty() && name[0] != u'/' && name.find(u"..") == std::u16string::npos;
}

constexpr char16_t kLoadFailedText[] = u"核心组件加载失败，请重启客户端再次尝试";
constexpr char16_t kLoadFailedTitle[] = u"加载失败";
constexpr char16_t kDownloadFailedText[] = u"核心组件下载失败，请重启客户端再次尝试";
constexpr char16_t kDownloadFailedTitle[] = u"下载失败";

}  // namespace

LoginWindow::LoginWindow() = default;

LoginWindow::~LoginWindow()
{
    // A window that never ran its loop to the end still hands its page calls back.
    if (pageCalls_)
        pageCalls_->HoldPageCalls(nullptr);
    // No report may reach a destroyed window; an unpacking under way stops within a block.
    if (runtime_)
        runtime_->StopInstall();
}

LoginPage MakeLoginPage(const ClientSettings& settings, const std::u16string& commandChannel)
{
    std::u16string channel = commandChannel;
    if (channel.empty() && !EqualsNoCase(settings.channel, u"null"))
        channel = settings.channel;
    LoginPage page{settings.loginUrl};
    const bool firstParameter = page.address.find(u'?') == std::u16string::npos;
    // The portal expects the range of the original platform's rand(): 0 to 32767.
    page.address += FormatLaunchQuery(firstParameter, channel, std::rand() % 32768);
    return page;
}

bool LoginWindow::Run(DMApp& app, LoginPage page, const ClientSettings& settings, SessionParts session)
{
    pageCalls_ = &session.pageCalls;
    portalRequest_ = &session.portalRequest;
    runtime_ = &session.runtime;
    // Page calls of both engines reach this window from now until its window is gone.
    pageCalls_->HoldPageCalls(this);
    loginUrl_ = std::move(page.address);
    loginPageRequested_ = page.requested;
    settings_ = settings;
    LogDebug("login: building the window");
    const char16_t* layout = runtime_->PluginLoaded() ? u"dui_loginwnd_cef" : u"dui_loginwnd_ie";
    HWND window = DM_CreateWindow(layout, 0, 0, 0, 0, nullptr, false);
    if (!window) {
        LogError("login: cannot create the window from layout %s", WideToUtf8(layout).c_str());
        return false;
    }
    LogDebug("login: window built");
    SendMessageW(WM_INITDIALOG, 0, 0);
    CenterWindow(nullptr);
    // Shown by the first loaded page, so the user never sees an empty frame.
    ShowWindow(SW_HIDE);
    return app.Run(window, false) == DM_ECODE_OK;
}

BOOL LoginWindow::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                       DWORD msgMapId)
{
    switch (uMsg) {
    case WM_INITDIALOG:
        result = OnInitDialog();
        return TRUE;
    case WM_CORE_REPORT:
        OnCoreReportsPosted();
        result = 0;
        return TRUE;
    default:
        return DMHWnd::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, result, msgMapId);
    }
}

void LoginWindow::OnFinalMessage(HWND hWnd)
{
    AbandonModal(closeDialog_);
    cookieBound_.Stop();
    // The layout's widgets are gone with the window; an answer of the Secret Service that
    // arrives later has no page to go to.
    credentialsLoad_.Cancel();
    // Only the answer goes: the request and the statistics record that follows it are
    // still sent (the request belongs to the session, whose end bounds the wait for them).
    portalRequest_->Cancel();
    // A page call from now on (a game page's) reaches no window that is gone.
    pageCalls_->HoldPageCalls(nullptr);
    // Closing must not wait for a download or an unpacking to end: both stop here, and what
    // was fetched stays for the next start. No report comes after the stop.
    runtime_->StopInstall();
    {
        std::lock_guard guard(mailboxLock_);
        reports_.clear();
    }
    Feed(LoginEvent::Of(LoginEventKind::WindowClosed));
    browser_ = nullptr;
    web_ = nullptr;
    progressBar_ = nullptr;
}

// --- Buttons ------------------------------------------------------------------------------

DMCode LoginWindow::DMHandleEvent(DMEventArgs* pEvent)
{
    if (pEvent && pEvent->GetEventID() == DMEVT_CMD && !pEvent->GetNameFrom().empty()) {
        const std::u16string& name = pEvent->GetNameFrom();
        // Addresses are read at every click, so an edited config.ini takes effect at once.
        static constexpr struct {
            const char16_t* button;
            LoginLink link;
        } kLinks[] = {{u"btn_home", LoginLink::kHome},
                      {u"btn_gonglue", LoginLink::kGonglue},
                      {u"btn_libao", LoginLink::kGift},
                      {u"btn_kefu", LoginLink::kKefu}};
        for (const auto& link : kLinks) {
            if (EqualsNoCase(name, link.button)) {
                const std::u16string address = LoginLinkAddress(link.link);
                ShellOpen(address.c_str(), nullptr, nullptr, nullptr);
                return DM_ECODE_OK;
            }
        }
        if (EqualsNoCase(name, u"btn_min")) {
            PostMessageW(WM_SYSCOMMAND, SC_MINIMIZE, 0);
            return DM_ECODE_OK;
        }
        if (EqualsNoCase(name, u"btn_close")) {
            ConfirmClose();
            return DM_ECODE_OK;
        }
        if (EqualsNoCase(name, u"btn_retry")) {
            Feed(LoginEvent::Of(LoginEventKind::RetryInstall));
            return DM_ECODE_OK;
        }
    }
    return DMHWnd::DMHandleEvent(pEvent);
}

void LoginWindow::ConfirmClose()
{
    // One at a time, and no loop of its own: the flow goes on (a download, a game request)
    // while the player decides, and the answer comes from the main loop, never after the
    // window is gone (OnFinalMessage takes the dialog down first).
    ShowModalOnce(closeDialog_, u"dui_popup", GetSafeHwnd(), [this](INT_PTR result) {
        if (result == IDOK)
            Feed(LoginEvent::Of(LoginEventKind::CloseConfirmed));
    });
}

// --- Initialisation -------------------------------------------------------------------------

int LoginWindow::OnInitDialog()
{
    browser_ = FindChildByName(u"wnd_browser");
    web_ = WebOf(browser_);
    pageApiOpen_ = !runtime_->PluginLoaded();
    const bool askPortal = settings_.IsBrandComp();
    flow_ = std::make_unique<LoginFlow>(
            LoginFlow::Options{.pluginLoaded = runtime_->PluginLoaded(), .portalAsked = askPortal});
    if (web_) {
        web_->SetWebEventSink(this);
        // A page that keeps breaking must not leave the player before a hidden window.
        ReportPageFailures(WebOf(PageWidgetOf(browser_)), GetSafeHwnd(), [this] {
            ShowWindow(SW_SHOW);
            ShowOwnedPopups(TRUE);
        });
    }
    SetClientIcons(*this);

    if (!settings_.gameName.empty())
        SetWindowTextW(settings_.gameName.c_str());

    SetTrustedOrigins();
    if (web_) {
        // A page requested before the window was built is that very load, now tied to the view.
        web_->NavigateTo(loginUrl_.c_str(), 0, nullptr, nullptr, 0, nullptr);
        if (!loginPageRequested_) {
            LogDebug("login: login page requested");
            EmitClientEvent(ClientEvent::LoginPageRequested);
        }
    } else {
        ShowAnimationPages();
    }
    // After the page's request, which starts the engine's processes from this thread: the
    // portal's worker would otherwise compete with that for the processor. Its answer is needed
    // only once the page has loaded, and the flow takes it in either order.
    if (askPortal)
        CallPortalServices();
    StartCoreDownload();
    // A start that finds the runtime on disk loads it now, and with it the game's engine starts
    // its web process: by the time the page asks for the game, that is done. The flow's own
    // load, at the game request, then finds it loaded (or tries again after a failure here).
    if (!runtime_->PluginLoaded() && runtime_->PluginExists())
        runtime_->LoadPlugin();
    return 1;
}

// The side animations wait for the login page: on a machine of few cores their pages would
// take the web process's time from the page the player came for, and the window is shown only
// once that page has loaded anyway.
void LoginWindow::ShowAnimationPages()
{
    if (std::exchange(animationsShown_, true))
        return;
    ShowAnimationPage(settings_.animation1, u"wnd_browser_ani1");
    ShowAnimationPage(settings_.animation2, u"wnd_browser_ani2");
    // From here on every side view that gets a page has asked for it, and one left empty never
    // will: the point after which a count of the web processes is final.
    LogDebug("login: animation pages requested");
    EmitClientEvent(ClientEvent::AnimationPagesRequested);
}

void LoginWindow::CallPortalServices()
{
    // Why on a worker: an API host that is slow, refuses or never answers must not keep the
    // window and its page from appearing. The answer comes back on this thread.
    portalRequest_->Start(settings_.gameId, ReadPortalServiceSettings(settings_),
                          [this, request = flow_->PortalRequest()](bool ok, SavedCredentials account) {
                              Feed(LoginEvent::Portal(request, ok, std::move(account)));
                          });
}

void LoginWindow::SetTrustedOrigins()
{
    const std::vector<std::u16string> origins = PortalTrustedOrigins(settings_, loginUrl_);
    trusted_ = DMOriginSet(origins);
    if (IDUIWebEngine* engine = EngineOf(browser_))
        engine->SetTrustedOrigins(origins);
}

void LoginWindow::ShowAnimationPage(const std::u16string& name, const char16_t* widgetName)
{
    if (name.empty())
        return;
    if (!IsPlainRelativeName(name)) {
        LogWarning("login: animation page names a file outside the client's folder; not shown");
        return;
    }
    const std::string path = ExecutableDir() + "/" + WideToUtf8(name);
    if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR))
        return;
    IDUIWeb* view = WebOf(FindChildByName(widgetName));
    if (!view)
        return;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri)
        return;
    view->NavigateTo(Utf8ToWide(uri).c_str(), 0, nullptr, nullptr, 0, nullptr);
    g_free(uri);
}

// --- Web events -----------------------------------------------------------------------------

HRESULT LoginWindow::OnBeforeNavigate(IDUIWeb* sender, void* frame, const char16_t* url, uint32_t flags,
                                      const char16_t* targetFrameName, const void* postData, const char16_t* headers,
                                      VARIANT_BOOL* cancel)
{
    if (!url)
        return DISP_E_NONAMEDARGS;
    if (settings_.playMarker.empty())
        return 0;
    if (!ContainsNoCase(url, settings_.playMarker))
        return 0;
    // Only the portal picks the game address: its own pages (by their Referer, or without one
    // by the page on show), towards its own origins. An advertisement's frame that sends its
    // Referer, a foreign page, or any navigation to another host's marker address just
    // navigates.
    std::optional<std::u16string> address = TrustedGameAddress(trusted_, url);
    if ((flags & kNavigationFromTrustedPage) == 0 || !address) {
        LogInfo("login: a play-marker navigation outside the portal's origins is an ordinary one");
        LogDebug("login: ordinary navigation to %s", WideToUtf8(url).c_str());
        EmitClientEvent(ClientEvent::MarkerNavigationLeft, WideToUtf8(url));
        return 0;
    }
    if (cancel)
        *cancel = VARIANT_TRUE;
    OpenGameWindowNew(std::move(*address));
    return 0;
}

HRESULT LoginWindow::OnPageLoaded(IDUIWeb* sender, void* frame, const char16_t* url)
{
    // The web view's own blank start page is no page of the portal: showing the window for
    // it would show an empty frame before the login page.
    if (url && AsciiLower(url).starts_with(u"about:"))
        return 0;
    // The start-up benchmark times the client up to this event.
    LogDebug("login page loaded");
    EmitClientEvent(ClientEvent::LoginPageLoaded);
    Feed(LoginEvent::Of(LoginEventKind::PageLoaded));
    return 0;
}

HRESULT LoginWindow::OnNewWindow(IDUIWeb* sender, void** newWindow, VARIANT_BOOL* cancel, uint32_t flags,
                                 const char16_t* openerUrl, const char16_t* url)
{
    OpenOutsideFromLogin(url, GetSafeHwnd(), cancel);
    return 0;
}

HRESULT LoginWindow::OnExternalGetIDsOfNames(IDUIWeb*, REFIID, const char16_t** names, unsigned count, LCID,
                                             DISPID* ids)
{
    if (!pageApiOpen_) {
        if (count > 0 && ids)
            ids[0] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    return PageApiGetIDsOfNames(names, count, ids);
}

HRESULT LoginWindow::OnExternalInvoke(IDUIWeb*, DISPID id, REFIID, LCID, uint16_t flags, DISPPARAMS* params,
                                      DMVariant* result, EXCEPINFO*, unsigned*)
{
    if (!pageApiOpen_)
        return DISP_E_MEMBERNOTFOUND;
    return PageApiInvoke(*pageCalls_, id, flags, params, result);
}

// --- Page calls ---------------------------------------------------------------------------

int LoginWindow::LoginPageReady()
{
    Feed(LoginEvent::Of(LoginEventKind::PageReady));
    return 0;
}

int LoginWindow::LoginSuccess(std::u16string name, std::u16string pass)
{
    Feed(LoginEvent::Login(SavedCredentials{std::move(name), std::move(pass)}));
    return 0;
}

int LoginWindow::OpenGameWindowNew(std::u16string url)
{
    // The address becomes the game window's page: nothing but the web may be opened there,
    // and what the window loads is the very text whose origin was checked.
    std::optional<std::u16string> address = IsOutsideAddress(url) ? TrustedGameAddress(trusted_, url) : std::nullopt;
    if (!address) {
        LogWarning("login: game request refused, the address is not of the portal's origins");
        EmitClientEvent(ClientEvent::GameRequestRefused);
        return 0;
    }
    LogInfo("login: game requested");
    LogDebug("login: game address %s", WideToUtf8(*address).c_str());
    EmitClientEvent(ClientEvent::GameRequested, WideToUtf8(*address));
    // The flow decides whether this address replaces the one it accepted before.
    Feed(LoginEvent::Game(std::move(*address)));
    return 0;
}

// --- The flow's commands --------------------------------------------------------------------

void LoginWindow::Feed(const LoginEvent& event)
{
    // A page call can come before the window was initialised.
    if (!flow_)
        return;
    const LoginState before = flow_->State();
    const LoginCommands commands = flow_->Handle(event);
    if (flow_->State() != before)
        LogDebug("login: %s -> %s", LoginStateName(before), LoginStateName(flow_->State()));
    for (const LoginCommand& command : commands)
        Carry(command);
}

void LoginWindow::Carry(const LoginCommand& command)
{
    switch (command.kind) {
    case LoginCommandKind::ShowWindow:
        ShowWindow(SW_SHOW);
        ShowOwnedPopups(TRUE);
        return;
    case LoginCommandKind::ShowAnimationPages:
        ShowAnimationPages();
        return;
    case LoginCommandKind::OfferCredentials:
        OfferCredentials(command.name, command.password, command.flag);
        return;
    case LoginCommandKind::LoadSavedCredentials:
        credentialsLoad_ = LoadCredentialsAsync([this, request = command.request](SavedCredentials saved) {
            Feed(LoginEvent::Saved(request, std::move(saved)));
        });
        return;
    case LoginCommandKind::SaveCredentials:
        // Why asynchronous: the Secret Service may sit behind a locked keyring and its prompt.
        SaveCredentialsAsync(command.name, command.password, nullptr);
        return;
    case LoginCommandKind::ShowLoadingPanel:
        ShowLoadingPanel(command.retry);
        return;
    case LoginCommandKind::ShowPage:
        ShowPage();
        return;
    case LoginCommandKind::RestartInstall:
        RestartCoreDownload();
        return;
    case LoginCommandKind::SetProgress:
        SetProgress(command);
        return;
    case LoginCommandKind::LoadPlugin:
        LoadPlugin();
        return;
    case LoginCommandKind::CaptureCookies:
        CaptureCookie(command.request, command.boundMs);
        return;
    case LoginCommandKind::CloseForGame:
        CloseForGame(command);
        return;
    case LoginCommandKind::CloseWindow:
        quit_ = 1;
        PostMessageW(WM_CLOSE, 0, 0);
        return;
    case LoginCommandKind::ShowLoadFailed:
        ShowInstallFailure(kLoadFailedText, kLoadFailedTitle, false);
        return;
    case LoginCommandKind::ShowDownloadFailed:
        ShowInstallFailure(kDownloadFailedText, kDownloadFailedTitle, true);
        return;
    case LoginCommandKind::Log:
        if (command.level == LoginLogLevel::Warning)
            LogWarning("%s", command.text.c_str());
        else
            LogInfo("%s", command.text.c_str());
        return;
    }
}

void LoginWindow::OfferCredentials(const std::u16string& name, const std::u16string& password,
                                   const std::u16string& flag)
{
    if (!web_)
        return;
    web_->CallPageFunction(u"WD_AUTO_LOGIN", {name.c_str(), password.c_str(), flag.c_str()}, nullptr, -1);
}

void LoginWindow::LoadPlugin()
{
    const bool loaded = runtime_->LoadPlugin();
    if (loaded) {
        LogDebug("core: plug-in loaded");
        EmitClientEvent(ClientEvent::PluginLoaded);
    }
    Feed(LoginEvent::Plugin(loaded));
}

void LoginWindow::CloseForGame(const LoginCommand& command)
{
    // What the flow accepted, and only that, is what the game window opens.
    gameUrl_ = command.address;
    cookie_ = command.cookies;
    LogDebug("login: the game opens at %s", WideToUtf8(gameUrl_).c_str());
    EmitClientEvent(ClientEvent::GameOpens, WideToUtf8(gameUrl_));
    quit_ = 0;
    PostMessageW(WM_CLOSE, 0, 0);
}

void LoginWindow::ShowLoadingPanel(bool retry)
{
    if (browser_)
        browser_->DM_SetVisible(false, false);
    DUIWindow* panel = FindChildByName(u"loading_bg");
    if (!panel)
        return;
    // After a failed download the panel offers to try again where its bar and texts of the
    // download stood.
    for (const char16_t* part : {u"loading_text", u"loading_bar", u"loading_tip"})
        if (DUIWindow* widget = panel->FindChildByName(part))
            widget->DM_SetVisible(!retry, false);
    if (DUIWindow* button = panel->FindChildByName(u"btn_retry"))
        button->DM_SetVisible(retry, false);
    panel->DM_SetVisible(true, true);
    if (retry) {
        LogInfo("login: the core component's download failed; the panel offers to try again");
        EmitClientEvent(ClientEvent::RetryOffered);
    } else {
        LogInfo("login: waiting for the core component");
        EmitClientEvent(ClientEvent::WaitingForRuntime);
    }
}

void LoginWindow::ShowPage()
{
    if (DUIWindow* panel = FindChildByName(u"loading_bg"))
        panel->DM_SetVisible(false, false);
    if (browser_)
        browser_->DM_SetVisible(true, true);
    LogInfo("login: the core component is in place; the page is back");
    EmitClientEvent(ClientEvent::PageRestored);
}

void LoginWindow::ShowInstallFailure(const char16_t* text, const char16_t* title, bool offerRetry)
{
    if (browser_)
        browser_->DM_SetVisible(false, false);
    // No loop of its own: the window stays as it is behind the box, and nothing waits for the
    // player's answer. A box that goes with the window answers as closed, never as a retry.
    if (!offerRetry) {
        ShowMessageBox(GetSafeHwnd(), text, title, MB_OK);
        return;
    }
    ShowMessageBox(GetSafeHwnd(), text, title, MB_OKRETRY, [this](int result) {
        if (result == IDRETRY)
            Feed(LoginEvent::Of(LoginEventKind::RetryInstall));
    });
}

void LoginWindow::SetProgress(const LoginCommand& command)
{
    if (!progressBar_) {
        // Found by the first report in KiB, whose range it keeps: a fixed position before it
        // has no bar to move.
        if (command.fixedRange)
            return;
        DUIWindow* panel = FindChildByName(u"loading_bg");
        DUIWindow* bar = panel ? panel->FindChildByName(u"loading_bar") : nullptr;
        progressBar_ = bar ? dynamic_cast<DUIProcessCtrl*>(bar) : nullptr;
        if (!progressBar_)
            return;
        progressBar_->SetRange(0, command.range);
    } else if (command.fixedRange) {
        progressBar_->SetRange(0, command.range);
    }
    progressBar_->SetPos(command.position);
    progressBar_->DM_Invalidate();
}

// The flow hears of the cookies in any case, with or without them, since a login without a
// session to hand over still opens the game; a store that never answers is given up after
// the flow's bound.
void LoginWindow::CaptureCookie(LoginRequestId request, uint32_t boundMs)
{
    // The IE engine's widget: inside a "realie" host, or the browser itself.
    DUIWindow* ie = web_ && web_->GetWebState() == 0 ? PageWidgetOf(browser_) : nullptr;
    IDUIWebEngine* engine = ie && ie->IsClass(u"ie") ? EngineOf(ie) : nullptr;
    // The session lives in cookies a page cannot read (HttpOnly): they come from the login
    // engine's store, with their attributes, for the portal's root address. No portal root
    // configured: there is no session to hand over.
    const std::u16string root = engine ? runtime_->CookieRootAddress() : std::u16string();
    if (root.empty()) {
        Feed(LoginEvent::Cookies(request, true));
        return;
    }
    cookieBound_.Start(boundMs, [this, request] { Feed(LoginEvent::CookiesLate(request)); });
    // The store answers later, from the main loop, never inside this call; the window is still
    // there then (the engine, which would stay silent otherwise, lives as long as its widgets).
    engine->ReadStoredCookies(root, [this, request](std::optional<std::u16string> cookies) {
        cookieBound_.Stop();
        Feed(LoginEvent::Cookies(request, cookies.has_value(), cookies ? std::move(*cookies) : std::u16string()));
    });
}
