// window.external for the page: the script injected into the top frame, and the script
// messages it sends, checked (token, trusted page, names, arguments) before the sink sees them.
#include "dm/web/DMWebEngineInternal.h"

#include <random>
#include <vector>

namespace DM {

namespace {

using namespace webengine;

constexpr int kMaxBridgeArgs = 64;
constexpr int kMaxBridgeNameLength = 256;

std::string RandomToken()
{
    std::random_device device;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 32; ++i) {
        token += kHex[device() & 0xF];
    }
    return token;
}

// The page side of window.external, injected into the top frame before any page script.
// Everything it uses is captured before the page runs, so the page can neither replace
// window.external nor reach the token. Members are functions returning promises: calling one
// is a method call; awaiting one (its then) is a property read, which answers whether the
// client offers that member. Unknown names travel too: only the client knows its names.
constexpr const char* kBridgeScript = R"JS((function () {
    'use strict';
    var handlers = window.webkit && window.webkit.messageHandlers;
    var channel = handlers && handlers['@CHANNEL@'];
    if (!channel) { return; }
    var post = channel.postMessage.bind(channel);
    var token = '@TOKEN@';
    var loc = window.location;
    var hrefOf = Object.getOwnPropertyDescriptor(loc, 'href').get;
    var apply = Reflect.apply;
    var defineProperty = Object.defineProperty;
    function plain(value) {
        switch (typeof value) {
        case 'string': case 'number': case 'boolean': return value;
        default: return value === null ? null : undefined;
        }
    }
    function send(kind, name, args) {
        var list = [];
        for (var i = 0; i < args.length; i++) { defineProperty(list, i, { value: plain(args[i]), enumerable: true, writable: true }); }
        return post({ token: token, kind: kind, name: name, href: apply(hrefOf, loc, []), args: list });
    }
    function member(name) {
        var call = function () { return send('call', name, arguments); };
        call.then = function (resolve, reject) { return send('get', name, []).then(resolve, reject); };
        return call;
    }
    var external = new Proxy(Object.create(null), {
        get: function (target, name) { return typeof name === 'string' && name !== 'then' ? member(name) : undefined; },
        has: function (target, name) { return typeof name === 'string' && name !== 'then'; },
        set: function () { return false; },
        defineProperty: function () { return false; },
        deleteProperty: function () { return false; },
        setPrototypeOf: function () { return false; }
    });
    try {
        defineProperty(window, 'external', { value: external, writable: false, configurable: false, enumerable: false });
    } catch (e) { }
})();)JS";

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

bool StringProperty(JSCValue* object, const char* name, std::string& out)
{
    GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
    if (!value || !jsc_value_is_string(value.get())) {
        return false;
    }
    GCharPtr text(jsc_value_to_string(value.get()));
    out = text ? text.get() : "";
    return true;
}

DMVariant VariantFromScript(JSCValue* value)
{
    if (jsc_value_is_string(value)) {
        GCharPtr text(jsc_value_to_string(value));
        return DMVariant::FromString(ToUtf16(text ? text.get() : ""));
    }
    if (jsc_value_is_number(value)) {
        return DMVariant::FromNumber(jsc_value_to_double(value));
    }
    if (jsc_value_is_boolean(value)) {
        return DMVariant::FromBool(jsc_value_to_boolean(value));
    }
    if (jsc_value_is_null(value)) {
        return DMVariant::Null();
    }
    return DMVariant();
}

// Arguments in source order; false when the message does not hold a proper list.
bool ArgumentsOf(JSCValue* message, std::vector<DMVariant>& args)
{
    GObjectPtr<JSCValue> list(jsc_value_object_get_property(message, "args"));
    if (!list || !jsc_value_is_array(list.get())) {
        return false;
    }
    GObjectPtr<JSCValue> length(jsc_value_object_get_property(list.get(), "length"));
    double count = length && jsc_value_is_number(length.get()) ? jsc_value_to_double(length.get()) : -1;
    if (count < 0 || count > kMaxBridgeArgs) {
        return false;
    }
    for (unsigned i = 0; i < static_cast<unsigned>(count); ++i) {
        GObjectPtr<JSCValue> item(jsc_value_object_get_property_at_index(list.get(), i));
        args.push_back(item ? VariantFromScript(item.get()) : DMVariant());
    }
    return true;
}

}  // namespace

