#include "dm/web/DMOrigin.h"

#include "dm/web/DMGLib.h"
#include "dm/web/DMWebScript.h"

namespace DM {
namespace {

using web::GCharPtr;
using web::UriPtr;

bool IsAscii(std::string_view text)
{
    for (unsigned char c : text) {
        if (c >= 0x80) {
            return false;
        }
    }
    return true;
}

// The host as the engine sends it: punycode for an IDN, lower case. Empty when the name is
// not a host at all.
std::string NormalHost(const char* host)
{
    if (host == nullptr || *host == '\0') {
        return {};
    }
    GCharPtr ascii(IsAscii(host) ? g_strdup(host) : g_hostname_to_ascii(host));
    if (!ascii) {
        return {};
    }
    GCharPtr lower(g_ascii_strdown(ascii.get(), -1));
    std::string result = lower.get();
    for (unsigned char c : result) {
        // GUri hands back percent-decoded text: what is left must be a plain name.
        if (c <= ' ' || c == '/' || c == '\\' || c == '@' || c == '#' || c == '?' || c == '%') {
            return {};
        }
    }
    return result;
}

}  // namespace

std::optional<DMOrigin> DMOrigin::Parse(std::string_view address)
{
    UriPtr uri(g_uri_parse(std::string(address).c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!uri || g_uri_get_scheme(uri.get()) == nullptr) {
        return std::nullopt;
    }
    DMOrigin origin;
    GCharPtr scheme(g_ascii_strdown(g_uri_get_scheme(uri.get()), -1));
    origin.scheme = scheme.get();
    if (origin.scheme != "http" && origin.scheme != "https") {
        return std::nullopt;
    }
    std::string host = NormalHost(g_uri_get_host(uri.get()));
    if (host.rfind("*.", 0) == 0) {
        origin.anySubdomain = true;
        host.erase(0, 2);
    }
    if (host.empty() || host.find('*') != std::string::npos) {
        return std::nullopt;
    }
    origin.host = std::move(host);
    const int port = g_uri_get_port(uri.get());
    origin.port = port > 0 ? port : (origin.scheme == "https" ? 443 : 80);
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
            return true;
        }
    }
    origins_.push_back(std::move(*origin));
    return true;
}

bool DMOriginSet::Contains(std::string_view address) const
{
    std::optional<DMOrigin> origin = DMOrigin::Parse(address);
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
