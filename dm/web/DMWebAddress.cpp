/*
 * Turns a page-given address into the single http(s) serialisation a browser would load, parsing
 * it by hand. NormalizeWebAddress strips whitespace, checks the scheme, cuts out the authority,
 * and hands the host to ParseHost and the path to SerialisePath; query and fragment are only
 * re-encoded. ParseHost sends bracketed hosts to ParseIPv6, which lets GLib parse them and then
 * respells them. Other hosts are percent-decoded, IDNA-converted through GLib when non-ASCII, and
 * checked for forbidden characters; a host whose last label is numeric goes to ParseIPv4. Every
 * failure returns nullopt up the chain, and no state is shared between calls.
 */
#include "dm/web/DMWebAddress.h"

#include <gio/gio.h>

#include <array>
#include <cstdint>
#include <vector>

#include "dm/web/DMGLib.h"

namespace DM {
namespace {

using web::GCharPtr;

// Deleter that lets a std::unique_ptr own the GInetAddress from g_inet_address_new_from_string, so
// each early return in ParseIPv6 drops the reference.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

bool IsAsciiAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsAsciiHex(unsigned char c) { return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        c = AsciiLower(c);
    }
    return lower;
}

// Only meaningful for a hex digit. Decimal and octal digits are hex digits with the same value, so
// ParseIPv4Number uses it for every radix.
int HexValue(unsigned char c)
{
    if (IsAsciiDigit(c)) {
        return c - '0';
    }
    return AsciiLower(static_cast<char>(c)) - 'a' + 10;
}

// --- Percent-encoding -------------------------------------------------------------------------

enum class EncodeSet { Path, Query, Fragment };

// Bytes at or above 0x80 are always encoded, so UTF-8 text comes out as one %XX per byte. The
// three sets differ only in their ASCII punctuation; for example, "'" is encoded in a query but
// kept in a path.
bool NeedsEncoding(unsigned char c, EncodeSet set)
{
    if (c < 0x20 || c > 0x7E) {
        return true;  // C0 controls, DEL and every byte of a non-ASCII character
    }
    switch (set) {
    case EncodeSet::Fragment:
        return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:  // the special-query set of http and https
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}';
    }
    return true;
}

// Encodes byte by byte with upper-case hex, so "a b" becomes "a%20b" and "é" (two UTF-8 bytes)
// becomes "%C3%A9". Any "%" already in the text is kept, so existing escapes are neither decoded
// nor encoded twice.
void AppendEncoded(std::string& out, std::string_view text, EncodeSet set)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if (NeedsEncoding(c, set)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
}

// Only "%" followed by two hex digits is decoded, as in "a%2Eb" becoming "a.b". A lone "%" or
// "%zz" is copied unchanged, and ParseHost then refuses the "%" as forbidden.
std::string PercentDecode(std::string_view text)
{
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && IsAsciiHex(text[i + 1]) && IsAsciiHex(text[i + 2])) {
            bytes += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

// --- Hosts ------------------------------------------------------------------------------------

// Forbidden domain code points, ASCII part (every non-ASCII one is gone after IDNA).
bool IsForbiddenInDomain(unsigned char c)
{
    if (c <= 0x20 || c == 0x7F) {
        return true;
    }
    switch (c) {
    case '#':
    case '%':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

// Always returns at least one part, and a trailing dot gives a final empty part: "a.b." splits
// into "a", "b", "". The callers rely on both.
std::vector<std::string_view> SplitDots(std::string_view text)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) {
            return parts;
        }
        start = dot + 1;
    }
}

// One part of an IPv4 address in any of its spellings ("0x7f", "0177", "127"); nullopt when
// it is none. Values past 2^32 saturate: they are refused by the caller either way.
std::optional<uint64_t> ParseIPv4Number(std::string_view part)
{
    if (part.empty()) {
        return std::nullopt;
    }
    int radix = 10;
    // "0x" or "0X" selects hex and a leading "0" selects octal, so "0x7f", "0177" and "127" all
    // give 127. A lone "0" stays decimal.
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    uint64_t value = 0;
    for (unsigned char c : part) {
        const bool valid = radix == 16 ? IsAsciiHex(c) : (radix == 8 ? c >= '0' && c <= '7' : IsAsciiDigit(c));
        if (!valid) {
            return std::nullopt;
        }
        value = value * radix + HexValue(c);
        // Clamping at 2^33 keeps a long run of digits from overflowing uint64_t. The clamped value
        // is still at least the largest limit in ParseIPv4 (2^32), so it is refused there.
        if (value > (uint64_t{1} << 33)) {
            value = uint64_t{1} << 33;
        }
    }
    return value;
}

