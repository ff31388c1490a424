#include "app/ClientMain.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include <unistd.h>

#include "app/CommandLine.h"
#include "config/Settings.h"
#include "app/CrashPolicy.h"
#include "dm/DMApp.h"
#include "dm/DMMessageBox.h"
#include "dm/web/DMWebEngine.h"
#include "http/HttpFile.h"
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

int RunClient(ClientContext& context, const std::u16string& channel)
{
    if (context.App().InitGlobal(u"global") != 0) {
        LogError("start-up: the global settings of the resource pack cannot be applied");
        return kRunFailed;
    }
    return context.Run(channel);
}

namespace {

// The session of one start, from the settings to the end of the last window; the exit code.
// The context (and the plug-in it loads) ends here, before the application that hosts them.
int RunSession(DM::DMApp& app, const std::u16string& commandLine)
{
    int exitCode = 0;
    const ClientSettings settings = ReadClientSettings();
    LogDebug("start-up: settings read");
    // The session, and with it the runtime, from here until the last window is gone.
    ClientContext context(app, settings);
    // A proxy forced in config.ini goes to every transfer and every web engine;
    // without one the client follows the desktop's proxy settings.
    SetForcedProxy(WideToUtf8(settings.proxy));
    DM::SetNetworkProxy(settings.proxy);
    DM::SetPageLoadTimeout(static_cast<int>(settings.pageTimeout.count()));
    if (settings.LogInWithGameEngine())
        context.Runtime().Plugin().Load(app);
    // First of all that the player waits for: the web process's start and the page's
    // load go on while the classes, the resource pack and the window are made.
    const std::u16string channel = ChannelFromCommandLine(commandLine.c_str());
    context.RequestLoginPage(channel);
    DM::DMRegHelperT<DUIRealIE> realIE;
    if (app.Register(realIE, false) != 0) {
        ShowStartupError(u"插件初始化失败");
        exitCode = kExitRegisterFailed;
    } else {
        const bool packLoaded = app.LoadResPack(u"ui", 0, nullptr) == 0;
        LogDebug("start-up: resource pack loaded");
        if (!packLoaded) {
            ShowStartupError(u"资源加载失败");
            exitCode = kExitResPackFailed;
        } else if (RunClient(context, channel) == kRunFailed) {
            exitCode = kExitRunFailed;
        }
    }
    return exitCode;
}

}  // namespace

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
        // settings' reading and is ready when the first engine asks. Not earlier: its fork beside
        // the dynamic loader and the toolkit's start slowed both.
        DM::StartWebProcessSandboxProbe();
        exitCode = RunSession(*app, commandLine);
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
