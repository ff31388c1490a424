#include "game/GameWindow.h"

#include <string>
#include <utility>

#include "config/Settings.h"
#include "config/TrustedOrigins.h"
#include "dm/DMApp.h"
#include "dm/DMHDialog.h"
#include "dm/DMHotKey.h"
#include "dm/DMMonitor.h"
#include "dm/DUIWindow.h"
#include "dm/IDUIWeb.h"
#include "dm/web/DMWebEngine.h"
#include "webview/PageFailure.h"
#include "desktop/ExternalOpen.h"
#include "res/ClientIcon.h"
#include "util/ClientEvent.h"
#include "util/Log.h"
#include "util/Path.h"
#include "util/Text.h"

using namespace DM;

namespace {

// Full screen takes the frame away: no caption, no resizing edge, no edge decorations.
constexpr DWORD kFullScreenStyleMask = 0xFF3BFFFFu;  // without WS_CAPTION, WS_THICKFRAME
constexpr DWORD kFullScreenExStyleMask = 0xFFFDFCFEu;  // without the four edge styles
constexpr UINT kFullScreenMoveFlags = SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED;

constexpr char16_t kBrowserPosFullScreen[] = u"0,0,-0,-0";  // the page fills the window
constexpr char16_t kBrowserPosFramed[] = u"0,30,-0,-0";  // the page sits under the title bar

bool IsKeyDown(int virtKey) { return (GetKeyState(virtKey) & 0x8000) != 0; }

// The boss key as the desktop's global-shortcuts portal shows it to the user.
constexpr char kBossKeyShortcutId[] = "boss-key";
constexpr char16_t kBossKeyDescription[] = u"老板键：隐藏游戏窗口并静音，再按一次恢复";

// The button's tip for each way the boss key can be missing.
const char16_t* BossKeyFailureTip(UINT state)
{
    switch (state) {
    case HOTKEY_TAKEN:
        return u"热键注册失败";
    case HOTKEY_PENDING:
        return u"老板键：正在等待桌面授予全局快捷键";
    case HOTKEY_REFUSED:
        return u"老板键不可用：桌面未授予全局快捷键";
    default:
        return u"老板键不可用：桌面不提供全局快捷键";
    }
}

}  // namespace

GameWindow::GameWindow(std::u16string url, ClientSettings settings)
        : url_(std::move(url)), settings_(std::move(settings))
{
}

GameWindow::~GameWindow()
{
    // A window that goes without WM_DESTROY (its object released first) must not leave the
    // application a filter that points at freed memory.
    if (DMApp* app = DMApp::getSingletonPtr())
        app->RemoveMessageFilter(this);
}

bool GameWindow::Run(DMApp& app)
{
    if (!DM_CreateWindow(u"dui_gamewnd", 0, 0, 0, 0, nullptr, true))
        return false;
    // A failed page load is the initialisation's result only: the window still opens, so
    // that the player can reload or close it.
    SendMessageW(WM_INITDIALOG, 0, 0);
    CenterWindow();
    ShowWindow(SW_SHOW);
    return app.Run(GetSafeHwnd(), false) == DM_ECODE_OK;
}

BOOL GameWindow::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                      DWORD msgMapId)
{
    switch (uMsg) {
    case WM_INITDIALOG:
        result = OnInitDialog() ? 1 : 0;
        return 1;
    case WM_HOTKEY:
        if (wParam != static_cast<WPARAM>(kBossKeyId))
            return 0;  // not ours: the library's default processing
        ToggleVisibility();
        result = 0;
        return 1;
    case WM_HOTKEYSTATE:
        if (wParam != static_cast<WPARAM>(kBossKeyId))
            return 0;
        ApplyBossKeyState(static_cast<UINT>(lParam));
        result = 0;
        return 1;
    case WM_DESTROY:
        OnDestroy();
        return 0;  // the library still has its own work to do
    case WM_LBUTTONDBLCLK:
        ToggleMaxRestore();
        result = 0;
        return 1;  // the widgets never see this double click
    case WM_SIZE: {
        SyncMaxRestoreButtons(wParam);
        // Where the title bar's buttons are depends on this size, so whoever clicks them from
        // outside (the journey tests) waits for this event rather than for the window manager.
        // A resize sends many of these: the text is made only for someone who reads it.
        if (!ClientEventsOn() && !LogEnabled(LogLevel::Debug))
            return 0;
        const char* state = wParam == SIZE_MAXIMIZED   ? "maximised"
                            : wParam == SIZE_MINIMIZED ? "minimised"
                                                       : "restored";
        const std::string placed = std::string(state) + " " +
                                   std::to_string(LOWORD(static_cast<uintptr_t>(lParam))) + "x" +
                                   std::to_string(HIWORD(static_cast<uintptr_t>(lParam)));
        LogDebug("game: window %s", placed.c_str());
        EmitClientEvent(ClientEvent::GameWindowPlaced, placed);
        return 0;
    }
    default:
        return DMHWnd::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, result, msgMapId);
    }
}