// The browser's test whether a host is meant as an IPv4 address: its last label (a trailing
// dot aside) is a number.
bool EndsInANumber(std::string_view host)
{
    std::vector<std::string_view> parts = SplitDots(host);
    // A trailing dot is ignored for the test, so "1.2.3.4." still counts as numeric. A host that
    // is only "." leaves an empty label and is a domain.
    if (parts.back().empty()) {
        if (parts.size() == 1) {
            return false;
        }
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (last.empty()) {
        return false;
    }
    bool digits = true;
    for (unsigned char c : last) {
        digits = digits && IsAsciiDigit(c);
    }
    // All digits is enough even when the label fails as a number. "a.09" is therefore routed to
    // ParseIPv4, where "09" fails as octal and the host is refused rather than read as a domain.
    return digits || ParseIPv4Number(last).has_value();
}

std::optional<std::string> ParseIPv4(std::string_view host)
{
    std::vector<std::string_view> parts = SplitDots(host);
    if (parts.back().empty() && parts.size() > 1) {
        parts.pop_back();
    }
    if (parts.size() > 4) {
        return std::nullopt;
    }
    std::vector<uint64_t> numbers;
    for (std::string_view part : parts) {
        std::optional<uint64_t> number = ParseIPv4Number(part);
        if (!number) {
            return std::nullopt;
        }
        numbers.push_back(*number);
    }
    // Every part but the last must fit in one byte.
    for (size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) {
            return std::nullopt;
        }
    }
    // The last part fills the bytes left over. With two parts the limit is 2^24, so "127.1" gives
    // 1 + (127 << 24), which is 127.0.0.1. With one part the limit is 2^32, so "2130706433" gives
    // the same address.
    const uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) {
        return std::nullopt;
    }
    uint64_t address = numbers.back();
    for (size_t i = 0; i + 1 < numbers.size(); ++i) {
        address += numbers[i] << (8 * (3 - i));
    }
    return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// "[...]" in the browser's spelling: lower-case hex, no leading zeros, the first longest run of
// two or more zero pieces as "::", an embedded IPv4 part written in hex.
std::optional<std::string> ParseIPv6(std::string_view inside)
{
    if (inside.empty()) {
        return std::nullopt;
    }
    for (unsigned char c : inside) {
        // The system parser would also take a zone ("%eth0"), which no browser does.
        if (!IsAsciiHex(c) && c != ':' && c != '.') {
            return std::nullopt;
        }
    }
    // GLib does the parsing; the earlier character check keeps out anything GLib accepts beyond a
    // browser, such as a zone.
    std::unique_ptr<GInetAddress, GObjectUnref> address(g_inet_address_new_from_string(std::string(inside).c_str()));
    if (!address || g_inet_address_get_family(address.get()) != G_SOCKET_FAMILY_IPV6) {
        return std::nullopt;
    }
    const guint8* bytes = g_inet_address_to_bytes(address.get());
    std::array<unsigned, 8> pieces{};
    for (size_t i = 0; i < 8; ++i) {
        pieces[i] = (unsigned{bytes[2 * i]} << 8) | bytes[2 * i + 1];
    }
    // Starting bestLength at 1 means only runs of two or more zero pieces are compressed. The
    // strict ">" keeps the first of two equal runs: in 2001:db8:0:0:1:0:0:1 the run at piece 2
    // wins, giving "[2001:db8::1:0:0:1]".
    size_t bestStart = 8, bestLength = 1;
    for (size_t i = 0; i < 8;) {
        size_t end = i;
        while (end < 8 && pieces[end] == 0) {
            ++end;
        }
        if (end - i > bestLength) {
            bestStart = i;
            bestLength = end - i;
        }
        i = end == i ? i + 1 : end;
    }
    std::string text = "[";
    for (size_t i = 0; i < 8; ++i) {
        // At the run, ":" completes the "::" with the colon already written after the previous
        // piece, or "::" is written whole when the run starts at piece 0. The loop then skips to
        // the run's last piece, so "::1" gives "[::1]" and a run ending at piece 7 gives "[1::]".
        if (i == bestStart) {
            text += i == 0 ? "::" : ":";
            i += bestLength - 1;
            continue;
        }
        char piece[8];
        g_snprintf(piece, sizeof piece, "%x", pieces[i]);
        text += piece;
        if (i != 7) {
            text += ':';
        }
    }
    return text + "]";
}

