#include "login/LoginFlow.h"

#include <utility>

namespace {

constexpr int64_t kTransferEndedPosition = 97;
constexpr int64_t kInstalledPosition = 100;

void Append(LoginCommands& to, LoginCommands more)
{
    for (LoginCommand& command : more)
        to.push_back(std::move(command));
}

}  // namespace

LoginEvent LoginEvent::Portal(LoginRequestId request, bool ok, SavedCredentials account)
{
    LoginEvent event{LoginEventKind::PortalAnswered};
    event.request = request;
    event.ok = ok;
    event.account = std::move(account);
    return event;
}

LoginEvent LoginEvent::Saved(LoginRequestId request, SavedCredentials account)
{
    LoginEvent event{LoginEventKind::SavedCredentialsLoaded};
    event.request = request;
    event.account = std::move(account);
    return event;
}

LoginEvent LoginEvent::Game(std::u16string address)
{
    LoginEvent event{LoginEventKind::GameRequested};
    event.address = std::move(address);
    return event;
}

LoginEvent LoginEvent::Cookies(LoginRequestId request, bool ok, std::u16string cookies)
{
    LoginEvent event{LoginEventKind::CookiesCaptured};
    event.request = request;
    event.ok = ok;
    event.cookies = std::move(cookies);
    return event;
}

LoginEvent LoginEvent::CookiesLate(LoginRequestId request)
{
    LoginEvent event{LoginEventKind::CookiesOverdue};
    event.request = request;
    return event;
}

LoginEvent LoginEvent::Login(SavedCredentials account)
{
    LoginEvent event{LoginEventKind::LoginReported};
    event.account = std::move(account);
    return event;
}

LoginEvent LoginEvent::Install(InstallStep step, uint64_t total, uint64_t received)
{
    LoginEvent event{LoginEventKind::InstallReport};
    event.step = step;
    event.total = total;
    event.received = received;
    return event;
}

LoginEvent LoginEvent::Plugin(bool ok)
{
    LoginEvent event{LoginEventKind::PluginLoaded};
    event.ok = ok;
    return event;
}

LoginCommand LoginCommand::Offer(const SavedCredentials& account, bool portal)
{
    LoginCommand command{LoginCommandKind::OfferCredentials};
    command.name = account.name;
    command.password = account.password;
    command.flag = portal ? u"1" : u"0";
    return command;
}

LoginCommand LoginCommand::Save(const SavedCredentials& account)
{
    LoginCommand command{LoginCommandKind::SaveCredentials};
    command.name = account.name;
    command.password = account.password;
    return command;
}

LoginCommand LoginCommand::LoadSaved(LoginRequestId request)
{
    LoginCommand command{LoginCommandKind::LoadSavedCredentials};
    command.request = request;
    return command;
}

LoginCommand LoginCommand::Capture(LoginRequestId request, uint32_t boundMs)
{
    LoginCommand command{LoginCommandKind::CaptureCookies};
    command.request = request;
    command.boundMs = boundMs;
    return command;
}

LoginCommand LoginCommand::Close(std::u16string address, std::u16string cookies)
{
    LoginCommand command{LoginCommandKind::CloseForGame};
    command.address = std::move(address);
    command.cookies = std::move(cookies);
    return command;
}

LoginCommand LoginCommand::Panel(bool retry)
{
    LoginCommand command{LoginCommandKind::ShowLoadingPanel};
    command.retry = retry;
    return command;
}

LoginCommand LoginCommand::ProgressKiB(uint64_t total, uint64_t received)
{
    LoginCommand command{LoginCommandKind::SetProgress};
    command.range = static_cast<int64_t>(total / 1024);
    command.position = static_cast<int64_t>(received / 1024);
    return command;
}

LoginCommand LoginCommand::ProgressFixed(int64_t position)
{
    LoginCommand command{LoginCommandKind::SetProgress};
    command.fixedRange = true;
    command.range = 100;
    command.position = position;
    return command;
}

LoginCommand LoginCommand::Info(std::string text)
{
    LoginCommand command{LoginCommandKind::Log};
    command.text = std::move(text);
    return command;
}

LoginCommand LoginCommand::Warning(std::string text)
{
    LoginCommand command = Info(std::move(text));
    command.level = LoginLogLevel::Warning;
    return command;
}