DMCode GameWindow::DMHandleEvent(DMEventArgs* pEvent)
{
    if (!pEvent || pEvent->GetEventID() != DMEVT_CMD || pEvent->GetNameFrom().empty())
        return DMHWnd::DMHandleEvent(pEvent);
    struct Command {
        const char16_t* name;
        void (GameWindow::*action)();
    };
    static constexpr Command kCommands[] = {
            {u"btn_min", &GameWindow::OnMinimize},           {u"btn_close", &GameWindow::OnCloseConfirm},
            {u"btn_restore", &GameWindow::OnRestore},        {u"btn_max", &GameWindow::OnMaximize},
            {u"btn_refresh", &GameWindow::OnRefresh},        {u"btn_clear_cache", &GameWindow::OnClearCache},
            {u"btn_bosskey", &GameWindow::ToggleVisibility},
    };
    for (const Command& command : kCommands) {
        if (EqualsNoCase(std::u16string_view(pEvent->GetNameFrom()), std::u16string_view(command.name))) {
            (this->*command.action)();
            pEvent->handled = true;
            return DM_ECODE_OK;
        }
    }
    return DMHWnd::DMHandleEvent(pEvent);
}

BOOL GameWindow::PreTranslateMessage(MSG* pMsg)
{
    if (!pMsg || (pMsg->message != WM_KEYDOWN && pMsg->message != WM_KEYUP) || pMsg->wParam != VK_F11)
        return 0;
    // With a modifier the key is the page's (its own shortcuts).
    if (IsKeyDown(VK_CONTROL) || IsKeyDown(VK_MENU) || IsKeyDown(VK_SHIFT))
        return 0;
    // Why every key-down toggles, repeats included: the key belongs wholly to the window.
    if (pMsg->message == WM_KEYDOWN)
        ToggleFullScreen();
    return 1;
}

HRESULT GameWindow::OnNewWindow(IDUIWeb*, void**, VARIANT_BOOL* cancel, uint32_t, const char16_t*, const char16_t* url)
{
    OpenOutsideFromGame(url, GetSafeHwnd(), cancel);
    return 0;
}

HRESULT GameWindow::OnPageLoaded(IDUIWeb*, void*, const char16_t* url)
{
    // The engine's own blank page is no game page.
    if (url && !AsciiLower(url).starts_with(u"about:"))
        EmitClientEvent(ClientEvent::GamePageLoaded, WideToUtf8(url));
    return 0;
}

// --- initialisation and end ------------------------------------------------------------------

bool GameWindow::OnInitDialog()
{
    RegisterBossKey();
    ApplyEngineSafetySettings();
    if (DMApp* app = DMApp::getSingletonPtr())
        app->AddMessageFilter(this);
    maxButton_ = FindChildByName(u"btn_max");
    restoreButton_ = FindChildByName(u"btn_restore");
    SetClientIcons(*this);
    IDUIWeb* browser = Browser();
    // The page may speak to the client only from the portal's origins, never from wherever
    // the game navigates to.
    if (DUIWindow* widget = FindChildByName(u"wnd_browser")) {
        if (auto* engine = static_cast<IDUIWebEngine*>(widget->QueryInterface(IID_IDUIWebEngine)))
            engine->SetTrustedOrigins(PortalTrustedOrigins(settings_));
    }
    if (browser) {
        browser->SetWebEventSink(this);
        ReportPageFailures(browser, GetSafeHwnd());
    }
    // Posted: it takes effect once the loop runs, after the window has been shown centred.
    OnMaximize();
    ShowGameName(settings_.gameName);
    return browser && browser->NavigateTo(url_.c_str(), 0, nullptr, nullptr, 0, nullptr) >= 0;
}

