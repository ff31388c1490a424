#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codec/Buffer.h"

namespace {

std::string Bytes(std::initializer_list<unsigned> values)
{
    std::string bytes;
    for (unsigned value : values)
        bytes.push_back(static_cast<char>(value));
    return bytes;
}

// UTF-16LE bytes of a text, optionally with its byte-order mark.
std::string Utf16Le(std::u16string_view text, bool withBom)
{
    std::string bytes = withBom ? Bytes({0xFF, 0xFE}) : std::string();
    for (char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

TEST(IBufferImpl, ConstructorsAndResets)
{
    const char data[] = {'a', '\0', 'b'};

    IBufferImpl empty;
    EXPECT_EQ(empty.GetSize(), 0u);
    EXPECT_STREQ(empty.GetData(), "");

    IBufferImpl copied(data, sizeof data);
    ASSERT_EQ(copied.GetSize(), 3u);
    EXPECT_EQ(std::memcmp(copied.GetData(), data, 3), 0);
    EXPECT_EQ(copied.GetData()[3], '\0') << "one zero byte follows the data";

    IBufferImpl fromNull(nullptr, 10);
    EXPECT_EQ(fromNull.GetSize(), 0u);
    IBufferImpl fromZeroLength(data, 0);
    EXPECT_EQ(fromZeroLength.GetSize(), 0u);

    IBufferImpl zeros(16);
    ASSERT_EQ(zeros.GetSize(), 16u);
    EXPECT_EQ(std::string(zeros.GetData(), 16), std::string(16, '\0'));
    EXPECT_EQ(IBufferImpl(std::size_t{0}).GetSize(), 0u);

    copied.Reset(4);
    EXPECT_EQ(std::string(copied.GetData(), copied.GetSize()), std::string(4, '\0'));
    copied.Reset("xyz", 2);
    EXPECT_EQ(std::string(copied.GetData(), copied.GetSize()), "xy");
    copied.Reset(nullptr, 5);
    EXPECT_EQ(copied.GetSize(), 0u);
    copied.Reset("xyz", 3);
    copied.Clear();
    EXPECT_EQ(copied.GetSize(), 0u);
    EXPECT_STREQ(copied.GetData(), "");
}

struct DecodeCase {
    const char* name;
    std::string bytes;
    std::u16string expected;
};

TEST(DecodeResponseText, Table)
{
    const DecodeCase cases[] = {
            {"empty", "", u""},
            {"ascii", "hello, world {\"a\":1}\r\n", u"hello, world {\"a\":1}\r\n"},
            {"utf8 chinese", "\xE4\xB8\xAD\xE6\x96\x87 ok", u"中文 ok"},
            {"utf8 with bom", "\xEF\xBB\xBF\xE4\xB8\xAD\xE6\x96\x87", u"中文"},
            {"bom only", "\xEF\xBB\xBF", u""},
            {"gbk not utf8",
             "\xD6\xD0\xCE\xC4"
             "abc",
             u"中文abc"},
            {"utf16le with bom", Utf16Le(u"Hi 中文", true), u"Hi 中文"},
            {"utf16le without bom", Utf16Le(u"Hello, 世界!", false), u"Hello, 世界!"},
            {"utf16le cut at zero", Utf16Le(std::u16string(u"ab\0cd", 5), false), u"ab"},
            {"embedded zero, odd length", std::string("abc\0def", 7), u"abc"},
            {"embedded zero, even length", std::string("abcd\0efg", 8), u"abcd"},
            {"bom then invalid utf8", "\xEF\xBB\xBF\xD6\xD0\xCE\xC4", u""},
            {"neither utf8 nor gbk", "\xFF\xFF\xFF", u""},
            {"single ascii character", "a", u"a"},
    };
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(DecodeResponseText(c.bytes.data(), c.bytes.size()), c.expected) << c.name;
    }
    EXPECT_EQ(DecodeResponseText(nullptr, 5), u"");
}

struct Utf16Case {
    const char* name;
    std::string bytes;
    bool expected;
};

TEST(LooksLikeUtf16Text, Table)
{
    const Utf16Case cases[] = {
            {"bom", Bytes({0xFF, 0xFE, 0x41, 0x00}), true},
            {"big-endian bom", Bytes({0xFE, 0xFF, 0x00, 0x41}), false},
            {"ascii text", Utf16Le(u"plain text", false), true},
            {"odd length", Utf16Le(u"plain text", false) + "x", false},
            {"eight-bit text", "plain text", false},
            {"utf8 chinese", "\xE4\xB8\xAD\xE6\x96\x87\xE6\x96\x87", false},
            {"one zero byte", std::string("a\0bc", 4), false},
            {"binary with controls", Bytes({0x01, 0x00, 0x02, 0x00, 0x03, 0x00}), false},
            {"packed crlf", Utf16Le(u"ab", false) + "\r\n", false},
            {"broken surrogate", Utf16Le(u"ab", false) + Bytes({0x00, 0xD8, 0x41, 0x00}), false},
    };
    for (const Utf16Case& c : cases)
        EXPECT_EQ(LooksLikeUtf16Text(c.bytes.data(), c.bytes.size()), c.expected) << c.name;
}

TEST(EncodeUtf8, Table)
{
    const char16_t text[] = u"中a\0b";
    EXPECT_EQ(EncodeUtf8(text, -1), "\xE4\xB8\xAD"
                                    "a");
    EXPECT_EQ(EncodeUtf8(text, 4), std::string("\xE4\xB8\xAD"
                                               "a\0b",
                                               6));
    EXPECT_EQ(EncodeUtf8(text, 1), "\xE4\xB8\xAD");
    EXPECT_EQ(EncodeUtf8(text, 0), "");
    EXPECT_EQ(EncodeUtf8(text, -2), "");
    EXPECT_EQ(EncodeUtf8(nullptr, 3), "");
    EXPECT_EQ(EncodeUtf8(u"", -1), "");
}

}  // namespace
