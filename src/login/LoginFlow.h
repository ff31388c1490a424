// The login window's flow, apart from the window: which account the page is offered, when the
// game can be handed over, and what the player sees while the runtime is still on its way.
//
// The window turns what happens (page loads, page calls, the portal's answer, the installer's
// reports, its own closing) into events and carries out the commands each event returns, in
// their order. Nothing here touches a window, a web engine, the configuration or a thread, so
// every order of events can be played through without a display; one object, one thread.
//
// States, in the order a successful login passes them:
//
//   PageLoading ──page loaded──> AwaitingGame ──game requested──> LoadingPlugin
//   LoadingPlugin ──loaded──> HandingOver ──cookies captured, or their bound passed──> Done
//       (closing for the game)
//   LoadingPlugin ──not loaded, asked at the request──> AwaitingRuntime (the loading panel)
//   AwaitingRuntime ──runtime installed──> LoadingPlugin
//   LoadingPlugin ──not loaded after the install──> Failed (message; the window stays)
//   PageLoading, AwaitingGame, AwaitingRuntime, Reinstalling ──install failed──> Failed (the
//       download-failed message and the panel with its retry button; the window stays; before
//       a game request too, since that login could not lead anywhere)
//   Failed ──game requested──> LoadingPlugin (as the first request: the panel, if nothing loads)
//   Failed, AwaitingRuntime ──retry after a failed download──> AwaitingRuntime when the game was
//       asked for, else Reinstalling; Reinstalling ──installed──> AwaitingGame (the page is back)
//   any state but Done ──closed──> UserLeft
//
// With the plug-in loaded before the window (the login runs in its engine), a game request goes
// straight to Done: that engine's session is the game's, no cookie is handed over.
//
// The game address is the flow's: a request carries it, and only a request the flow accepts
// replaces it (a second one while the runtime is awaited does; one while the plug-in loads or
// the session is handed over does not). The game opens on that address with the cookies
// captured for it, both carried by CloseForGame.
//
// The account offer has its own small record beside the state: the portal's account request
// may be pending (a ready page then waits for it), its answer may have named an account, and
// the player may already have logged in. The newest fact wins: once the page reported a login
// or asked for the game, a late portal answer is only logged, and so is a saved account that
// was read before the player's login.
//
// Every asynchronous answer (the keyring's, the portal's, the cookie store's) carries the id of
// the request it answers; an answer to a request the flow no longer waits for is dropped.
// Nothing here fails: reported failures become commands (a message, the Failed state); nothing throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/Credentials.h"

enum class LoginState {
    PageLoading,  // the login page was asked for; the window is still hidden
    AwaitingGame,  // a page of the portal is on screen
    AwaitingRuntime,  // the game was asked for; the loading panel waits for the runtime
    LoadingPlugin,  // the window was told to load the plug-in and has not said how it went
    HandingOver,  // the plug-in is loaded; the login's cookies are being taken along
    Done,  // the window closes for the game (quit flag 0)
    Failed,  // the runtime cannot be had; a message said so and the window stays open
    Reinstalling,  // the player tried a failed download again before any game request
    UserLeft,  // the window closed without a game
};

// What the installer reported, as the flow needs it (the window maps the installer's states).
enum class InstallStep {
    Progress,  // bytes of the archive: total (0 while unknown) and received
    TransferEnded,  // the archive's transfer is over, whatever its result
    Verifying,
    Installed,
    Failed,
};

// Names one asynchronous request of the flow's; 0 names none.
using LoginRequestId = uint32_t;

enum class LoginEventKind {
    PageLoaded,  // a page of the portal, not the engine's own blank page
    PageReady,  // the page's LoginPageReady
    PortalAnswered,  // request, ok, account
    SavedCredentialsLoaded,  // request, account (empty texts when nothing is saved)
    LoginReported,  // the page's LoginSuccess: account
    GameRequested,  // address, already checked by the window's trust rules
    InstallReport,  // step, total, received
    PluginLoaded,  // ok
    CookiesCaptured,  // request, ok, cookies
    CookiesOverdue,  // request: the capture's bound passed without an answer
    RetryInstall,  // the player asked to try the failed download again
    CloseConfirmed,  // the player confirmed leaving
    WindowClosed,  // the window is gone, however it went
};

