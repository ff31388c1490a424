// The Chromium plug-in: the load of the game engine's library from the runtime the record
// names, and the hand-over of a login cookie to it. The session owns the one plug-in of a run.
//
// Main thread only, except DllExists, which only reads the record. Every failure of Load is
// silent: it answers false and the callers decide what the user sees.
#pragma once

#include <string>

#include "dm/DMRefNum.h"
#include "runtime/RuntimeRecord.h"

namespace DM {
class DMApp;
class IPluginWeb;
}  // namespace DM

class CefPlugin {
public:
    explicit CefPlugin(RuntimeRecord record);
    ~CefPlugin();
    CefPlugin(const CefPlugin&) = delete;
    CefPlugin& operator=(const CefPlugin&) = delete;

    // Loads and starts the plug-in; true at once when it is loaded already.
    bool Load(DM::DMApp& app);
    bool IsLoaded() const { return static_cast<bool>(web_); }
    bool DllExists() const { return record_.LibraryExists(); }
    // Hands the login session to the engine: cookies are Set-Cookie header values, one a
    // line, as the login engine's store holds them for address (IDUIWebEngine::
    // ReadStoredCookies). Only while IsLoaded.
    void SetCookie(const std::u16string& address, const std::u16string& cookies);

    const RuntimeRecord& Record() const { return record_; }

private:
    const RuntimeRecord record_;
    DM::DMSmartPtrT<DM::IPluginWeb> web_;  // non-null exactly while the plug-in is loaded
};
