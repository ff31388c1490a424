// The login window's download of the game engine runtime (the core component): only an
// archive whose SHA-256 matches cef.ini is unpacked, and the runtime appears in its folder
// only when complete.

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LoginRun.h"
#include "support/AccessibleTree.h"
#include "support/Fixtures.h"
#include "support/LoopbackServer.h"

namespace fs = std::filesystem;

namespace {

// Serves one archive at /core.7z over a connection that breaks: while broken, a request from the
// start gets the first `cut` bytes and the connection then closes, and one from further on gets
// nothing; once mended, every request is answered whole or from its range, with a steady ETag.
class BreakingArchiveServer {
public:
    BreakingArchiveServer(std::string bytes, size_t cut) : bytes_(std::move(bytes)), cut_(cut)
    {
        server_.Http().Get("/core.7z", [this](const httplib::Request& req, httplib::Response& res) {
            res.set_header("ETag", "\"steady\"");
            {
                std::lock_guard guard(lock_);
                ranges_.push_back(req.get_header_value("Range"));
            }
            if (mended_.load()) {
                res.set_content(bytes_, "application/octet-stream");
                return;
            }
            const std::string range = req.get_header_value("Range");
            const bool fromStart = range.empty() || range == "bytes=0-";
            const size_t send = fromStart ? cut_ : 0;
            res.set_content_provider(bytes_.size(), "application/octet-stream",
                                     [this, send](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset >= send)
                                             return false;  // the connection breaks here
                                         sink.write(bytes_.data() + offset, send - offset);
                                         return true;
                                     });
        });
    }
    bool Start() { return server_.Start(); }
    std::string Url() const { return server_.Url("/core.7z"); }
    void Mend() { mended_ = true; }
    // The Range header of every request so far ("" for none), in their order.
    std::vector<std::string> Ranges()
    {
        std::lock_guard guard(lock_);
        return ranges_;
    }

private:
    const std::string bytes_;
    const size_t cut_;
    std::atomic<bool> mended_{false};
    std::mutex lock_;  // guards ranges_ (server threads write, the test reads)
    std::vector<std::string> ranges_;
    kelptest::LoopbackServer server_;  // last: stopped before the fields its handler reads go
};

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

    // The build's real runtime archive, served so that it takes about `seconds` on the way,
    // for a page that logs account in at once; false when the build has not packed it.
    bool PrepareRealRuntime(const std::string& account, int seconds)
    {
        const std::string archive = std::string(KELP_TEST_BUILD_DIR) + "/core/core-49.7z";
        if (!fs::exists(archive) || !fs::exists(archive + ".sha256"))
            return false;
        kelptest::PortalSettings settings;
        settings.coreFile = archive;
        settings.coreRateKiB = static_cast<int>(fs::file_size(archive) / 1024 / seconds + 1);
        Prepare("/login.php?fill=" + account + "&fillpass=pw", false, settings);
        deployment_->SetCef("49", "Other", Base() + "/core/core-49.7z");
        deployment_->SetCef("49", "Other_sha256", kelptest::ReadFile(archive + ".sha256").substr(0, 64));
        return true;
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
    // The installer ends once, and this is its successful ending: no failure can follow.
    ASSERT_TRUE(client_.WaitForEvent(ClientEvent::RuntimeUnpacked, 10s));
    EXPECT_TRUE(kelptest::FindVisibleWindows("下载失败").empty());
    EXPECT_TRUE(client_.Running());
}

TEST_F(CoreDownload, ArchiveWithoutMatchingDigestIsRefused)
{
    PrepareArchive("0000000000000000000000000000000000000000000000000000000000000000");
    StartClient();
    ASSERT_TRUE(portal_.WaitForRequest([](const auto& r) { return r.path == "/core-49.7z"; }, 30s));
    EXPECT_TRUE(kelptest::WaitUntil([] { return !kelptest::FindVisibleWindows("下载失败").empty(); }, 30s))
            << "the download failure is shown";
    EXPECT_FALSE(fs::exists(runtime_ + "49"));
    EXPECT_FALSE(fs::exists(runtime_ + "downloading.7z"));
    EXPECT_FALSE(fs::exists(runtime_ + ".unpacking"));
}

// An address without a digest could only be fetched to be refused, on every start.
TEST_F(CoreDownload, AnAddressWithoutDigestIsNotFetched)
{
    PrepareArchive("");
    StartClient();
    ASSERT_TRUE(client_.WaitForEvent(ClientEvent::NoDownloadToStart, 30s));
    ASSERT_FALSE(WaitForLoginWindow().empty()) << "the login page stays on screen";
    // Read with the settings, before the decision.
    EXPECT_NE(client_.Stderr().find("names an address but no SHA-256"), std::string::npos);
    EXPECT_FALSE(portal_.HasPath("/core-49.7z"));
    EXPECT_TRUE(kelptest::FindVisibleWindows("下载失败").empty());
}