struct LoginEvent {
    LoginEventKind kind = LoginEventKind::PageLoaded;
    bool ok = false;  // PortalAnswered, PluginLoaded, CookiesCaptured
    LoginRequestId request = 0;  // the answers: PortalAnswered, SavedCredentialsLoaded, Cookies*
    SavedCredentials account{};  // PortalAnswered, SavedCredentialsLoaded, LoginReported
    std::u16string address{};  // GameRequested
    std::u16string cookies{};  // CookiesCaptured
    InstallStep step = InstallStep::Progress;  // InstallReport
    uint64_t total = 0;  // InstallReport: bytes
    uint64_t received = 0;

    static LoginEvent Of(LoginEventKind kind) { return LoginEvent{kind}; }
    static LoginEvent Portal(LoginRequestId request, bool ok, SavedCredentials account = {});
    static LoginEvent Saved(LoginRequestId request, SavedCredentials account);
    static LoginEvent Login(SavedCredentials account);
    static LoginEvent Game(std::u16string address);
    static LoginEvent Install(InstallStep step, uint64_t total = 0, uint64_t received = 0);
    static LoginEvent Plugin(bool ok);
    static LoginEvent Cookies(LoginRequestId request, bool ok, std::u16string cookies = {});
    static LoginEvent CookiesLate(LoginRequestId request);
};

enum class LoginCommandKind {
    ShowWindow,  // show the window and its owned pop-ups
    ShowAnimationPages,  // the side animations (the window shows them once)
    OfferCredentials,  // WD_AUTO_LOGIN(name, password, flag)
    LoadSavedCredentials,  // request; answered by SavedCredentialsLoaded
    SaveCredentials,  // name, password
    ShowLoadingPanel,  // retry; the page makes way for the loading panel
    ShowPage,  // the panel makes way for the page again
    SetProgress,  // the loading bar: range, position
    LoadPlugin,  // answered by PluginLoaded
    CaptureCookies,  // request, bound; answered by CookiesCaptured, or CookiesOverdue after the bound
    RestartInstall,  // the install starts again, from where its download stopped
    CloseForGame,  // address, cookies; quit flag 0, close
    CloseWindow,  // quit flag 1, close
    ShowLoadFailed,  // the page goes; "load failed" message
    ShowDownloadFailed,  // the page goes; "download failed" message, with the choice to retry
    Log,  // text at level; nothing else happens
};

enum class LoginLogLevel { Info, Warning };

struct LoginCommand {
    LoginCommandKind kind = LoginCommandKind::Log;
    std::u16string name{};  // OfferCredentials, SaveCredentials
    std::u16string password{};
    std::u16string flag{};  // OfferCredentials: "1" for the portal's account, else "0"
    LoginRequestId request = 0;  // LoadSavedCredentials, CaptureCookies: the answer names it
    uint32_t boundMs = 0;  // CaptureCookies: when the flow stops waiting for the store
    std::u16string address{};  // CloseForGame: the game page
    std::u16string cookies{};  // CloseForGame: the login's session, "" without one
    // ShowLoadingPanel: the panel after a failed download, its retry button in place of the
    // bar; false: the panel waiting for the install, its bar drawn.
    bool retry = false;
    // SetProgress. KiB: the range is set once, when the bar is first found, and later
    // reports move the position only; fixed: 0..100, set every time.
    bool fixedRange = false;
    int64_t range = 0;
    int64_t position = 0;
    LoginLogLevel level = LoginLogLevel::Info;  // Log
    std::string text{};  // Log: never a password

