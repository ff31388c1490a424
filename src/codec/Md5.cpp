#include "codec/Md5.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// Message words are little-endian whatever the host is. memcpy is the portable unaligned
// load: on x86 it becomes one mov, so blocks are read in place from the caller's buffer at
// any alignment instead of being copied to an aligned area first.
inline uint32_t LoadLe32(const unsigned char* p)
{
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap32(word);
    return word;
}

inline void StoreLe32(unsigned char* p, uint32_t word)
{
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap32(word);
    std::memcpy(p, &word, sizeof word);
}

// MD5 is one long dependency chain through the register each step produces (b below), so
// its speed is the chain's length. Each step adds the message word and constant first and
// only then the part of the round function that needs b, so that everything else is ready
// before b is.
template <int Shift>
inline void StepF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t wordPlusK)
{
    a += wordPlusK;
    a += d ^ (b & (c ^ d));  // (b & c) | (~b & d)
    a = std::rotl(a, Shift) + b;
}

template <int Shift>
inline void StepG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t wordPlusK)
{
    // (b & d) | (c & ~d): the two halves share no bit, so | is + and the half without b
    // joins the sum early.
    a += wordPlusK + (c & ~d);
    a += b & d;
    a = std::rotl(a, Shift) + b;
}

template <int Shift>
inline void StepH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t wordPlusK)
{
    a += wordPlusK;
    a += (c ^ d) ^ b;
    a = std::rotl(a, Shift) + b;
}

template <int Shift>
inline void StepI(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t wordPlusK)
{
    a += wordPlusK;
    a += c ^ (b | ~d);
    a = std::rotl(a, Shift) + b;
}

// Compresses blockCount consecutive 64-byte blocks into state. The registers stay in locals
// across blocks; the 64 steps are written out so that every shift, word index and constant
// is an immediate.
void Md5Compress(uint32_t state[4], const unsigned char* data, size_t blockCount)
{
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; blockCount != 0; --blockCount, data += 64) {
        uint32_t x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = LoadLe32(data + 4 * i);
        const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

        StepF<7>(a, b, c, d, x[0] + 0xd76aa478);
        StepF<12>(d, a, b, c, x[1] + 0xe8c7b756);
        StepF<17>(c, d, a, b, x[2] + 0x242070db);
        StepF<22>(b, c, d, a, x[3] + 0xc1bdceee);
        StepF<7>(a, b, c, d, x[4] + 0xf57c0faf);
        StepF<12>(d, a, b, c, x[5] + 0x4787c62a);
        StepF<17>(c, d, a, b, x[6] + 0xa8304613);
        StepF<22>(b, c, d, a, x[7] + 0xfd469501);
        StepF<7>(a, b, c, d, x[8] + 0x698098d8);
        StepF<12>(d, a, b, c, x[9] + 0x8b44f7af);
        StepF<17>(c, d, a, b, x[10] + 0xffff5bb1);
        StepF<22>(b, c, d, a, x[11] + 0x895cd7be);
        StepF<7>(a, b, c, d, x[12] + 0x6b901122);
        StepF<12>(d, a, b, c, x[13] + 0xfd987193);
        StepF<17>(c, d, a, b, x[14] + 0xa679438e);
        StepF<22>(b, c, d, a, x[15] + 0x49b40821);

        StepG<5>(a, b, c, d, x[1] + 0xf61e2562);
        StepG<9>(d, a, b, c, x[6] + 0xc040b340);
        StepG<14>(c, d, a, b, x[11] + 0x265e5a51);
        StepG<20>(b, c, d, a, x[0] + 0xe9b6c7aa);
        StepG<5>(a, b, c, d, x[5] + 0xd62f105d);
        StepG<9>(d, a, b, c, x[10] + 0x02441453);
        StepG<14>(c, d, a, b, x[15] + 0xd8a1e681);
        StepG<20>(b, c, d, a, x[4] + 0xe7d3fbc8);
        StepG<5>(a, b, c, d, x[9] + 0x21e1cde6);
        StepG<9>(d, a, b, c, x[14] + 0xc33707d6);
        StepG<14>(c, d, a, b, x[3] + 0xf4d50d87);
        StepG<20>(b, c, d, a, x[8] + 0x455a14ed);
        StepG<5>(a, b, c, d, x[13] + 0xa9e3e905);
        StepG<9>(d, a, b, c, x[2] + 0xfcefa3f8);
        StepG<14>(c, d, a, b, x[7] + 0x676f02d9);
        StepG<20>(b, c, d, a, x[12] + 0x8d2a4c8a);

        StepH<4>(a, b, c, d, x[5] + 0xfffa3942);
        StepH<11>(d, a, b, c, x[8] + 0x8771f681);
        StepH<16>(c, d, a, b, x[11] + 0x6d9d6122);
        StepH<23>(b, c, d, a, x[14] + 0xfde5380c);
        StepH<4>(a, b, c, d, x[1] + 0xa4beea44);
        StepH<11>(d, a, b, c, x[4] + 0x4bdecfa9);
        StepH<16>(c, d, a, b, x[7] + 0xf6bb4b60);
        StepH<23>(b, c, d, a, x[10] + 0xbebfbc70);
        StepH<4>(a, b, c, d, x[13] + 0x289b7ec6);
        StepH<11>(d, a, b, c, x[0] + 0xeaa127fa);
        StepH<16>(c, d, a, b, x[3] + 0xd4ef3085);
        StepH<23>(b, c, d, a, x[6] + 0x04881d05);
        StepH<4>(a, b, c, d, x[9] + 0xd9d4d039);
        StepH<11>(d, a, b, c, x[12] + 0xe6db99e5);
        StepH<16>(c, d, a, b, x[15] + 0x1fa27cf8);
        StepH<23>(b, c, d, a, x[2] + 0xc4ac5665);

        StepI<6>(a, b, c, d, x[0] + 0xf4292244);
        StepI<10>(d, a, b, c, x[7] + 0x432aff97);
        StepI<15>(c, d, a, b, x[14] + 0xab9423a7);
        StepI<21>(b, c, d, a, x[5] + 0xfc93a039);
        StepI<6>(a, b, c, d, x[12] + 0x655b59c3);
        StepI<10>(d, a, b, c, x[3] + 0x8f0ccc92);
        StepI<15>(c, d, a, b, x[10] + 0xffeff47d);
        StepI<21>(b, c, d, a, x[1] + 0x85845dd1);
        StepI<6>(a, b, c, d, x[8] + 0x6fa87e4f);
        StepI<10>(d, a, b, c, x[15] + 0xfe2ce6e0);
        StepI<15>(c, d, a, b, x[6] + 0xa3014314);
        StepI<21>(b, c, d, a, x[13] + 0x4e0811a1);
        StepI<6>(a, b, c, d, x[4] + 0xf7537e82);
        StepI<10>(d, a, b, c, x[11] + 0xbd3af235);
        StepI<15>(c, d, a, b, x[2] + 0x2ad7d2bb);
        StepI<21>(b, c, d, a, x[9] + 0xeb86d391);

        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

uint64_t BitCountOf(const Md5Context& context) { return uint64_t{context.bitCount[1]} << 32 | context.bitCount[0]; }

}  // namespace

