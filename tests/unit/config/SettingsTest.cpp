// ClientSettings: every key of the README's settings table lands in its field, with its
// default when config.ini and cef.ini say nothing; numbers and durations arrive parsed, and a
// value that cannot be used is named by exactly one log line.
#include "config/Settings.h"
#include "res/StringTable.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "config/Config.h"
#include "util/Log.h"

namespace {

// Points the configuration folder at a fresh temporary folder for the object's lifetime. The
// destructor clears it again, so later tests do not read a removed folder.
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
    // Pointer to the string member this key must fill, so one loop can check every field.
    std::u16string ClientSettings::*field;
    std::u16string defaultValue;
};

// Keys of the same section sit next to each other, which the file builder in
// EveryKeyLandsInItsFieldCutAt259 relies on to write each section header once.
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
};

TEST(Settings, WithoutFilesEveryFieldHasItsDefault)
{
    SettingsFolder folder;
    // No config.ini or cef.ini exists in the fresh folder, so every value comes from the defaults.
    const ClientSettings settings = ReadClientSettings();
    for (const Field& f : kFields)
        EXPECT_EQ(settings.*f.field, f.defaultValue) << f.section << "/" << f.key;
    EXPECT_EQ(settings.pageTimeout, std::chrono::milliseconds(30000));
    // 2147483648 bytes is 2^31, that is 2 GiB.
    EXPECT_EQ(settings.coreMaxBytes, uint64_t{2147483648});
    EXPECT_EQ(settings.coreStall, std::chrono::seconds(30));
    EXPECT_EQ(settings.coreRetry, std::chrono::seconds(120));
    EXPECT_EQ(settings.coreUrl, u"");
    EXPECT_EQ(settings.coreSha256, u"");
    // With login left at its default "0", the game engine login is off. The default comp counts as
    // the brand comp.
    EXPECT_FALSE(settings.LogInWithGameEngine());
    EXPECT_TRUE(settings.IsBrandComp());
}

TEST(Settings, EveryKeyLandsInItsFieldCutAt259)
{
    SettingsFolder folder;
    // One section each: the first of two sections of one name hides the second.
    std::string ini;
    const char* section = "";
    // A header is written whenever the section changes, giving one header per section. Each key
    // gets the value "v-" followed by its own name, so a value that lands in the wrong field shows
    // up.
    for (const Field& f : kFields) {
        if (std::string(section) != f.section)
            ini += std::string("[") + (section = f.section) + "]\n";
        ini += std::string(f.key) + "=v-" + f.key + "\n";
    }
    // "[game]\n" is 7 characters, so a 300-character home line goes in right after the game
    // header.
    ini.replace(ini.find("[game]\n") + 7, 0, "home=" + std::string(300, 'h') + "\n");
    WriteBytes(folder.File("config.ini"), ini);
    // The core entries are looked up in a section named by the ver value ("v-ver"), under a key
    // named by the comp value ("v-comp"). The key with "_sha256" appended is found even though its
    // case differs.
    WriteBytes(folder.File("cef.ini"), "[v-ver]\nv-comp=http://core\nV-COMP_sha256=ABC\n");
    const ClientSettings settings = ReadClientSettings();
    for (const Field& f : kFields) {
        const std::string key = f.key;
        EXPECT_EQ(settings.*f.field, u"v-" + std::u16string(key.begin(), key.end())) << f.section << "/" << f.key;
    }
    EXPECT_EQ(settings.coreUrl, u"http://core");
    EXPECT_EQ(settings.coreSha256, u"ABC");
    // The login value is no longer "0", so login goes through the game engine. The comp is no
    // longer the default, so it is not the brand comp.
    EXPECT_TRUE(settings.LogInWithGameEngine());
    EXPECT_FALSE(settings.IsBrandComp());
    // The 300-character home address comes back cut to 259 units, like any other read.
    EXPECT_EQ(LoginLinkAddress(LoginLink::kHome), std::u16string(259, u'h'));
}

// The numbers, each in its field's unit (milliseconds, bytes, seconds).
uint64_t NumberOf(const ClientSettings& settings, std::string_view key)
{
    if (key == "page_timeout_ms")
        return static_cast<uint64_t>(settings.pageTimeout.count());
    if (key == "max_bytes")
        return settings.coreMaxBytes;
    if (key == "stall_seconds")
        return static_cast<uint64_t>(settings.coreStall.count());
    // Any other key is retry_seconds.
    return static_cast<uint64_t>(settings.coreRetry.count());
}