const char* LoginStateName(LoginState state)
{
    switch (state) {
    case LoginState::PageLoading:
        return "PageLoading";
    case LoginState::AwaitingGame:
        return "AwaitingGame";
    case LoginState::AwaitingRuntime:
        return "AwaitingRuntime";
    case LoginState::LoadingPlugin:
        return "LoadingPlugin";
    case LoginState::HandingOver:
        return "HandingOver";
    case LoginState::Done:
        return "Done";
    case LoginState::Failed:
        return "Failed";
    case LoginState::UserLeft:
        return "UserLeft";
    case LoginState::Reinstalling:
        return "Reinstalling";
    }
    return "?";
}

const char* LoginCommandName(LoginCommandKind kind)
{
    switch (kind) {
    case LoginCommandKind::ShowWindow:
        return "ShowWindow";
    case LoginCommandKind::ShowAnimationPages:
        return "ShowAnimationPages";
    case LoginCommandKind::OfferCredentials:
        return "OfferCredentials";
    case LoginCommandKind::LoadSavedCredentials:
        return "LoadSavedCredentials";
    case LoginCommandKind::SaveCredentials:
        return "SaveCredentials";
    case LoginCommandKind::ShowLoadingPanel:
        return "ShowLoadingPanel";
    case LoginCommandKind::ShowPage:
        return "ShowPage";
    case LoginCommandKind::RestartInstall:
        return "RestartInstall";
    case LoginCommandKind::SetProgress:
        return "SetProgress";
    case LoginCommandKind::LoadPlugin:
        return "LoadPlugin";
    case LoginCommandKind::CaptureCookies:
        return "CaptureCookies";
    case LoginCommandKind::CloseForGame:
        return "CloseForGame";
    case LoginCommandKind::CloseWindow:
        return "CloseWindow";
    case LoginCommandKind::ShowLoadFailed:
        return "ShowLoadFailed";
    case LoginCommandKind::ShowDownloadFailed:
        return "ShowDownloadFailed";
    case LoginCommandKind::Log:
        return "Log";
    }
    return "?";
}

LoginFlow::LoginFlow(Options options) : options_(options), portalPending_(options.portalAsked)
{
    if (options.portalAsked)
        portalRequest_ = NextRequest();
}

LoginCommands LoginFlow::Handle(const LoginEvent& event)
{
    switch (event.kind) {
    case LoginEventKind::PageLoaded:
        return OnPageLoaded();
    case LoginEventKind::PageReady:
        return OnPageReady();
    case LoginEventKind::PortalAnswered:
        return OnPortalAnswered(event);
    case LoginEventKind::SavedCredentialsLoaded:
        return OnSavedCredentials(event);
    case LoginEventKind::LoginReported:
        return OnLoginReported(event.account);
    case LoginEventKind::GameRequested:
        return OnGameRequested(event.address);
    case LoginEventKind::InstallReport:
        return OnInstallReport(event);
    case LoginEventKind::PluginLoaded:
        return OnPluginLoaded(event.ok);
    case LoginEventKind::CookiesCaptured:
    case LoginEventKind::CookiesOverdue:
        return OnCookies(event);
    case LoginEventKind::RetryInstall:
        return OnRetryInstall();
    case LoginEventKind::CloseConfirmed:
    case LoginEventKind::WindowClosed:
        return OnClosed(event.kind);
    }
    return {};
}

LoginCommands LoginFlow::OnPageLoaded()
{
    if (Over())
        return {};
    if (state_ == LoginState::PageLoading)
        state_ = LoginState::AwaitingGame;
    // Every load shows the window: a page that recovered from a failure is shown again.
    return {LoginCommand::Of(LoginCommandKind::ShowWindow), LoginCommand::Of(LoginCommandKind::ShowAnimationPages)};
}

LoginCommands LoginFlow::OnPageReady()
{
    if (Over())
        return {};
    return Offer();
}

LoginCommands LoginFlow::Offer()
{
    // Which account the page gets depends on the portal's answer: the offer waits for it.
    if (portalPending_) {
        offerWaiting_ = true;
        return {};
    }
    if (portalCredentials_)
        return OfferAccount(portalAccount_);
    // The password may take a while (a locked keyring prompts); the page gets its automatic
    // login when it arrives. A newer load supersedes an older one still under way.
    savedLoad_ = NextRequest();
    return {LoginCommand::LoadSaved(savedLoad_)};
}

