// The client's session: what lasts from the settings read at start to the end of the last
// window. It owns the game runtime (its record, the plug-in, its install), the one receiver of
// both engines' page calls, and the portal's account request, and it runs the windows: the
// login window, then, when the login produced a game address, the game window.
//
// Main thread only; failures are run results, nothing throws.
#pragma once

#include <optional>
#include <string>

#include "config/Settings.h"
#include "login/LoginWindow.h"
#include "login/PortalAccountRequest.h"
#include "runtime/GameRuntime.h"
#include "webview/PageCallHandler.h"

namespace DM {
class DMApp;
}

// The windows' run results (RunClient, ClientContext): their 0 is a failure, where the exit
// code's 0 is the normal end; KelpClientMain turns one into the other, and only there.
constexpr int kRunFailed = 0;
constexpr int kRunUserLeft = 1;  // the user left at the login window
constexpr int kRunGameEnded = 1;  // the game window ended normally

// What start-up does once the login window's loop has ended.
enum class AfterLogin {
    Failed,  // the window could not run, or it closed without a game address: exit code 3
    UserLeft,  // the quit flag is set: exit code 0, no game window
    OpenGame,  // run the game window for the captured address
};
AfterLogin DecideAfterLogin(bool loopEnded, bool quitFlag, const std::u16string& gameUrl);

class ClientContext {
public:
    // settings are start-up's, which outlive the context.
    ClientContext(DM::DMApp& app, const ClientSettings& settings);
    ClientContext(const ClientContext&) = delete;
    ClientContext& operator=(const ClientContext&) = delete;

    DM::DMApp& App() { return app_; }
    GameRuntime& Runtime() { return runtime_; }

    // Sends the login page on its way before any window is built: the web process starts and
    // the page loads while the login window builds. Only for the IE engine's login window (a
    // login in the game engine's window uses the engine the plug-in prepared). Once, before Run.
    void RequestLoginPage(const std::u16string& channel);
    // kRunFailed, kRunUserLeft, or the game window's result (OpenGameWindow). The login page
    // is the one RequestLoginPage made, or made now for channel.
    int Run(const std::u16string& channel);
    // Hands the login cookie to the Chromium engine and runs the game window: kRunGameEnded, or
    // kRunFailed when its window could not be made or run.
    int OpenGameWindow(const std::u16string& gameUrl, const std::u16string& cookie);

private:
    DM::DMApp& app_;
    const ClientSettings& settings_;
    GameRuntime runtime_;  // the record, the plug-in and the install, for the whole run
    std::optional<LoginPage> loginPage_;  // set by RequestLoginPage
    // The portal's account request outlives the login window so that its statistics record is
    // sent (its end bounds how long the exit waits for it); the page-call receiver is held by
    // the login window while it exists.
    PortalAccountRequest portalRequest_;
    PageCallHandler pageCalls_;
};
