// The engine's text helpers: script literals, identifiers, trusted hosts, UTF conversions.
#include <gtest/gtest.h>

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
        {u"WD_AUTO_LOGIN", true}, {u"$f", true},       {u"_x1", true},       {u"", false},
        {u"1a", false},           {u"a.b", false},     {u"a(b)", false},     {u"a;b", false},
        {u"a b", false},          {u"\u00E9t\u00E9", false}, {std::u16string(257, u'a'), false},
        {std::u16string(256, u'a'), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsScriptIdentifier(c.name), c.ok) << std::string(c.name.begin(), c.name.end());
    }
}

TEST(DMWebScript, TrustedUrlIsTheHostOrASubdomainOverHttp)
{
    const std::vector<std::string> hosts = {"example.com", "127.0.0.1"};
    const struct {
        const char* url;
        bool trusted;
    } cases[] = {
        {"http://example.com/login", true},
        {"https://EXAMPLE.com:8443/x", true},
        {"https://www.example.com/", true},
        {"https://a.b.example.com/", true},
        {"https://badexample.com/", false},
        {"https://example.com.evil.org/", false},
        {"https://evil.org/?example.com", false},
        {"https://example.com@evil.org/", false},
        {"file:///example.com/x", false},
        {"javascript:alert(1)", false},
        {"about:blank", false},
        {"http://127.0.0.1:8080/", true},
        {"http://localhost:8080/", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsTrustedUrl(c.url, hosts), c.trusted) << c.url;
    }
    EXPECT_FALSE(IsTrustedUrl("http://example.com/", {}));
}

TEST(DMWebScript, Utf8RoundTripAndReplacement)
{
    std::u16string text = u"a\u00E9\u5BC6\U0001F600";
    EXPECT_EQ(ToUtf16(ToUtf8(text)), text);
    EXPECT_EQ(ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(ToUtf16("a\xFF" "b"), u"a\uFFFDb");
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
