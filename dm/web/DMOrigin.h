// Origins for the trust rule of the web engines: scheme, host and port that must all match.
// A page's origin is trusted when it equals one of the set's origins exactly; a pattern whose
// host starts with "*." also takes every subdomain of the rest (never the rest itself).
//
// An address is read by NormalizeWebAddress (DMWebAddress.h), as the engine will load it: the
// origin checked is the origin loaded. Normal form: scheme and host in lower case, the host as
// the engine puts it on the wire (IDN in its punycode form, IPv4 in dotted decimal, IPv6
// without brackets), the scheme's default port spelt out. A trailing dot is part of the host:
// "example.com." is another origin, as in browsers. Only http and https count; everything
// else (file, data, about, blob) is never trusted, and neither is an address with user
// information.
//
// Pure values; no GTK or WebKit state. Any thread.
// Failures are results: an entry that is no origin gives an empty optional or false; nothing throws.
#pragma once

#include "dm/DMExport.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace DM {

struct DM_API DMOrigin {
    std::string scheme;  // "http" or "https"
    std::string host;  // normal form; for a pattern, the domain after "*."
    int port = 0;
    bool anySubdomain = false;  // a "*." pattern

    // The origin of an http(s) address ("https://a.example:8443/x?y" → https, a.example, 8443)
    // or of a pattern ("https://*.example.com"); nullopt for anything else.
    static std::optional<DMOrigin> Parse(std::string_view address);
    // "https://a.example:8443", "http://*.example.com", "http://[::1]:8080"; default ports left out.
    std::string ToString() const;
    // This origin (or pattern) admits the exact origin other.
    bool Admits(const DMOrigin& other) const;
};

class DM_API DMOriginSet {
public:
    DMOriginSet() = default;
    // Entries that are neither an http(s) address nor a pattern are left out.
    explicit DMOriginSet(const std::vector<std::u16string>& entries);

    // False (nothing added) for an entry that is neither an http(s) address nor a pattern.
    bool Add(std::string_view entry);
    void Clear() { origins_.clear(); }
    bool Empty() const { return origins_.empty(); }
    const std::vector<DMOrigin>& Origins() const { return origins_; }

    // The origin of address is in the set (a pattern never stands for an address).
    bool Contains(std::string_view address) const;

private:
    std::vector<DMOrigin> origins_;
};

}  // namespace DM
