/*
 * Builds the client's settings from configuration values, each with a default when the key is
 * missing. Text values are taken as they are; numeric values go through strict whole-number
 * parsing and range checks, and an unusable value logs a warning and falls back to its default
 * instead of failing. The core's download address and hash are then looked up in cef.ini under the
 * version and component that were read just before.
 */
#include "config/Settings.h"

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "config/Config.h"
#include "dm/web/DMWebEngine.h"
#include "res/StringTable.h"
#include "util/Log.h"
#include "util/Text.h"

// The page timeout default must equal the web engine's own default, so the build fails if either
// changes alone.
static_assert(kDefaultPageTimeout.count() == DM::kDefaultPageLoadTimeoutMs);

namespace {

// A whole decimal number and nothing else; nullopt for text, trailing characters or overflow.
std::optional<long long> SignedNumber(const std::string& text)
{
    char* end = nullptr;
    // strtoll sets errno only on failure, so a value left from an earlier call would reject good
    // input without this reset.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // No digits, or anything after them, is refused: "12ms" and "12 " give nullopt, while a
    // leading blank, which strtoll skips, is accepted.
    if (errno != 0 || end == text.c_str() || *end != '\0')
        return std::nullopt;
    return value;
}

// As SignedNumber, without a sign: strtoull would take "-1" for the largest number.
std::optional<unsigned long long> UnsignedNumber(const std::string& text)
{
    // strtoull would negate "-1" into the largest value instead of refusing it.
    if (text.empty() || text[0] == '-')
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0')
        return std::nullopt;
    return value;
}

// [net] page_timeout_ms; a missing key is no mistake, an unusable value is.
std::chrono::milliseconds PageTimeout()
{
    const std::string text = WideToUtf8(GetConfigString(u"net", u"page_timeout_ms", u""));
    // An empty value is treated like a missing key: it gets the default without a warning.
    if (text.empty())
        return kDefaultPageTimeout;
    const std::optional<long long> value = SignedNumber(text);
    // The range is inclusive, so 0 is accepted; "-5", "abc" or anything above kLongestPageTimeout
    // logs a warning and gives the default.
    if (!value || *value < 0 || *value > kLongestPageTimeout.count()) {
        LogWarning("settings: [net] page_timeout_ms is no number from 0 to %lld; the default %lld holds",
                   static_cast<long long>(kLongestPageTimeout.count()),
                   static_cast<long long>(kDefaultPageTimeout.count()));
        return kDefaultPageTimeout;
    }
    return std::chrono::milliseconds(*value);
}

// A positive number of [core]: the default when it is missing or unusable, the limit (when
// there is one) when it is larger.
uint64_t CoreNumber(const char16_t* key, uint64_t fallback, uint64_t limit = 0)
{
    // The key is converted only for the log messages.
    const std::string name = WideToUtf8(key);
    const std::string text = WideToUtf8(GetConfigString(u"core", key, u""));
    if (text.empty())
        return fallback;
    const std::optional<unsigned long long> value = UnsignedNumber(text);
    // Zero counts as unusable, like text.
    if (!value || *value == 0) {
        LogWarning("settings: [core] %s is no positive number; the default %llu holds", name.c_str(),
                   static_cast<unsigned long long>(fallback));
        return fallback;
    }
    // A limit of 0 means no limit, as for max_bytes; with limit 300, a value of 500 gives 300 and
    // a warning.
    if (limit != 0 && *value > limit) {
        LogWarning("settings: [core] %s is above %llu; %llu holds", name.c_str(),
                   static_cast<unsigned long long>(limit), static_cast<unsigned long long>(limit));
        return limit;
    }
    return *value;
}

}  // namespace

ClientSettings ReadClientSettings()
{
    ClientSettings s;
    s.cefLogin = GetConfigString(u"cef", u"login", u"0");
    s.cefVersion = GetConfigString(u"cef", u"ver", u"49");
    s.comp = GetConfigString(u"game", u"comp", u"Kelp");
    s.gameId = GetConfigString(u"game", u"gameid", LoadResString(IDS_GAME_ID));
    s.gameName = GetConfigString(u"game", u"gamename", u"");
    s.loginUrl = GetConfigString(u"game", u"url", u"");
    s.channel = GetConfigString(u"game", u"channel", u"null");
    s.playMarker = GetConfigString(u"game", u"play", LoadResString(IDS_PLAY_MARKER));
    s.animation1 = GetConfigString(u"game", u"ani1", u"");
    s.animation2 = GetConfigString(u"game", u"ani2", u"");
    s.apiBase = GetConfigString(u"portal", u"api", u"");
    s.root1 = GetConfigString(u"portal", u"root1", u"");
    s.root2 = GetConfigString(u"portal", u"root2", u"");
    s.trusted = GetConfigString(u"portal", u"trusted", u"");
    s.signKey = GetConfigString(u"portal", u"sign_key", u"");
    s.proxy = GetConfigString(u"net", u"proxy", u"");
    s.pageTimeout = PageTimeout();
    s.coreMaxBytes = CoreNumber(u"max_bytes", kDefaultCoreMaxBytes);
    s.coreStall = std::chrono::seconds(CoreNumber(u"stall_seconds", kDefaultCoreStall.count(),
                                                  kLongestCoreStall.count()));
    s.coreRetry = std::chrono::seconds(CoreNumber(u"retry_seconds", kDefaultCoreRetry.count(),
                                                  kLongestCoreRetry.count()));
    // This needs cefVersion and comp from above: with their defaults it reads section "49", key
    // "Kelp", and the hash from key "Kelp_sha256".
    s.coreUrl = GetModuleIniString(u"cef.ini", s.cefVersion, s.comp, u"");
    s.coreSha256 = GetModuleIniString(u"cef.ini", s.cefVersion, s.comp + u"_sha256", u"");
    return s;
}

std::u16string LoginLinkAddress(LoginLink link)
{
    // The array is indexed by the enumerator's value, so its order must follow LoginLink's.
    static constexpr const char16_t* kKeys[] = {u"home", u"gonglue", u"gift", u"kefu"};
    return GetConfigString(u"game", kKeys[static_cast<int>(link)], u"");
}
