/*
 * Normalizes url once, checks that text's origin against trusted, and returns that same normalized
 * text, never the raw input.
 */
#include "webview/GameAddress.h"

#include "dm/web/DMWebAddress.h"
#include "util/Text.h"

std::optional<std::u16string> TrustedGameAddress(const DM::DMOriginSet& trusted, std::u16string_view url)
{
    std::optional<std::string> address = DM::NormalizeWebAddress(WideToUtf8(url));
    if (!address || !trusted.Contains(*address))
        return std::nullopt;
    return Utf8ToWide(*address);
}