    static LoginCommand Of(LoginCommandKind kind) { return LoginCommand{kind}; }
    static LoginCommand Offer(const SavedCredentials& account, bool portal);
    static LoginCommand Save(const SavedCredentials& account);
    static LoginCommand LoadSaved(LoginRequestId request);
    static LoginCommand Capture(LoginRequestId request, uint32_t boundMs);
    static LoginCommand Close(std::u16string address, std::u16string cookies);
    static LoginCommand Panel(bool retry);
    static LoginCommand ProgressKiB(uint64_t total, uint64_t received);
    static LoginCommand ProgressFixed(int64_t position);
    static LoginCommand Info(std::string text);
    static LoginCommand Warning(std::string text);
};

using LoginCommands = std::vector<LoginCommand>;

const char* LoginStateName(LoginState state);
const char* LoginCommandName(LoginCommandKind kind);

class LoginFlow {
public:
    struct Options {
        bool pluginLoaded = false;  // the login runs in the plug-in's engine
        bool portalAsked = false;  // the portal's account request is started with the flow
    };

    // How long the hand-over waits for the login engine's cookie store.
    static constexpr uint32_t kCookieBoundMs = 2000;

    explicit LoginFlow(Options options);

    LoginCommands Handle(const LoginEvent& event);

    LoginState State() const { return state_; }
    // The id the portal's answer carries; 0 when the portal is not asked.
    LoginRequestId PortalRequest() const { return portalRequest_; }

private:
    LoginCommands OnPageLoaded();
    LoginCommands OnPageReady();
    LoginCommands OnPortalAnswered(const LoginEvent& event);
    LoginCommands OnSavedCredentials(const LoginEvent& event);
    LoginCommands OnLoginReported(const SavedCredentials& account);
    LoginCommands OnGameRequested(const std::u16string& address);
    LoginCommands OnInstallReport(const LoginEvent& event);
    LoginCommands OnInstallFailed();
    LoginCommands OnRetryInstall();
    LoginCommands OnPluginLoaded(bool ok);
    LoginCommands OnCookies(const LoginEvent& event);
    LoginCommands OnClosed(LoginEventKind kind);

    // The offer for a ready page once the portal's answer is known.
    LoginCommands Offer();
    LoginCommands OfferAccount(const SavedCredentials& account);
    // The one way into LoadingPlugin; afterInstall tells which failure follows a refusal.
    LoginCommands LoadPlugin(bool afterInstall);
    LoginCommands CloseForGame();
    LoginRequestId NextRequest() { return ++lastRequest_; }
    // Events for a window that is gone or already closing for the game.
    bool Over() const { return state_ == LoginState::Done || state_ == LoginState::UserLeft; }
    // The loading panel is on screen with its bar (not its retry button).
    bool ProgressShown() const { return panelShown_ && !downloadFailed_; }

    const Options options_;
    LoginState state_ = LoginState::PageLoading;
    bool gameRequested_ = false;  // from the first accepted game request on
    bool loadAfterInstall_ = false;  // what the pending LoadPlugin was for
    bool panelShown_ = false;  // the loading panel stands where the page was
    // The last install ended in a failed download and none runs now: a retry may start one.
    bool downloadFailed_ = false;
    // The game: the address of the newest accepted request, and the cookies taken for it.
    std::u16string gameAddress_;
    std::u16string gameCookies_;
    // Requests and the answers the flow still waits for (0: none).
    LoginRequestId lastRequest_ = 0;
    LoginRequestId portalRequest_ = 0;
    LoginRequestId savedLoad_ = 0;
    LoginRequestId cookieCapture_ = 0;
    // The account offer.
    bool portalPending_ = false;  // asked, not answered
    bool portalCredentials_ = false;  // the portal handed out an account
    SavedCredentials portalAccount_;  // what a ready page is offered while portalCredentials_
    bool offerWaiting_ = false;  // the page was ready before the portal answered
    bool loginReported_ = false;  // the page reported the player's own login
};
