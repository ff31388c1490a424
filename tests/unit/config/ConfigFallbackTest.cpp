// config.ini of a deployment folder that the user cannot write to (an installation under
// /usr): the client keeps the user's own copy in $XDG_CONFIG_HOME/kelp-client.
//
// Permission bits do not stop root, and the tests often run as root. So each read-only case
// runs in a child process that, started as root, becomes the unprivileged user nobody
// (65534) before it touches the configuration: the folder then refuses writes for real, and
// the client's own check meets exactly what it meets on an installed system. Started as an
// ordinary user, the child runs as that user and the folder is made read-only with chmod.
// There is no switch in the client that pretends a folder is read-only.
#include "app/Config.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;
constexpr int kCannotDropPrivileges = 77;
constexpr auto kChildTimeLimit = std::chrono::seconds(60);

const std::string kDeployedConfig =
    "; deployed\n[game]\nurl=http://portal.test/login\n[user]\nname=\n";
const std::string kDeployedCef = "[49]\nKelp=http://core.test/core.7z\n";

mode_t ModeOf(const std::string& path)
{
    struct stat info{};
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// A deployment folder with its two profile files, and a home folder for the user's
// configuration that the child's user owns.
class ReadOnlyDeployment : public testing::Test {
protected:
    void SetUp() override
    {
        WriteBytes(deploy_.File("config.ini"), kDeployedConfig);
        WriteBytes(deploy_.File("cef.ini"), kDeployedCef);
        // mkdtemp makes private folders; nobody must be able to read the deployment.
        chmod(deploy_.path().c_str(), 0755);
    }

    void TearDown() override
    {
        chmod(deploy_.path().c_str(), 0755);  // so that the folder can be removed
        SetConfigDirForTesting("");
    }

    std::string UserCopy() const { return home_.File("config/kelp-client/config.ini"); }

    // Gives the home folder (and whatever a test put into it) to the child's user.
    void HandHomeToChild()
    {
        if (geteuid() != 0)
            return;
        for (const auto& entry : fs::recursive_directory_iterator(home_.path()))
            lchown(entry.path().c_str(), kNobody, kNobody);
        lchown(home_.path().c_str(), kNobody, kNobody);
    }

    // Runs body in a child process as a user who cannot write to the deployment folder,
    // with the configuration pointed at that folder and XDG_CONFIG_HOME at configHome. The
    // child's failed expectations are printed by the child and come back as its status.
    void RunWithoutWriteAccess(const std::string& configHome, const std::function<void()>& body)
    {
        HandHomeToChild();
        if (geteuid() != 0) {
            ASSERT_EQ(chmod(deploy_.path().c_str(), 0555), 0);
        }
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (geteuid() == 0 &&
                (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
                _exit(kCannotDropPrivileges);
            setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
            SetConfigDirForTesting(deploy_.path());
            // The premise itself: this process really cannot create files in the folder.
            const int probe = ::open(deploy_.File("probe").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            EXPECT_EQ(probe, -1) << "the deployment folder is writable to the child";
            if (probe >= 0)
                ::close(probe);
            body();
            std::fflush(stdout);
            std::fflush(stderr);
            _exit(testing::Test::HasFailure() ? 1 : 0);
        }
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + kChildTimeLimit;
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                FAIL() << "the child did not finish within the time limit";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
        if (WEXITSTATUS(status) == kCannotDropPrivileges)
            GTEST_SKIP() << "this root cannot become the user nobody, so no folder is read-only to it";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's expectations failed (see above)";
    }

    TempDir deploy_;
    TempDir home_;
};

TEST_F(ReadOnlyDeployment, FirstWriteCopiesTheDeployedFileAndLeavesItUntouched)
{
    const std::string configHome = home_.File("config");  // not there yet
    RunWithoutWriteAccess(configHome, [&] {
        // Before any write the deployed values are read, and reading creates nothing.
        EXPECT_EQ(GetConfigString(u"game", u"url", u""), u"http://portal.test/login");
        EXPECT_FALSE(fs::exists(configHome));
        EXPECT_EQ(ConfigIniPath(), UserCopy());

        EXPECT_TRUE(SetConfigString(u"user", u"name", u"\u73A9\u5BB6"));
        EXPECT_EQ(ReadBytes(UserCopy()),
                  "; deployed\n[game]\nurl=http://portal.test/login\n[user]\nname=\xE7\x8E\xA9\xE5\xAE\xB6\n");
        EXPECT_EQ(GetConfigString(u"user", u"name", u""), u"\u73A9\u5BB6");
        EXPECT_EQ(GetConfigString(u"game", u"url", u""), u"http://portal.test/login");
        // cef.ini is never written and stays beside the executable.
        EXPECT_EQ(GetModuleIniString(u"cef.ini", u"49", u"Kelp", u""), u"http://core.test/core.7z");

        // Private to the user, and no temporary file left behind.
        EXPECT_EQ(ModeOf(home_.File("config/kelp-client")), 0700u);
        EXPECT_EQ(ModeOf(UserCopy()), 0600u);
        for (const auto& entry : fs::directory_iterator(home_.File("config/kelp-client"))) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "config.ini" || name == "config.ini.lock") << name;
        }
        EXPECT_TRUE(DeleteConfigString(u"user", u"name"));
        EXPECT_EQ(GetConfigString(u"user", u"name", u"none"), u"none");
    });
    EXPECT_EQ(ReadBytes(deploy_.File("config.ini")), kDeployedConfig);
    EXPECT_EQ(ReadBytes(deploy_.File("cef.ini")), kDeployedCef);
}

TEST_F(ReadOnlyDeployment, AnExistingCopyIsUsedAsItIs)
{
    fs::create_directories(home_.File("config/kelp-client"));
    WriteBytes(UserCopy(), "[user]\nname=earlier\n");
    RunWithoutWriteAccess(home_.File("config"), [&] {
        EXPECT_EQ(GetConfigString(u"user", u"name", u""), u"earlier");
        // Not merged with the deployed file: the copy is the user's whole config.ini.
        EXPECT_EQ(GetConfigString(u"game", u"url", u"default"), u"default");
        EXPECT_TRUE(SetConfigString(u"user", u"name", u"later"));
        EXPECT_EQ(ReadBytes(UserCopy()), "[user]\nname=later\n");
    });
    EXPECT_EQ(ReadBytes(deploy_.File("config.ini")), kDeployedConfig);
}

TEST_F(ReadOnlyDeployment, WithoutAPlaceForTheCopyWritesFailAndReadsKeepTheDeployedValues)
{
    WriteBytes(home_.File("blocked"), "a file where the folder would go");
    RunWithoutWriteAccess(home_.File("blocked"), [&] {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(SetConfigString(u"user", u"name", u"player"));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("is not a folder"), std::string::npos) << said;
        EXPECT_EQ(GetConfigString(u"game", u"url", u""), u"http://portal.test/login");
        EXPECT_EQ(GetConfigString(u"user", u"name", u"none"), u"");
    });
    EXPECT_EQ(ReadBytes(deploy_.File("config.ini")), kDeployedConfig);
}

