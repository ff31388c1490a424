// The plug-in's web object, the IPluginWeb that DMWebCreate hands to the client. It records
// the switches, starts the runtime (Init) and hands cookies to the engine; the widgets of
// class "cefweb" pick all of that up from PluginRuntime when they build their views.
//
// Switches on this engine:
// - "dm_cache_path=<folder>": the website-data folder of every view (cookies in
//   <folder>/cookies.sqlite, kept between runs; the HTTP cache below it).
// - "browser-subprocess-path=<file>": recorded only. WebKitGTK starts its own helper
//   processes (web and network process) from its installation; it runs no helper of ours.
// - "enable-gpu": pages may use hardware-accelerated drawing (WebKit's default policy);
//   without it they are drawn in software.
// Other switches are recorded and have no effect. Main thread only; nothing throws.
#pragma once

#include "dm/IPluginWeb.h"

namespace kelp_plugin {

class PluginWeb : public DM::IPluginWeb {
public:
    PluginWeb() = default;

    void SetSwitch(const char16_t* kind, const char16_t* value, bool flag) override;
    bool Init(bool flag, const char16_t* coreFolder, DM::IDMExternalHandler* handler) override;
    void SetCookie(const char16_t* address, const char16_t* cookie, int format, bool flag) override;

protected:
    ~PluginWeb() override = default;
};

}  // namespace kelp_plugin
