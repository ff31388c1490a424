// The client's settings, by name: every value of config.ini and cef.ini that the client reads
// (README, "Settings"), with its default, in one struct. Values are as the profile reader
// gives them (trimmed, cut at 259 characters); checking and parsing stay with their users,
// who know what an unusable value falls back to.
//
// ReadClientSettings is called where the client takes its settings (start-up, the login
// window's and the game window's initialisation, the plug-in record), so a value read later
// than another still sees the file as it is then. The login window's four link buttons read
// their addresses at each click instead (LoginLinkAddress), so that an edited config.ini
// takes effect at once. The saved account ([user] name) is the credentials' own (Credentials.h).
//
// Reads never fail: a missing file, section or key gives the default. Main thread.
#pragma once

#include <string>
#include <string_view>

struct ClientSettings {
    // [cef]
    std::u16string cefLogin;  // login: "0" logs in with the built-in engine
    std::u16string cefVersion;  // ver: the runtime's folder and cef.ini's section
    // [game]
    std::u16string comp;  // comp: the portal code
    std::u16string gameId;  // gameid; default from the string table
    std::u16string gameName;  // gamename: title of both windows
    std::u16string loginUrl;  // url: the portal's login page
    std::u16string channel;  // channel: "null" in any case means none
    std::u16string playMarker;  // play; default from the string table
    std::u16string animation1;  // ani1
    std::u16string animation2;  // ani2
    // [portal]
    std::u16string apiBase;  // api
    std::u16string root1;  // root1
    std::u16string root2;  // root2
    std::u16string trusted;  // trusted: origins separated by spaces, tabs or commas
    std::u16string signKey;  // sign_key
    // [net]
    std::u16string proxy;  // proxy
    std::u16string pageTimeoutMs;  // page_timeout_ms, as written
    // [core], as written
    std::u16string coreMaxBytes;  // max_bytes
    std::u16string coreStallSeconds;  // stall_seconds
    std::u16string coreRetrySeconds;  // retry_seconds
    // cef.ini, section [<cefVersion>]
    std::u16string coreUrl;  // key <comp>
    std::u16string coreSha256;  // key <comp>_sha256, as written

    // Exactly "0" keeps the game engine for later.
    bool LogInWithGameEngine() const { return cefLogin != u"0"; }
    // The portal code is the brand word "Kelp" (case-sensitive).
    bool IsBrandComp() const { return comp == u"Kelp"; }
};

ClientSettings ReadClientSettings();

// The login window's link buttons and the key of each one's address in [game].
enum class LoginLink { kHome, kGonglue, kGift, kKefu };
// Read now, from config.ini; empty when not set.
std::u16string LoginLinkAddress(LoginLink link);
