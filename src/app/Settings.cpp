/*
 * Reads every client setting from config.ini with its default, except the core's address and
 * digest, which come from cef.ini, and reads each login link's address at the moment it is asked
 * for.
 */
#include "app/Settings.h"

#include "app/Config.h"
#include "res/StringTable.h"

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
    s.pageTimeoutMs = GetConfigString(u"net", u"page_timeout_ms", u"");
    s.coreMaxBytes = GetConfigString(u"core", u"max_bytes", u"");
    s.coreStallSeconds = GetConfigString(u"core", u"stall_seconds", u"");
    s.coreRetrySeconds = GetConfigString(u"core", u"retry_seconds", u"");
    // These two depend on values read above: the section is cefVersion and the keys are comp and
    // comp plus "_sha256", so with both defaults they come from section [49], keys Kelp and
    // Kelp_sha256.
    s.coreUrl = GetModuleIniString(u"cef.ini", s.cefVersion, s.comp, u"");
    s.coreSha256 = GetModuleIniString(u"cef.ini", s.cefVersion, s.comp + u"_sha256", u"");
    return s;
}

std::u16string LoginLinkAddress(LoginLink link)
{
    // Indexed by the enum's underlying value, so this order must match LoginLink's: kHome is 0 and
    // reads [game] home.
    static constexpr const char16_t* kKeys[] = {u"home", u"gonglue", u"gift", u"kefu"};
    return GetConfigString(u"game", kKeys[static_cast<int>(link)], u"");
}
