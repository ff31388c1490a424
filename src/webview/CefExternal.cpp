#include "webview/CefExternal.h"

#include <vector>

#include "webview/PageApi.h"

CefExternal& CefExternal::Instance()
{
    static CefExternal instance;
    return instance;
}

bool CefExternal::SetJSCallback(ICefJSCallback* callback)
{
    bool wasEmpty = callback_ == nullptr;
    callback_ = callback;
    return wasEmpty;
}

void CefExternal::GetFunctionNames(DM::DMArrayT<std::u16string>& names)
{
    names.RemoveAll();
    for (const PageFunction& function : PageFunctions()) {
        names.Add(function.name);
    }
}

void CefExternal::CallFunction(uint32_t, std::u16string name, const JSArgs& args, std::u16string& result)
{
    const PageFunction* function = FindPageFunction(name, true);
    if (function == nullptr) {
        return;
    }
    // Every argument of this route is text: the plug-in refuses the others before the call.
    std::vector<PageValue> values;
    for (size_t i = 0; i < args.GetCount(); ++i) {
        values.emplace_back(args[i]);
    }
    std::vector<std::u16string> texts;
    const bool accepted = callback_ != nullptr && CheckPageCall(*function, values, texts) == DM::S_OK;
    // Why the callback's answer is not the page's result: the route's result text is fixed.
    if (accepted) {
        function->call(*callback_, texts);
    }
    if (const char16_t* text = accepted ? function->acceptedText : function->refusedText) {
        result = text;
    }
}
