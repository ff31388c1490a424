/*
 * Tests the INI configuration store: reads fall back to the caller's default, section and key
 * names match without regard to case, writes keep every other line, and the files lie beside the
 * executable unless a test folder is set. Read-only files must stay untouched after a failed
 * write. Files holding NUL bytes are read around the damage; the first save keeps the original
 * aside as config.ini.corrupt-<time> and writes a repaired file. Every test points the store at a
 * temporary folder through SetConfigDirForTesting, and passing "" restores the executable's
 * folder. Captured stderr shows what a failure logs and that values never appear in it.
 */
#include "config/Config.h"
#include "res/StringTable.h"
#include "util/Path.h"
#include "util/Text.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace {

// Points the configuration at a fresh folder for one test.
class ConfigFolder {
public:
    // The destructor body runs before dir_ is destroyed, so the override is cleared while the
    // folder still exists, and later tests see the executable's folder again.
    ConfigFolder() { SetConfigDirForTesting(dir_.path()); }
    ~ConfigFolder() { SetConfigDirForTesting(""); }
    std::string File(const std::string& name) const { return dir_.File(name); }

private:
    TempDir dir_;
};

// With no config.ini in the folder, each read returns exactly the default passed in, including the
// empty ones.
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
    // The resource-string defaults are also pinned to literal values, so a change in the string
    // table fails here rather than silently changing the defaults.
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
    // A module ini that does not exist yields the caller's default.
    EXPECT_EQ(GetModuleIniString(u"missing.ini", version, comp, u"none"), u"none");
}

TEST(Config, WrittenValuesReadBackAndOtherLinesStay)
{
    ConfigFolder folder;
    // The literal NULL must read back as written and not be mistaken for the "null" default.
    WriteBytes(folder.File("config.ini"), "; deployed\n[game]\nchannel=NULL\n");
    EXPECT_TRUE(SetConfigString(u"user", u"name", u"\u73A9\u5BB6"));
    EXPECT_EQ(GetConfigString(u"USER", u"Name", u""), u"\u73A9\u5BB6");
    EXPECT_EQ(GetConfigString(u"game", u"channel", u"null"), u"NULL");
    EXPECT_TRUE(DeleteConfigString(u"user", u"name"));
    // The save appended a blank line and a new [user] section after the existing text; the delete
    // removed only the key line and left the empty section header behind.
    EXPECT_EQ(ReadBytes(folder.File("config.ini")), "; deployed\n[game]\nchannel=NULL\n\n[user]\n");
}

TEST(Config, FailedWriteIsReportedWithoutTheValue)
{
    ConfigFolder folder;
    // A subfolder that does not exist makes the file impossible to create, so the write must fail
    // and log the section and key but never the value.
    SetConfigDirForTesting(folder.File("missing"));  // no folder to write the file into
    testing::internal::CaptureStderr();
    EXPECT_FALSE(SetConfigString(u"user", u"pass", u"secret-value"));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("[user] pass"), std::string::npos) << said;
    EXPECT_EQ(said.find("secret-value"), std::string::npos) << said;
}

// This test uses the real executable folder, so the working directory is changed and restored
// around the checks; the path must not change in either place.
TEST(Config, FilesLieBesideTheExecutableWhateverTheWorkingDirectory)
{
    const std::string expected = ExecutableDir() + "/config.ini";
    const std::string before = std::filesystem::current_path().string();
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(ConfigIniPath(), expected);
    ASSERT_EQ(chdir(before.c_str()), 0);
    EXPECT_EQ(ConfigIniPath(), expected);
    // The trailing slash in the override still yields a single separator before config.ini.
    SetConfigDirForTesting("/some/folder/");
    EXPECT_EQ(ConfigIniPath(), "/some/folder/config.ini");
    SetConfigDirForTesting("");
    EXPECT_EQ(ConfigIniPath(), expected);
}

// A read-only config.ini beside a folder the client may write to: the owner made it so, and a
// write must not replace it by a rename behind their back. The write fails and says why.
TEST(Config, ReadOnlyConfigIniIsNotReplaced)
{
    // Each mode gets its own folder, because the file cannot be rewritten once it is locked.
    for (const mode_t mode : {0444, 0400, 0555}) {
        ConfigFolder folder;
        const std::string before = "; locked by its owner\n[game]\nurl=http://portal.test/\n";
        WriteBytes(folder.File("config.ini"), before);
        ASSERT_EQ(chmod(folder.File("config.ini").c_str(), mode), 0);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(SetConfigString(u"user", u"name", u"player")) << std::oct << mode;
        EXPECT_FALSE(DeleteConfigString(u"game", u"url")) << std::oct << mode;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("cannot save [user] name"), std::string::npos) << said;
        // The log must carry the system's reason along with the section and key that could not be
        // saved.
        EXPECT_NE(said.find("Permission denied"), std::string::npos) << said;
        EXPECT_EQ(ReadBytes(folder.File("config.ini")), before);
        // Masking with 07777 drops the file-type bits, so only the permission bits are compared
        // with the mode that was set.
        struct stat info {};
        ASSERT_EQ(stat(folder.File("config.ini").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode);
        // The failed set left no name behind, and the failed delete left url readable.
        EXPECT_EQ(GetConfigString(u"user", u"name", u"none"), u"none");
        EXPECT_EQ(GetConfigString(u"game", u"url", u""), u"http://portal.test/");
    }
}

