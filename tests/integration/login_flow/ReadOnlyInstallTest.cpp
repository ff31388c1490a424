// An installation that the player cannot write to (as under /usr), used by a real player: the
// client runs as the unprivileged user nobody from a deployment folder that root owns, logs in
// through the portal's page and saves the account in the player's own settings file. Then a
// package update changes the installed config.ini, and the player's next start gets the new
// values with the saved account still there.
//
// Permission bits do not stop root, so the player is the user nobody; a test run that is not
// root cannot become another user and is skipped. The checkout may lie where nobody cannot go
// (under /root, mode 0700), so the installation and the player's home live in a folder of
// their own under /tmp, and the resource pack is copied rather than linked.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "LoginRun.h"
#include "config/Config.h"
#include "util/Text.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

class ReadOnlyInstall : public LoginRun {
protected:
    void SetUp() override
    {
        deploymentRoot_ = "/tmp/kelp-readonly-install-" + std::to_string(getpid());
        std::error_code ignored;
        fs::remove_all(deploymentRoot_, ignored);
        fs::create_directories(deploymentRoot_, ignored);
        chmod(deploymentRoot_.c_str(), 0755);
    }
    void TearDown() override
    {
        if (HasFailure())
            std::fprintf(stderr, "player's client stderr:\n%s\n", kelptest::ReadFile(PlayerStderr()).c_str());
        player_.Stop();
        LoginRun::TearDown();
        std::error_code ignored;
        fs::remove_all(deploymentRoot_, ignored);
    }

    std::string PlayerStderr() const { return work_ + "/player-stderr.txt"; }
    std::string UserFile() const { return home_ + "/config/kelp-client/config.ini"; }

    // The player's home with its folders, owned by nobody.
    void MakePlayerHome()
    {
        home_ = work_ + "/player-home";
        for (const char* sub : {"config", "data", "cache", "run"})
            fs::create_directories(home_ + "/" + sub);
        for (const auto& entry : fs::recursive_directory_iterator(home_))
            ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(lchown(home_.c_str(), kNobody, kNobody), 0);
        chmod((home_ + "/run").c_str(), 0700);
    }

    // kelp-client as nobody: no session bus of its own to reach (the saved password then
    // waits for a keyring; the name does not), no accessibility bus. The web engine's sandbox
    // would proxy that missing bus and give up, so the pages run unconfined here: what is
    // under test is where the settings go.
    void StartAsPlayer()
    {
        const std::vector<std::string> argv = {
                "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", deployment_->Program()};
        const std::map<std::string, std::string> env = {
                {"HOME", home_},
                {"XDG_CONFIG_HOME", home_ + "/config"},
                {"XDG_DATA_HOME", home_ + "/data"},
                {"XDG_CACHE_HOME", home_ + "/cache"},
                {"XDG_RUNTIME_DIR", home_ + "/run"},
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home_ + "/run/no-bus"},
                {"NO_AT_BRIDGE", "1"},
                {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"},
                {"KELP_DEBUG", "1"},
        };
        std::string error;
        ASSERT_TRUE(player_.Start(argv, env, work_ + "/player-stdout.txt", PlayerStderr(), error)) << error;
    }

    std::string home_;
    kelptest::ChildProcess player_;
};

// The settings as the client reads them, read by nobody in a child process: "url|ver|name".
// The child hands them back on its standard output, a file the parent opened before the child
// gave up root.
std::string SettingsAsThePlayerReadsThem(const std::string& deployDir, const std::string& configHome,
                                         const std::string& outputPath)
{
    kelptest::ChildProcess child;
    std::string error;
    const bool started = child.StartFunction(
            [&] {
                if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
                    return 1;
                setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
                SetConfigDirForTesting(deployDir);
                const std::string seen = WideToUtf8(GetConfigString(u"game", u"url", u"")) + "|" +
                                         WideToUtf8(GetConfigString(u"cef", u"ver", u"49")) + "|" +
                                         WideToUtf8(GetConfigString(u"user", u"name", u""));
                return write(STDOUT_FILENO, seen.data(), seen.size()) == static_cast<ssize_t>(seen.size()) ? 0 : 1;
            },
            outputPath, "", error);
    if (!started)
        return "no child: " + error;
    const std::optional<int> status = child.Wait(std::chrono::seconds(60));
    if (!status)
        return "the child hung";
    return *status == 0 ? kelptest::ReadFile(outputPath) : "the child failed";
}

}  // namespace

TEST_F(ReadOnlyInstall, AnUpdatedInstallationReachesAPlayerWhoSavedTheAccount)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can run the client as another user here";
    const std::string account = "player" + std::to_string(getpid());
    Prepare("/login.php?fill=" + account + "&fillpass=secret%20pass", /*brand=*/false, {}, /*copyUiPack=*/true);
    ASSERT_TRUE(deployment_->WriteSettings());
    MakePlayerHome();
    const std::string installed = deployment_->Dir() + "/config.ini";
    const std::string before = kelptest::ReadFile(installed);

    // First run: the page logs in, the client saves the account in the player's own file.
    StartAsPlayer();
    ASSERT_TRUE(WaitForReport("login_success", "ok", 60s)) << "the player's client did not log in";
    ASSERT_TRUE(kelptest::WaitUntil(
            [&] { return kelptest::ReadFile(UserFile()).find("name=" + account + "\n") != std::string::npos; }, 30s))
            << kelptest::ReadFile(UserFile());
    player_.Stop();
    EXPECT_EQ(kelptest::ReadFile(installed), before) << "the installed file is never written";
    EXPECT_EQ(kelptest::ReadFile(UserFile()).find("url="), std::string::npos)
            << "the player's file holds only the client's own keys: " << kelptest::ReadFile(UserFile());

    // The package update: a new login address and a new runtime version.
    const std::string updatedUrl = Base() + "/login.php?updated=1";
    deployment_->SetConfig("game", "url", updatedUrl);
    deployment_->SetConfig("cef", "ver", "50");
    deployment_->SetCef("50", "Other", "");
    ASSERT_TRUE(deployment_->WriteSettings());

    EXPECT_EQ(SettingsAsThePlayerReadsThem(deployment_->Dir(), home_ + "/config", work_ + "/settings-seen.txt"),
              updatedUrl + "|50|" + account);
    // And the client itself goes to the new address.
    StartAsPlayer();
    EXPECT_TRUE(portal_.WaitForRequest(
            [](const kelptest::PortalRequest& r) { return r.path == "/login.php" && r.query.count("updated") != 0; },
            60s))
            << "the player's client did not load the updated login address";
}