LoginCommands LoginFlow::OfferAccount(const SavedCredentials& account)
{
    if (account.name.empty() || account.password.empty())
        return {};  // nothing to log in with: the page is left for a manual login
    return {LoginCommand::Offer(account, portalCredentials_)};
}

LoginCommands LoginFlow::OnPortalAnswered(const LoginEvent& event)
{
    if (event.request == 0 || event.request != portalRequest_)
        return {LoginCommand::Info("login: a portal answer to no request of this window; not used")};
    portalRequest_ = 0;
    portalPending_ = false;
    if (Over())
        return {LoginCommand::Info("login: the portal's account answer came after the window; not used")};
    // The newest login wins: the player's own login, or a page that has moved on to the game,
    // must not be overwritten with, or offered, the account the portal held back then.
    if (loginReported_ || gameRequested_) {
        offerWaiting_ = false;
        return {LoginCommand::Info("login: the portal's account answer came after the player's login; not used")};
    }
    LoginCommands commands;
    if (event.ok) {
        portalCredentials_ = true;
        portalAccount_ = event.account;
        commands.push_back(LoginCommand::Save(portalAccount_));
    }
    if (offerWaiting_) {
        offerWaiting_ = false;
        Append(commands, Offer());
    }
    return commands;
}

LoginCommands LoginFlow::OnSavedCredentials(const LoginEvent& event)
{
    if (Over())
        return {};
    // An answer to a load that a newer one replaced, or read before the player logged in by
    // hand, holds an account older than what the page knows now.
    if (event.request == 0 || event.request != savedLoad_)
        return {LoginCommand::Info("login: a saved account read before newer facts; not offered")};
    savedLoad_ = 0;
    return OfferAccount(event.account);
}

LoginCommands LoginFlow::OnLoginReported(const SavedCredentials& account)
{
    loginReported_ = true;
    savedLoad_ = 0;
    // The name becomes a settings value and a keyring attribute: what could not stand there
    // whole is not stored at all.
    if (!IsAcceptableAccountName(account.name))
        return {LoginCommand::Warning("login: the page reported an account name that cannot be saved; nothing stored")};
    // A later ready page is offered what was saved last.
    if (portalCredentials_)
        portalAccount_ = account;
    return {LoginCommand::Save(account)};
}

LoginCommands LoginFlow::OnGameRequested(const std::u16string& address)
{
    switch (state_) {
    case LoginState::PageLoading:
    case LoginState::AwaitingGame:
    case LoginState::AwaitingRuntime:
    case LoginState::Reinstalling:
    case LoginState::Failed:
        break;
    case LoginState::LoadingPlugin:
    case LoginState::HandingOver:
    case LoginState::Done:
    case LoginState::UserLeft:
        // The session under way was captured for the address accepted before: a new one now
        // would open a page the hand-over was not made for.
        return {LoginCommand::Info("login: a game request while the game is already under way; not acted on")};
    }
    gameRequested_ = true;
    gameAddress_ = address;
    if (options_.pluginLoaded) {
        // The login ran in the game's engine: its session is already where the game runs.
        return CloseForGame();
    }
    // The runtime may be on disk already (an earlier start, or this one's install); if it is
    // not, the loading panel waits for the install.
    return LoadPlugin(false);
}

LoginCommands LoginFlow::LoadPlugin(bool afterInstall)
{
    state_ = LoginState::LoadingPlugin;
    loadAfterInstall_ = afterInstall;
    return {LoginCommand::Of(LoginCommandKind::LoadPlugin)};
}

LoginCommands LoginFlow::CloseForGame()
{
    state_ = LoginState::Done;
    return {LoginCommand::Close(gameAddress_, gameCookies_)};
}

