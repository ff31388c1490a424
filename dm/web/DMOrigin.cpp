/*
 * Reads an origin (scheme, host, port, and an optional leading "*." wildcard) off the normalized
 * form of an address, prints it back and matches one origin against another. DMOriginSet keeps a
 * list of such origins without duplicates, built from UTF-16 entries. Contains parses an address
 * and answers whether any entry admits it.
 */
#include "dm/web/DMOrigin.h"

#include <charconv>

#include "dm/web/DMWebAddress.h"
#include "dm/web/DMWebScript.h"

namespace DM {

std::optional<DMOrigin> DMOrigin::Parse(std::string_view address)
{
    // The origin is read off the address as the engine will load it, never off a second
    // parser's idea of the same text.
    std::optional<std::string> normal = NormalizeWebAddress(address);
    if (!normal) {
        return std::nullopt;
    }
    // Normal form: "scheme://host[:port]/...", the host lower case, IPv6 in brackets.
    DMOrigin origin;
    const size_t hostStart = normal->find("://") + 3;
    origin.scheme = normal->substr(0, hostStart - 3);
    size_t hostEnd =
            (*normal)[hostStart] == '[' ? normal->find(']', hostStart) + 1 : normal->find_first_of(":/", hostStart);
    std::string host = normal->substr(hostStart, hostEnd - hostStart);
    if (host.front() == '[') {
        host = host.substr(1, host.size() - 2);
    }
    if (host.rfind("*.", 0) == 0) {
        origin.anySubdomain = true;
        host.erase(0, 2);
    }
    // This rejects "*." on its own and any '*' other than the leading one.
    if (host.empty() || host.find('*') != std::string::npos) {
        return std::nullopt;
    }
    origin.host = std::move(host);
    // Only https defaults to 443; every other scheme defaults to 80.
    origin.port = origin.scheme == "https" ? 443 : 80;
    if ((*normal)[hostEnd] == ':') {
        const char* digits = normal->c_str() + hostEnd + 1;
        std::from_chars(digits, normal->c_str() + normal->find('/', hostEnd), origin.port);
    }
    return origin;
}

std::string DMOrigin::ToString() const
{
    std::string text = scheme + "://" + (anySubdomain ? "*." : "");
    text += host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port != (scheme == "https" ? 443 : 80)) {
        text += ":" + std::to_string(port);
    }
    return text;
}

bool DMOrigin::Admits(const DMOrigin& other) const
{
    if (other.anySubdomain || scheme != other.scheme || port != other.port) {
        return false;
    }
    if (!anySubdomain) {
        return host == other.host;
    }
    // "a.example.com" for "*.example.com", never "example.com" or "badexample.com".
    return other.host.size() > host.size() + 1 &&
           other.host.compare(other.host.size() - host.size(), host.size(), host) == 0 &&
           other.host[other.host.size() - host.size() - 1] == '.';
}

DMOriginSet::DMOriginSet(const std::vector<std::u16string>& entries)
{
    // Entries that do not parse are dropped silently.
    for (const std::u16string& entry : entries) {
        Add(web::ToUtf8(entry));
    }
}

bool DMOriginSet::Add(std::string_view entry)
{
    std::optional<DMOrigin> origin = DMOrigin::Parse(entry);
    if (!origin) {
        return false;
    }
    for (const DMOrigin& known : origins_) {
        if (known.anySubdomain == origin->anySubdomain && known.host == origin->host &&
            known.scheme == origin->scheme && known.port == origin->port) {
            // A duplicate counts as success without being stored twice.
            return true;
        }
    }
    origins_.push_back(std::move(*origin));
    return true;
}

bool DMOriginSet::Contains(std::string_view address) const
{
    std::optional<DMOrigin> origin = DMOrigin::Parse(address);
    // An address written with a wildcard host names no single page, so it is never contained.
    if (!origin || origin->anySubdomain) {
        return false;
    }
    for (const DMOrigin& trusted : origins_) {
        if (trusted.Admits(*origin)) {
            return true;
        }
    }
    return false;
}

}  // namespace DM