bool IsAscii(std::string_view text)
{
    for (unsigned char c : text) {
        if (c >= 0x80) {
            return false;
        }
    }
    return true;
}

// Characters that IDNA2003 (GLib) maps away and the engine's UTS #46 keeps: with them, the two
// would name different hosts.
bool HasIdnaDeviation(const std::string& utf8)
{
    for (const char* p = utf8.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        if (c == 0x00DF || c == 0x03C2 || c == 0x200C || c == 0x200D) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> ParseHost(std::string_view input)
{
    // A "[" host must also end in "]" and is never percent-decoded. A lone "[" is refused.
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') {
            return std::nullopt;
        }
        return ParseIPv6(input.substr(1, input.size() - 2));
    }
    const std::string decoded = PercentDecode(input);
    std::string ascii;
    if (IsAscii(decoded)) {
        ascii = Lower(decoded);
    } else {
        // Invalid UTF-8 and the four deviation characters are refused before conversion, so GLib's
        // IDNA result matches the engine's.
        if (!g_utf8_validate(decoded.data(), static_cast<gssize>(decoded.size()), nullptr) ||
            HasIdnaDeviation(decoded)) {
            return std::nullopt;
        }
        GCharPtr converted(g_hostname_to_ascii(decoded.c_str()));
        if (!converted || !IsAscii(converted.get())) {
            return std::nullopt;
        }
        ascii = Lower(converted.get());
    }
    // Empty after decoding, as with "%00"-free but blank text, means no host.
    if (ascii.empty()) {
        return std::nullopt;
    }
    for (unsigned char c : ascii) {
        if (IsForbiddenInDomain(c)) {
            return std::nullopt;
        }
    }
    // The forbidden check comes first, so ParseIPv4 only ever sees ASCII dots and alphanumerics.
    if (EndsInANumber(ascii)) {
        return ParseIPv4(ascii);
    }
    return ascii;
}

// --- Paths ------------------------------------------------------------------------------------

bool IsSingleDot(std::string_view segment) { return segment == "." || Lower(segment) == "%2e"; }

bool IsDoubleDot(std::string_view segment)
{
    const std::string lower = Lower(segment);
    return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// The path of a special address: "\" is "/", dot segments are resolved, the rest encoded.
std::string SerialisePath(std::string_view path)
{
    // Only one leading separator is dropped; the authority scan has already consumed the rest of
    // any run of slashes before the authority.
    if (!path.empty() && (path.front() == '/' || path.front() == '\\')) {
        path.remove_prefix(1);
    }
    std::vector<std::string> segments;
    size_t start = 0;
    while (true) {
        const size_t end = path.find_first_of("/\\", start);
        const bool last = end == std::string_view::npos;
        std::string_view segment = path.substr(start, last ? std::string_view::npos : end - start);
        // ".." pops the previous segment, but never past the root. A final ".." or "." leaves an
        // empty segment so that the path ends in "/": "/a/b/.." becomes "/a/".
        if (IsDoubleDot(segment)) {
            if (!segments.empty()) {
                segments.pop_back();
            }
            if (last) {
                segments.emplace_back();
            }
        } else if (IsSingleDot(segment)) {
            if (last) {
                segments.emplace_back();
            }
        } else {
            std::string encoded;
            AppendEncoded(encoded, segment, EncodeSet::Path);
            segments.push_back(std::move(encoded));
        }
        if (last) {
            break;
        }
        start = end + 1;
    }
    std::string text;
    for (const std::string& segment : segments) {
        text += '/';
        text += segment;
    }
    return text.empty() ? "/" : text;
}

}  // namespace