TEST_F(ReadOnlyDeployment, WithoutADeployedFileTheCopyStartsEmpty)
{
    fs::remove(deploy_.File("config.ini"));
    RunWithoutWriteAccess(home_.File("config"), [&] {
        EXPECT_EQ(GetConfigString(u"cef", u"ver", u"49"), u"49");
        EXPECT_TRUE(SetConfigString(u"user", u"name", u"player"));
        EXPECT_EQ(ReadBytes(UserCopy()), "[user]\nname=player\n");
    });
    EXPECT_FALSE(fs::exists(deploy_.File("config.ini")));
}

// The common case, in this process: a folder the user may write to keeps config.ini beside
// the executable, and nothing appears in the user's configuration folder.
TEST(WritableDeployment, KeepsConfigIniBesideTheExecutable)
{
    TempDir deploy;
    TempDir home;
    WriteBytes(deploy.File("config.ini"), kDeployedConfig);
    const char* before = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = before ? before : "";
    setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    SetConfigDirForTesting(deploy.path());

    EXPECT_EQ(ConfigIniPath(), deploy.File("config.ini"));
    EXPECT_TRUE(SetConfigString(u"user", u"name", u"player"));
    EXPECT_EQ(GetConfigString(u"user", u"name", u""), u"player");
    EXPECT_FALSE(fs::exists(home.File("kelp-client")));

    SetConfigDirForTesting("");
    if (before)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
