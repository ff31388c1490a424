// Response bodies and the decoding of a body of undeclared encoding into text.
//
// Error policy: nothing here fails visibly. Bytes that decode as no known text give an empty
// string; a null pointer is an empty input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Read access to a response body owned by someone else (the request that received it).
class IBuffer {
public:
    // The first byte; one zero byte always follows the last one, so the data also reads as a
    // terminated narrow text. Valid until the buffer changes.
    virtual const char* GetData() const = 0;
    virtual std::uint32_t GetSize() const = 0;

protected:
    ~IBuffer() = default;
};

class IBufferImpl final : public IBuffer {
public:
    IBufferImpl() = default;
    // Copies the bytes when both the pointer and the length are non-zero; otherwise empty.
    IBufferImpl(const void* data, std::size_t length);
    // That many zero bytes.
    explicit IBufferImpl(std::size_t length);

    const char* GetData() const override { return bytes_.c_str(); }
    std::uint32_t GetSize() const override { return static_cast<std::uint32_t>(bytes_.size()); }

    void Reset(const void* data, std::size_t length);
    void Reset(std::size_t length);
    void Clear() { bytes_.clear(); }

    // The largest body a buffer takes: its size must fit the 32-bit size above.
    static constexpr std::size_t kMaxSize = 0xFFFFFFFEu;

private:
    std::string bytes_;
};

// The body as text: UTF-16 (little-endian) when our statistical test takes it for that,
// else UTF-8 (a leading byte-order mark dropped), else the legacy code page 936; invalid
// sequences reject an encoding. The text ends at its first zero character.
std::u16string DecodeResponseText(const void* bytes, std::size_t length);

// UTF-8 of `length` characters, or of the terminated text for -1. A null pointer or a length
// below -1 gives the empty string.
std::string EncodeUtf8(const char16_t* text, std::ptrdiff_t length);

// Our stand-in for the platform's IsTextUnicode: true when the bytes are most likely UTF-16
// little-endian text (byte-order mark, or the zero bytes and characters of such text).
bool LooksLikeUtf16Text(const void* bytes, std::size_t length);