struct Read {
    std::u16string section, key, expected;
};

struct DamagedCase {
    const char* name;
    std::string bytes;
    // Each read is checked once before the first save and again after it, so a repair must not
    // lose any value that could be read.
    std::vector<Read> reads;  // before and after a save
    bool keptAside;  // the save keeps the file as config.ini.corrupt-<time>
};

// A one-byte string holding NUL; writing "\0" inside a string literal would end the C string at
// that point during concatenation.
const std::string kNul(1, '\0');

// The expected reads show the reader's rules: a NUL ends the value it sits in, hides a section or
// key whose name it splits, and leaves other lines readable. One pair of outer double quotes is
// stripped while inner spaces stay, and unquoted values are trimmed. A later section of the same
// name is not read, and a file with no readable line yields only defaults.
const DamagedCase kDamagedCases[] = {
        {"NulInAComment",
         "; settings\n[game]\nurl=http://portal.test/\n; n" + kNul +
                 "te\n[portal]\napi=http://api.test/\n"
                 "root1=http://r1.test/\nroot2=http://r2.test/\n",
         {{u"game", u"url", u"http://portal.test/"},
          {u"portal", u"api", u"http://api.test/"},
          {u"portal", u"root1", u"http://r1.test/"},
          {u"portal", u"root2", u"http://r2.test/"}},
         true},
        {"NulInAValueCutsThatValueOnly",
         "[game]\nurl=http://portal.test/" + kNul + "junk\ngamename=Kelp\n",
         {{u"game", u"url", u"http://portal.test/"}, {u"game", u"gamename", u"Kelp"}},
         true},
        {"NulInASectionNameHidesThatSection",
         "[game]\nurl=http://p.test/\n[por" + kNul + "tal]\napi=http://hidden.test/\n[net]\nproxy=direct\n",
         {{u"game", u"url", u"http://p.test/"}, {u"portal", u"api", u"none"}, {u"net", u"proxy", u"direct"}},
         true},
        {"NulInAKeyName",
         "[game]\nu" + kNul + "rl=http://x.test/\ngamename=Kelp\n",
         {{u"game", u"url", u"none"}, {u"game", u"gamename", u"Kelp"}},
         true},
        {"QuotesAndBlanksSurvive",
         "[game]\ngamename=\" K \"\nplay=\"\"x\"\"\nchannel=  web  \n" + kNul + "\n",
         {{u"game", u"gamename", u" K "}, {u"game", u"play", u"\"x\""}, {u"game", u"channel", u"web"}},
         true},
        {"LaterSectionOfTheSameNameStaysUnread",
         "[game]\nurl=http://first.test/\n" + kNul + "\n[GAME]\nurl=http://second.test/\ngamename=hidden\n",
         {{u"game", u"url", u"http://first.test/"}, {u"game", u"gamename", u"none"}},
         true},
        {"CarriageReturnLeftBeforeTheDamage",
         "[game]\r\ngamename=Kelp\r\nurl=http://p.test/\r" + kNul + "\r\n",
         {{u"game", u"gamename", u"Kelp"}},
         true},
        {"BinaryGarbage",
         "\x7f"
         "ELF\x02\x01" +
                 kNul + kNul + "\x03" + kNul,
         {{u"game", u"url", u"none"}},
         true},
        // Stray bytes are no damage of that kind: the lines are readable and edited in place.
        {"InvalidBytes",
         "[game]\nurl=http://p.test/\n; \xb5\xc7\xc2\xbc\ngamename=\xff\xfeK\n[portal]\napi=http://a.test/\n",
         {{u"game", u"url", u"http://p.test/"}, {u"portal", u"api", u"http://a.test/"}},
         false},
};

// Prints only the case name, so a failure message does not dump the raw bytes.
void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

// rfind with position 0 is a starts-with test on the file name; directory order is unspecified, so
// callers check counts and never positions.
std::vector<std::string> KeptAside(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("config.ini.corrupt-", 0) == 0)
            found.push_back(entry.path().string());
    return found;
}

class DamagedConfig : public testing::TestWithParam<DamagedCase> {};

