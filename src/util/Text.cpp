// UTF-8 and UTF-16 are converted by hand: they are on every hot path (profile files, JSON,
// GTK strings) and their rules are short. Legacy code pages go through iconv.
#include "util/Text.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Length of a C string of either unit type; a null pointer is an empty text.
template <class Unit>
std::basic_string_view<Unit> ViewOf(const Unit* text)
{
    if (!text)
        return {};
    return std::basic_string_view<Unit>(text);
}

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes one UTF-8 sequence at text[pos]. On success stores the code point and the
// sequence length; on failure stores the length of the maximal ill-formed subpart (at
// least 1), so that each such part becomes exactly one U+FFFD, as the Unicode standard
// recommends and the platform converters do.
bool DecodeUtf8(std::string_view text, size_t pos, char32_t& codePoint, size_t& length)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const size_t left = text.size() - pos;
    const unsigned char lead = byte(0);
    length = 1;
    if (lead < 0x80) {
        codePoint = lead;
        return true;
    }
    size_t needed;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        codePoint = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;  // no overlong forms
        if (lead == 0xED)
            high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        codePoint = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;  // nothing above U+10FFFF
    } else {
        return false;
    }
    for (size_t i = 1; i <= needed; ++i) {
        if (i >= left)
            return false;
        const unsigned char next = byte(i);
        const bool inRange = i == 1 ? (next >= low && next <= high) : IsContinuation(next);
        if (!inRange)
            return false;
        codePoint = (codePoint << 6) | (next & 0x3F);
        length = i + 1;
    }
    return true;
}

void AppendUtf16(std::u16string& out, char32_t codePoint)
{
    if (codePoint < 0x10000) {
        out.push_back(static_cast<char16_t>(codePoint));
    } else {
        codePoint -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
    }
}

// Returns false at the first malformed sequence when strict; otherwise replaces it.
bool Utf8ToUtf16(std::string_view text, std::u16string& out, bool strict)
{
    out.clear();
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        // ASCII runs are the common case in configuration and JSON text.
        const unsigned char byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            out.push_back(byte);
            ++pos;
            continue;
        }
        char32_t codePoint;
        size_t length;
        if (DecodeUtf8(text, pos, codePoint, length)) {
            AppendUtf16(out, codePoint);
        } else {
            if (strict)
                return false;
            out.push_back(kReplacement);
        }
        pos += length;
    }
    return true;
}

