// The game address rule, through the check the login window runs for OpenGameWindowNew and for
// play-marker navigations: the address is read as the engine will load it, that reading's
// origin must be trusted, and the reading is what the game window gets.
#include "webview/GameAddress.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(GameAddress, TheOriginCheckedIsTheOriginLoaded)
{
    const DM::DMOriginSet trusted(std::vector<std::u16string>{u"http://portal.example", u"http://127.0.0.1:8080",
                                                              u"https://xn--bcher-kva.example"});
    const struct {
        const char* name;
        const char16_t* url;
        const char16_t* loaded;  // null: refused
    } cases[] = {
            {"plain", u"http://portal.example/game?do=entergame", u"http://portal.example/game?do=entergame"},
            // The host ends at the backslash: "other" for a browser, not the portal.
            {"backslash in the authority", u"http://other.example:81\\@portal.example/x", nullptr},
            {"backslashes as slashes", u"http:\\\\portal.example\\game\\..\\play?do=1",
             u"http://portal.example/play?do=1"},
            {"tab and newline inside the host", u"http://por\ttal.exa\nmple/g", u"http://portal.example/g"},
            {"newline joins a foreign host", u"http://portal.example\n.evil.org/", nullptr},
            {"user information", u"http://user:pw@portal.example/", nullptr},
            {"user information naming the portal", u"http://portal.example@evil.org/", nullptr},
            {"empty user information", u"http://@portal.example/", nullptr},
            {"percent-encoded dot in the host", u"http://portal%2eexample/g", u"http://portal.example/g"},
            {"percent-encoded slash in the host", u"http://portal%2Eexample%2Fevil.org/", nullptr},
            {"IDN", u"https://B\u00FCcher.example/play", u"https://xn--bcher-kva.example/play"},
            {"IDN that the IDNA standards read apart", u"https://fa\u00DF.example/", nullptr},
            {"trailing dot", u"http://portal.example./", nullptr},  // another host, as in browsers
            {"IPv4 in hex", u"http://0x7f.1:8080/g", u"http://127.0.0.1:8080/g"},
            {"IPv4 as one number", u"http://2130706433:8080/", u"http://127.0.0.1:8080/"},
            {"IPv4 in octal", u"http://0177.0.0.01:8080/", u"http://127.0.0.1:8080/"},
            {"default port and case", u"HTTP://Portal.EXAMPLE:80/A", u"http://portal.example/A"},
            {"surrounding blanks", u" \x01http://portal.example/ ", u"http://portal.example/"},
            {"another port", u"http://portal.example:8080/", nullptr},
            {"no web address", u"javascript:location='http://portal.example/'", nullptr},
    };
    for (const auto& c : cases) {
        std::optional<std::u16string> loaded = TrustedGameAddress(trusted, c.url);
        if (c.loaded == nullptr) {
            EXPECT_FALSE(loaded) << c.name;
        } else {
            ASSERT_TRUE(loaded) << c.name;
            EXPECT_EQ(*loaded, c.loaded) << c.name;
            // Read again, the address stays the same: nothing left for a second reading.
            EXPECT_EQ(TrustedGameAddress(trusted, *loaded), loaded) << c.name;
        }
    }
}

}  // namespace
