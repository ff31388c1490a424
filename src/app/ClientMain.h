// The process entry of the client and the sequence that runs its windows: the login window,
// then, when the login produced a game address, the game window.
//
// Exit codes: 0 normal end (the user left, or the game window ended normally); 1 the IE
// host widget class could not be registered; 2 the resource pack "ui" could not be loaded;
// 3 the global UI settings failed, a window could not be created or run, or the login
// window closed without a game address and without the user leaving. A fatal signal ends
// the process with 255 (see CrashPolicy.h), and so does an exception that escapes start-up
// (after the downloads are stopped). When a download has not ended within the shutdown's
// bound, KelpClientMain does not return: it flushes standard output and error and ends the
// process with its exit code, before any static destructor can run under that download.
//
// Failures are results (the codes above); nothing throws out of KelpClientMain. The settings are
// read once, at start, and handed down from here to every window and part.
#pragma once

#include <string>

#include "config/Settings.h"
#include "login/PortalAccountRequest.h"
#include "webview/PageCallHandler.h"

namespace DM {
class DMApp;
}

class CefPlugin;

// The whole start-up and shutdown; argv as main receives it.
int KelpClientMain(int argc, char** argv);

// The windows' run results (RunClient, ClientContext): their 0 is a failure, where the exit
// code's 0 is the normal end; KelpClientMain turns one into the other, and only there.
constexpr int kRunFailed = 0;
constexpr int kRunUserLeft = 1;  // the user left at the login window
constexpr int kRunGameEnded = 1;  // the game window ended normally

// Runs the windows for the command line (may be null) with the settings read at start;
// kRunFailed on failure, else non-zero.
int RunClient(void* instance, DM::DMApp& app, const char16_t* commandLine, const ClientSettings& settings,
              CefPlugin& plugin);

// What start-up does once the login window's loop has ended.
enum class AfterLogin {
    Failed,  // the window could not run, or it closed without a game address: exit code 3
    UserLeft,  // the quit flag is set: exit code 0, no game window
    OpenGame,  // run the game window for the captured address
};
AfterLogin DecideAfterLogin(bool loopEnded, bool quitFlag, const std::u16string& gameUrl);

class ClientContext {
public:
    ClientContext(DM::DMApp& app, const ClientSettings& settings, CefPlugin& plugin)
            : app_(app), settings_(settings), plugin_(plugin)
    {
    }

    // kRunFailed, kRunUserLeft, or the game window's result (OpenGameWindow).
    int Run(const std::u16string& channel);
    // Hands the login cookie to the Chromium engine and runs the game window: kRunGameEnded, or
    // kRunFailed when its window could not be made or run.
    int OpenGameWindow(const std::u16string& gameUrl, const std::u16string& cookie);

private:
    DM::DMApp& app_;
    const ClientSettings& settings_;  // start-up's, which outlives the context
    CefPlugin& plugin_;
    // The session's: the portal's account request outlives the login window so that its
    // statistics record is sent (its end bounds how long the exit waits for it), and the one
    // receiver of both engines' page calls, which the login window holds while it exists.
    PortalAccountRequest portalRequest_;
    PageCallHandler pageCalls_;
};
