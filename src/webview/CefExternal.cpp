#include "webview/CefExternal.h"

#include <iterator>

#include "util/Text.h"

namespace {

using Handler = int (JSFun::*)(ICefJSCallback*, uint32_t, const JSArgs&, std::u16string&);

struct ScriptFunction {
    const char16_t* name;
    Handler handler;
};

// Fixed for the life of the process; its order is the order of GetFunctionNames.
constexpr ScriptFunction kScriptFunctions[] = {
    {u"OpenGameWindowNew", &JSFun::OnOpenGameWindowNew},
    {u"LoginPageReady", &JSFun::OnLoginPageReady},
    {u"LoginSuccess", &JSFun::OnLoginSuccess},
};

}  // namespace

int JSFun::OnOpenGameWindowNew(ICefJSCallback* callback, uint32_t, const JSArgs& args, std::u16string& result)
{
    if (callback != nullptr && args.GetCount() >= 1) {
        callback->OpenGameWindowNew(args[0]);
        result = u"true";
    } else {
        result = u"false";
    }
    return 0;
}

int JSFun::OnLoginPageReady(ICefJSCallback* callback, uint32_t, const JSArgs&, std::u16string&)
{
    if (callback != nullptr) {
        callback->LoginPageReady();
    }
    return 0;
}

int JSFun::OnLoginSuccess(ICefJSCallback* callback, uint32_t, const JSArgs& args, std::u16string&)
{
    if (callback != nullptr && args.GetCount() >= 2) {
        callback->LoginSuccess(args[0], args[1]);
    }
    return 0;
}

CefExternal& CefExternal::Instance()
{
    static CefExternal instance;
    return instance;
}

CefExternal::CefExternal() : jsFun_(DM::DMNew<JSFun>()) {}

CefExternal::~CefExternal() { jsFun_.Release(); }

bool CefExternal::SetJSCallback(ICefJSCallback* callback)
{
    bool wasEmpty = callback_ == nullptr;
    callback_ = callback;
    return wasEmpty;
}

void CefExternal::GetFunctionNames(DM::DMArrayT<std::u16string>& names)
{
    names.RemoveAll();
    for (const ScriptFunction& function : kScriptFunctions) {
        names.Add(function.name);
    }
}

void CefExternal::CallFunction(uint32_t context, std::u16string name, const JSArgs& args, std::u16string& result)
{
    for (const ScriptFunction& function : kScriptFunctions) {
        if (EqualsNoCase(name, function.name)) {
            (jsFun_.get()->*function.handler)(callback_, context, args, result);
            return;
        }
    }
}
