// The whole journey, black box: kelp-client of a private deployment against the demo portal on
// an X server of its own with a window manager. The IE login runs, the game engine is
// downloaded, unpacked and loaded, the login cookie is handed to it, and the game window
// shows the game page of the logged-in account; closing it through the confirmation ends the
// client with exit code 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "support/ClientProcess.h"
#include "support/Deployment.h"
#include "support/Desktop.h"
#include "support/Fixtures.h"
#include "support/PortalProcess.h"

using namespace std::chrono_literals;

namespace {

constexpr char kSignKey[] = "KelpTestSigningKey0022";  // 22 characters

class GameJourney : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (HasFailure()) {
            const std::string shot = kelptest::SaveScreenshot("GameJourney");
            std::fprintf(stderr, "screenshot: %s\nclient stderr:\n%s\n", shot.c_str(), client_.Stderr().c_str());
        }
        if (client_.Pid() > 0)
            client_.Stop();
        portal_.Stop();
        display_.Stop();
    }

    kelptest::PrivateDisplay display_;
    kelptest::PortalProcess portal_;
    kelptest::ClientProcess client_;
};

TEST_F(GameJourney, IeLoginDownloadGameWindowWithTheHandedOverSessionAndConfirmedClose)
{
    const std::string archive = std::string(KELP_TEST_BUILD_DIR) + "/core/core-49.7z";
    ASSERT_TRUE(std::filesystem::is_regular_file(archive)) << "build the core component first: " << archive;
    kelptest::Deployment deployment("GameJourney");
    ASSERT_TRUE(deployment.Ok()) << deployment.Error();
    const std::string work = deployment.Dir() + "/..";
    const std::string files = kelptest::MakeWorkDir("game-journey-files");
    std::filesystem::copy_file(archive, files + "/core-49.7z", std::filesystem::copy_options::overwrite_existing);

    // The portal knows the account and offers it to the brand client, which logs in with it.
    const std::string account = "journey-" + std::to_string(getpid());
    kelptest::PortalSettings settings{account, "journey pass", kSignKey, files, {}, 0};
    std::string error;
    ASSERT_TRUE(portal_.Start(work, settings, error)) << error;
    ASSERT_TRUE(display_.Start(work, /*windowManager=*/true, error)) << error;
    display_.Use();

    const std::string base = portal_.BaseUrl();
    const std::string title = "KelpJourney " + std::to_string(getpid());
    kelptest::PortalDeployment portal;
    portal.base = base;
    portal.gameName = title;
    portal.signKey = kSignKey;
    portal.coreUrl = base + "/core-49.7z";
    portal.coreSha256 = kelptest::Sha256OfFile(files + "/core-49.7z");
    deployment.PointAt(portal);
    ASSERT_TRUE(deployment.WriteSettings());
    ASSERT_TRUE(client_.Start(deployment, {}, {}, error)) << error;

    ASSERT_TRUE(portal_.WaitForVerdict("login_ok account=" + account + " auto=1", 60s));
    // The game page is asked for by the game engine with the session the IE login made (an
    // HttpOnly cookie: the portal's verdict is the only witness).
    const std::string game = portal_.WaitForVerdictStartingWith("game ", 120s);
    ASSERT_FALSE(game.empty()) << "the game page was not asked for";
    EXPECT_EQ(game, "game account=" + account) << "the game page did not get the logged-in session";

    // The game window: the game name as its title, maximised by the window manager.
    std::string window;
    ASSERT_TRUE(kelptest::WaitUntil(
            [&] {
                auto windows = kelptest::FindVisibleWindows(title);
                window = windows.empty() ? "" : windows.back();
                return !window.empty();
            },
            30s));
    // Maximised by the window manager: it covers the screen's width.
    const int screenWidth = std::atoi(kelptest::RunCommand("xdotool getdisplaygeometry").c_str());
    int width = 0, height = 0;
    ASSERT_TRUE(kelptest::WaitUntil([&] { return kelptest::WindowSize(window, width, height) && width == screenWidth; },
                                    15s))
            << "not maximised: " << width << " x " << height << " on a screen " << screenWidth << " wide";
    // The title bar's buttons follow the maximised size once the client has heard of it.
    ASSERT_TRUE(client_.WaitForEvent(ClientEvent::GameWindowPlaced, 15s, "maximised " + std::to_string(screenWidth) + "x"))
            << "the client did not take the maximised size";

    // The close button where the layout anchors it, in the maximised window.
    kelptest::Rect close, bar;
    const std::string layout = deployment.UiDir() + "/layout/dui_gamewnd.xml";
    ASSERT_TRUE(kelptest::LayoutWidgetRect(layout, "btn_close", close));
    ASSERT_TRUE(kelptest::LayoutWidgetRect(layout, "wnd_titlebar", bar));  // the full width
    ASSERT_TRUE(kelptest::ClickInWindow(window, width - (bar.right - close.CenterX()), close.CenterY()));
    const std::string dialog = kelptest::WaitForVisibleWindow("提示", 15s);
    ASSERT_FALSE(dialog.empty()) << "no close confirmation";
    kelptest::Rect ok;
    ASSERT_TRUE(kelptest::LayoutWidgetRect(deployment.UiDir() + "/layout/dui_popup.xml", "btn_ok", ok));
    ASSERT_TRUE(kelptest::ClickInWindow(dialog, ok.CenterX(), ok.CenterY()));
    EXPECT_EQ(client_.Wait(30s), 0);
}

}  // namespace
