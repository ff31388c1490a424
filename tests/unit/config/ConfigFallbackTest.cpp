// config.ini of a deployment folder that the user cannot write to (an installation under
// /usr): the user's own file in $XDG_CONFIG_HOME/kelp-client holds what the client writes and
// overrides the installed file key by key.
//
// Permission bits do not stop root, and the tests often run as root. So each read-only case
// runs in a child process that, started as root, becomes the unprivileged user nobody
// (65534) before it touches the configuration: the folder then refuses writes for real, and
// the client's own check meets exactly what it meets on an installed system. Started as an
// ordinary user, the child runs as that user and the folder is made read-only with chmod.
// There is no switch in the client that pretends a folder is read-only.
#include "config/Config.h"

#include "TestFiles.h"
#include "support/Process.h"
#include "util/Text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;
constexpr int kCannotDropPrivileges = 77;
constexpr auto kChildTimeLimit = std::chrono::seconds(60);

const std::string kDeployedConfig = "; deployed\n[cef]\nver=50\n[game]\nurl=http://portal.test/login\n[user]\nname=\n";
const std::string kDeployedCef = "[49]\nKelp=http://core.test/core.7z\n";

mode_t ModeOf(const std::string& path)
{
    struct stat info {};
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
        kelptest::ChildProcess child;
        std::string error;
        ASSERT_TRUE(child.StartFunction(
                [&] {
                    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
                        return kCannotDropPrivileges;
                    setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
                    SetConfigDirForTesting(deploy_.path());
                    // The premise itself: this process really cannot create files in the folder.
                    const int probe =
                            ::open(deploy_.File("probe").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                    EXPECT_EQ(probe, -1) << "the deployment folder is writable to the child";
                    if (probe >= 0)
                        ::close(probe);
                    body();
                    return testing::Test::HasFailure() ? 1 : 0;
                },
                "", "", error))
                << error;
        const std::optional<int> status = child.Wait(kChildTimeLimit);
        ASSERT_TRUE(status) << "the child did not finish within the time limit";
        if (*status == kCannotDropPrivileges)
            GTEST_SKIP() << "this root cannot become the user nobody, so no folder is read-only to it";
        EXPECT_EQ(*status, 0) << "the child's expectations failed (see above), or it ended by a signal (128 + it)";
    }

    TempDir deploy_;
    TempDir home_;
};

// The first line the client gives the user's own file.
const std::string kMark = "; kelp-client: this user's own settings. Each key here overrides the same key of the\n"
                          "; installed config.ini beside the program; the client writes only [user] name.\n";

std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(ReadOnlyDeployment, FirstWriteKeepsOnlyTheAccountInTheUserFile)
{
    const std::string configHome = home_.File("config");  // not there yet
    RunWithoutWriteAccess(configHome, [&] {
        // Before any write the installed values are read, and reading creates nothing.
        EXPECT_EQ(GetConfigString(u"game", u"url", u""), u"http://portal.test/login");
        EXPECT_FALSE(fs::exists(configHome));
        EXPECT_EQ(ConfigIniPath(), UserCopy());

        EXPECT_TRUE(SetConfigString(u"user", u"name", u"\u73A9\u5BB6"));
        EXPECT_EQ(ReadBytes(UserCopy()), kMark + "\n[user]\nname=\xE7\x8E\xA9\xE5\xAE\xB6\n");
        EXPECT_EQ(GetConfigString(u"user", u"name", u""), u"\u73A9\u5BB6");
        EXPECT_EQ(GetConfigString(u"game", u"url", u""), u"http://portal.test/login");
        EXPECT_EQ(GetConfigString(u"cef", u"ver", u"49"), u"50");
        // cef.ini is never written and stays beside the executable.
        EXPECT_EQ(GetModuleIniString(u"cef.ini", u"49", u"Kelp", u""), u"http://core.test/core.7z");

        // Private to the user, and no temporary file left behind.
        EXPECT_EQ(ModeOf(home_.File("config/kelp-client")), 0700u);
        EXPECT_EQ(ModeOf(UserCopy()), 0600u);
        EXPECT_EQ(FilesIn(home_.File("config/kelp-client")),
                  (std::vector<std::string>{"config.ini", "config.ini.lock"}));
        // Removing the user's value shows the installed one again.
        EXPECT_TRUE(DeleteConfigString(u"user", u"name"));
        EXPECT_EQ(GetConfigString(u"user", u"name", u"none"), u"");
    });
    EXPECT_EQ(ReadBytes(deploy_.File("config.ini")), kDeployedConfig);
    EXPECT_EQ(ReadBytes(deploy_.File("cef.ini")), kDeployedCef);
}

// A package update changes the installed file between two runs of a user who saved the
// account: the next run reads the new values and still the saved name.
TEST_F(ReadOnlyDeployment, AnUpdatedInstallationReachesAUserWhoSavedTheAccount)
{
    RunWithoutWriteAccess(home_.File("config"), [&] { EXPECT_TRUE(SetConfigString(u"user", u"name", u"player")); });
    chmod(deploy_.path().c_str(), 0755);
    WriteBytes(deploy_.File("config.ini"),
               "; deployed, updated\n[cef]\nver=51\n[game]\nurl=https://new-portal.test/login\n[user]\nname=\n");
    RunWithoutWriteAccess(home_.File("config"), [&] {
        EXPECT_EQ(GetConfigString(u"game", u"url", u""), u"https://new-portal.test/login");
        EXPECT_EQ(GetConfigString(u"cef", u"ver", u"49"), u"51");
        EXPECT_EQ(GetConfigString(u"user", u"name", u""), u"player");
    });
    EXPECT_EQ(ReadBytes(UserCopy()), kMark + "\n[user]\nname=player\n");
}

