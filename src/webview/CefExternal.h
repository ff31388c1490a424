// The script bridge of the Chromium route: the process-wide IDMExternalHandler handed to the
// plug-in. It serves the page API (webview/PageApi.h) to pages of both windows; each accepted
// call goes to the installed ICefJSCallback, if any: the session's PageCallHandler, which lives
// as long as the session and passes the call on to the window that holds page calls now.
//
// Main thread only: the plug-in calls on the main thread, and the callback touches UI
// objects directly. No locks.
// Nothing here fails: an unknown or refused call gets the route's refusal text, if any, as its result.
#pragma once

#include <cstdint>
#include <string>

#include "dm/DMArray.h"
#include "dm/IDMExternalHandler.h"
#include "webview/ICefJSCallback.h"

using JSArgs = DM::DMArrayT<std::u16string>;

class CefExternal : public DM::IDMExternalHandler {
public:
    // The process-wide bridge, created on first use (thread-safe) and destroyed at exit.
    static CefExternal& Instance();

    // Installs callback (null removes it). True when none was installed before the call.
    bool SetJSCallback(ICefJSCallback* callback);

    // IDMExternalHandler
    void GetFunctionNames(DM::DMArrayT<std::u16string>& names) override;
    // The table entry whose name equals name ignoring case runs. A refused call, or one
    // without a callback, never reaches the client; the result text is the entry's (left as
    // it was where the entry has none). An unknown name leaves result as it was.
    void CallFunction(uint32_t context, std::u16string name, const JSArgs& args, std::u16string& result) override;

    CefExternal(const CefExternal&) = delete;
    CefExternal& operator=(const CefExternal&) = delete;

private:
    CefExternal() = default;
    ~CefExternal() = default;

    ICefJSCallback* callback_ = nullptr;  // not owned
};
