// The typical run of a player, step by step, as the desktop and the portal see it: saved
// credentials, the IE-engine login page with the automatic login, the download of the game
// engine runtime that started with the window, the game asked for while that download still
// runs, the loading panel and its moving bar, the unpacked runtime, the plug-in in the
// process, the game page with the login's session, the game window and its confirmed close.
// Then a second start with the runtime on disk and the login page in the plug-in's engine.
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "JourneyRun.h"
#include "config/Credentials.h"
#include "support/Fixtures.h"
#include "util/Text.h"

namespace fs = std::filesystem;

namespace {

// The colours ("RRGGBB") of the middle row of a widget of a window shown at its layout's size.
std::vector<std::string> WidgetRow(const std::string& window, const std::string& layoutPath, const std::string& widget)
{
    kelptest::Rect rect;
    int left = 0, top = 0;
    if (!kelptest::LayoutWidgetRect(layoutPath, widget, rect) || !kelptest::WindowPosition(window, left, top))
        return {};
    const std::string geometry = std::to_string(rect.right - rect.left) + "x1+" + std::to_string(left + rect.left) +
                                 "+" + std::to_string(top + rect.CenterY());
    // "x,y: (r,g,b)  #RRGGBB  srgb(...)" per pixel.
    std::istringstream lines(
            kelptest::RunCommand("import -window root -crop " + geometry + " +repage txt:- 2>/dev/null"));
    std::vector<std::string> row;
    for (std::string line; std::getline(lines, line);) {
        const size_t hash = line.find('#');
        if (line.empty() || line[0] == '#' || hash == std::string::npos)
            continue;
        row.push_back(line.substr(hash + 1, 6));
    }
    return row;
}

bool IsCoreRequest(const kelptest::PortalRequest& request) { return request.path.rfind("/core/", 0) == 0; }

std::string RangeOf(const kelptest::PortalRequest& request)
{
    for (const auto& [name, value] : request.headers) {
        if (EqualsNoCase(Utf8ToWide(name), u"Range"))
            return value;
    }
    return "<none>";
}

size_t CountCoreRequests(const kelptest::PortalProcess& portal)
{
    size_t count = 0;
    for (const auto& request : portal.Requests())
        count += IsCoreRequest(request) ? 1 : 0;
    return count;
}

// Position of the first request with verdict in the log; the log's size when there is none.
size_t IndexOfVerdict(const std::vector<kelptest::PortalRequest>& requests, const std::string& verdict)
{
    for (size_t i = 0; i < requests.size(); ++i) {
        if (requests[i].verdict == verdict)
            return i;
    }
    return requests.size();
}

class Journey : public JourneyRun {
protected:
    void SetUp() override
    {
        if (!HaveCoreArchive())
            GTEST_FAIL() << "the build has not packed the core component: " << CoreArchive();
        account_ = "e2e-player-" + std::to_string(getpid());
    }

    void TearDown() override
    {
        JourneyRun::TearDown();
        ClearAccountPassword(Utf8ToWide(account_));
    }

    // The game window of this run: titled like the login window, but another window, and
    // maximised (it covers the screen's 1600 pixels).
    std::string WaitForGameWindow(const std::string& loginWindow)
    {
        const std::string window = WaitForWindow(title_, 60s, loginWindow);
        int width = 0, height = 0;
        EXPECT_TRUE(
                kelptest::WaitUntil([&] { return kelptest::WindowSize(window, width, height) && width == 1600; }, 15s))
                << "the game window is not maximised: " << width << " x " << height;
        // The title bar's buttons follow the maximised size once the client has heard of it.
        EXPECT_TRUE(client_.WaitForEvent(ClientEvent::GameWindowPlaced, 15s, "maximised 1600x"))
                << "the client did not take the maximised size";
        return window;
    }

    // Requests for the game page, with a session or without.
    size_t CountGameRequests() const
    {
        size_t count = 0;
        for (const kelptest::PortalRequest& request : portal_.Requests())
            count += request.path == "/game.php" ? 1 : 0;
        return count;
    }