LoginCommands LoginFlow::OnPluginLoaded(bool ok)
{
    if (state_ != LoginState::LoadingPlugin)
        return {LoginCommand::Warning("login: a plug-in load that nobody asked for is not acted on")};
    if (ok) {
        state_ = LoginState::HandingOver;
        cookieCapture_ = NextRequest();
        return {LoginCommand::Capture(cookieCapture_, kCookieBoundMs)};
    }
    if (!loadAfterInstall_) {
        // Nothing to load yet: the install's end decides, or, after a failed download, the
        // player's retry.
        state_ = LoginState::AwaitingRuntime;
        panelShown_ = true;
        return {LoginCommand::Panel(downloadFailed_)};
    }
    state_ = LoginState::Failed;
    return {LoginCommand::Of(LoginCommandKind::ShowLoadFailed)};
}

LoginCommands LoginFlow::OnCookies(const LoginEvent& event)
{
    if (state_ != LoginState::HandingOver || event.request == 0 || event.request != cookieCapture_)
        return {};
    cookieCapture_ = 0;
    LoginCommands commands;
    if (event.kind == LoginEventKind::CookiesOverdue)
        commands.push_back(LoginCommand::Warning(
                "login: the login engine's cookie store did not answer in time; the game opens without the "
                "login's cookies"));
    else if (!event.ok)
        commands.push_back(LoginCommand::Warning("login: the login engine's cookies for the portal root could not "
                                                 "be read; the game opens without them"));
    else
        gameCookies_ = event.cookies;
    Append(commands, CloseForGame());
    return commands;
}

LoginCommands LoginFlow::OnInstallReport(const LoginEvent& event)
{
    if (Over())
        return {};
    switch (event.step) {
    case InstallStep::Progress:
        // The bar is drawn only while the panel is on screen.
        if (!ProgressShown() || event.total == 0)
            return {};
        return {LoginCommand::ProgressKiB(event.total, event.received)};
    case InstallStep::TransferEnded:
    case InstallStep::Verifying:
        if (!ProgressShown())
            return {};
        return {LoginCommand::ProgressFixed(kTransferEndedPosition)};
    case InstallStep::Installed: {
        if (!ProgressShown())
            return {};  // the page's later game request loads the runtime directly
        LoginCommands commands{LoginCommand::ProgressFixed(kInstalledPosition)};
        if (state_ == LoginState::AwaitingRuntime) {
            Append(commands, LoadPlugin(true));
        } else if (state_ == LoginState::Reinstalling) {
            // A retry the player started before asking for the game: the page comes back, as
            // if the first install had gone well.
            state_ = LoginState::AwaitingGame;
            panelShown_ = false;
            commands.push_back(LoginCommand::Of(LoginCommandKind::ShowPage));
        }
        return commands;
    }
    case InstallStep::Failed:
        return OnInstallFailed();
    }
    return {};
}

LoginCommands LoginFlow::OnInstallFailed()
{
    if (state_ == LoginState::LoadingPlugin || state_ == LoginState::HandingOver)
        return {LoginCommand::Warning("login: the install failed while the plug-in is in use; not shown")};
    // Whether or not the game was asked for: the page goes, so the player is not left with a
    // login that cannot lead to the game, and the panel offers to try again.
    state_ = LoginState::Failed;
    downloadFailed_ = true;
    panelShown_ = true;
    return {LoginCommand::Panel(true), LoginCommand::Of(LoginCommandKind::ShowDownloadFailed)};
}

LoginCommands LoginFlow::OnRetryInstall()
{
    if (Over())
        return {};
    if (!downloadFailed_)
        return {LoginCommand::Info("login: a retry while no download has failed; nothing to do")};
    downloadFailed_ = false;
    panelShown_ = true;
    state_ = gameRequested_ ? LoginState::AwaitingRuntime : LoginState::Reinstalling;
    return {LoginCommand::Of(LoginCommandKind::RestartInstall), LoginCommand::Panel(false)};
}

LoginCommands LoginFlow::OnClosed(LoginEventKind kind)
{
    if (state_ == LoginState::Done) {
        if (kind == LoginEventKind::CloseConfirmed)
            return {LoginCommand::Info("login: closing for the game already; the close is not repeated")};
        return {};
    }
    const bool wasOpen = state_ != LoginState::UserLeft;
    state_ = LoginState::UserLeft;
    if (kind == LoginEventKind::CloseConfirmed && wasOpen)
        return {LoginCommand::Of(LoginCommandKind::CloseWindow)};
    return {};
}
