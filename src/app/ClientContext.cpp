/*
 * Runs one client session. RequestLoginPage may start the login page's load before any window
 * exists. Run then runs the login window and keeps what it captured, and DecideAfterLogin picks
 * the outcome. OpenGameWindow hands the login cookie to the Chromium plug-in before it runs the
 * game window. The login page is made by whichever of RequestLoginPage and Run comes first.
 */
#include "app/ClientContext.h"

#include "dm/DMApp.h"
#include "dm/web/DUIIE.h"
#include "game/GameWindow.h"
#include "login/LoginWindow.h"
#include "util/ClientEvent.h"
#include "util/Log.h"

// The checks run in order: a loop that did not end fails even with the quit flag set, and the quit
// flag wins over a captured address, so (true, false, empty address) gives Failed.
AfterLogin DecideAfterLogin(bool loopEnded, bool quitFlag, const std::u16string& gameUrl)
{
    if (!loopEnded)
        return AfterLogin::Failed;
    if (quitFlag)
        return AfterLogin::UserLeft;
    return gameUrl.empty() ? AfterLogin::Failed : AfterLogin::OpenGame;
}

ClientContext::ClientContext(DM::DMApp& app, const ClientSettings& settings)
        : app_(app), settings_(settings), runtime_(app, settings)
{
}

void ClientContext::RequestLoginPage(const std::u16string& channel)
{
    loginPage_ = MakeLoginPage(settings_, channel);
    // With the plug-in loaded, the page is made but is neither prepared in the IE engine nor
    // marked requested.
    if (runtime_.PluginLoaded())
        return;
    DM::DUIIE::PreparePage(loginPage_->address);
    loginPage_->requested = true;
    LogDebug("login: login page requested");
    EmitClientEvent(ClientEvent::LoginPageRequested);
}

int ClientContext::Run(const std::u16string& channel)
{
    if (!loginPage_)
        loginPage_ = MakeLoginPage(settings_, channel);
    // The login window ends with its window: what start-up needs of it is taken first.
    bool loopEnded = false, quit = true;
    std::u16string gameUrl, cookie;
    {
        DM::DMSmartPtrT<LoginWindow> login = DM::DMNew<LoginWindow>();
        loopEnded = login->Run(app_, *loginPage_, settings_, {pageCalls_, portalRequest_, runtime_});
        quit = login->QuitFlag();
        gameUrl = login->GameUrl();
        cookie = login->Cookie();
    }
    switch (DecideAfterLogin(loopEnded, quit, gameUrl)) {
    case AfterLogin::Failed:
        return kRunFailed;
    case AfterLogin::UserLeft:
        return kRunUserLeft;
    case AfterLogin::OpenGame:
        break;
    }
    return OpenGameWindow(gameUrl, cookie);
}

int ClientContext::OpenGameWindow(const std::u16string& gameUrl, const std::u16string& cookie)
{
    DM::DMSmartPtrT<GameWindow> game = DM::DMNew<GameWindow>(gameUrl, settings_);
    // A login made in the IE engine carries over to the Chromium engine by its session
    // cookies, taken from the login engine's store (HttpOnly ones included).
    CefPlugin& plugin = runtime_.Plugin();
    // Without the plug-in or without a cookie, the game window runs with no login carried over.
    if (plugin.IsLoaded() && !cookie.empty())
        plugin.SetCookie(runtime_.CookieRootAddress(), cookie);
    return game->Run(app_) ? kRunGameEnded : kRunFailed;
}