// A client killed in the middle of the download leaves its bytes; the next start asks the
// server for the rest, validated, and installs the runtime.
TEST_F(CoreDownload, TheNextStartContinuesAKilledDownload)
{
    const std::string files = kelptest::MakeWorkDir("core-files");
    const std::string archive = files + "/core-49.7z";
    ASSERT_TRUE(kelptest::Write7z(
            archive, {{"49/PluginWeb.so", "not a real library"}, {"49/Core/resources.pak", kelptest::Noise(600000)}}));
    kelptest::PortalSettings settings;
    settings.coreFile = archive;
    settings.coreRateKiB = 100;  // about six seconds on the way
    Prepare("/login.php", false, settings);
    deployment_->SetCef("49", "Other", Base() + "/core/core-49.7z");
    deployment_->SetCef("49", "Other_sha256", kelptest::Sha256OfFile(archive));
    runtime_ = deployment_->DataDir() + "/Game/Common/cef/";
    StartClient();
    const std::string partial = runtime_ + "downloading.7z";
    ASSERT_TRUE(kelptest::WaitUntil(
            [&] { return fs::exists(partial + ".record") && fs::exists(partial) && fs::file_size(partial) > 150000; },
            30s));
    ::kill(client_.Pid(), SIGKILL);
    ASSERT_TRUE(client_.Wait(10s).has_value());
    const uint64_t kept = fs::file_size(partial);

    StartClient();
    EXPECT_TRUE(kelptest::WaitUntil([&] { return fs::exists(runtime_ + "49/PluginWeb.so"); }, 60s));
    std::vector<kelptest::PortalRequest> core;
    for (const auto& request : portal_.Requests())
        if (request.path == "/core/core-49.7z")
            core.push_back(request);
    ASSERT_GE(core.size(), 2u);
    EXPECT_EQ(core.back().headers["Range"], "bytes=" + std::to_string(kept) + "-");
    EXPECT_FALSE(core.back().headers["If-Range"].empty());
    EXPECT_TRUE(kelptest::WaitUntil([&] { return !fs::exists(partial); }, 10s))
            << "the archive is removed after install";
}

// A download that fails is not the end: the message's 重试 starts the install again, which goes
// on from the bytes kept on disk; installed, the page comes back as after a first install.
TEST_F(CoreDownload, TheMessagesRetryGoesOnWhereTheDownloadStopped)
{
    const std::string files = kelptest::MakeWorkDir("core-files");
    const std::string archive = files + "/core-49.7z";
    ASSERT_TRUE(kelptest::Write7z(
            archive, {{"49/PluginWeb.so", "not a real library"}, {"49/Core/resources.pak", kelptest::Noise(300000)}}));
    const std::string bytes = kelptest::ReadFile(archive);
    BreakingArchiveServer server(bytes, bytes.size() / 2);
    ASSERT_TRUE(server.Start());
    Prepare("/login.php");
    deployment_->SetCef("49", "Other", server.Url());
    deployment_->SetCef("49", "Other_sha256", kelptest::Sha256OfFile(archive));
    deployment_->SetConfig("core", "retry_seconds", "1");
    runtime_ = deployment_->DataDir() + "/Game/Common/cef/";
    StartClient();
    ASSERT_FALSE(kelptest::WaitForVisibleWindow("下载失败", 60s).empty());
    EXPECT_FALSE(fs::exists(runtime_ + "49"));
    const size_t tries = server.Ranges().size();

    server.Mend();
    std::string error;
    ASSERT_TRUE(kelptest::ClickAccessibleButton(client_.Pid(), "重试", error)) << error;
    EXPECT_TRUE(kelptest::WaitUntil([&] { return fs::exists(runtime_ + "49/PluginWeb.so"); }, 30s));
    EXPECT_TRUE(client_.WaitForEvent(ClientEvent::PageRestored, 10s));
    const std::vector<std::string> ranges = server.Ranges();
    ASSERT_GT(ranges.size(), tries);
    EXPECT_EQ(ranges[tries], "bytes=" + std::to_string(bytes.size() / 2) + "-") << "the retry resumed the download";
    EXPECT_TRUE(kelptest::FindVisibleWindows("下载失败").empty());
    EXPECT_TRUE(client_.Running());
}

// The game was asked for, the download failed: the panel's own retry button brings the install
// back, and once the runtime is in place the game opens with the login's session.
TEST_F(CoreDownload, RetriedFromThePanelTheRequestedGameOpens)
{
    const std::string built = std::string(KELP_TEST_BUILD_DIR) + "/core/core-49.7z";
    if (!fs::exists(built) || !fs::exists(built + ".sha256"))
        GTEST_SKIP() << "the build has not packed the core component";
    const std::string bytes = kelptest::ReadFile(built);
    BreakingArchiveServer server(bytes, bytes.size() / 3);
    ASSERT_TRUE(server.Start());
    const std::string account = "retry-user-" + std::to_string(getpid());
    Prepare("/login.php?fill=" + account + "&fillpass=pw");
    deployment_->SetCef("49", "Other", server.Url());
    deployment_->SetCef("49", "Other_sha256", kelptest::ReadFile(built + ".sha256").substr(0, 64));
    deployment_->SetConfig("core", "retry_seconds", "1");
    StartClient();
    ASSERT_TRUE(client_.WaitForEvent(ClientEvent::GameRequested, 30s));
    ASSERT_TRUE(client_.WaitForEvent(ClientEvent::RetryOffered, 60s));

    server.Mend();
    std::string error;
    ASSERT_TRUE(kelptest::ClickAccessibleButton(client_.Pid(), "重新下载核心组件", error)) << error;
    EXPECT_EQ(portal_.WaitForVerdictStartingWith("game ", 60s), "game account=" + account)
            << "the game page did not get the login's session";
}

