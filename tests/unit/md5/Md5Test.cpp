/*
 * Checks the MD5 codec against known digests, both through the one-shot Md5HexDigest and through
 * the streaming Md5Init, Md5Append and Md5Finish calls on an Md5Context. Test inputs cover block
 * and padding boundaries, embedded zero bytes, unaligned buffers, chunked and split appends,
 * non-positive lengths and a bit count past 32 bits. The streaming tests build their expected
 * digest from Md5HexDigest, so the two paths must agree byte for byte. DigestOf finishes a copy of
 * a context, which leaves the caller's context as it was.
 */
#include "codec/Md5.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct DigestCase {
    std::string input;
    const char* hex;
};

std::string DigestOf(const Md5Context& finishedLater)
{
    // Finishing works on this local copy, so the context passed in is never changed.
    Md5Context context = finishedLater;
    unsigned char digest[kMd5DigestSize];
    Md5Finish(context, digest);
    static constexpr char kHexDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : digest) {
        // The high nibble goes first: a byte 0x9a becomes "9a", two characters per byte.
        hex += kHexDigits[byte >> 4];
        hex += kHexDigits[byte & 0x0f];
    }
    return hex;
}

std::string Pattern(size_t length)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>(i * 131 + 7);
    return bytes;
}

TEST(Md5, RfcTestSuite)
{
    const DigestCase cases[] = {
            {"", "d41d8cd98f00b204e9800998ecf8427e"},
            {"a", "0cc175b9c0f1b6a831c399e269772661"},
            {"abc", "900150983cd24fb0d6963f7d28e17f72"},
            {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
            {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
            {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
            {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
             "0",
             "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        const std::string hex = Md5HexDigest(c.input);
        EXPECT_EQ(hex, c.hex) << '"' << c.input << '"';
        // Guards the hex form as well as the value: lowercase digits only.
        EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    }
}

TEST(Md5, EmbeddedZeroBytesCount)
{
    const DigestCase cases[] = {
            {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},
            {std::string(1, '\0'), "93b885adfe0da089cdf634904fd59f71"},
            {std::string(3, '\0'), "693e9af84d3dfcc71e640e005bdc5e2e"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Md5HexDigest(c.input), c.hex) << c.input.size() << " bytes";
    // A zero byte is counted as data and does not end the input, so "a\0b" must not hash like "a".
    EXPECT_NE(Md5HexDigest(std::string("a\0b", 3)), Md5HexDigest("a"));
}

// Padding needs one extra block once 56 bytes of the last block are taken.
TEST(Md5, LengthsAroundBlockBoundaries)
{
    const struct {
        size_t length;
        const char* hex;
    } cases[] = {
            {55, "ef1772b6dff9a122358552954ad0df65"},  {56, "3b0c8ac703f828b04c6c197006d17218"},
            {57, "652b906d60af96844ebd21b674f35e93"},  {63, "b06521f39153d618550606be297466d5"},
            {64, "014842d480b571495a4a0363793f7367"},  {65, "c743a45e0d2e6a95cb859adae0248435"},
            {119, "8a7bd0732ed6a28ce75f6dabc90e1613"}, {120, "5f61c0ccad4cac44c75ff505e1f1e537"},
            {127, "020406e1d05cdc2aa287641f7ae2cc39"}, {128, "e510683b3f5ffe4093d021808bc6ff70"},
            {129, "b325dc1c6f5e7a2b7cf465b9feab7948"},
    };
    // Padding adds a 0x80 byte and an 8-byte length: 55 + 1 + 8 = 64 fits in one block, while 56
    // spills into a second block. 119 and 120 sit on the same edge for the second block.
    for (const auto& c : cases)
        EXPECT_EQ(Md5HexDigest(std::string(c.length, 'a')), c.hex) << c.length << " bytes";
}

// 1000000 is exactly 15625 blocks of 64, so all of its padding goes into a block of its own.
TEST(Md5, OneMillionAs) { EXPECT_EQ(Md5HexDigest(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21"); }

// Blocks are read straight from the caller's buffer, whatever its alignment.
TEST(Md5, UnalignedInputGivesTheSameDigest)
{
    const std::string message = Pattern(1000);
    const std::string expected = Md5HexDigest(message);
    // The 16 spare bytes let the 1000-byte copy start at every offset from 0 to 15.
    std::vector<unsigned char> storage(message.size() + 16);
    for (size_t offset = 0; offset < 16; ++offset) {
        std::copy(message.begin(), message.end(), storage.begin() + offset);
        Md5Context context;
        Md5Init(context);
        Md5Append(context, storage.data() + offset, static_cast<std::ptrdiff_t>(message.size()));
        EXPECT_EQ(DigestOf(context), expected) << "offset " << offset;
    }
}

TEST(Md5, IncrementalAppendsEqualOneShot)
{
    const std::string message = Pattern(300);
    const std::string expected = Md5HexDigest(message);

    // Chunk sizes sit around the 56-byte padding edge and the 64-byte block edge. A chunk of 299
    // leaves a last append of one byte.
    for (size_t chunk : {1u, 3u, 7u, 55u, 56u, 63u, 64u, 65u, 128u, 299u}) {
        Md5Context context;
        Md5Init(context);
        for (size_t at = 0; at < message.size(); at += chunk) {
            // Clips the last chunk: with chunks of 7, 300 = 42 * 7 + 6, so the last append is 6
            // bytes.
            const size_t n = std::min(chunk, message.size() - at);
            Md5Append(context, message.data() + at, static_cast<std::ptrdiff_t>(n));
        }
        EXPECT_EQ(DigestOf(context), expected) << "chunks of " << chunk;
    }
    // The split runs from 0 through 300, so both an empty first append and an empty second append
    // are covered.
    for (size_t split = 0; split <= message.size(); ++split) {
        Md5Context context;
        Md5Init(context);
        Md5Append(context, message.data(), static_cast<std::ptrdiff_t>(split));
        Md5Append(context, message.data() + split, static_cast<std::ptrdiff_t>(message.size() - split));
        EXPECT_EQ(DigestOf(context), expected) << "split at " << split;
    }
}

TEST(Md5, LengthOfZeroOrLessAppendsNothing)
{
    Md5Context context;
    Md5Init(context);
    Md5Append(context, "abc", 3);
    Md5Append(context, "xyz", 0);
    Md5Append(context, "xyz", -5);
    Md5Append(context, nullptr, 0);
    // 3 bytes * 8 = 24 bits: the zero, negative and null appends added nothing to the count.
    EXPECT_EQ(context.bitCount[0], 24u);
    EXPECT_EQ(context.bitCount[1], 0u);
    EXPECT_EQ(DigestOf(context), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, InitLoadsTheRfcRegisters)
{
    Md5Context context;
    Md5Init(context);
    EXPECT_EQ(context.bitCount[0], 0u);
    EXPECT_EQ(context.bitCount[1], 0u);
    EXPECT_EQ(context.state[0], 0x67452301u);
    EXPECT_EQ(context.state[1], 0xefcdab89u);
    EXPECT_EQ(context.state[2], 0x98badcfeu);
    EXPECT_EQ(context.state[3], 0x10325476u);
}

// 512 MiB is 2^32 bits: the count carries into its high word, and the padding must write
// both words.
TEST(Md5, BitCountCarriesIntoItsHighWord)
{
    const std::vector<unsigned char> zeros(size_t{1} << 20);
    Md5Context context;
    Md5Init(context);
    for (int i = 0; i < 512; ++i)
        Md5Append(context, zeros.data(), static_cast<std::ptrdiff_t>(zeros.size()));
    // After the last megabyte the low word has wrapped to exactly zero, and the carry shows as 1
    // in the high word.
    EXPECT_EQ(context.bitCount[0], 0u);
    EXPECT_EQ(context.bitCount[1], 1u);
    EXPECT_EQ(DigestOf(context), "aa559b4e3523a6c931f08f4df52d58f2");
}

}  // namespace
