// The game window: the client's main window after login. Its title bar belongs to the layout
// "dui_gamewnd" (game name, reload, cache clearing, boss key, minimise, maximise or restore,
// close with a confirmation) and its body is the web widget "wnd_browser" showing the game.
//
// F10 is a system-wide boss key that hides and shows the window (and silences the page while
// it is hidden): an X key grab in an X11 session, the desktop's global-shortcuts portal in a
// Wayland one; F11 without Ctrl, Alt or Shift switches a full-screen mode that covers the
// whole nearest monitor. Pages that ask for a new window get the user's own browser.
//
// Everything runs on the main thread inside the UI library's message loop. Failures are
// results: Run answers false when the window cannot be created or its loop fails.
#pragma once

#include <string>

#include "config/Settings.h"
#include "dm/DMHDialog.h"
#include "dm/DMHWnd.h"
#include "dm/IDMMessageFilter.h"
#include "dm/IDMWebEvent.h"

namespace DM {
class DMApp;
class IDUIWeb;
}  // namespace DM

class GameWindow : public DM::DMHWnd, public DM::IDMWebEvent, public DM::IDMMessageFilter {
public:
    // Hot-key id of the boss key.
    static constexpr int kBossKeyId = 0xBFFE;
    // Height of the layout's title bar: the browser's top offset outside full screen.
    static constexpr int kTitleBarHeight = 30;

    // The settings are start-up's: the game name and the portal's origins come from them.
    GameWindow(std::u16string url, ClientSettings settings);

    // Creates the window from "dui_gamewnd", initialises it, centres and shows it, and runs
    // the message loop until the window is destroyed. true when the loop ended normally.
    bool Run(DM::DMApp& app);

    // DMHWnd
    DM::BOOL ProcessWindowMessage(DM::HWND hWnd, DM::UINT uMsg, DM::WPARAM wParam, DM::LPARAM lParam,
                                  DM::LRESULT& result, DM::DWORD msgMapId = 0) override;
    DM::DMCode DMHandleEvent(DM::DMEventArgs* pEvent) override;

    // IDMMessageFilter: plain F11 (down and up) belongs to the window, never to the page.
    DM::BOOL PreTranslateMessage(DM::MSG* pMsg) override;

    // IDMWebEvent: new windows open in the user's own browser; the game page's loads are
    // events of the client's (the time to the game is measured up to the first).
    DM::HRESULT OnNewWindow(DM::IDUIWeb* sender, void** newWindow, DM::VARIANT_BOOL* cancel, uint32_t flags,
                            const char16_t* openerUrl, const char16_t* url) override;
    DM::HRESULT OnPageLoaded(DM::IDUIWeb* sender, void* frame, const char16_t* url) override;

    // State, for the window's owner and its tests.
    bool IsHotKeyRegistered() const { return hotkeyRegistered_; }
    bool IsFullScreenMode() const { return fullScreen_; }
    const DM::RECT& SavedRect() const { return savedRect_; }

protected:
    ~GameWindow() override;

private:
    bool OnInitDialog();
    void OnDestroy();
    void SyncMaxRestoreButtons(DM::WPARAM sizeType);
    void ToggleMaxRestore();

    void OnMinimize();
    void OnCloseConfirm();
    void OnRestore();
    void OnMaximize();
    void Activate();
    void OnRefresh();
    void OnClearCache();
    void ToggleVisibility();
    void ToggleFullScreen();

    void RegisterBossKey();
    // The button's state for what became of the boss key (HOTKEY_* of the UI library).
    void ApplyBossKeyState(DM::UINT state);
    void ApplyEngineSafetySettings();
    void ShowGameName(const std::u16string& name);
    DM::IDUIWeb* Browser();

    std::u16string url_;
    const ClientSettings settings_;
    bool hotkeyRegistered_ = false;
    bool fullScreen_ = false;
    DM::DUIWindow* maxButton_ = nullptr;  // not owned: belongs to the layout
    DM::DUIWindow* restoreButton_ = nullptr;  // not owned: belongs to the layout
    DM::DWORD savedStyle_ = 0;
    DM::DWORD savedExStyle_ = 0;
    DM::RECT savedRect_;
    // Whether the page was already muted when the boss key hid the window, so that showing
    // it again gives back the page's own choice.
    bool mutedBeforeHide_ = false;
    // The desktop is still being asked for the boss key (a Wayland session).
    bool bossKeyPending_ = false;
    // The window is hidden by the boss key (or its button).
    bool hiddenByBossKey_ = false;
    // The boss-key button's tip from the layout, given back once the key works.
    std::u16string bossKeyTip_;
    // The close confirmation while it is open; it answers from the main loop.
    DM::DMSmartPtrT<DM::DMHDialog> closeDialog_;
};