void GameWindow::OnDestroy()
{
    AbandonModal(closeDialog_);
    if (DMApp* app = DMApp::getSingletonPtr())
        app->RemoveMessageFilter(this);
    if (hotkeyRegistered_ || bossKeyPending_)
        UnregisterHotKey(GetSafeHwnd(), kBossKeyId);
    hotkeyRegistered_ = false;
    bossKeyPending_ = false;
    // The widgets go with the window.
    maxButton_ = nullptr;
    restoreButton_ = nullptr;
}

void GameWindow::RegisterBossKey()
{
    if (DUIWindow* button = FindChildByName(u"btn_bosskey"))
        bossKeyTip_ = button->GetAttribute(u"tiptext");
    // An X key grab in an X11 session (answered now); in a Wayland session the desktop is
    // asked, and its answer comes as WM_HOTKEYSTATE.
    ApplyBossKeyState(RegisterSystemHotKey(GetSafeHwnd(), kBossKeyId, MOD_NOREPEAT, VK_F10, kBossKeyShortcutId,
                                           kBossKeyDescription));
}

void GameWindow::ApplyBossKeyState(UINT state)
{
    hotkeyRegistered_ = state == HOTKEY_REGISTERED;
    bossKeyPending_ = state == HOTKEY_PENDING;
    DUIWindow* button = FindChildByName(u"btn_bosskey");
    if (hotkeyRegistered_) {
        if (button && button->DM_IsDisable()) {
            button->DM_EnableWindow(true, false);
            button->SetAttribute(u"tiptext", bossKeyTip_.c_str());
        }
        return;
    }
    // Without the key the button is disabled too (also while the desktop is still asking the
    // user): a window it hid could not be brought back. The window works without it and says
    // why on the button.
    if (button) {
        button->DM_EnableWindow(false, false);
        button->SetAttribute(u"tiptext", BossKeyFailureTip(state));
    }
    // A key the desktop withdrew while the window was hidden by it: show the window again,
    // the player has no other way to get it back.
    if (hiddenByBossKey_ && !IsWindowVisible())
        ToggleVisibility();
}

void GameWindow::ApplyEngineSafetySettings()
{
    // A view whose engine is not one of the library's has nothing to switch here.
    if (DMWebEngine* engine = DMWebEngine::FromView(Browser()))
        engine->ApplySafetySettings();
}

void GameWindow::ShowGameName(const std::u16string& name)
{
    if (name.empty())
        return;
    SetWindowTextW(name.c_str());
    if (DUIWindow* title = FindChildByName(u"wnd_title"))
        title->DM_SetWindowText(name.c_str());
}

IDUIWeb* GameWindow::Browser()
{
    DUIWindow* widget = FindChildByName(u"wnd_browser");
    return widget ? static_cast<IDUIWeb*>(widget->QueryInterface(IID_IDUIWeb)) : nullptr;
}

// --- window state ------------------------------------------------------------------------------

void GameWindow::SyncMaxRestoreButtons(WPARAM sizeType)
{
    if (!maxButton_ || !restoreButton_)
        return;
    if (sizeType == SIZE_RESTORED) {
        maxButton_->DM_SetVisible(true, false);
        restoreButton_->DM_SetVisible(false, false);
    } else if (sizeType == SIZE_MAXIMIZED) {
        maxButton_->DM_SetVisible(false, false);
        restoreButton_->DM_SetVisible(true, false);
    }
}

void GameWindow::ToggleMaxRestore()
{
    if (!maxButton_ || !restoreButton_)
        return;
    const bool maxShown = maxButton_->DM_IsVisible();
    const bool restoreShown = restoreButton_->DM_IsVisible();
    if (maxShown && !restoreShown)
        OnMaximize();
    else if (!maxShown && restoreShown)
        OnRestore();
}