    std::string LastGameVerdict() const
    {
        std::string verdict;
        for (const kelptest::PortalRequest& request : portal_.Requests()) {
            if (request.path == "/game.php")
                verdict = request.verdict;
        }
        return verdict;
    }

    std::string account_;
};

TEST_F(Journey, IeLoginWithDownloadThenGameThenChromiumEngineLogin)
{
    const uintmax_t archiveSize = fs::file_size(CoreArchive());
    const std::string password = "e2e pass 1!";

    // --- Saved credentials: the name in config.ini, the password in the Secret Service.
    ASSERT_TRUE(StoreAccountPassword(Utf8ToWide(account_), Utf8ToWide(password)));
    kelptest::PortalSettings settings;
    settings.account = account_;  // the portal checks the password the page sends
    settings.password = password;
    settings.signKey = kSignKey;
    settings.coreFile = CoreArchive();
    // About 20 s on the way: the login is over, and the game asked for, long before.
    settings.coreRateKiB = static_cast<int>(archiveSize / 1024 / 20 + 1);
    ASSERT_NO_FATAL_FAILURE(Prepare(settings));
    deployment_->SetConfig("user", "name", account_);
    NameCoreArchive();
    ASSERT_NO_FATAL_FAILURE(StartClient());

    // --- The download starts with the login window, from the first byte.
    kelptest::PortalRequest core;
    ASSERT_TRUE(portal_.WaitForRequest(IsCoreRequest, 30s, &core)) << "no download of the runtime";
    EXPECT_EQ(RangeOf(core), "bytes=0-");
    const std::string loginWindow = WaitForWindow(title_, 30s);
    ASSERT_FALSE(loginWindow.empty()) << "no login window";

    // --- The page is offered the saved credentials (flag 0) and logs in with them.
    ASSERT_TRUE(portal_.WaitForVerdict("report auto_login=flag=0", 30s)) << "no WD_AUTO_LOGIN";
    ASSERT_TRUE(portal_.WaitForVerdict("login_ok account=" + account_ + " auto=0", 30s))
            << "the page did not log in with the saved password";
    {
        const auto requests = portal_.Requests();
        EXPECT_LT(IndexOfVerdict(requests, "core_served"),
                  IndexOfVerdict(requests, "login_ok account=" + account_ + " auto=0"))
                << "the download started only after the login";
    }

    // --- LoginSuccess: the name stays in config.ini, the password in the Secret Service.
    ASSERT_TRUE(portal_.WaitForVerdict("report login_success=ok", 30s));
    EXPECT_EQ(deployment_->ConfigValue("user", "name"), account_);
    EXPECT_EQ(deployment_->ConfigValue("user", "pass"), "") << "no password in the file";
    EXPECT_EQ(kelptest::StoredPassword(account_), password);

    // --- The game is asked for while the runtime is still arriving: the loading panel.
    ASSERT_TRUE(client_.WaitForEvent(ClientEvent::WaitingForRuntime, 30s));
    const std::string downloading = RuntimeRoot() + "downloading.7z";
    EXPECT_TRUE(fs::exists(downloading)) << "the download was already over";
    EXPECT_FALSE(fs::exists(RuntimeRoot() + kRuntimeVersion));
    EXPECT_FALSE(portal_.HasPath("/game.php")) << "the game page opened in the login window";

    // --- Its bar moves in steps while the archive is still partial on disk.
    const std::string loginLayout = deployment_->UiDir() + "/layout/dui_loginwnd_ie.xml";
    std::vector<std::string> previous = WidgetRow(loginWindow, loginLayout, "loading_bar");
    ASSERT_FALSE(previous.empty()) << "cannot read the bar from the screen";
    int moves = 0;
    kelptest::WaitUntil(
            [&] {
                const std::vector<std::string> now = WidgetRow(loginWindow, loginLayout, "loading_bar");
                std::error_code error;
                const uintmax_t size = fs::file_size(downloading, error);
                if (!now.empty() && now != previous && !error && size < archiveSize) {
                    ++moves;
                    previous = now;
                }
                return moves >= 2;
            },
            30s);
    EXPECT_GE(moves, 2) << "the bar did not move during the download";

    // --- Unpacked: the version folder is in place and the archive gone.
    const std::string versionFolder = RuntimeRoot() + kRuntimeVersion;
    EXPECT_TRUE(kelptest::WaitUntil([&] { return fs::exists(versionFolder + "/PluginWeb.so"); }, 60s))
            << "the runtime was not unpacked";
    EXPECT_TRUE(kelptest::WaitUntil([&] { return !fs::exists(downloading); }, 10s));
    EXPECT_FALSE(fs::exists(RuntimeRoot() + ".unpacking"));

    // --- The plug-in is loaded into the client, and the game page gets the login's session:
    // the portal set it as an HttpOnly cookie, so only the portal can tell (by the cookie the
    // game engine sent with its request for the game page).
    EXPECT_TRUE(kelptest::WaitUntil([&] { return PluginMapped(); }, 20s)) << "the plug-in was not loaded";
    const std::string game = portal_.WaitForVerdictStartingWith("game ", 60s);
    ASSERT_FALSE(game.empty()) << "the game page was not asked for";
    EXPECT_EQ(game, "game account=" + account_) << "the game page did not get the session of the login";

    // --- The game window, closed through its button and the confirmation.
    const std::string gameWindow = WaitForGameWindow(loginWindow);
    ASSERT_FALSE(gameWindow.empty()) << "no game window";
    EXPECT_TRUE(kelptest::FindVisibleWindows(title_).size() == 1) << "the login window outlived the login";
    EXPECT_EQ(CloseThroughConfirmation(gameWindow, "dui_gamewnd"), 0);
    const std::string ieData = deployment_->DataDir() + "/kelp-client/ie";
    EXPECT_TRUE(fs::is_directory(ieData)) << "the login page did not run in the IE engine";

    // --- Second start: the runtime is there and the login page runs in the plug-in's engine.
    std::error_code ignored;
    fs::remove_all(ieData, ignored);
    const size_t coreRequests = CountCoreRequests(portal_);
    const size_t logins = CountVerdict("login_ok account=" + account_ + " auto=0");
    const size_t games = CountGameRequests();
    deployment_->SetConfig("cef", "login", "1");
    ASSERT_NO_FATAL_FAILURE(StartClient());

    EXPECT_TRUE(kelptest::WaitUntil([&] { return PluginMapped(); }, 20s)) << "the plug-in was not loaded at start";
    const std::string cefLoginWindow = WaitForWindow(title_, 30s);
    ASSERT_FALSE(cefLoginWindow.empty()) << "no login window";
    ASSERT_TRUE(
            kelptest::WaitUntil([&] { return CountVerdict("login_ok account=" + account_ + " auto=0") > logins; }, 30s))
            << "no automatic login in the plug-in's engine";
    ASSERT_TRUE(kelptest::WaitUntil([&] { return CountGameRequests() > games; }, 60s))
            << "the game page was not asked for";
    EXPECT_EQ(LastGameVerdict(), "game account=" + account_) << "the game page did not get the session of the login";
    // The game page has its session, so the login window is gone (the two never exist at
    // once); with the runtime on disk the login may even have ended before the login window
    // was looked up, so no window is excluded here.
    const std::string secondGameWindow = WaitForGameWindow(std::string());
    ASSERT_FALSE(secondGameWindow.empty()) << "no game window";
    EXPECT_EQ(CountCoreRequests(portal_), coreRequests) << "the runtime was downloaded again";
    EXPECT_EQ(client_.CountEvents(ClientEvent::WaitingForRuntime), 0u);
    EXPECT_FALSE(fs::exists(ieData)) << "the IE engine ran although the plug-in's engine was chosen";
    EXPECT_EQ(CloseThroughConfirmation(secondGameWindow, "dui_gamewnd"), 0);
}

}  // namespace
