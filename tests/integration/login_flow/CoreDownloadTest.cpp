// The login window's download of the game engine runtime (the core component): only an
// archive whose SHA-256 matches cef.ini is unpacked, and the runtime appears in its folder
// only when complete.

#include <unistd.h>

#include <filesystem>
#include <memory>

#include "LoginRun.h"
#include "support/Fixtures.h"

namespace fs = std::filesystem;

namespace {

class CoreDownload : public LoginRun {
protected:
    // Serves core-49.7z from the portal and names it in cef.ini with digest (empty: none;
    // "real": the archive's own).
    void PrepareArchive(const std::string& digest, const std::string& loginPath = "/login.php",
                        const std::string& archivePath = "/core-49.7z")
    {
        const std::string files = kelptest::MakeWorkDir("core-files");
        ASSERT_TRUE(kelptest::Write7z(files + "/core-49.7z", {{"49/PluginWeb.so", "not a real library"},
                                                     {"49/cef_render", "#!/bin/sh\n"},
                                                     {"49/Core/resources.pak", std::string(70000, 'k')}}));
        kelptest::PortalSettings settings;
        settings.staticDir = files;
        Prepare(loginPath, false, settings);
        deployment_->SetCef("49", "Other", Base() + archivePath);
        const std::string archive = files + "/core-49.7z";
        deployment_->SetCef("49", "Other_sha256", digest == "real" ? kelptest::Sha256OfFile(archive) : digest);
        runtime_ = deployment_->DataDir() + "/Game/Common/cef/";
    }

    std::string runtime_;
};

TEST_F(CoreDownload, VerifiedArchiveIsUnpackedIntoTheRuntimeFolder)
{
    PrepareArchive("real");
    StartClient();
    EXPECT_TRUE(kelptest::WaitUntil([&] { return fs::exists(runtime_ + "49/PluginWeb.so"); }, 30s));
    EXPECT_TRUE(kelptest::WaitUntil([&] { return !fs::exists(runtime_ + "downloading.7z"); }, 10s));
    EXPECT_TRUE(fs::exists(runtime_ + "49/Core/resources.pak"));
    EXPECT_FALSE(fs::exists(runtime_ + ".unpacking"));
    EXPECT_TRUE(portal_.HasPath("/core-49.7z"));
    kelptest::SleepMs(500);
    EXPECT_TRUE(kelptest::FindVisibleWindows("下载失败").empty());
    EXPECT_TRUE(client_.Running());
}

TEST_F(CoreDownload, ArchiveWithoutMatchingDigestIsRefused)
{
    for (const char* digest : {"0000000000000000000000000000000000000000000000000000000000000000", ""}) {
        SCOPED_TRACE(digest);
        PrepareArchive(digest);
        StartClient();
        ASSERT_TRUE(portal_.WaitForRequest([](const auto& r) { return r.path == "/core-49.7z"; }, 30s));
        EXPECT_TRUE(kelptest::WaitUntil([] { return !kelptest::FindVisibleWindows("下载失败").empty(); }, 30s))
            << "the download failure is shown";
        EXPECT_FALSE(fs::exists(runtime_ + "49"));
        EXPECT_FALSE(fs::exists(runtime_ + "downloading.7z"));
        EXPECT_FALSE(fs::exists(runtime_ + ".unpacking"));
        client_.Stop();
        portal_.Stop();
    }
}

// The page asks for the game while the runtime is still on its way: the window waits on its
// loading panel, and once the archive is in place it tries the library, which here is no
// library at all.
TEST_F(CoreDownload, GameRequestWaitsForTheRuntimeThenReportsALoadFailure)
{
    PrepareArchive("real", "/login.php?fill=waiting-user&fillpass=x", "/slow/core-49.7z?delay=6000");
    StartClient();
    ASSERT_TRUE(client_.WaitForStderr("login: waiting for the core component", 30s));
    EXPECT_FALSE(fs::exists(runtime_ + "49")) << "the game was asked for before the runtime arrived";
    EXPECT_TRUE(kelptest::WaitUntil([] { return !kelptest::FindVisibleWindows("加载失败").empty(); }, 40s))
        << "the library that does not load is reported";
    EXPECT_TRUE(fs::exists(runtime_ + "49/PluginWeb.so"));
    EXPECT_TRUE(kelptest::FindVisibleWindows("下载失败").empty());
    EXPECT_TRUE(client_.Running()) << "the window stays open";
}

// The whole way with the real runtime (when the build packed it): the page asks for the game
// while the runtime is still arriving, the window waits, loads the plug-in once the archive
// is unpacked, hands the login cookie over, and the game page receives the same session.
TEST_F(CoreDownload, RealRuntimeOpensTheGameWithTheLoginSession)
{
    const std::string archive = std::string(KELP_TEST_BUILD_DIR) + "/core/core-49.7z";
    if (!fs::exists(archive) || !fs::exists(archive + ".sha256"))
        GTEST_SKIP() << "the build has not packed the core component";
    const std::string account = "cookie-user-" + std::to_string(getpid());
    kelptest::PortalSettings settings;
    settings.coreFile = archive;
    settings.coreRateKiB = fs::file_size(archive) / 1024 / 6 + 1;  // about 6 s on the way
    Prepare("/login.php?fill=" + account + "&fillpass=pw", false, settings);
    const std::string digest = kelptest::ReadFile(archive + ".sha256").substr(0, 64);
    deployment_->SetCef("49", "Other", Base() + "/core/core-49.7z");
    deployment_->SetCef("49", "Other_sha256", digest);
    StartClient();

    ASSERT_TRUE(client_.WaitForStderr("login: waiting for the core component", 30s));
    EXPECT_EQ(portal_.WaitForVerdictStartingWith("game ", 60s), "game account=" + account)
        << "the game page did not get the login's session";
}

}  // namespace
