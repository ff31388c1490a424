/*
 * Turns a libsoup cookie into one Set-Cookie header value and decides whether a stored cookie
 * domain applies to a host. SetCookieHeaderOf first rejects any cookie whose name, value, domain
 * or path holds a control character, DEL or ';'. It then appends Domain only for dot-prefixed
 * domains, Path (defaulting to "/"), Expires as an English UTC date, and the Secure, HttpOnly and
 * SameSite attributes. Both functions only read the cookie and keep no state.
 */
#include "dm/web/DMCookies.h"

#include <libsoup/soup.h>

#include <cstdio>

namespace DM::web {
namespace {

// A null pointer counts as plain text; callers check the parts that must exist. A ';' would end
// the value early and turn the rest into attributes.
bool IsPlainText(const char* text)
{
    for (const char* c = text; c != nullptr && *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte < 0x20 || byte == 0x7f || byte == ';') {
            return false;
        }
    }
    return true;
}

// RFC 1123 in English whatever the locale: strftime's %a and %b would follow LC_TIME.
std::string HttpDate(GDateTime* time)
{
    static constexpr const char* kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    GDateTime* utc = g_date_time_to_utc(time);
    if (utc == nullptr) {
        return {};
    }
    char text[64];
    // GLib numbers weekdays 1 (Monday) to 7 (Sunday) and months 1 to 12, hence the -1 for both
    // tables.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[g_date_time_get_day_of_week(utc) - 1],
                  g_date_time_get_day_of_month(utc), kMonths[g_date_time_get_month(utc) - 1], g_date_time_get_year(utc),
                  g_date_time_get_hour(utc), g_date_time_get_minute(utc), g_date_time_get_second(utc));
    // g_date_time_to_utc returned a new reference, which is dropped once the text is built.
    g_date_time_unref(utc);
    return text;
}

}  // namespace

bool CookieDomainMatches(std::string_view cookieDomain, std::string_view host)
{
    if (cookieDomain.empty() || host.empty()) {
        return false;
    }
    if (cookieDomain.front() != '.') {
        return cookieDomain == host;
    }
    // The suffix is compared with its dot, so ".example.com" matches "a.example.com" (13 > 12
    // characters, ending ".example.com") and "example.com" but not "badexample.com", whose last 12
    // characters are "dexample.com".
    std::string_view bare = cookieDomain.substr(1);
    return host == bare || (host.size() > cookieDomain.size() &&
                            host.compare(host.size() - cookieDomain.size(), cookieDomain.size(), cookieDomain) == 0);
}

std::string SetCookieHeaderOf(SoupCookie* cookie)
{
    const char* name = soup_cookie_get_name(cookie);
    const char* value = soup_cookie_get_value(cookie);
    const char* domain = soup_cookie_get_domain(cookie);
    const char* path = soup_cookie_get_path(cookie);
    // A name holding '=' would be split at that '=' when the line is read back, which changes the
    // name.
    if (name == nullptr || value == nullptr || domain == nullptr || !IsPlainText(name) || !IsPlainText(value) ||
        !IsPlainText(domain) || !IsPlainText(path) || std::string_view(name).find('=') != std::string_view::npos) {
        return {};
    }
    std::string header = std::string(name) + "=" + value;
    if (domain[0] == '.') {
        header += std::string("; Domain=") + (domain + 1);
    }
    header += std::string("; Path=") + (path != nullptr && *path != '\0' ? path : "/");
    if (GDateTime* expires = soup_cookie_get_expires(cookie)) {
        const std::string date = HttpDate(expires);
        if (!date.empty()) {
            header += "; Expires=" + date;
        }
    }
    if (soup_cookie_get_secure(cookie)) {
        header += "; Secure";
    }
    if (soup_cookie_get_http_only(cookie)) {
        header += "; HttpOnly";
    }
    // Any other policy value adds no SameSite attribute.
    switch (soup_cookie_get_same_site_policy(cookie)) {
    case SOUP_SAME_SITE_POLICY_STRICT:
        header += "; SameSite=Strict";
        break;
    case SOUP_SAME_SITE_POLICY_LAX:
        header += "; SameSite=Lax";
        break;
    case SOUP_SAME_SITE_POLICY_NONE:
        header += "; SameSite=None";
        break;
    }
    return header;
}

}  // namespace DM::web
