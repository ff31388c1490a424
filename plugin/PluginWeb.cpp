#include "plugin/PluginWeb.h"

#include <memory>

#include "dm/DMApp.h"
#include "dm/IDMReg.h"
#include "plugin/DUICefWeb.h"
#include "plugin/PluginRuntime.h"

namespace kelp_plugin {

void PluginWeb::SetSwitch(const char16_t* kind, const char16_t* value, bool)
{
    if (kind == nullptr || value == nullptr) {
        return;
    }
    PluginRuntime::Get().RecordSwitch(kind, value);
}

bool PluginWeb::Init(bool, const char16_t* coreFolder, DM::IDMExternalHandler* handler)
{
    return PluginRuntime::Get().Init(coreFolder ? coreFolder : u"", handler);
}

void PluginWeb::SetCookie(const char16_t* address, const char16_t* cookie, int format, bool)
{
    if (address == nullptr || cookie == nullptr) {
        return;
    }
    if (format == DM::kCookieSetCookieLines) {
        PluginRuntime::Get().SetCookieLines(address, cookie);
    } else {
        PluginRuntime::Get().SetCookie(address, cookie);
    }
}

}  // namespace kelp_plugin

// The library's two entry points; every other symbol stays inside it (exports.map).
extern "C" {

// Called by DMApp::LoadPlugin right after loading: makes "cefweb" known to layouts.
int DMPluginInstall(DM::DMApp* app)
{
    if (app == nullptr) {
        return -1;
    }
    DM::DMRegHelperT<kelp_plugin::DUICefWeb> reg;
    return app->Register(reg, true);
}

// Stores a new web object in *slot; its first reference belongs to the caller.
int DMWebCreate(DM::IPluginWeb** slot)
{
    if (slot == nullptr) {
        return -1;
    }
    *slot = DM::DMNew<kelp_plugin::PluginWeb>().Detach();
    return 0;
}

}  // extern "C"
