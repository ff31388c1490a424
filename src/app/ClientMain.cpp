#include "app/ClientMain.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include <unistd.h>

#include "app/CefPlugin.h"
#include "app/CommandLine.h"
#include "config/Settings.h"
#include "app/CrashPolicy.h"
#include "dm/DMApp.h"
#include "dm/DMMessageBox.h"
#include "dm/web/DMWebEngine.h"
#include "http/HttpFile.h"
#include "game/GameWindow.h"
#include "login/LoginWindow.h"
#include "util/Log.h"
#include "http/Proxy.h"
#include "util/Text.h"
#include "webview/DUIRealIE.h"

#ifndef KELP_VERSION
#define KELP_VERSION "0"
#endif

namespace {

constexpr int kExitRegisterFailed = 1;
constexpr int kExitResPackFailed = 2;
constexpr int kExitRunFailed = 3;
// The status of a process that faults (CrashPolicy.h): an exception that escaped start-up is a
// fault too, and must never read as a normal end.
constexpr int kExitFault = 255;

// The client's folder below the user's data folder, where its web engines keep their data.
constexpr char16_t kDataFolderName[] = u"kelp-client";

const char kUsage[] = "usage: kelp-client [channel=NAME]\n"
                      "Opens the portal's login page and, after the login, the game.\n"
                      "The command line may start with channel=NAME, the launch channel (the rest of the line,\n"
                      "lower-cased). config.ini and cef.ini beside the program hold the settings.\n";

// --help and --version are answered without starting anything; nothing else is parsed.
bool AnswerInformationRequest(const std::u16string& commandLine)
{
    if (commandLine == u"--help") {
        std::fputs(kUsage, stdout);
        return true;
    }
    if (commandLine == u"--version") {
        std::puts("kelp-client " KELP_VERSION);
        return true;
    }
    return false;
}

// The one box that waits for its answer: start-up has failed, no window runs, and the process
// ends once the player has read it.
void ShowStartupError(const char16_t* text) { DM::MessageBoxW(nullptr, text, u"错误", DM::MB_OK); }

}  // namespace

AfterLogin DecideAfterLogin(bool loopEnded, bool quitFlag, const std::u16string& gameUrl)
{
    if (!loopEnded)
        return AfterLogin::Failed;
    if (quitFlag)
        return AfterLogin::UserLeft;
    return gameUrl.empty() ? AfterLogin::Failed : AfterLogin::OpenGame;
}

int ClientContext::Run(const std::u16string& channel)
{
    // The login window ends with its window: what start-up needs of it is taken first.
    bool loopEnded = false, quit = true;
    std::u16string gameUrl, cookie;
    {
        DM::DMSmartPtrT<LoginWindow> login = DM::DMNew<LoginWindow>();
        loopEnded = login->Run(app_, channel, settings_, plugin_, {pageCalls_, portalRequest_});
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
    if (plugin_.IsLoaded() && !cookie.empty())
        plugin_.SetCookie(plugin_.CookieRootAddress(), cookie);
    return game->Run(app_) ? kRunGameEnded : kRunFailed;
}

int RunClient(void* instance, DM::DMApp& app, const char16_t* commandLine, const ClientSettings& settings,
              CefPlugin& plugin)
{
    if (app.InitGlobal(u"global") != 0) {
        LogError("start-up: the global settings of the resource pack cannot be applied");
        return kRunFailed;
    }
    ClientContext context(app, settings, plugin);
    return context.Run(ChannelFromCommandLine(commandLine));
}

int KelpClientMain(int argc, char** argv)
{
    const std::u16string commandLine = JoinArguments(argc, argv);
    if (AnswerInformationRequest(commandLine))
        return 0;

    // The start-up profile sets this line beside the bare window's: what came before it is the
    // dynamic loader's and the static constructors' time.
    LogDebug("start-up: entered");
    InstallCrashPolicy();
    std::srand(static_cast<unsigned>(std::time(nullptr)));

    int exitCode = 0;
    try {
        DM::DMApp::SetDataFolderName(kDataFolderName);
        auto app = std::make_unique<DM::DMApp>(nullptr);
        LogDebug("start-up: toolkit ready");
        // The web-process sandbox is probed with a bubblewrap run; it goes on beside the
        // window's set-up and is ready when the first engine asks. Not earlier: its fork beside
        // the dynamic loader and the toolkit's start slowed both.
        DM::StartWebProcessSandboxProbe();
        DM::DMRegHelperT<DUIRealIE> realIE;
        if (app->Register(realIE, false) != 0) {
            ShowStartupError(u"插件初始化失败");
            exitCode = kExitRegisterFailed;
        } else {
            const ClientSettings settings = ReadClientSettings();
            LogDebug("start-up: settings read");
            CefPlugin& plugin = CefPlugin::Instance();
            plugin.ReadSettings(settings);
            // A proxy forced in config.ini goes to every transfer and every web engine;
            // without one the client follows the desktop's proxy settings.
            SetForcedProxy(WideToUtf8(settings.proxy));
            DM::SetNetworkProxy(settings.proxy);
            DM::SetPageLoadTimeout(static_cast<int>(settings.pageTimeout.count()));
            if (settings.LogInWithGameEngine())
                plugin.Load(*app);
            const bool packLoaded = app->LoadResPack(u"ui", 0, nullptr) == 0;
            LogDebug("start-up: resource pack loaded");
            if (!packLoaded) {
                ShowStartupError(u"资源加载失败");
                exitCode = kExitResPackFailed;
            } else if (RunClient(nullptr, *app, commandLine.c_str(), settings, plugin) == kRunFailed) {
                exitCode = kExitRunFailed;
            }
        }
        app.reset();
    } catch (...) {
        // Whatever escaped the windows, the download manager is still stopped below.
        LogError("start-up: an exception ended the client");
        exitCode = kExitFault;
    }
    if (!ShutdownHttpFiles(true)) {
        // A download worker outlived the shutdown's bound and may still be inside libcurl; the
        // static destructors would tear libcurl's global state down under it. The exit code is
        // settled and nothing is left to do but write out what is buffered: the process ends
        // here, without them.
        LogWarning("exit: a download has not ended; the process ends without its static destructors");
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(exitCode);
    }
    return exitCode;
}