// Closing the window while the runtime is being unpacked (two gigabytes of it) stops the
// unpacking: the client ends at once, leaves no half-unpacked folder and keeps the checked
// archive for the next start.
TEST_F(CoreDownload, ClosingDuringTheUnpackingEndsTheClientAtOnce)
{
    const std::string files = kelptest::MakeWorkDir("core-files");
    fs::create_directories(files + "/49");
    kelptest::WriteFile(files + "/49/PluginWeb.so", "not a real library");
    kelptest::WriteFile(files + "/49/big.bin", "");
    ASSERT_EQ(::truncate((files + "/49/big.bin").c_str(), off_t{2} << 30), 0);  // sparse: no disk used
    const std::string command = "cd '" + files + "' && 7z a -mx1 -bd -bso0 -bsp0 core-49.7z 49 >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    fs::remove_all(files + "/49");
    const std::string archive = files + "/core-49.7z";
    kelptest::PortalSettings settings;
    settings.coreFile = archive;
    Prepare("/login.php", false, settings);
    deployment_->SetCef("49", "Other", Base() + "/core/core-49.7z");
    deployment_->SetCef("49", "Other_sha256", kelptest::Sha256OfFile(archive));
    runtime_ = deployment_->DataDir() + "/Game/Common/cef/";
    StartClient();
    const std::string window = WaitForLoginWindow();
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(client_.WaitForEvent(ClientEvent::DigestVerified, 30s));

    ASSERT_TRUE(ClickWidget(window, "dui_loginwnd_ie", "btn_close"));
    const std::string popup = kelptest::WaitForVisibleWindow("提示", 15s);
    ASSERT_FALSE(popup.empty());
    ASSERT_TRUE(ClickWidget(popup, "dui_popup", "btn_ok"));
    EXPECT_EQ(client_.Wait(15s), 0);
    EXPECT_FALSE(fs::exists(runtime_ + "49")) << "the unpacking ran to its end";
    EXPECT_FALSE(fs::exists(runtime_ + ".unpacking"));
    EXPECT_TRUE(fs::exists(runtime_ + "downloading.7z"));
}

// The page asks for the game while the runtime is still on its way: the window waits on its
// loading panel, and once the archive is in place it tries the library, which here is no
// library at all.
TEST_F(CoreDownload, GameRequestWaitsForTheRuntimeThenReportsALoadFailure)
{
    PrepareArchive("real", "/login.php?fill=waiting-user&fillpass=x", "/slow/core-49.7z?delay=6000");
    StartClient();
    ASSERT_TRUE(client_.WaitForEvent(ClientEvent::WaitingForRuntime, 30s));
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
    const std::string account = "cookie-user-" + std::to_string(getpid());
    if (!PrepareRealRuntime(account, 6))
        GTEST_SKIP() << "the build has not packed the core component";
    StartClient();

    ASSERT_TRUE(client_.WaitForEvent(ClientEvent::WaitingForRuntime, 30s));
    EXPECT_EQ(portal_.WaitForVerdictStartingWith("game ", 60s), "game account=" + account)
            << "the game page did not get the login's session";
}

// Two clients on one data folder, both asking for the game while the real runtime is (most
// likely still) on its way: one downloads and installs it, the other waits for that install,
// and both open the game with their session. The archive is fetched once.
TEST_F(CoreDownload, TwoClientsReachTheGameThroughOneInstall)
{
    const std::string account = "twin-core-" + std::to_string(getpid());
    if (!PrepareRealRuntime(account, 8))
        GTEST_SKIP() << "the build has not packed the core component";
    StartClient();
    kelptest::ClientProcess second;
    std::string error;
    ASSERT_TRUE(second.Start(*deployment_, {}, {}, error)) << error;

    auto games = [&] {
        size_t n = 0;
        for (const auto& request : portal_.Requests())
            n += request.verdict == "game account=" + account;
        return n;
    };
    EXPECT_TRUE(kelptest::WaitUntil([&] { return games() >= 2; }, 90s))
            << "both game windows get the session; second client:\n"
            << second.Stderr();
    size_t downloads = 0;
    for (const auto& request : portal_.Requests())
        downloads += request.path == "/core/core-49.7z";
    EXPECT_EQ(downloads, 1u);
    second.Stop();
}

}  // namespace
