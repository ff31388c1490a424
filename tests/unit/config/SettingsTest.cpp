// ClientSettings: every key of the README's settings table lands in its field, with its
// default when config.ini and cef.ini say nothing.
#include "app/Settings.h"
#include "res/StringTable.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include "app/Config.h"

namespace {

class SettingsFolder {
public:
    SettingsFolder() { SetConfigDirForTesting(dir_.path()); }
    ~SettingsFolder() { SetConfigDirForTesting(""); }
    std::string File(const std::string& name) const { return dir_.File(name); }

private:
    TempDir dir_;
};

struct Field {
    const char* section;
    const char* key;
    std::u16string ClientSettings::*field;
    std::u16string defaultValue;
};

const Field kFields[] = {
        {"cef", "login", &ClientSettings::cefLogin, u"0"},
        {"cef", "ver", &ClientSettings::cefVersion, u"49"},
        {"game", "comp", &ClientSettings::comp, u"Kelp"},
        {"game", "gameid", &ClientSettings::gameId, u"4667"},
        {"game", "gamename", &ClientSettings::gameName, u""},
        {"game", "url", &ClientSettings::loginUrl, u""},
        {"game", "channel", &ClientSettings::channel, u"null"},
        {"game", "play", &ClientSettings::playMarker, u"?do=entergame"},
        {"game", "ani1", &ClientSettings::animation1, u""},
        {"game", "ani2", &ClientSettings::animation2, u""},
        {"portal", "api", &ClientSettings::apiBase, u""},
        {"portal", "root1", &ClientSettings::root1, u""},
        {"portal", "root2", &ClientSettings::root2, u""},
        {"portal", "trusted", &ClientSettings::trusted, u""},
        {"portal", "sign_key", &ClientSettings::signKey, u""},
        {"net", "proxy", &ClientSettings::proxy, u""},
        {"net", "page_timeout_ms", &ClientSettings::pageTimeoutMs, u""},
        {"core", "max_bytes", &ClientSettings::coreMaxBytes, u""},
        {"core", "stall_seconds", &ClientSettings::coreStallSeconds, u""},
        {"core", "retry_seconds", &ClientSettings::coreRetrySeconds, u""},
};

TEST(Settings, WithoutFilesEveryFieldHasItsDefault)
{
    SettingsFolder folder;
    const ClientSettings settings = ReadClientSettings();
    for (const Field& f : kFields)
        EXPECT_EQ(settings.*f.field, f.defaultValue) << f.section << "/" << f.key;
    EXPECT_EQ(settings.coreUrl, u"");
    EXPECT_EQ(settings.coreSha256, u"");
    EXPECT_FALSE(settings.LogInWithGameEngine());
    EXPECT_TRUE(settings.IsBrandComp());
}

TEST(Settings, EveryKeyLandsInItsFieldCutAt259)
{
    SettingsFolder folder;
    // One section each: the first of two sections of one name hides the second.
    std::string ini;
    const char* section = "";
    for (const Field& f : kFields) {
        if (std::string(section) != f.section)
            ini += std::string("[") + (section = f.section) + "]\n";
        ini += std::string(f.key) + "=v-" + f.key + "\n";
    }
    ini.replace(ini.find("[game]\n") + 7, 0, "home=" + std::string(300, 'h') + "\n");
    WriteBytes(folder.File("config.ini"), ini);
    WriteBytes(folder.File("cef.ini"), "[v-ver]\nv-comp=http://core\nV-COMP_sha256=ABC\n");
    const ClientSettings settings = ReadClientSettings();
    for (const Field& f : kFields) {
        const std::string key = f.key;
        EXPECT_EQ(settings.*f.field, u"v-" + std::u16string(key.begin(), key.end())) << f.section << "/" << f.key;
    }
    EXPECT_EQ(settings.coreUrl, u"http://core");
    EXPECT_EQ(settings.coreSha256, u"ABC");
    EXPECT_TRUE(settings.LogInWithGameEngine());
    EXPECT_FALSE(settings.IsBrandComp());
    EXPECT_EQ(LoginLinkAddress(LoginLink::kHome), std::u16string(259, u'h'));
}

// The link buttons' addresses are read at each call: an edit counts at once.
TEST(Settings, LinkAddressesFollowTheFile)
{
    SettingsFolder folder;
    const struct {
        LoginLink link;
        const char* key;
    } links[] = {{LoginLink::kHome, "home"},
                 {LoginLink::kGonglue, "gonglue"},
                 {LoginLink::kGift, "gift"},
                 {LoginLink::kKefu, "kefu"}};
    for (const auto& l : links) {
        EXPECT_EQ(LoginLinkAddress(l.link), u"") << l.key;
        WriteBytes(folder.File("config.ini"), std::string("[game]\n") + l.key + "=http://a/\n");
        EXPECT_EQ(LoginLinkAddress(l.link), u"http://a/") << l.key;
        WriteBytes(folder.File("config.ini"), "");
    }
}

}  // namespace