std::optional<std::string> NormalizeWebAddress(std::string_view address)
{
    // Leading and trailing C0 controls and spaces go, tabs and newlines go wherever they are.
    while (!address.empty() && static_cast<unsigned char>(address.front()) <= 0x20) {
        address.remove_prefix(1);
    }
    while (!address.empty() && static_cast<unsigned char>(address.back()) <= 0x20) {
        address.remove_suffix(1);
    }
    // Only tab, CR and LF are removed from inside the address; other controls are left for the
    // later checks.
    std::string input;
    for (char c : address) {
        if (c != '\t' && c != '\n' && c != '\r') {
            input += c;
        }
    }

    // The scheme must start with a letter and be followed by a colon. With no colon, as in
    // "example.com", there is no scheme and the result is nullopt.
    const size_t colon = input.find(':');
    if (colon == std::string::npos || colon == 0 || !IsAsciiAlpha(input[0])) {
        return std::nullopt;
    }
    for (size_t i = 1; i < colon; ++i) {
        const unsigned char c = input[i];
        if (!IsAsciiAlpha(c) && !IsAsciiDigit(c) && c != '+' && c != '-' && c != '.') {
            return std::nullopt;
        }
    }
    const std::string scheme = Lower(std::string_view(input).substr(0, colon));
    if (scheme != "http" && scheme != "https") {
        return std::nullopt;
    }

    // Any run of slashes, either way round, leads to the authority of a special address.
    size_t at = colon + 1;
    while (at < input.size() && (input[at] == '/' || input[at] == '\\')) {
        ++at;
    }
    // The authority ends at the first "/", "\", "?" or "#", or at the end of the input.
    size_t authorityEnd = input.find_first_of("/\\?#", at);
    if (authorityEnd == std::string::npos) {
        authorityEnd = input.size();
    }
    std::string_view authority = std::string_view(input).substr(at, authorityEnd - at);
    // Any "@" in the authority is refused, whatever its position, so user information never
    // reaches host parsing.
    if (authority.find('@') != std::string_view::npos) {
        return std::nullopt;
    }

    // Host and port split at the first colon outside brackets.
    size_t portColon = std::string_view::npos;
    bool inBrackets = false;
    // Colons inside brackets belong to an IPv6 host; only the first colon outside them starts the
    // port. "[::1]:8080" thus splits into "[::1]" and "8080".
    for (size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[') {
            inBrackets = true;
        } else if (authority[i] == ']') {
            inBrackets = false;
        } else if (authority[i] == ':' && !inBrackets) {
            portColon = i;
            break;
        }
    }
    std::string_view hostText = authority.substr(0, portColon);
    if (hostText.empty()) {
        return std::nullopt;
    }
    std::optional<std::string> host = ParseHost(hostText);
    if (!host) {
        return std::nullopt;
    }
    std::string port;
    if (portColon != std::string_view::npos) {
        uint32_t value = 0;
        std::string_view digits = authority.substr(portColon + 1);
        for (unsigned char c : digits) {
            if (!IsAsciiDigit(c)) {
                return std::nullopt;
            }
            value = value * 10 + (c - '0');
            if (value > 65535) {
                return std::nullopt;
            }
        }
        if (!digits.empty() && value != (scheme == "https" ? 443u : 80u)) {
            port = ":" + std::to_string(value);
        }
    }

    // The fragment is cut off before the query is looked for, so a "?" after "#" stays in the
    // fragment.
    std::string_view rest = std::string_view(input).substr(authorityEnd);
    const size_t hash = rest.find('#');
    std::string_view beforeFragment = rest.substr(0, hash);
    const size_t question = beforeFragment.find('?');

    std::string result = scheme + "://" + *host + port + SerialisePath(beforeFragment.substr(0, question));
    if (question != std::string_view::npos) {
        result += '?';
        AppendEncoded(result, beforeFragment.substr(question + 1), EncodeSet::Query);
    }
    if (hash != std::string_view::npos) {
        result += '#';
        AppendEncoded(result, rest.substr(hash + 1), EncodeSet::Fragment);
    }
    return result;
}

}  // namespace DM
