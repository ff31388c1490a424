/*
 * Collects the portal's trusted origins from config.ini: the login address (the given one, else
 * [game] url), both roots and each entry of the trusted list, with empty ones dropped.
 */
#include "app/TrustedOrigins.h"

#include "app/Config.h"

std::vector<std::u16string> PortalTrustedOrigins(const std::u16string& loginUrl)
{
    std::vector<std::u16string> origins = {
        loginUrl.empty() ? GetConfigString(u"game", u"url", u"") : loginUrl,
        GetConfigString(u"portal", u"root1", u""),
        GetConfigString(u"portal", u"root2", u""),
    };
    const std::u16string listed = GetConfigString(u"portal", u"trusted", u"");
    std::u16string entry;
    // The appended space ends the last entry, so "a.com,b.com" yields both.
    for (char16_t c : listed + u" ") {
        if (c == u' ' || c == u',' || c == u'\t') {
            if (!entry.empty())
                origins.push_back(std::move(entry));
            entry.clear();
        } else {
            entry += c;
        }
    }
    std::erase_if(origins, [](const std::u16string& origin) { return origin.empty(); });
    return origins;
}
