// A stand-in for the plug-in library: its web object records every call, in order, so the
// test can read what the client asked of it. Built twice: with DMWebCreate, and without it
// (KELP_FAKE_PLUGIN_NO_EXPORT).
#include <string>
#include <vector>

#include "dm/IPluginWeb.h"
#include "util/Text.h"

namespace {

std::vector<std::string> g_calls;  // main thread only, like the plug-in's real calls

std::string Narrow(const char16_t* text) { return text ? WideToUtf8(text) : "<null>"; }

class FakeWeb : public DM::IPluginWeb {
public:
    void SetSwitch(const char16_t* kind, const char16_t* value, bool flag) override
    {
        g_calls.push_back("SetSwitch " + Narrow(kind) + " " + Narrow(value) + (flag ? " true" : " false"));
    }
    bool Init(bool flag, const char16_t* coreFolder, DM::IDMExternalHandler* handler) override
    {
        g_calls.push_back(std::string("Init ") + (flag ? "true " : "false ") + Narrow(coreFolder) +
                          (handler ? " handler" : " null"));
        return true;
    }
    void SetCookie(const char16_t* address, const char16_t* cookie, int reserved, bool flag) override
    {
        g_calls.push_back("SetCookie " + Narrow(address) + " " + Narrow(cookie) + " " + std::to_string(reserved) +
                          (flag ? " true" : " false"));
    }
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) const std::vector<std::string>* FakePluginCalls() { return &g_calls; }

#ifndef KELP_FAKE_PLUGIN_NO_EXPORT
__attribute__((visibility("default"))) int DMWebCreate(DM::IPluginWeb** slot)
{
    g_calls.push_back("DMWebCreate");
    *slot = new FakeWeb();  // the caller adopts the first reference
    return 0;
}
#endif
}
