// The client's settings, by name: every value of config.ini and cef.ini that the client reads
// (README, "Settings"), with its default, in one struct. Texts are as the profile reader gives
// them (trimmed, cut at 259 characters); numbers and durations are parsed here, once, with
// their ranges, so that no user parses a value of its own. Addresses stay texts: the places
// that hand them to a network or a page check them there.
//
// ReadClientSettings is called once, at start-up; start-up passes the struct down to the
// windows, the runtime record, the portal services and the core install, so that every part
// of one run sees the same values. Only the login window's four link buttons read their
// addresses at each click instead (LoginLinkAddress), so that an edited config.ini takes
// effect at once. The saved account ([user] name) is the credentials' own (Credentials.h).
//
// Reads never fail: a missing file, section or key gives the default, and an unreadable or
// out-of-range value gives the default (or its range's limit) with one log line naming the
// key and the value used. Main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

// The defaults of the values that are numbers.
inline constexpr std::chrono::milliseconds kDefaultPageTimeout{30000};  // the web engine's own
inline constexpr std::chrono::milliseconds kLongestPageTimeout{3600000};
inline constexpr uint64_t kDefaultCoreMaxBytes = uint64_t{2} << 30;
inline constexpr std::chrono::seconds kDefaultCoreStall{30};
inline constexpr std::chrono::seconds kLongestCoreStall{3600};
inline constexpr std::chrono::seconds kDefaultCoreRetry{120};
inline constexpr std::chrono::seconds kLongestCoreRetry{86400};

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
    // page_timeout_ms, 0..3600000: how long a loading page may make no progress; 0 turns
    // the watch off
    std::chrono::milliseconds pageTimeout = kDefaultPageTimeout;
    // [core]
    uint64_t coreMaxBytes = kDefaultCoreMaxBytes;  // max_bytes, positive
    std::chrono::seconds coreStall = kDefaultCoreStall;  // stall_seconds, 1..3600
    std::chrono::seconds coreRetry = kDefaultCoreRetry;  // retry_seconds, 1..86400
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
