/*
 * Holds the table of page functions, each with its argument kinds and call thunk, and looks
 * entries up by name or by dispatch id. PageApiInvoke finds the entry by id, turns each variant
 * into optional text, runs CheckPageCall, then calls the entry's function pointer. CheckPageCall
 * is the only place arguments are validated, so every thunk may index the texts it is given up to
 * its arity.
 */
#include "webview/PageApi.h"

#include <cwctype>

#include "util/Text.h"

using namespace DM;

namespace {

// The table's spans point into these arrays, so they need static storage duration.
constexpr PageArg kAddress[] = {PageArg::kText};
constexpr PageArg kCredentials[] = {PageArg::kText, PageArg::kSecret};

// LoginPageReady takes no arguments, so CheckPageCall accepts any count for it.
const PageFunction kPageFunctions[] = {
        {u"OpenGameWindowNew", DISPID_OPEN_GAME_WINDOW_NEW, kAddress,
         [](ICefJSCallback& client, const std::vector<std::u16string>& args) {
             // args[0] exists because CheckPageCall only returns S_OK after collecting at least as
             // many texts as the entry lists.
             return client.OpenGameWindowNew(args[0]);
         },
         u"true", u"false"},
        {u"LoginPageReady",
         DISPID_LOGIN_PAGE_READY,
         {},
         [](ICefJSCallback& client, const std::vector<std::u16string>&) { return client.LoginPageReady(); },
         nullptr,
         nullptr},
        {u"LoginSuccess", DISPID_LOGIN_SUCCESS, kCredentials,
         [](ICefJSCallback& client, const std::vector<std::u16string>& args) {
             return client.LoginSuccess(args[0], args[1]);
         },
         nullptr, nullptr},
};

bool Fits(PageArg kind, const std::u16string& text)
{
    if (kind == PageArg::kSecret)
        return true;
    // The empty string passes, and only the first character is tested. For example, u" abc" fails
    // while u"a bc" passes.
    return text.empty() || !std::iswblank(static_cast<wint_t>(text[0]));
}

}  // namespace

std::span<const PageFunction> PageFunctions() { return kPageFunctions; }

const PageFunction* FindPageFunction(std::u16string_view name, bool ignoreCase)
{
    for (const PageFunction& function : kPageFunctions) {
        if (ignoreCase ? EqualsNoCase(name, function.name) : name == function.name)
            return &function;
    }
    return nullptr;
}

const PageFunction* FindPageFunction(DISPID id)
{
    for (const PageFunction& function : kPageFunctions) {
        if (function.id == id)
            return &function;
    }
    return nullptr;
}

HRESULT CheckPageCall(const PageFunction& function, std::span<const PageValue> args, std::vector<std::u16string>& texts)
{
    texts.clear();
    // More arguments than listed are accepted; only the listed ones are checked.
    if (args.size() < function.args.size())
        return DISP_E_BADPARAMCOUNT;
    for (size_t i = 0; i < function.args.size(); ++i) {
        // A non-string argument (nullopt) is refused even where a kSecret is expected.
        if (!args[i] || !Fits(function.args[i], *args[i]))
            return DISP_E_BADVARTYPE;
    }
    // Extra arguments are copied as well, with non-strings among them becoming empty texts.
    for (const PageValue& value : args)
        texts.push_back(value.value_or(std::u16string()));
    return S_OK;
}

HRESULT PageApiGetIDsOfNames(const char16_t** names, unsigned count, DISPID* ids)
{
    // Only names[0] is looked up; any further names in count are ignored.
    if (count == 0 || names == nullptr || names[0] == nullptr)
        return DISP_E_UNKNOWNNAME;
    const PageFunction* function = FindPageFunction(names[0], false);
    // ids may be null; the result code still reports whether the name was found.
    if (ids)
        ids[0] = function ? function->id : DISPID_UNKNOWN;
    return function ? S_OK : DISP_E_UNKNOWNNAME;
}

HRESULT PageApiInvoke(ICefJSCallback& client, DISPID id, uint16_t flags, const DISPPARAMS* params, DMVariant* result)
{
    const PageFunction* function = FindPageFunction(id);
    if (!function)
        return DISP_E_MEMBERNOTFOUND;
    // A call with neither the method nor the property-get bit reaches nobody.
    if ((flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) == 0)
        return DISP_E_NONAMEDARGS;
    // The property-get check comes first, so flags with both bits set are treated as a read and
    // nothing reaches the client.
    if (flags & DISPATCH_PROPERTYGET) {
        if (!result)
            return DISP_E_PARAMNOTOPTIONAL;
        result->Clear();
        *result = DMVariant::FromBool(true);
        return S_OK;
    }
    std::vector<PageValue> values;
    for (const DMVariant& value : ArgsInSourceOrder(params)) {
        // A null string is no text: the page handed null, not "".
        if (value.vt() == VT_BSTR && value.BstrPtr() != nullptr)
            values.emplace_back(value.bstrVal());
        else
            values.emplace_back(std::nullopt);
    }
    std::vector<std::u16string> texts;
    const HRESULT checked = CheckPageCall(*function, values, texts);
    if (checked != S_OK)
        return checked;
    // The client's int becomes the HRESULT, so its conventional 0 reads as S_OK.
    return function->call(client, texts);
}