void GameWindow::ToggleVisibility()
{
    DMWebEngine* engine = DMWebEngine::FromView(Browser());
    if (IsWindowVisible()) {
        // A hidden game must not be heard either.
        if (engine) {
            mutedBeforeHide_ = engine->IsAudioMuted();
            engine->SetAudioMuted(true);
        }
        ShowWindow(SW_HIDE);
        hiddenByBossKey_ = true;
    } else {
        ShowWindow(SW_SHOW);
        hiddenByBossKey_ = false;
        if (engine)
            engine->SetAudioMuted(mutedBeforeHide_);
    }
}

void GameWindow::ToggleFullScreen()
{
    if (!fullScreen_) {
        savedStyle_ = static_cast<DWORD>(GetWindowLongW(GWL_STYLE));
        savedExStyle_ = static_cast<DWORD>(GetWindowLongW(GWL_EXSTYLE));
        GetWindowRect(&savedRect_);
    }
    fullScreen_ = !fullScreen_;
    DUIWindow* browser = FindChildByName(u"wnd_browser");
    DUIWindow* root = GetRoot();
    if (fullScreen_) {
        SetWindowLongW(GWL_STYLE, static_cast<LONG>(savedStyle_ & kFullScreenStyleMask));
        SetWindowLongW(GWL_EXSTYLE, static_cast<LONG>(savedExStyle_ & kFullScreenExStyleMask));
        // The whole monitor, not its work area: full screen covers panels too.
        MONITORINFO info;
        if (GetMonitorInfoW(MonitorFromWindow(GetSafeHwnd(), MONITOR_DEFAULTTONEAREST), &info)) {
            const RECT& rc = info.rcMonitor;
            SetWindowPos(nullptr, rc.left, rc.top, rc.Width(), rc.Height(), kFullScreenMoveFlags);
        }
        if (browser)
            browser->SetAttribute(u"pos", kBrowserPosFullScreen);
        if (root)
            root->SetAttribute(u"bresize", u"0");
    } else {
        SetWindowLongW(GWL_STYLE, static_cast<LONG>(savedStyle_));
        SetWindowLongW(GWL_EXSTYLE, static_cast<LONG>(savedExStyle_));
        SetWindowPos(nullptr, savedRect_.left, savedRect_.top, savedRect_.Width(), savedRect_.Height(),
                     kFullScreenMoveFlags);
        // Moving a window here ends its maximised state (a window manager keeps a maximised
        // window in place); a window that was maximised before full screen is so again.
        if (savedStyle_ & WS_MAXIMIZE)
            Maximize();
        if (browser)
            browser->SetAttribute(u"pos", kBrowserPosFramed);
        if (root)
            root->SetAttribute(u"bresize", u"1");
    }
}

// --- buttons -------------------------------------------------------------------------------------

void GameWindow::OnMinimize() { PostMessageW(WM_SYSCOMMAND, SC_MINIMIZE, 0); }

void GameWindow::OnCloseConfirm()
{
    // One at a time, and no loop of its own: the window's flow goes on, and the answer comes
    // from the main loop (never after the window is gone: OnDestroy takes the dialog down).
    ShowModalOnce(closeDialog_, u"dui_popup", GetSafeHwnd(), [this](INT_PTR result) {
        if (result == IDOK)
            PostMessageW(WM_CLOSE, 0, 0);
    });
}

void GameWindow::OnRestore()
{
    PostMessageW(WM_SYSCOMMAND, SC_RESTORE, 0);
    Activate();
}

void GameWindow::OnMaximize()
{
    PostMessageW(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    Activate();
}

void GameWindow::Activate()
{
    // Activating a GTK window also shows it; a window that is not shown yet (during its
    // initialisation) or hidden by the boss key stays as it is.
    if (IsWindowVisible())
        SetActiveWindow();
}

void GameWindow::OnRefresh()
{
    if (IDUIWeb* browser = Browser())
        browser->Reload(3);
}

void GameWindow::OnClearCache()
{
    // Every engine's website data, as the system's own clearing command would do: the login
    // engine's folder (whether or not its view is open) and the game view's engine. Session
    // cookies go too, so the player has to log in again. Neither call waits.
    DMWebEngine::ClearWebsiteDataOf(DefaultIeDataFolder());
    if (DMWebEngine* engine = DMWebEngine::FromView(Browser()))
        engine->ClearWebsiteData();
}
