// The web object of the Chromium plug-in library ("PluginWeb.so"). The library exports
//   extern "C" int DMWebCreate(DM::IPluginWeb** slot);
// which stores a new object (its first reference belongs to the caller) into *slot. The
// client calls the three operations below, which keep this order in the object's interface.
// Every call runs on the main thread; none throws.
#pragma once

#include "dm/DMRefNum.h"

namespace DM {

class IDMExternalHandler;

class IPluginWeb : public DMRefNum {
public:
    // kind "switchvaluecmdline": value is "name=value", a switch with a value for the engine's
    // command line; kind "argcmdline": value is a switch without value. flag is always true.
    virtual void SetSwitch(const char16_t* kind, const char16_t* value, bool flag) = 0;
    // Starts the engine with the runtime in coreFolder; page calls of the script bridge go to
    // handler (not owned; it lives for the whole process). flag is always true.
    virtual bool Init(bool flag, const char16_t* coreFolder, IDMExternalHandler* handler) = 0;
    // Stores cookie ("a=1; b=2", as a page's document.cookie) for address. The last two
    // arguments are 0 and false.
    virtual void SetCookie(const char16_t* address, const char16_t* cookie, int reserved, bool flag) = 0;

protected:
    ~IPluginWeb() override = default;
};

// The library's export.
extern "C" {
typedef int (*DMWebCreateFn)(IPluginWeb** slot);
}
inline constexpr const char* DM_WEB_CREATE_SYMBOL = "DMWebCreate";

}  // namespace DM
