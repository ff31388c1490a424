#include "plugin/CefWebBridge.h"

#include "dm/DMArray.h"
#include "dm/IDMExternalHandler.h"

namespace kelp_plugin {
namespace {

using namespace DM;

// Dispatch ids handed out to the engine: kFirstId + index of the spelling.
constexpr DISPID kFirstId = 0x10000;
// A page could invent endless spellings of one name; past this many, further spellings
// reach the handler under the name it listed, which it matches the same way.
constexpr size_t kMaxSpellings = 64;

char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c; }

bool EqualsIgnoringCase(const std::u16string& a, const std::u16string& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

void CefWebBridge::SetHandler(IDMExternalHandler* handler)
{
    handler_ = handler;
    namesKnown_ = false;
    functionNames_.clear();
    spellings_.clear();
}

const std::vector<std::u16string>& CefWebBridge::FunctionNames()
{
    if (!namesKnown_ && handler_ != nullptr) {
        DMArrayT<std::u16string> names;
        handler_->GetFunctionNames(names);
        functionNames_.assign(names.begin(), names.end());
        namesKnown_ = true;
    }
    return functionNames_;
}

HRESULT CefWebBridge::OnBeforeNavigate(IDUIWeb* sender, void* frame, const char16_t* url, uint32_t flags,
                                       const char16_t* targetFrameName, const void* postData, const char16_t* headers,
                                       VARIANT_BOOL* cancel)
{
    return clientSink_ ? clientSink_->OnBeforeNavigate(sender, frame, url, flags, targetFrameName, postData, headers,
                                                       cancel)
                       : S_OK;
}

HRESULT CefWebBridge::OnPageLoaded(IDUIWeb* sender, void* frame, const char16_t* url)
{
    return clientSink_ ? clientSink_->OnPageLoaded(sender, frame, url) : S_OK;
}

HRESULT CefWebBridge::OnNewWindow(IDUIWeb* sender, void** newWindow, VARIANT_BOOL* cancel, uint32_t flags,
                                  const char16_t* openerUrl, const char16_t* url)
{
    return clientSink_ ? clientSink_->OnNewWindow(sender, newWindow, cancel, flags, openerUrl, url) : S_OK;
}

HRESULT CefWebBridge::OnExternalGetIDsOfNames(IDUIWeb*, REFIID, const char16_t** names, unsigned count, LCID,
                                              DISPID* ids)
{
    if (names == nullptr || count == 0 || names[0] == nullptr || ids == nullptr) {
        return DISP_E_UNKNOWNNAME;
    }
    ids[0] = DISPID_UNKNOWN;
    const std::u16string wanted = names[0];
    const std::u16string* listed = nullptr;
    for (const std::u16string& name : FunctionNames()) {
        if (EqualsIgnoringCase(name, wanted)) {
            listed = &name;
            break;
        }
    }
    if (listed == nullptr) {
        return DISP_E_UNKNOWNNAME;
    }
    for (size_t i = 0; i < spellings_.size(); ++i) {
        if (spellings_[i] == wanted) {
            ids[0] = kFirstId + static_cast<DISPID>(i);
            return S_OK;
        }
    }
    spellings_.push_back(spellings_.size() < kMaxSpellings ? wanted : *listed);
    ids[0] = kFirstId + static_cast<DISPID>(spellings_.size() - 1);
    return S_OK;
}

HRESULT CefWebBridge::OnExternalInvoke(IDUIWeb*, DISPID id, REFIID, LCID, uint16_t flags, DISPPARAMS* params,
                                       DMVariant* result, EXCEPINFO*, unsigned*)
{
    if (id < kFirstId || static_cast<size_t>(id - kFirstId) >= spellings_.size() || handler_ == nullptr) {
        return DISP_E_MEMBERNOTFOUND;
    }
    if ((flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) == 0) {
        return DISP_E_NONAMEDARGS;
    }
    if (flags & DISPATCH_PROPERTYGET) {
        if (result == nullptr) {
            return DISP_E_PARAMNOTOPTIONAL;
        }
        *result = DMVariant::FromBool(true);
        return S_OK;
    }
    // The client's functions take text only; a number or a flag would arrive as its
    // spelling ("123", "true") and be taken for a name or a password.
    DMArrayT<std::u16string> args;
    for (const DMVariant& value : ArgsInSourceOrder(params)) {
        if (value.vt() != VT_BSTR) {
            return DISP_E_BADVARTYPE;
        }
        args.Add(value.bstrVal());
    }
    // Everything the call needs is copied out first: the handler may close the window that
    // owns this bridge.
    std::u16string name = spellings_[static_cast<size_t>(id - kFirstId)];
    IDMExternalHandler* handler = handler_;
    std::u16string text;
    handler->CallFunction(context_, std::move(name), args, text);
    if (result != nullptr) {
        *result = DMVariant::FromString(std::move(text));
    }
    return S_OK;
}

}  // namespace kelp_plugin
