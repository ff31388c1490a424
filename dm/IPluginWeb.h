// The web object of the Chromium plug-in library ("PluginWeb.so"). The library exports
//   extern "C" int DMWebCreate(DM::IPluginWeb** slot);
// which stores a new object (its first reference belongs to the caller) into *slot. The
// client calls the three operations below, which keep this order in the object's interface.
// Every call runs on the main thread; none throws.
#pragma once

#include "dm/DMExport.h"

#include "dm/DMRefNum.h"

namespace DM {

class IDMExternalHandler;

class DM_API IPluginWeb : public DMRefNum {
public:
    // kind "switchvaluecmdline": value is "name=value", a switch with a value for the engine's
    // command line; kind "argcmdline": value is a switch without value. flag is always true.
    virtual void SetSwitch(const char16_t* kind, const char16_t* value, bool flag) = 0;
    // Starts the engine with the runtime in coreFolder; page calls of the script bridge go to
    // handler (not owned; it lives for the whole process). flag is always true.
    virtual bool Init(bool flag, const char16_t* coreFolder, IDMExternalHandler* handler) = 0;
    // Stores cookies for address. format kCookieText: cookie is a page's document.cookie
    // text ("a=1; b=2"), each pair a session cookie of address's host. format
    // kCookieSetCookieLines: cookie holds Set-Cookie header values, one a line, each stored
    // with its attributes (HttpOnly, Secure, SameSite, Domain, Path, Expires). flag is false.
    virtual void SetCookie(const char16_t* address, const char16_t* cookie, int format, bool flag) = 0;

protected:
    ~IPluginWeb() override = default;
};

inline constexpr int kCookieText = 0;
inline constexpr int kCookieSetCookieLines = 1;

// The library's export.
extern "C" {
typedef int (*DMWebCreateFn)(IPluginWeb** slot);
}
inline constexpr const char* DM_WEB_CREATE_SYMBOL = "DMWebCreate";

}  // namespace DM
