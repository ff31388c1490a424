/*
 * Gathers the trusted origins: the login address (else [game] url), both portal roots and each
 * entry of [portal] trusted, dropping empty ones.
 */
#include "config/TrustedOrigins.h"

std::vector<std::u16string> PortalTrustedOrigins(const ClientSettings& settings, const std::u16string& loginUrl)
{
    std::vector<std::u16string> origins = {
            loginUrl.empty() ? settings.loginUrl : loginUrl,
            settings.root1,
            settings.root2,
    };
    const std::u16string& listed = settings.trusted;
    std::u16string entry;
    // The added space ends the last entry, so "a, b" yields "a" and "b" with no step after the
    // loop.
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
