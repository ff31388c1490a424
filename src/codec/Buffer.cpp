#include "codec/Buffer.h"

#include <algorithm>

#include "util/Text.h"

namespace {

std::size_t Capped(std::size_t length) { return std::min(length, IBufferImpl::kMaxSize); }

char16_t UnitAt(const unsigned char* bytes, std::size_t index)
{
    return static_cast<char16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A low byte that text in the first 256 code points commonly has: printable ASCII, tab,
// line breaks, or Latin-1 letters and signs.
bool IsTextLikeLatin(unsigned char low)
{
    return low == '\t' || low == '\n' || low == '\r' || (low >= 0x20 && low < 0x7F) || low >= 0xA0;
}

std::u16string CutAtFirstZero(std::u16string text)
{
    const std::size_t zero = text.find(u'\0');
    if (zero != std::u16string::npos)
        text.resize(zero);
    return text;
}

std::u16string Utf16LeToWide(const unsigned char* bytes, std::size_t length)
{
    const std::size_t units = length / 2;
    std::size_t first = 0;
    // The byte-order mark is a marker, not text: the UTF-8 path drops its own as well.
    if (units > 0 && UnitAt(bytes, 0) == 0xFEFF)
        first = 1;
    std::u16string text;
    text.reserve(units - first);
    for (std::size_t i = first; i < units; ++i) {
        const char16_t unit = UnitAt(bytes, i);
        if (unit == 0)
            break;
        text.push_back(unit);
    }
    return text;
}

}  // namespace

IBufferImpl::IBufferImpl(const void* data, std::size_t length) { Reset(data, length); }

IBufferImpl::IBufferImpl(std::size_t length) { Reset(length); }

void IBufferImpl::Reset(const void* data, std::size_t length)
{
    bytes_.clear();
    if (data && length)
        bytes_.assign(static_cast<const char*>(data), Capped(length));
}

void IBufferImpl::Reset(std::size_t length)
{
    bytes_.clear();
    bytes_.assign(Capped(length), '\0');
}

// The test reads the data as 16-bit little-endian units. Text of that form has zero high
// bytes wherever it holds ASCII or Latin-1 characters; eight-bit text (ASCII, UTF-8, GBK) has
// no zero bytes at all, and binary data has control characters. Units that no text holds (the
// swapped byte-order mark, U+FFFF, a CR LF pair packed into one unit, a broken surrogate pair)
// rule UTF-16 out.
bool LooksLikeUtf16Text(const void* data, std::size_t length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (!bytes || length < 2 || length % 2 != 0)
        return false;
    if (bytes[0] == 0xFF && bytes[1] == 0xFE)
        return true;
    if (bytes[0] == 0xFE && bytes[1] == 0xFF)
        return false;  // big-endian: not the byte order we decode

    const std::size_t units = length / 2;
    std::size_t latin = 0;  // high byte zero, low byte text-like
    std::size_t control = 0;  // high byte zero, low byte a control character
    std::size_t lowZero = 0;  // low byte zero, high byte not
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t unit = UnitAt(bytes, i);
        if (unit == 0xFFFE || unit == 0xFFFF || unit == 0x0A0D)
            return false;
        if (IsHighSurrogate(unit)) {
            if (i + 1 >= units || !IsLowSurrogate(UnitAt(bytes, i + 1)))
                return false;
            ++i;
            continue;
        }
        if (IsLowSurrogate(unit))
            return false;
        const unsigned char low = unit & 0xFF;
        const unsigned char high = unit >> 8;
        if (high == 0 && low != 0)
            (IsTextLikeLatin(low) ? latin : control)++;
        else if (low == 0 && high != 0)
            ++lowZero;
    }
    // One zero byte proves nothing (an eight-bit text with a terminator inside it); a quarter
    // of the characters in the Latin range is what mixed Chinese and ASCII text shows.
    return control == 0 && latin >= 2 && latin * 4 >= units && latin > lowZero;
}

std::u16string DecodeResponseText(const void* data, std::size_t length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (!bytes || length == 0)
        return {};
    if (LooksLikeUtf16Text(bytes, length))
        return Utf16LeToWide(bytes, length);

    std::string_view text(reinterpret_cast<const char*>(bytes), length);
    std::u16string wide;
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
        // A declared UTF-8 body that is not valid UTF-8 is not text; no second guess.
        if (!TryUtf8ToWide(text.substr(3), wide))
            return {};
    } else if (!TryUtf8ToWide(text, wide) && !TryCodePageToWide(text, CP_GBK, wide)) {
        return {};
    }
    return CutAtFirstZero(std::move(wide));
}

std::string EncodeUtf8(const char16_t* text, std::ptrdiff_t length)
{
    if (!text || length < -1)
        return {};
    if (length == -1)
        return WideToUtf8(text);
    return WideToUtf8(std::u16string_view(text, static_cast<std::size_t>(length)));
}
