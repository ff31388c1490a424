/*
 * Checks the text conversions: UTF-8 to UTF-16 and back with U+FFFD for malformed input, strict
 * Try variants that leave their output alone, legacy code pages by number, ASCII-only case
 * folding, the scoped converters that keep short results inline and longer ones on the heap, and
 * PrintfToString. Each table test prints an identifying message, so a failing row can be told
 * apart from the others in the same loop.
 */
#include "util/Text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct DecodeCase {
    std::string bytes;
    std::u16string wide;
};

// Malformed UTF-8 becomes one U+FFFD per maximal ill-formed part.
TEST(Text, Utf8ToWideTable)
{
    // The rows pin how many replacements each bad input yields: a truncated sequence gives one,
    // while the overlong, surrogate and out-of-range rows give one per byte.
    const DecodeCase cases[] = {
            {"", u""},
            {"plain ascii", u"plain ascii"},
            {"\xE4\xB8\xAD", u"\u4E2D"},
            {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
            {"\xF0\x9F\x98\x80", u"\U0001F600"},
            {"\xC3", u"\uFFFD"},  // truncated at the end
            {"\xE4\xB8", u"\uFFFD"},  // one part, one replacement
            {"a\xF0\x9F\x98"
             "b",
             u"a\uFFFDb"},
            {"\xC0\xAF", u"\uFFFD\uFFFD"},  // overlong
            {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
            {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
            {"\xFF\xFE", u"\uFFFD\uFFFD"},
            {"\x80x", u"\uFFFDx"},  // lone continuation byte
    };
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(Utf8ToWide(c.bytes), c.wide) << "bytes of length " << c.bytes.size();
    }
}

TEST(Text, Utf8RoundTripOfValidText)
{
    const std::u16string text = u"\u4E2D\u6587 ascii \u00E9 \U0001F600 \uFFFF";
    EXPECT_EQ(Utf8ToWide(WideToUtf8(text)), text);
    EXPECT_EQ(WideToUtf8(u"\u4E2D"), "\xE4\xB8\xAD");
}

TEST(Text, CStringInputsStopAtNulAndAcceptNull)
{
    // The embedded NUL makes the C-string overloads stop after "ab".
    const char narrow[] = "ab\0cd";
    const char16_t wide[] = u"ab\0cd";
    EXPECT_EQ(Utf8ToWide(narrow), u"ab");
    EXPECT_EQ(WideToUtf8(wide), "ab");
    EXPECT_EQ(Utf8ToWide(static_cast<const char*>(nullptr)), u"");
    EXPECT_EQ(WideToUtf8(static_cast<const char16_t*>(nullptr)), "");
    EXPECT_EQ(WideToAnsi(static_cast<const char16_t*>(nullptr)), "");
}

TEST(Text, UnpairedSurrogatesBecomeReplacementOrDefaultCharacter)
{
    // 0xD800 is followed by a letter instead of a low surrogate, and 0xDC00 has no high surrogate
    // before it, so both are unpaired.
    const std::u16string lone = std::u16string(u"a") + char16_t(0xD800) + u"b" + char16_t(0xDC00);
    EXPECT_EQ(WideToUtf8(lone), "a\xEF\xBF\xBD"
                                "b\xEF\xBF\xBD");
    EXPECT_EQ(WideToAnsi(lone), "a?b?");
    EXPECT_EQ(WideToAnsi(u"\u4E2D"), "\xE4\xB8\xAD");  // the OS code page is UTF-8
}

TEST(Text, StrictDecodingRefusesMalformedTextAndLeavesOutAlone)
{
    std::u16string out = u"untouched";
    // The trailing incomplete sequence fails the whole input, and out keeps its old contents.
    EXPECT_FALSE(TryUtf8ToWide("ok\xC3", out));
    EXPECT_EQ(out, u"untouched");
    EXPECT_TRUE(TryUtf8ToWide("\xE4\xB8\xAD", out));
    EXPECT_EQ(out, u"\u4E2D");
    out = u"untouched";
    // One lead byte with no second byte fails the strict GBK decoding.
    EXPECT_FALSE(TryCodePageToWide("\xD6", CP_GBK, out));
    EXPECT_EQ(out, u"untouched");
    EXPECT_TRUE(TryCodePageToWide("\xD6\xD0", CP_GBK, out));
    EXPECT_EQ(out, u"\u4E2D");
}

TEST(Text, LegacyCodePages)
{
    EXPECT_EQ(CodePageToWide("\xD6\xD0\xCE\xC4", CP_GBK), u"\u4E2D\u6587");
    EXPECT_EQ(WideToCodePage(u"\u4E2D\u6587", CP_GBK), "\xD6\xD0\xCE\xC4");
    // Code pages may be passed as plain numbers as well as named constants.
    EXPECT_EQ(CodePageToWide("\x80", 1252), u"\u20AC");
    EXPECT_EQ(CodePageToWide("a\xD6", CP_GBK), u"a\uFFFD");  // incomplete at the end
    EXPECT_EQ(CodePageToWide("\xE4\xB8\xAD", CP_UTF8), u"\u4E2D");
    // Characters GBK lacks come out as its default character, one per character.
    EXPECT_EQ(WideToCodePage(u"a\u0E01b", CP_GBK), "a?b");
    EXPECT_EQ(WideToCodePage(u"\U0001F600", CP_GBK), "?");
    const std::u16string lone = std::u16string(1, char16_t(0xD800)) + u"a" + char16_t(0xDC00) + u"b";
    // Each unpaired surrogate becomes its own '?', whichever half it is.
    EXPECT_EQ(WideToCodePage(lone, CP_GBK), "?a?b");
    EXPECT_EQ(WideToCodePage(std::u16string(1, char16_t(0xD800)), CP_GBK), "?");
    // A code page that iconv does not know gives nothing.
    EXPECT_EQ(CodePageToWide("abc", 4242), u"");
    // An unknown code page gives empty output both ways instead of an error.
    EXPECT_EQ(WideToCodePage(u"abc", 4242), "");
}

TEST(Text, CaseFoldingIsAsciiOnly)
{
    struct Case {
        std::u16string a, b;
        bool equal;
    };
    const Case cases[] = {
            {u"User", u"uSER", true},      {u"", u"", true},       {u"user", u"users", false},
            {u"\u00C4", u"\u00E4", false}, {u"[A]", u"[a]", true}, {u"a1_-", u"A1_-", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EqualsNoCase(c.a, c.b), c.equal) << WideToUtf8(c.a) << " / " << WideToUtf8(c.b);
        // The narrow overload must give the same answers on the UTF-8 forms of the same pairs.
        EXPECT_EQ(EqualsNoCase(WideToUtf8(c.a), WideToUtf8(c.b)), c.equal);
    }
    EXPECT_EQ(AsciiLower(u"AbC\u00C4Z"), u"abc\u00C4z");
}

TEST(Text, ScopedConvertersUseTheirRoomUpTo127Elements)
{
    struct Case {
        size_t characters;
        bool onHeap;
    };
    // 127 content elements stay inline and 128 move to the heap, in both directions.
    for (const Case c : {Case{0, false}, Case{127, false}, Case{128, true}, Case{1000, true}}) {
        const std::string narrow(c.characters, 'x');
        const WideFromNarrow wide(narrow.c_str(), CP_UTF8);
        EXPECT_EQ(std::u16string(wide.c_str()), std::u16string(c.characters, u'x'));
        EXPECT_EQ(wide.on_heap(), c.onHeap) << c.characters;

        const std::u16string wideText(c.characters, u'y');
        const NarrowFromWide back(wideText.c_str(), CP_UTF8);
        EXPECT_EQ(std::string(back.c_str()), std::string(c.characters, 'y'));
        EXPECT_EQ(back.on_heap(), c.onHeap) << c.characters;
    }
    // Elements, not characters, fill the room: 42 three-byte characters and the terminator fit.
    std::u16string chinese(42, u'\u4E2D');
    // 42 characters take 126 bytes and fit; the 43rd brings it to 129, past the 127 that fit
    // inline.
    EXPECT_FALSE(NarrowFromWide(chinese.c_str(), CP_UTF8).on_heap());
    chinese.push_back(u'\u4E2D');
    const NarrowFromWide longer(chinese.c_str(), CP_UTF8);
    EXPECT_TRUE(longer.on_heap());
    // The heap-held result must still convert back to the same text.
    EXPECT_EQ(Utf8ToWide(longer.c_str()), chinese);
}

TEST(Text, ScopedConvertersPassNullAndConvertCodePages)
{
    // A null input gives a null c_str rather than an empty string.
    EXPECT_EQ(WideFromNarrow(nullptr, CP_UTF8).c_str(), nullptr);
    EXPECT_EQ(NarrowFromWide(nullptr, CP_UTF8).c_str(), nullptr);
    EXPECT_EQ(std::u16string(WideFromNarrow("\xD6\xD0", CP_GBK)), u"\u4E2D");
    EXPECT_EQ(std::string(NarrowFromWide(u"\u4E2D", CP_GBK)), "\xD6\xD0");
}

TEST(TextDeathTest, ScopedConverterWithoutItsCodePageEndsTheProcess)
{
    // Unlike CodePageToWide, which answers empty, a scoped converter with an unknown code page
    // ends the process with a message naming it.
    EXPECT_DEATH(WideFromNarrow("x", 4242), "code page 4242");
}

TEST(Text, PrintfToStringReplacesTheContent)
{
    std::string out = "old content";
    // %05.1f rounds 3.14159 to "3.1" and pads it with zeros to width 5, giving "003.1".
    EXPECT_TRUE(PrintfToString(out, "%s=%d/%05.1f", "key", 42, 3.14159));
    EXPECT_EQ(out, "key=42/003.1");
    EXPECT_TRUE(PrintfToString(out, "%s", std::string(10000, 'z').c_str()));
    EXPECT_EQ(out, std::string(10000, 'z'));
    // An empty result still succeeds and clears the old content.
    EXPECT_TRUE(PrintfToString(out, "%s", ""));
    EXPECT_EQ(out, "");
}

}  // namespace
