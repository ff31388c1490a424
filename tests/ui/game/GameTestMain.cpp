// One application object per test process, on a private X server of its own with openbox as
// the window manager: maximising, minimising and full screen need one, and the boss key's
// grab must not meet the grabs of tests running beside this one. The stand-in "cefweb" class
// takes the plug-in's place.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "GameTest.h"
#include "config/Config.h"
#include "dm/DMApp.h"
#include "dm/IDMReg.h"
#include "support/Desktop.h"
#include "support/MainLoop.h"

namespace gametest {

namespace {

std::string g_runFolder;

}  // namespace

const std::string& RunFolder() { return g_runFolder; }

std::string CefDataFolder() { return g_runFolder + "/cef-cache/"; }

bool WaitFor(const std::function<bool()>& cond, int timeoutMs) { return kelptest::PumpUntil(cond, timeoutMs); }

void Spin(int ms) { kelptest::PumpFor(ms); }

bool Xdotool(const std::vector<std::string>& args) { return kelptest::Xdotool(args); }

}  // namespace gametest

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();

    // Private folders for the engines' website data, the settings and the user's desktop
    // associations. (The system's folders stay: widgets need their theme data.)
    char folderTemplate[] = "/tmp/kelp-game-test-XXXXXX";
    if (!mkdtemp(folderTemplate))
        return 1;
    gametest::g_runFolder = folderTemplate;
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        std::string folder = gametest::g_runFolder + "/" + name;
        g_mkdir_with_parents(folder.c_str(), 0700);
        setenv(name, folder.c_str(), 1);
    }
    SetConfigDirForTesting(gametest::g_runFolder);

    kelptest::PrivateDisplay desktop;
    std::string error;
    if (!desktop.Start(gametest::g_runFolder, true, error, "1280x1024x24")) {
        fprintf(stderr, "cannot start a private X server with openbox: %s\n", error.c_str());
        return 1;
    }
    desktop.Use();
    int result = 1;
    {
        DM::DMApp app;
        if (!app.IsInitialized() || app.LoadResPack(u"" KELP_TEST_UI_PACK) != 0 || app.InitGlobal(u"global") != 0) {
            fprintf(stderr, "cannot start the UI library with the pack %s\n", KELP_TEST_UI_PACK);
            return 1;
        }
        DM::DMRegHelperT<gametest::StandInCefWeb> cefweb;
        app.Register(cefweb, true);
        result = RUN_ALL_TESTS();
    }
    desktop.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(gametest::g_runFolder, ignored);
    return result;
}
