// What the plug-in's web engine keeps for the whole process: the switches the client set,
// the website-data folder they name, the client's script-bridge handler, and the cookies
// handed over before (or while) pages load.
//
// The web object (PluginWeb) writes it; every "cefweb" widget reads it when it builds its
// engine. Main thread only, so nothing here is locked. Failures are results; nothing throws.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "dm/web/DMWebEngine.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace DM {
class IDMExternalHandler;
}

namespace kelp_plugin {

// One SetSwitch call as the client made it.
struct SwitchRecord {
    std::u16string kind;  // "switchvaluecmdline" or "argcmdline"
    std::u16string name;  // the switch name, without value
    std::u16string value;  // empty for "argcmdline"
};

// One cookie of a cookie text ("a=1; b=2").
struct CookiePair {
    std::string name;
    std::string value;
};

// Splits a page's cookie text into its pairs. Pairs without '=' or with an empty name, and
// names or values holding control characters, are dropped: such text cannot come from
// document.cookie and must not reach a request header.
std::vector<CookiePair> ParseCookieText(const std::string& text);

class PluginRuntime {
public:
    static PluginRuntime& Get();

    // Keeps kind/value ("name=value" for "switchvaluecmdline", "name" for "argcmdline").
    // Other kinds are recorded with the whole value as name and otherwise ignored.
    void RecordSwitch(const std::u16string& kind, const std::u16string& value);
    const std::vector<SwitchRecord>& Switches() const { return switches_; }
    // The value of the last "switchvaluecmdline" switch called name; empty when none.
    std::u16string SwitchValue(const std::u16string& name) const;
    bool HasSwitch(const std::u16string& name) const;

    // The engine's website-data folder (UTF-8, ends with '/'): the dm_cache_path switch, else
    // the folder "cef/" in the application's data folder (never the IE engine's folder).
    std::string DataFolder() const;
    // Whether pages may use hardware-accelerated drawing (the enable-gpu switch).
    bool GpuEnabled() const { return HasSwitch(u"enable-gpu"); }
    // What every "cefweb" widget's engine is made with: the data folder and drawing above.
    DM::DMWebEngineOptions EngineOptions() const;

    // Checks the runtime (core folder present, display up, data folder writable) and keeps
    // handler (not owned; lives for the process). False leaves the handler unset. A runtime
    // is loaded because a page of it follows soon: the engine of the first "cefweb" widget is
    // started here (DMWebEngine::Prepare), its web process and cookie store with it.
    bool Init(const std::u16string& coreFolder, DM::IDMExternalHandler* handler);
    bool IsInitialized() const { return initialized_; }
    DM::IDMExternalHandler* Handler() const { return handler_; }
    const std::u16string& CoreFolder() const { return coreFolder_; }

    // Stores each pair of cookieText as a session cookie of address's host (path "/"), so
    // the next page load there sends it. False for an address that is not http(s) or text
    // without a usable pair.
    bool SetCookie(const std::u16string& address, const std::u16string& cookieText);
    // Stores each line of lines, a Set-Cookie header value, as a cookie of address with the
    // attributes it names. A line whose Domain does not cover address's host, or that is not
    // a cookie, is left out (a store would not take it from that host either). False for an
    // address that is not http(s) or no usable line.
    bool SetCookieLines(const std::u16string& address, const std::u16string& lines);
    // Cookies of both calls wait for a context of the current data folder when there is none
    // yet; pages are held back until the engine has stored them (WhenCookiesStored).
    // The engine's context for folder, reported by every widget that builds its view (views
    // of one data folder share one). Cookies set before go into it now. The runtime keeps a
    // reference for the rest of the process: the cookie store has to outlive every window.
    void AttachContext(WebKitWebContext* context, const std::string& folder);
    // Runs done at once when no cookie is on its way into the engine, else when the last one
    // has arrived. done must check itself that its receiver still exists.
    void WhenCookiesStored(std::function<void()> done);
    int CookiesInFlight() const { return cookiesInFlight_; }

private:
    PluginRuntime() = default;

    // One cookie on its way into the store: its Set-Cookie header value and the address it
    // is set from (which its Domain must cover).
    struct PendingCookie {
        std::string origin;
        std::string header;
    };
    void QueueCookie(PendingCookie cookie);

    void StoreCookie(const PendingCookie& cookie);
    // The engine has answered one StoreCookie (stored or not).
    void CookieArrived();
    friend struct CookieCompletion;

    std::vector<SwitchRecord> switches_;
    bool initialized_ = false;
    DM::IDMExternalHandler* handler_ = nullptr;  // not owned
    std::u16string coreFolder_;
    // Owned references, deliberately never released: the runtime is a static whose destructor
    // runs after the engine has shut down, when releasing a context would touch a dead engine.
    WebKitWebContext* context_ = nullptr;
    std::string contextFolder_;  // the data folder of context_
    std::vector<WebKitWebContext*> retiredContexts_;  // contexts of earlier data folders
    std::vector<PendingCookie> pendingCookies_;  // waiting for the context
    int cookiesInFlight_ = 0;
    std::vector<std::function<void()>> cookieWaiters_;
};

}  // namespace kelp_plugin