void Md5Init(Md5Context& context)
{
    context.bitCount[0] = 0;
    context.bitCount[1] = 0;
    context.state[0] = 0x67452301;
    context.state[1] = 0xefcdab89;
    context.state[2] = 0x98badcfe;
    context.state[3] = 0x10325476;
}

void Md5Append(Md5Context& context, const void* bytes, std::ptrdiff_t length)
{
    if (length <= 0)
        return;
    auto input = static_cast<const unsigned char*>(bytes);
    auto remaining = static_cast<size_t>(length);

    const size_t buffered = (context.bitCount[0] >> 3) & 63;
    const uint64_t bits = BitCountOf(context) + (uint64_t{remaining} << 3);
    context.bitCount[0] = static_cast<uint32_t>(bits);
    context.bitCount[1] = static_cast<uint32_t>(bits >> 32);

    if (buffered != 0) {
        const size_t topUp = std::min(64 - buffered, remaining);
        std::memcpy(context.block + buffered, input, topUp);
        input += topUp;
        remaining -= topUp;
        if (buffered + topUp < 64)
            return;
        Md5Compress(context.state, context.block, 1);
    }

    const size_t wholeBlocks = remaining / 64;
    if (wholeBlocks != 0) {
        Md5Compress(context.state, input, wholeBlocks);
        input += wholeBlocks * 64;
        remaining -= wholeBlocks * 64;
    }
    if (remaining != 0)
        std::memcpy(context.block, input, remaining);
}

void Md5Finish(Md5Context& context, unsigned char digest[kMd5DigestSize])
{
    static constexpr unsigned char kPadding[64] = {0x80};

    // The length is taken before padding, which advances the count.
    unsigned char lengthBytes[8];
    StoreLe32(lengthBytes, context.bitCount[0]);
    StoreLe32(lengthBytes + 4, context.bitCount[1]);

    const size_t buffered = (context.bitCount[0] >> 3) & 63;
    const size_t padLength = buffered < 56 ? 56 - buffered : 120 - buffered;
    Md5Append(context, kPadding, static_cast<std::ptrdiff_t>(padLength));
    Md5Append(context, lengthBytes, sizeof lengthBytes);

    for (int i = 0; i < 4; ++i)
        StoreLe32(digest + 4 * i, context.state[i]);
    explicit_bzero(context.block, sizeof context.block);
}

std::string Md5HexDigest(std::string_view bytes)
{
    static constexpr char kHexDigits[] = "0123456789abcdef";

    Md5Context context;
    Md5Init(context);
    Md5Append(context, bytes.data(), static_cast<std::ptrdiff_t>(bytes.size()));
    unsigned char digest[kMd5DigestSize];
    Md5Finish(context, digest);

    std::string hex(2 * kMd5DigestSize, '0');
    for (size_t i = 0; i < kMd5DigestSize; ++i) {
        hex[2 * i] = kHexDigits[digest[i] >> 4];
        hex[2 * i + 1] = kHexDigits[digest[i] & 0x0f];
    }
    return hex;
}