std::string webengine::NewBridgeToken() { return RandomToken(); }

std::string webengine::BridgeScriptSource(const std::string& token)
{
    return ReplaceAll(ReplaceAll(kBridgeScript, "@CHANNEL@", DMWebEngine::kBridgeChannel), "@TOKEN@", token);
}

gboolean DMWebEngine::Signals::ScriptMessage(WebKitUserContentManager*, JSCValue* message,
                                             WebKitScriptMessageReply* reply, DMWebEngine* self)
{
    DMVariant result;
    HRESULT hr = Serve(self, message, result);
    if (FAILED(hr)) {
        webkit_script_message_reply_return_error_message(reply, web::HResultText(hr).c_str());
        return TRUE;
    }
    JSCContext* context = jsc_value_get_context(message);
    GObjectPtr<JSCValue> value;
    switch (result.vt()) {
    case VT_BOOL:
        value.reset(jsc_value_new_boolean(context, result.boolVal() != VARIANT_FALSE));
        break;
    case VT_R8:
        value.reset(jsc_value_new_number(context, result.dblVal()));
        break;
    case VT_BSTR:
        value.reset(result.IsNullString() ? jsc_value_new_null(context)
                                          : jsc_value_new_string(context, ToUtf8(result.bstrVal()).c_str()));
        break;
    case VT_NULL:
        value.reset(jsc_value_new_null(context));
        break;
    default:
        value.reset(jsc_value_new_undefined(context));
        break;
    }
    webkit_script_message_reply_return_value(reply, value.get());
    return TRUE;
}

// One window.external call: checks who sent it, then asks the sink for the member's id
// and invokes it. Anything the page cannot prove is refused before the sink sees it.
HRESULT DMWebEngine::Signals::Serve(DMWebEngine* self, JSCValue* message, DMVariant& result)
{
    std::string token, kind, name, href;
    if (!jsc_value_is_object(message) || !StringProperty(message, "token", token) || token != self->token_) {
        return E_ACCESSDENIED;  // not our top-frame script: a sub-frame or the page itself
    }
    if (!StringProperty(message, "href", href) || !self->IsTrustedPage(href) ||
        !self->IsTrustedPage(self->CurrentUri())) {
        return E_ACCESSDENIED;
    }
    std::vector<DMVariant> args;
    if (!StringProperty(message, "kind", kind) || (kind != "call" && kind != "get") ||
        !StringProperty(message, "name", name) || name.empty() || name.size() > kMaxBridgeNameLength) {
        return E_INVALIDARG;
    }
    if (!ArgumentsOf(message, args)) {
        return DISP_E_BADPARAMCOUNT;
    }
    if (self->Reporting() == nullptr) {
        return DISP_E_UNKNOWNNAME;
    }
    std::shared_ptr<bool> alive = self->alive_;
    std::u16string wideName = ToUtf16(name);
    const char16_t* names[] = {wideName.c_str()};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = self->sink_->OnExternalGetIDsOfNames(self->sender_, IID_NULL, names, 1, 0, &id);
    if (FAILED(hr)) {
        return hr;
    }
    if (!*alive || self->sink_ == nullptr) {
        return E_ABORT;
    }
    DMDispParamsStore params(std::move(args));
    EXCEPINFO excepInfo;
    unsigned argErr = 0;
    uint16_t flags = kind == "get" ? DISPATCH_PROPERTYGET : DISPATCH_METHOD;
    return self->sink_->OnExternalInvoke(self->sender_, id, IID_NULL, 0, flags, params.Params(), &result, &excepInfo,
                                         &argErr);
}

}  // namespace DM
