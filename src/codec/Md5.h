// The MD5 message digest (RFC 1321), used to sign the portal's statistics record.
//
// The streaming interface is the RFC's own: Md5Init, any number of Md5Append calls, then
// Md5Finish. None of these operations can fail; they report nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The running state of one digest. A plain record: copying it forks the computation.
struct Md5Context {
    uint32_t bitCount[2];  // message bits appended so far, mod 2^64, low word first
    uint32_t state[4];  // the registers A, B, C, D
    unsigned char block[64];  // the bytes of the current, incomplete 64-byte block
};

inline constexpr size_t kMd5DigestSize = 16;

void Md5Init(Md5Context& context);
// Feeds length bytes; a length of 0 or less does nothing.
void Md5Append(Md5Context& context, const void* bytes, std::ptrdiff_t length);
// Pads the message, writes the 16-byte digest (register A first, each register low byte
// first) and wipes the buffered message bytes: the signing input holds a key. Start again
// with Md5Init before reusing the context.
void Md5Finish(Md5Context& context, unsigned char digest[kMd5DigestSize]);

// The digest of every byte of bytes (zero bytes included) as 32 lower-case hex digits.
std::string Md5HexDigest(std::string_view bytes);