void AppendUtf8(std::string& out, char32_t codePoint)
{
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

// An unpaired surrogate has no UTF-8 form; it becomes `substitute` (U+FFFD for UTF-8
// proper, the default character '?' for the OS code page).
std::string Utf16ToUtf8(std::u16string_view text, char32_t substitute)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            AppendUtf8(out, substitute);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

// iconv names the legacy code pages; 936 is spelled out because that is the one the
// client actually meets (undeclared Chinese text).
std::string IconvName(unsigned codePage)
{
    if (codePage == CP_UTF8)
        return "UTF-8";
    if (codePage == CP_GBK)
        return "CP936";
    return "CP" + std::to_string(codePage);
}

struct IconvCloser {
    void operator()(void* handle) const { iconv_close(static_cast<iconv_t>(handle)); }
};
using IconvHandle = std::unique_ptr<void, IconvCloser>;

IconvHandle OpenIconv(const std::string& to, const std::string& from)
{
    iconv_t handle = iconv_open(to.c_str(), from.c_str());
    if (handle == reinterpret_cast<iconv_t>(-1))
        return nullptr;
    return IconvHandle(handle);
}

// Converts legacy bytes to UTF-16. Malformed bytes become U+FFFD one at a time, or make
// the conversion fail when strict. False also when iconv does not know the code page.
bool LegacyToWide(std::string_view text, unsigned codePage, std::u16string& out, bool strict)
{
    IconvHandle cd = OpenIconv("UTF-16LE", IconvName(codePage));
    if (!cd)
        return false;
    std::u16string result;
    std::string buffer(text.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    while (true) {
        char* outPtr = buffer.data();
        size_t outLeft = buffer.size();
        const size_t rc = iconv(static_cast<iconv_t>(cd.get()), &in, &inLeft, &outPtr, &outLeft);
        const size_t produced = buffer.size() - outLeft;
        for (size_t i = 0; i + 1 < produced; i += 2) {
            result.push_back(static_cast<char16_t>(static_cast<unsigned char>(buffer[i]) |
                                                   (static_cast<unsigned char>(buffer[i + 1]) << 8)));
        }
        if (rc != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG)
            continue;
        if (strict)
            return false;
        result.push_back(kReplacement);
        if (errno == EINVAL)  // an incomplete sequence at the end
            break;
        ++in;  // EILSEQ: skip one byte and go on
        --inLeft;
    }
    out = std::move(result);
    return true;
}

// Converts UTF-16 to a legacy code page; a character the code page lacks becomes '?'.
bool WideToLegacy(std::u16string_view text, unsigned codePage, std::string& out)
{
    IconvHandle cd = OpenIconv(IconvName(codePage), "UTF-16LE");
    if (!cd)
        return false;
    std::string input;
    input.reserve(text.size() * 2);
    for (char16_t unit : text) {
        input.push_back(static_cast<char>(unit & 0xFF));
        input.push_back(static_cast<char>(unit >> 8));
    }
    std::string result;
    std::string buffer(text.size() * 4 + 16, '\0');
    char* in = input.data();
    size_t inLeft = input.size();
    while (inLeft > 0) {
        char* outPtr = buffer.data();
        size_t outLeft = buffer.size();
        const size_t rc = iconv(static_cast<iconv_t>(cd.get()), &in, &inLeft, &outPtr, &outLeft);
        result.append(buffer.data(), buffer.size() - outLeft);
        if (rc != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG)
            continue;
        result.push_back('?');
        // Skip the whole character: a surrogate pair is four bytes, anything else two.
        const auto unitAt = [&](size_t byte) {
            return static_cast<char16_t>(static_cast<unsigned char>(in[byte]) |
                                         (static_cast<unsigned char>(in[byte + 1]) << 8));
        };
        const bool pair =
                inLeft >= 4 && unitAt(0) >= 0xD800 && unitAt(0) <= 0xDBFF && unitAt(2) >= 0xDC00 && unitAt(2) <= 0xDFFF;
        const size_t skip = std::min<size_t>(pair ? 4 : 2, inLeft);
        in += skip;
        inLeft -= skip;
    }
    out = std::move(result);
    return true;
}

bool IsKnownCodePage(unsigned codePage)
{
    return codePage == CP_UTF8 || OpenIconv("UTF-16LE", IconvName(codePage)) != nullptr;
}

// A scoped converter that cannot convert has no result to give its caller, who holds a
// C string in hand; as on the original platform that is a program fault, not a text fault.
[[noreturn]] void ConversionFault(unsigned codePage)
{
    std::fprintf(stderr, "text conversion: code page %u is not available\n", codePage);
    std::abort();
}

template <class Unit, size_t N>
const Unit* PlaceResult(const std::basic_string<Unit>& result, Unit (&room)[N], std::basic_string<Unit>& heap)
{
    if (result.size() < N) {  // the terminator needs the last element
        std::copy(result.begin(), result.end(), room);
        room[result.size()] = 0;
        return room;
    }
    heap = result;
    return heap.c_str();
}

}  // namespace

std::u16string Utf8ToWide(const char* text) { return Utf8ToWide(ViewOf(text)); }

std::u16string Utf8ToWide(std::string_view text)
{
    std::u16string out;
    Utf8ToUtf16(text, out, false);
    return out;
}

std::string WideToUtf8(const char16_t* text) { return WideToUtf8(ViewOf(text)); }

std::string WideToUtf8(std::u16string_view text) { return Utf16ToUtf8(text, kReplacement); }

std::string WideToAnsi(const char16_t* text) { return WideToAnsi(ViewOf(text)); }

std::string WideToAnsi(std::u16string_view text)
{
    // The OS code page is UTF-8 here; an unpaired surrogate is the one thing it lacks.
    return Utf16ToUtf8(text, U'?');
}

std::u16string CodePageToWide(std::string_view text, unsigned codePage)
{
    std::u16string out;
    if (codePage == CP_UTF8)
        Utf8ToUtf16(text, out, false);
    else
        LegacyToWide(text, codePage, out, false);
    return out;
}

std::string WideToCodePage(std::u16string_view text, unsigned codePage)
{
    if (codePage == CP_UTF8)
        return WideToUtf8(text);
    std::string out;
    WideToLegacy(text, codePage, out);
    return out;
}

bool TryUtf8ToWide(std::string_view text, std::u16string& out)
{
    std::u16string result;
    if (!Utf8ToUtf16(text, result, true))
        return false;
    out = std::move(result);
    return true;
}

bool TryCodePageToWide(std::string_view text, unsigned codePage, std::u16string& out)
{
    if (codePage == CP_UTF8)
        return TryUtf8ToWide(text, out);
    return LegacyToWide(text, codePage, out, true);
}

std::u16string AsciiLower(std::u16string_view text)
{
    std::u16string out(text);
    for (char16_t& unit : out) {
        if (unit >= u'A' && unit <= u'Z')
            unit = static_cast<char16_t>(unit + (u'a' - u'A'));
    }
    return out;
}

namespace {
template <class Unit>
bool EqualsNoCaseImpl(std::basic_string_view<Unit> a, std::basic_string_view<Unit> b)
{
    if (a.size() != b.size())
        return false;
    const auto lower = [](Unit unit) {
        return (unit >= 'A' && unit <= 'Z') ? static_cast<Unit>(unit + ('a' - 'A')) : unit;
    };
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}
}  // namespace

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) { return EqualsNoCaseImpl(a, b); }

bool EqualsNoCase(std::string_view a, std::string_view b) { return EqualsNoCaseImpl(a, b); }

WideFromNarrow::WideFromNarrow(const char* text, unsigned codePage)
{
    if (!text)
        return;
    if (!IsKnownCodePage(codePage))
        ConversionFault(codePage);
    result_ = PlaceResult(CodePageToWide(text, codePage), room_, heap_);
}

NarrowFromWide::NarrowFromWide(const char16_t* text, unsigned codePage)
{
    if (!text)
        return;
    if (!IsKnownCodePage(codePage))
        ConversionFault(codePage);
    result_ = PlaceResult(WideToCodePage(text, codePage), room_, heap_);
}

bool PrintfToString(std::string& out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VPrintfToString(out, format, args);
    va_end(args);
    return true;
}

bool VPrintfToString(std::string& out, const char* format, va_list args)
{
    va_list counting;
    va_copy(counting, args);
    const int length = std::vsnprintf(nullptr, 0, format, counting);
    va_end(counting);
    if (length <= 0) {
        out.clear();
        return true;
    }
    std::string result(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(result.data(), result.size(), format, args);
    result.resize(static_cast<size_t>(length));
    out = std::move(result);
    return true;
}