TEST(Settings, NumbersAreParsedOnceWithOneLineForEachUnusableValue)
{
    // One row per written value. A value outside the allowed range either falls back to the
    // default or is clamped to the limit, and each row says which.
    const struct {
        const char* section;
        const char* key;
        const char* written;  // nullptr: the key is missing
        uint64_t expected;
        const char* logged;  // what the one log line says holds instead; nullptr: no line
    } cases[] = {
            {"net", "page_timeout_ms", nullptr, 30000, nullptr},
            {"net", "page_timeout_ms", "", 30000, nullptr},
            {"net", "page_timeout_ms", "0", 0, nullptr},
            {"net", "page_timeout_ms", "4500", 4500, nullptr},
            {"net", "page_timeout_ms", "3600000", 3600000, nullptr},
            {"net", "page_timeout_ms", "3600001", 30000, "the default 30000 holds"},
            {"net", "page_timeout_ms", "-1", 30000, "the default 30000 holds"},
            {"net", "page_timeout_ms", "12s", 30000, "the default 30000 holds"},
            {"net", "page_timeout_ms", "99999999999999999999", 30000, "the default 30000 holds"},
            {"core", "max_bytes", nullptr, 2147483648, nullptr},
            {"core", "max_bytes", "1048576", 1048576, nullptr},
            {"core", "max_bytes", "18446744073709551615", 18446744073709551615u, nullptr},
            {"core", "max_bytes", "18446744073709551616", 2147483648, "the default 2147483648 holds"},
            {"core", "max_bytes", "0", 2147483648, "the default 2147483648 holds"},
            {"core", "max_bytes", "-5", 2147483648, "the default 2147483648 holds"},
            {"core", "max_bytes", "many", 2147483648, "the default 2147483648 holds"},
            {"core", "stall_seconds", nullptr, 30, nullptr},
            {"core", "stall_seconds", "1", 1, nullptr},
            {"core", "stall_seconds", "3600", 3600, nullptr},
            {"core", "stall_seconds", "3601", 3600, "3600 holds"},
            {"core", "stall_seconds", "0", 30, "the default 30 holds"},
            {"core", "stall_seconds", "1.5", 30, "the default 30 holds"},
            {"core", "retry_seconds", nullptr, 120, nullptr},
            {"core", "retry_seconds", "86400", 86400, nullptr},
            {"core", "retry_seconds", "86401", 86400, "86400 holds"},
            {"core", "retry_seconds", "-0", 120, "the default 120 holds"},
            {"core", "retry_seconds", "2m", 120, "the default 120 holds"},
    };
    SettingsFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + (c.written ? c.written : "(missing)"));
        // A missing key is tested with an empty file, not with an empty value.
        WriteBytes(folder.File("config.ini"), c.written ? std::string("[") + c.section + "]\n" + c.key + "=" +
                                                                  c.written + "\n"
                                                        : std::string());
        std::vector<std::string> lines;
        // Only lines at Info level or above count. Lower levels may carry other output that is not
        // part of this check.
        SetLogSink([&](LogLevel level, std::string_view line) {
            if (level >= LogLevel::Info)
                lines.emplace_back(line);
        });
        const ClientSettings settings = ReadClientSettings();
        // The sink is cleared before any ASSERT can return early, so it never outlives the local
        // lines vector.
        SetLogSink({});
        EXPECT_EQ(NumberOf(settings, c.key), c.expected);
        if (!c.logged) {
            EXPECT_TRUE(lines.empty()) << lines.front();
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        // The single log line must name the key as "[section] key" and state which value holds
        // instead.
        EXPECT_NE(lines[0].find(std::string("[") + c.section + "] " + c.key), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
    }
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
        // Before each write the file is missing or empty, so the address starts out empty.
        EXPECT_EQ(LoginLinkAddress(l.link), u"") << l.key;
        WriteBytes(folder.File("config.ini"), std::string("[game]\n") + l.key + "=http://a/\n");
        EXPECT_EQ(LoginLinkAddress(l.link), u"http://a/") << l.key;
        // Emptying the file again lets the next link start from no address.
        WriteBytes(folder.File("config.ini"), "");
    }
}

}  // namespace
