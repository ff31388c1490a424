#include "app/Config.h"
#include "res/StringTable.h"
#include "util/Path.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Points the configuration at a fresh folder for one test.
class ConfigFolder {
public:
    ConfigFolder() { SetConfigDirForTesting(dir_.path()); }
    ~ConfigFolder() { SetConfigDirForTesting(""); }
    std::string File(const std::string& name) const { return dir_.File(name); }

private:
    TempDir dir_;
};

TEST(Config, WithoutConfigIniEveryReadGivesItsDefault)
{
    ConfigFolder folder;
    struct Case {
        std::u16string section, key, defaultValue;
    };
    const Case cases[] = {
        {u"cef", u"login", u"0"},
        {u"cef", u"ver", u"49"},
        {u"game", u"comp", u"Kelp"},
        {u"game", u"gameid", LoadResString(IDS_GAME_ID)},
        {u"game", u"url", u""},
        {u"game", u"channel", u"null"},
        {u"game", u"play", LoadResString(IDS_PLAY_MARKER)},
        {u"user", u"name", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetConfigString(c.section, c.key, c.defaultValue), c.defaultValue);
    EXPECT_EQ(GetConfigString(u"game", u"gameid", LoadResString(IDS_GAME_ID)), u"4667");
    EXPECT_EQ(GetConfigString(u"game", u"play", LoadResString(IDS_PLAY_MARKER)), u"?do=entergame");
}

TEST(Config, DownloadAddressComesFromCefIniByVersionAndPortalCode)
{
    ConfigFolder folder;
    WriteBytes(folder.File("config.ini"), "[cef]\nver=50\n[game]\ncomp=abc\n");
    WriteBytes(folder.File("cef.ini"), "[49]\nabc=http://old\n[50]\nKelp=http://kelp\nABC=http://core-50\n");
    const std::u16string version = GetConfigString(u"cef", u"ver", u"49");
    const std::u16string comp = GetConfigString(u"game", u"comp", u"Kelp");
    EXPECT_EQ(GetModuleIniString(u"cef.ini", version, comp, u""), u"http://core-50");
    EXPECT_EQ(GetModuleIniString(u"missing.ini", version, comp, u"none"), u"none");
}

TEST(Config, WrittenValuesReadBackAndOtherLinesStay)
{
    ConfigFolder folder;
    WriteBytes(folder.File("config.ini"), "; deployed\n[game]\nchannel=NULL\n");
    EXPECT_TRUE(SetConfigString(u"user", u"name", u"\u73A9\u5BB6"));
    EXPECT_EQ(GetConfigString(u"USER", u"Name", u""), u"\u73A9\u5BB6");
    EXPECT_EQ(GetConfigString(u"game", u"channel", u"null"), u"NULL");
    EXPECT_TRUE(DeleteConfigString(u"user", u"name"));
    EXPECT_EQ(ReadBytes(folder.File("config.ini")), "; deployed\n[game]\nchannel=NULL\n\n[user]\n");
}

TEST(Config, FailedWriteIsReportedWithoutTheValue)
{
    ConfigFolder folder;
    SetConfigDirForTesting(folder.File("missing"));  // no folder to write the file into
    testing::internal::CaptureStderr();
    EXPECT_FALSE(SetConfigString(u"user", u"pass", u"secret-value"));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("[user] pass"), std::string::npos) << said;
    EXPECT_EQ(said.find("secret-value"), std::string::npos) << said;
}

TEST(Config, FilesLieBesideTheExecutableWhateverTheWorkingDirectory)
{
    const std::string expected = ExecutableDir() + "/config.ini";
    const std::string before = std::filesystem::current_path().string();
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(ConfigIniPath(), expected);
    ASSERT_EQ(chdir(before.c_str()), 0);
    EXPECT_EQ(ConfigIniPath(), expected);
    SetConfigDirForTesting("/some/folder/");
    EXPECT_EQ(ConfigIniPath(), "/some/folder/config.ini");
    SetConfigDirForTesting("");
    EXPECT_EQ(ConfigIniPath(), expected);
}

}  // namespace