// Reading skips only what cannot be read; a save keeps every value that could, and keeps the
// damaged file as it was for whoever looks into the fault.
TEST_P(DamagedConfig, ReadsSkipOnlyTheDamageAndASaveKeepsEveryReadableValue)
{
    // Uses TempDir directly rather than ConfigFolder, so the override is cleared explicitly at the
    // end.
    const DamagedCase& c = GetParam();
    TempDir dir;
    SetConfigDirForTesting(dir.path());
    WriteBytes(dir.File("config.ini"), c.bytes);
    const auto expectReads = [&](const char* when) {
        for (const Read& read : c.reads)
            EXPECT_EQ(GetConfigString(read.section, read.key, u"none"), read.expected)
                    << when << ": " << WideToUtf8(read.section) << "/" << WideToUtf8(read.key);
    };
    expectReads("before the save");
    // This first save is what writes the repaired file and keeps the damaged one aside.
    ASSERT_TRUE(SetConfigString(u"user", u"name", u"player"));
    expectReads("after the save");
    EXPECT_EQ(GetConfigString(u"user", u"name", u""), u"player");
    const std::vector<std::string> aside = KeptAside(dir.path());
    // Damaged input: exactly one copy, identical to the input, and a new config.ini with no NUL
    // left in it.
    if (c.keptAside) {
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(ReadBytes(aside.front()), c.bytes) << "kept byte for byte";
        EXPECT_EQ(ReadBytes(dir.File("config.ini")).find('\0'), std::string::npos);
    } else {
        // Undamaged input is edited in place: the original bytes stay, followed by the appended
        // [user] section.
        EXPECT_TRUE(aside.empty());
        EXPECT_EQ(ReadBytes(dir.File("config.ini")), c.bytes + "\n[user]\nname=player\n");
    }
    if (std::string(c.name) == "CarriageReturnLeftBeforeTheDamage") {
        EXPECT_EQ(GetConfigString(u"game", u"url", u""), u"http://p.test/") << "kept, without the stray return";
    }
    // Later saves edit the repaired file and keep nothing more aside.
    ASSERT_TRUE(SetConfigString(u"user", u"name", u"again"));
    expectReads("after another save");
    EXPECT_EQ(KeptAside(dir.path()).size(), aside.size());
    SetConfigDirForTesting("");
}

// The case name becomes the test name suffix, so it must contain only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DamagedConfig, testing::ValuesIn(kDamagedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A password an older version left in [user] is the keyring's to take from config.ini; the
// damaged file kept aside must not hold it in plain text, wherever in the file it stands, and
// the log says that it was left out. Everything else is kept byte for byte.
TEST(Config, TheDamagedFileKeptAsideLeavesOutThePlainPassword)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string kept;  // the copy kept aside
        bool noted;  // the log says the password was left out
    };
    // The expected copies show that the whole password line is removed, including the CR line
    // ending and any spaces around the key, while section headers and the damage itself stay. A
    // pass key outside [user] is not treated as a password and is left alone.
    const Case cases[] = {
            {"reachable", "[user]\nname=player\npass=s3cret-one\n; da" + kNul + "mage\n",
             "[user]\nname=player\n; da" + kNul + "mage\n", true},
            {"in a later section of the same name, spelled otherwise",
             "[user]\nname=player\n" + kNul + "\n[USER]\r\n  Pass = s3cret-two\r\n[game]\nurl=x\n",
             "[user]\nname=player\n" + kNul + "\n[USER]\r\n[game]\nurl=x\n", true},
            {"damaged itself", "[user]\npa" + kNul + "ss=s3cret-th" + kNul + "ree\n", "[user]\n", true},
            {"in another section: no password of ours", "[game]\npass=not-secret\n" + kNul,
             "[game]\npass=not-secret\n" + kNul, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SetConfigDirForTesting(dir.path());
        WriteBytes(dir.File("config.ini"), c.bytes);
        testing::internal::CaptureStderr();
        // A save to an unrelated key is enough to trigger the repair and the copy.
        ASSERT_TRUE(SetConfigString(u"game", u"gamename", u"Kelp"));
        const std::string said = testing::internal::GetCapturedStderr();
        const std::vector<std::string> aside = KeptAside(dir.path());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(ReadBytes(aside.front()), c.kept);
        EXPECT_EQ(ReadBytes(aside.front()).find("s3cret"), std::string::npos);
        // The log line must appear exactly when a password was left out, and never in the last
        // case.
        EXPECT_EQ(said.find("leaves out [user] pass") != std::string::npos, c.noted) << said;
        EXPECT_EQ(said.find("s3cret"), std::string::npos) << said;
        SetConfigDirForTesting("");
    }
}

}  // namespace
