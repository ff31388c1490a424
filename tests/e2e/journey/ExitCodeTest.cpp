// How the journey ends, by exit code: 0 when the player leaves at the login window through
// the confirmation, 2 when the resource pack is missing (after its message), 3 when the pack's
// global settings cannot be applied (no message, no window).
#include <filesystem>

#include "JourneyRun.h"

namespace fs = std::filesystem;

namespace {

enum class Setup { Complete, NoUiPack, BrokenGlobalSettings };

struct ExitCase {
    const char* name;
    Setup setup;
    int exitCode;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class ExitCode : public JourneyRun, public ::testing::WithParamInterface<ExitCase> {
protected:
    // The start-up error box "错误", dismissed with the keyboard as a player would; false when
    // it never shows.
    bool DismissStartupError()
    {
        const std::string box = WaitForWindow("错误", 30s);
        if (box.empty())
            return false;
        return kelptest::Xdotool({"windowactivate", "--sync", box, "key", "--clearmodifiers", "Return"});
    }
};

TEST_P(ExitCode, OfTheJourney)
{
    const ExitCase& c = GetParam();
    // The runtime is served at full speed: a start that finds nothing to download would
    // report the failed download in a box of its own.
    kelptest::PortalSettings settings;
    if (HaveCoreArchive())
        settings.coreFile = CoreArchive();
    ASSERT_NO_FATAL_FAILURE(Prepare(settings, /*copyUiPack=*/c.setup != Setup::Complete));
    if (HaveCoreArchive())
        NameCoreArchive();
    if (c.setup == Setup::NoUiPack) {
        ASSERT_TRUE(deployment_->RemoveUiPack());
    }
    if (c.setup == Setup::BrokenGlobalSettings) {
        ASSERT_TRUE(kelptest::WriteFile(deployment_->UiDir() + "/global.xml", "<dm><global name=\"global\"><broken"));
    }
    ASSERT_NO_FATAL_FAILURE(StartClient());

    switch (c.setup) {
    case Setup::Complete: {
        const std::string window = WaitForWindow(title_, 30s);
        ASSERT_FALSE(window.empty()) << "no login window";
        ASSERT_TRUE(portal_.WaitForVerdict("report ready=ok:undefined", 30s)) << "the login page did not load";
        EXPECT_EQ(CloseThroughConfirmation(window, "dui_loginwnd_ie"), c.exitCode);
        EXPECT_FALSE(portal_.HasPath("/game.php"));
        return;
    }
    case Setup::NoUiPack:
        EXPECT_TRUE(DismissStartupError()) << "no message \"资源加载失败\"";
        break;
    case Setup::BrokenGlobalSettings:
        break;
    }
    EXPECT_EQ(client_.Wait(30s), c.exitCode);
    EXPECT_TRUE(kelptest::FindVisibleWindows(title_).empty());
    EXPECT_FALSE(portal_.HasPath("/login.php")) << "a login window was made";
}

const ExitCase kExitCases[] = {
        {"ClosedAtTheLoginWindow", Setup::Complete, 0},
        {"NoUiPack", Setup::NoUiPack, 2},
        {"BrokenGlobalSettings", Setup::BrokenGlobalSettings, 3},
};

INSTANTIATE_TEST_SUITE_P(Journey, ExitCode, ::testing::ValuesIn(kExitCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
