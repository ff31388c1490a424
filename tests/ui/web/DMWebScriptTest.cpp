// The engine's text helpers: script literals, identifiers, trusted origins, UTF conversions.
#include <gtest/gtest.h>

#include <libsoup/soup.h>

#include <memory>

#include "dm/web/DMCookies.h"
#include "dm/web/DMOrigin.h"
#include "dm/web/DMWebAddress.h"
#include "dm/web/DMWebScript.h"

using namespace DM::web;

TEST(DMWebScript, StringLiteralEscapesEverythingThatCouldEndOrChangeIt)
{
    const struct {
        std::u16string in;
        std::string out;
    } cases[] = {
            {u"", "\"\""},
            {u"abc", "\"abc\""},
            {u"a\"b", "\"a\\\"b\""},
            {u"a'b", "\"a'b\""},
            {u"back\\", "\"back\\\\\""},
            {u"</script>", "\"\\u003C/script\\u003E\""},
            {u"l1\nl2\r\t", "\"l1\\nl2\\r\\t\""},
            {std::u16string(u"nul\0x", 5), "\"nul\\u0000x\""},
            {u"\u2028\u2029", "\"\\u2028\\u2029\""},
            {u"\u5BC6", "\"\xE5\xAF\x86\""},
            {u"\U0001F600", "\"\xF0\x9F\x98\x80\""},
            {std::u16string(1, char16_t(0xD800)), "\"\\uD800\""},
            {std::u16string(1, char16_t(0xDC00)) + u"x", "\"\\uDC00x\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JsStringLiteral(c.in), c.out);
    }
}

TEST(DMWebScript, OnlyPlainIdentifiersAreFunctionNames)
{
    const struct {
        std::u16string name;
        bool ok;
    } cases[] = {
            {u"WD_AUTO_LOGIN", true},
            {u"$f", true},
            {u"_x1", true},
            {u"", false},
            {u"1a", false},
            {u"a.b", false},
            {u"a(b)", false},
            {u"a;b", false},
            {u"a b", false},
            {u"\u00E9t\u00E9", false},
            {std::u16string(257, u'a'), false},
            {std::u16string(256, u'a'), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsScriptIdentifier(c.name), c.ok) << std::string(c.name.begin(), c.name.end());
    }
}

// The trust rule: scheme, host and port exactly; subdomains only through a listed pattern.
TEST(DMOrigin, TrustIsByExactOriginOrAListedPattern)
{
    const DM::DMOriginSet trusted(std::vector<std::u16string>{
            u"https://portal.example", u"http://127.0.0.1:8080/login?x=1", u"https://*.cdn.example",
            u"https://\u4F8B\u5B50.\u6D4B\u8BD5", u"http://[::1]:9000", u"not an origin", u"file:///tmp/x"});
    const struct {
        const char* url;
        bool trusted;
    } cases[] = {
            {"https://portal.example/login", true},
            {"https://PORTAL.example:443/x", true},  // case and the default port spelt out
            {"http://portal.example/login", false},  // an https origin never trusts its http form
            {"https://portal.example:8443/", false},  // another port
            {"https://www.portal.example/", false},  // subdomains only through a pattern
            {"https://portal.example./", false},  // a trailing dot is another host
            {"https://evilportal.example/", false},
            {"https://portal.example.evil.org/", false},
            {"https://portal.example@evil.org/", false},  // userinfo: the host is evil.org
            {"https://user:pw@portal.example/", false},  // userinfo: refused outright
            {"https://evil.org/?https://portal.example", false},
            {"http://127.0.0.1:8080/game", true},  // a listed address counts by its origin
            {"http://127.0.0.1/", false},
            {"https://127.0.0.1:8080/", false},
            {"https://a.cdn.example/", true},
            {"https://a.b.cdn.example/", true},
            {"https://cdn.example/", false},  // the pattern is for subdomains only
            {"http://a.cdn.example/", false},
            {"https://xn--fsqu00a.xn--0zwm56d/", true},  // IDN as the engine sends it (punycode)
            {"https://\xE4\xBE\x8B\xE5\xAD\x90.\xE6\xB5\x8B\xE8\xAF\x95/", true},
            {"http://[::1]:9000/", true},
            {"http://[::1]:9001/", false},
            {"https://*.cdn.example/", false},  // a pattern is no page
            {"file:///tmp/x", false},
            {"javascript:alert(1)", false},
            {"about:blank", false},
            {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trusted.Contains(c.url), c.trusted) << c.url;
    }
    EXPECT_EQ(trusted.Origins().size(), 5u);  // the two entries that are no origin are left out
    EXPECT_FALSE(DM::DMOriginSet().Contains("https://portal.example/"));
}

TEST(DMOrigin, SpellsTheOriginAsPagesDo)
{
    const struct {
        const char* address;
        const char* origin;
    } cases[] = {
            {"HTTPS://Portal.Example:443/a?b#c", "https://portal.example"},
            {"http://portal.example:8080", "http://portal.example:8080"},
            {"http://[::1]:80/", "http://[::1]"},
            {"https://*.Example.com", "https://*.example.com"},
    };
    for (const auto& c : cases) {
        std::optional<DM::DMOrigin> origin = DM::DMOrigin::Parse(c.address);
        ASSERT_TRUE(origin) << c.address;
        EXPECT_EQ(origin->ToString(), c.origin);
    }
    for (const char* bad : {"https://*/", "https://a*.example/", "ftp://example.com/", "//example.com/", "https://"}) {
        EXPECT_FALSE(DM::DMOrigin::Parse(bad)) << bad;
    }
}

// Addresses read as the engine reads them (the WHATWG URL rules for http and https).
TEST(DMWebAddress, ReadsAnAddressAsTheEngineLoadsIt)
{
    const struct {
        const char* address;
        const char* normal;  // null: refused
    } cases[] = {
            {"http://portal.example", "http://portal.example/"},
            {"HTTPS://Portal.Example:443/a?b#c", "https://portal.example/a?b#c"},
            {"http://h:0080/", "http://h/"},
            {"http://h:/x", "http://h/x"},
            {"http:portal.example/x", "http://portal.example/x"},
            {"http:/\\/portal.example", "http://portal.example/"},
            {"http://other:81\\@portal:82/x", "http://other:81/@portal:82/x"},
            {"http://h?q", "http://h/?q"},
            {"http://h/a/./b/../c/%2e%2E/d", "http://h/a/d"},
            {"http://h/a/..", "http://h/"},
            {"http://h/a b?c d#e f", "http://h/a%20b?c%20d#e%20f"},
            {"http://h/\xC3\xA9?'<>", "http://h/%C3%A9?%27%3C%3E"},
            {"http://h/?a\\b", "http://h/?a\\b"},  // a query keeps its backslash
            {"\t http://h/\r\n ", "http://h/"},
            {"http://h\t\n\r.example/", "http://h.example/"},
            {"http://portal%2eexample/", "http://portal.example/"},
            {"http://B\xC3\xBC" "cher.example/", "http://xn--bcher-kva.example/"},
            {"http://%E4%BE%8B%E5%AD%90.%E6%B5%8B%E8%AF%95/", "http://xn--fsqu00a.xn--0zwm56d/"},
            {"http://example.com./", "http://example.com./"},
            {"http://0x7f.1/", "http://127.0.0.1/"},
            {"http://2130706433/", "http://127.0.0.1/"},
            {"http://0x/", "http://0.0.0.0/"},
            {"http://127.0.0.1./", "http://127.0.0.1/"},
            {"http://[0:0::1]:9000/", "http://[::1]:9000/"},
            {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
            {"http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/"},
            {"https://*.Example.com", "https://*.example.com/"},
            // Refused.
            {"http://user@h/", nullptr},
            {"http://user:pw@h/", nullptr},
            {"http://@h/", nullptr},
            {"http://h:65536/", nullptr},
            {"http://h:8a/", nullptr},
            {"http:///", nullptr},
            {"http://:80/", nullptr},
            {"http://exa mple/", nullptr},
            {"http://h%2fx/", nullptr},
            {"http://h%00/", nullptr},
            {"http://%FF/", nullptr},
            {"http://fa\xC3\x9F.de/", nullptr},
            {"http://1.2.3.256/", nullptr},
            {"http://1.2.3.4.5/", nullptr},
            {"http://a.1/", nullptr},
            {"http://[::1%25eth0]/", nullptr},
            {"http://[1.2.3.4]/", nullptr},
            {"http://[::1/", nullptr},
            {"ftp://h/", nullptr},
            {"file:///etc/passwd", nullptr},
            {"javascript:alert(1)", nullptr},
            {"//h/", nullptr},
            {"", nullptr},
    };
    for (const auto& c : cases) {
        std::optional<std::string> normal = DM::NormalizeWebAddress(c.address);
        if (c.normal == nullptr) {
            EXPECT_FALSE(normal) << c.address << " gave " << normal.value_or("");
            continue;
        }
        ASSERT_TRUE(normal) << c.address;
        EXPECT_EQ(*normal, c.normal) << c.address;
        EXPECT_EQ(DM::NormalizeWebAddress(*normal), normal) << c.address << ": read twice";
    }
}

TEST(DMWebScript, Utf8RoundTripAndReplacement)
{
    std::u16string text = u"a\u00E9\u5BC6\U0001F600";
    EXPECT_EQ(ToUtf16(ToUtf8(text)), text);
    EXPECT_EQ(ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(ToUtf16("a\xFF"
                      "b"),
              u"a\uFFFDb");
    EXPECT_EQ(ToUtf16("\xE5\xAF"), u"\uFFFD\uFFFD");
    EXPECT_EQ(ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");  // overlong
}

TEST(DMWebScript, HResultTextIsHex)
{
    EXPECT_EQ(HResultText(DM::DISP_E_UNKNOWNNAME), "0x80020006");
    EXPECT_EQ(HResultText(DM::S_OK), "0x00000000");
}

TEST(DMVariant, ParameterBlockStoresArgumentsInReverse)
{
    DM::DMDispParamsStore store({DM::DMVariant::FromString(u"first"), DM::DMVariant::FromNumber(2)});
    DM::DISPPARAMS* params = store.Params();
    ASSERT_EQ(params->cArgs, 2u);
    EXPECT_EQ(params->rgvarg[0], DM::DMVariant::FromNumber(2));
    EXPECT_EQ(params->rgvarg[1], DM::DMVariant::FromString(u"first"));
    auto args = DM::ArgsInSourceOrder(params);
    EXPECT_EQ(args[0], DM::DMVariant::FromString(u"first"));
    EXPECT_EQ(DM::DMVariant::NullString().BstrPtr(), nullptr);
    EXPECT_NE(DM::DMVariant::FromString(u"").BstrPtr(), nullptr);
    DM::DMVariant v = DM::DMVariant::FromBool(true);
    EXPECT_EQ(v.boolVal(), DM::VARIANT_TRUE);
    v.Clear();
    EXPECT_EQ(v.vt(), DM::VT_EMPTY);
}

// The hand-over keeps each cookie's scope: a host-only cookie stays host-only on the other
// side, a domain cookie keeps its domain, and no attribute is lost on the way.
TEST(DMCookies, DomainMatchAndHeadersKeepTheScope)
{
    const struct {
        const char* domain;
        const char* host;
        bool matches;
    } cases[] = {
            {".example.com", "a.example.com", true},
            {".example.com", "example.com", true},
            {".example.com", "badexample.com", false},
            {"example.com", "a.example.com", false},
            {"www.example.com", "www.example.com", true},
            {"127.0.0.1", "127.0.0.1", true},
            {"", "x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CookieDomainMatches(c.domain, c.host), c.matches) << c.domain << " " << c.host;
    }

    struct Free {
        void operator()(SoupCookie* cookie) const { soup_cookie_free(cookie); }
    };
    using Cookie = std::unique_ptr<SoupCookie, Free>;
    Cookie domainCookie(soup_cookie_new("sid", "s1", ".example.com", "/p", -1));
    soup_cookie_set_secure(domainCookie.get(), TRUE);
    soup_cookie_set_http_only(domainCookie.get(), TRUE);
    soup_cookie_set_same_site_policy(domainCookie.get(), SOUP_SAME_SITE_POLICY_STRICT);
    GDateTime* expires = g_date_time_new_utc(2033, 11, 6, 8, 49, 37);
    soup_cookie_set_expires(domainCookie.get(), expires);
    g_date_time_unref(expires);
    const std::string header = SetCookieHeaderOf(domainCookie.get());
    EXPECT_EQ(header, "sid=s1; Domain=example.com; Path=/p; Expires=Sun, 06 Nov 2033 08:49:37 GMT; Secure; HttpOnly; "
                      "SameSite=Strict");

    Cookie hostCookie(soup_cookie_new("h", "v", "www.example.com", "/", -1));
    soup_cookie_set_same_site_policy(hostCookie.get(), SOUP_SAME_SITE_POLICY_LAX);
    const std::string hostHeader = SetCookieHeaderOf(hostCookie.get());
    EXPECT_EQ(hostHeader, "h=v; Path=/; SameSite=Lax");

    // What the other engine makes of the lines again.
    GUri* origin = g_uri_parse("https://www.example.com/", G_URI_FLAGS_NONE, nullptr);
    Cookie back(soup_cookie_parse(header.c_str(), origin));
    ASSERT_TRUE(back);
    EXPECT_STREQ(soup_cookie_get_domain(back.get()), ".example.com");
    EXPECT_TRUE(soup_cookie_get_http_only(back.get()));
    EXPECT_EQ(soup_cookie_get_same_site_policy(back.get()), SOUP_SAME_SITE_POLICY_STRICT);
    Cookie hostBack(soup_cookie_parse(hostHeader.c_str(), origin));
    ASSERT_TRUE(hostBack);
    EXPECT_STREQ(soup_cookie_get_domain(hostBack.get()), "www.example.com");
    Cookie foreign(soup_cookie_parse("f=1; Domain=example.org", origin));
    EXPECT_FALSE(foreign) << "a Domain that does not cover the origin is refused";
    g_uri_unref(origin);

    Cookie broken(soup_cookie_new("n", "a\x01z", "www.example.com", "/", -1));
    EXPECT_EQ(SetCookieHeaderOf(broken.get()), "");
}