struct Read {
    std::u16string section, key, expected;
};

struct UserFileCase {
    const char* name;
    std::optional<std::string> userFile;  // as found; none: no file
    std::vector<Read> reads;
    std::optional<std::string> userFileAfter;  // after those reads; none: still no file
    std::string keptAside;  // "config.ini.older-*" holds; "": no such file
};

void PrintTo(const UserFileCase& c, std::ostream* os) { *os << c.name; }

const std::string kOlderCopy =
        "; deployed\n[cef]\nver=49\n[game]\nurl=http://old-portal.test/login\nhome=http://mine.test/\n"
        "[user]\nname=earlier\npass=plain secret\n";

const UserFileCase kUserFileCases[] = {
        {"NoUserFile",
         std::nullopt,
         {{u"game", u"url", u"http://portal.test/login"}, {u"cef", u"ver", u"50"}, {u"user", u"name", u""}},
         std::nullopt,
         ""},
        {"OwnKeysOverrideKeyByKey",
         kMark + "[user]\nname=earlier\n[game]\nURL = http://mine.test/\n",
         {{u"game", u"url", u"http://mine.test/"}, {u"cef", u"ver", u"50"}, {u"user", u"name", u"earlier"}},
         kMark + "[user]\nname=earlier\n[game]\nURL = http://mine.test/\n",
         ""},
        {"AnEmptyOwnValueStillOverrides",
         kMark + "[game]\nurl=\n",
         {{u"game", u"url", u""}, {u"cef", u"ver", u"50"}},
         kMark + "[game]\nurl=\n",
         ""},
        // An older version's whole copy: the installed file's keys come from it again, the
        // account, the password for the keyring and the user's own additions stay.
        {"OlderWholeCopyIsReduced",
         kOlderCopy,
         {{u"game", u"url", u"http://portal.test/login"},
          {u"cef", u"ver", u"50"},
          {u"game", u"home", u"http://mine.test/"},
          {u"user", u"name", u"earlier"},
          {u"user", u"pass", u"plain secret"}},
         kMark + "\n[game]\nhome=http://mine.test/\n\n[user]\nname=earlier\npass=plain secret\n",
         "[cef]\nver=49\n\n[game]\nurl=http://old-portal.test/login\n"},
        {"OlderFileWithTheAccountOnly",
         std::string("[user]\nname=earlier\n"),
         {{u"game", u"url", u"http://portal.test/login"}, {u"user", u"name", u"earlier"}},
         kMark + "\n[user]\nname=earlier\n",
         ""},
};

class UserFileLayer : public ReadOnlyDeployment, public testing::WithParamInterface<UserFileCase> {};

TEST_P(UserFileLayer, ReadsTakeTheUserKeyFirstThenTheInstalledOne)
{
    const UserFileCase& c = GetParam();
    if (c.userFile) {
        fs::create_directories(home_.File("config/kelp-client"));
        WriteBytes(UserCopy(), *c.userFile);
        chmod(UserCopy().c_str(), 0600);
    }
    RunWithoutWriteAccess(home_.File("config"), [&] {
        for (const Read& read : c.reads)
            EXPECT_EQ(GetConfigString(read.section, read.key, u"none"), read.expected)
                    << WideToUtf8(read.section) << "/" << WideToUtf8(read.key);
    });
    if (c.userFileAfter) {
        EXPECT_EQ(ReadBytes(UserCopy()), *c.userFileAfter);
        EXPECT_EQ(ModeOf(UserCopy()), 0600u);
    } else {
        EXPECT_FALSE(fs::exists(UserCopy()));
    }
    std::vector<std::string> older;
    if (fs::exists(home_.File("config/kelp-client")))
        for (const std::string& name : FilesIn(home_.File("config/kelp-client")))
            if (name.rfind("config.ini.older-", 0) == 0)
                older.push_back(name);
    if (c.keptAside.empty()) {
        EXPECT_TRUE(older.empty());
    } else {
        ASSERT_EQ(older.size(), 1u);
        const std::string aside = ReadBytes(home_.File("config/kelp-client/" + older.front()));
        EXPECT_NE(aside.find(c.keptAside), std::string::npos) << aside;
        EXPECT_EQ(aside.find("secret"), std::string::npos) << "the password never goes aside";
        EXPECT_EQ(ModeOf(home_.File("config/kelp-client/" + older.front())), 0600u);
    }
    EXPECT_EQ(ReadBytes(deploy_.File("config.ini")), kDeployedConfig);
}

INSTANTIATE_TEST_SUITE_P(Cases, UserFileLayer, testing::ValuesIn(kUserFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReadOnlyDeployment, WithoutAPlaceForTheUserFileWritesFailAndReadsKeepTheInstalledValues)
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

TEST_F(ReadOnlyDeployment, WithoutAnInstalledFileTheUserFileHoldsTheAccountOnly)
{
    fs::remove(deploy_.File("config.ini"));
    RunWithoutWriteAccess(home_.File("config"), [&] {
        EXPECT_EQ(GetConfigString(u"cef", u"ver", u"49"), u"49");
        EXPECT_TRUE(SetConfigString(u"user", u"name", u"player"));
        EXPECT_EQ(ReadBytes(UserCopy()), kMark + "\n[user]\nname=player\n");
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
