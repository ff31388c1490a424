// The script bridge of the Chromium route: the process-wide IDMExternalHandler handed to the
// plug-in. Pages call "OpenGameWindowNew", "LoginPageReady" and "LoginSuccess"; each call
// goes to the installed ICefJSCallback (the login window), if any.
//
// Main thread only: the plug-in calls on the main thread, and the callback touches UI
// objects directly. No locks.
#pragma once

#include <cstdint>
#include <string>

#include "dm/DMArray.h"
#include "dm/DMRefNum.h"
#include "dm/IDMExternalHandler.h"
#include "webview/ICefJSCallback.h"

using JSArgs = DM::DMArrayT<std::u16string>;

// The handlers of the function table. Every handler returns 0.
class JSFun : public DM::DMRefNum {
public:
    // Sets result "true" after handing args[0] to the callback; "false" without a callback
    // or without an argument.
    int OnOpenGameWindowNew(ICefJSCallback* callback, uint32_t context, const JSArgs& args, std::u16string& result);
    // Tells the callback; arguments ignored, result untouched.
    int OnLoginPageReady(ICefJSCallback* callback, uint32_t context, const JSArgs& args, std::u16string& result);
    // Hands args[0] and args[1] to the callback when both exist; result untouched.
    int OnLoginSuccess(ICefJSCallback* callback, uint32_t context, const JSArgs& args, std::u16string& result);

protected:
    ~JSFun() override = default;
};

class CefExternal : public DM::IDMExternalHandler {
public:
    // The process-wide bridge, created on first use (thread-safe) and destroyed at exit.
    static CefExternal& Instance();

    // Installs callback (null removes it). True when none was installed before the call.
    bool SetJSCallback(ICefJSCallback* callback);

    // IDMExternalHandler
    void GetFunctionNames(DM::DMArrayT<std::u16string>& names) override;
    // The first table entry whose name equals name ignoring case runs; an unknown name is
    // ignored and leaves result as it was.
    void CallFunction(uint32_t context, std::u16string name, const JSArgs& args, std::u16string& result) override;

    CefExternal(const CefExternal&) = delete;
    CefExternal& operator=(const CefExternal&) = delete;

private:
    CefExternal();
    ~CefExternal();

    DM::DMSmartPtrT<JSFun> jsFun_;
    ICefJSCallback* callback_ = nullptr;  // not owned
};
