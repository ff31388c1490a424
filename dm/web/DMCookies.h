// Cookies as they travel from one engine's store to another's: Set-Cookie header values that
// keep every attribute the store knows (Domain only for domain cookies, so a host-only
// cookie stays host-only; Path, Expires, Secure, HttpOnly, SameSite).
//
// Pure functions over libsoup's cookie type; no engine state. Any thread.
// Nothing throws: a cookie that cannot be written as a header gives an empty string.
#pragma once

#include "dm/DMExport.h"

#include <string>
#include <string_view>

typedef struct _SoupCookie SoupCookie;

namespace DM::web {

// The cookie's domain (as the store keeps it: ".example.com" for a domain cookie,
// "www.example.com" for a host-only one) applies to host (lower case, punycode).
DM_API bool CookieDomainMatches(std::string_view cookieDomain, std::string_view host);

// "sid=abc; Path=/; Expires=Sun, 06 Nov 2033 08:49:37 GMT; Secure; HttpOnly; SameSite=Lax".
// Empty for a cookie that cannot be written as one line (a control character or a line
// break in any part): it would not survive the trip unchanged.
DM_API std::string SetCookieHeaderOf(SoupCookie* cookie);

}  // namespace DM::web
