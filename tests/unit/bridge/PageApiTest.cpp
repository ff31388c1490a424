// The page API's one table, through both script routes: the IE route (PageApiInvoke, as the
// login window's own engine calls it) and the Chromium route (CefExternal, as the plug-in
// calls it) accept and refuse the same calls, and an accepted call reaches the client alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webview/CefExternal.h"
#include "webview/PageApi.h"

namespace {

using DM::DMVariant;

// Each call the client received, spelled "name(arg|arg)".
struct Recorder : ICefJSCallback {
    std::vector<std::u16string> calls;

    int OpenGameWindowNew(std::u16string url) override { return Record(u"OpenGameWindowNew(" + url + u")"); }
    int LoginPageReady() override { return Record(u"LoginPageReady()"); }
    int LoginSuccess(std::u16string name, std::u16string pass) override
    {
        return Record(u"LoginSuccess(" + name + u"|" + pass + u")");
    }
    int Record(std::u16string call)
    {
        calls.push_back(std::move(call));
        return 0;
    }
};

DMVariant S(const char16_t* text) { return DMVariant::FromString(text); }

struct Case {
    const char16_t* name;
    std::vector<DMVariant> args;
    DM::HRESULT ie;  // the IE route's answer
    const char16_t* reaches;  // what the client receives; null: nothing
};

// The IE route: the name's dispatch id, then the call with its arguments.
std::vector<std::u16string> CallThroughIe(const Case& c, DM::HRESULT& answer)
{
    Recorder client;
    const char16_t* names[] = {c.name};
    DM::DISPID id = 0;
    answer = PageApiGetIDsOfNames(names, 1, &id);
    if (answer == DM::S_OK) {
        DM::DMDispParamsStore store(c.args);
        DMVariant result;
        answer = PageApiInvoke(client, id, DM::DISPATCH_METHOD, store.Params(), &result);
    }
    return client.calls;
}

// The Chromium route. The plug-in hands over text only and refuses any other argument itself
// (PluginWebTest), so such a call never reaches CefExternal.
std::vector<std::u16string> CallThroughPlugin(const Case& c)
{
    Recorder client;
    JSArgs args;
    for (const DMVariant& value : c.args) {
        if (value.vt() != DM::VT_BSTR || value.BstrPtr() == nullptr)
            return client.calls;
        args.Add(value.bstrVal());
    }
    CefExternal::Instance().SetJSCallback(&client);
    std::u16string result;
    CefExternal::Instance().CallFunction(0, c.name, args, result);
    CefExternal::Instance().SetJSCallback(nullptr);
    return client.calls;
}

TEST(PageApi, BothRoutesAcceptAndRefuseTheSameCalls)
{
    const DM::HRESULT kCount = DM::DISP_E_BADPARAMCOUNT;
    const DM::HRESULT kType = DM::DISP_E_BADVARTYPE;
    const Case cases[] = {
            {u"OpenGameWindowNew", {S(u"http://g/1")}, DM::S_OK, u"OpenGameWindowNew(http://g/1)"},
            {u"OpenGameWindowNew", {S(u"http://g/1"), S(u"x")}, DM::S_OK, u"OpenGameWindowNew(http://g/1)"},
            {u"OpenGameWindowNew", {S(u"")}, DM::S_OK, u"OpenGameWindowNew()"},
            {u"OpenGameWindowNew", {}, kCount, nullptr},
            {u"OpenGameWindowNew", {DMVariant::FromNumber(42)}, kType, nullptr},
            {u"OpenGameWindowNew", {DMVariant::Null()}, kType, nullptr},
            {u"OpenGameWindowNew", {DMVariant::NullString()}, kType, nullptr},
            {u"OpenGameWindowNew", {S(u" http://g/1")}, kType, nullptr},
            {u"OpenGameWindowNew", {S(u"\thttp://g/1")}, kType, nullptr},
            {u"LoginPageReady", {}, DM::S_OK, u"LoginPageReady()"},
            {u"LoginPageReady", {S(u"ignored")}, DM::S_OK, u"LoginPageReady()"},
            {u"LoginSuccess", {S(u"name"), S(u"pass")}, DM::S_OK, u"LoginSuccess(name|pass)"},
            {u"LoginSuccess", {S(u"name"), S(u" p w")}, DM::S_OK, u"LoginSuccess(name| p w)"},
            {u"LoginSuccess", {S(u"name")}, kCount, nullptr},
            {u"LoginSuccess", {}, kCount, nullptr},
            {u"LoginSuccess", {S(u"\tname"), S(u"pass")}, kType, nullptr},
            {u"LoginSuccess", {S(u" name"), S(u"pass")}, kType, nullptr},
            {u"LoginSuccess", {S(u"name"), DMVariant::FromBool(true)}, kType, nullptr},
            {u"NoSuchFunction", {}, DM::DISP_E_UNKNOWNNAME, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<std::u16string> expected;
        if (c.reaches)
            expected.push_back(c.reaches);
        DM::HRESULT answer = 0;
        EXPECT_EQ(CallThroughIe(c, answer), expected) << "IE route, case " << (&c - cases);
        EXPECT_EQ(answer, c.ie) << "IE route, case " << (&c - cases);
        EXPECT_EQ(CallThroughPlugin(c), expected) << "plug-in route, case " << (&c - cases);
    }
}

// Names: the plug-in ignores letter case, the IE engine does not (a page written for it
// spells them as listed).
TEST(PageApi, NamesAreFoundAsEachRouteSpellsThem)
{
    const char16_t* names[] = {u"loginsuccess"};
    DM::DISPID id = 0;
    EXPECT_EQ(PageApiGetIDsOfNames(names, 1, &id), DM::DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DM::DISPID_UNKNOWN);
    EXPECT_EQ(FindPageFunction(u"loginsuccess", true), FindPageFunction(DISPID_LOGIN_SUCCESS));
    for (const PageFunction& function : PageFunctions()) {
        const char16_t* exact[] = {function.name};
        EXPECT_EQ(PageApiGetIDsOfNames(exact, 1, &id), DM::S_OK);
        EXPECT_EQ(id, function.id);
    }
}

TEST(PageApi, ReadingAMemberAnswersTrueWithoutACall)
{
    Recorder client;
    DMVariant result;
    EXPECT_EQ(PageApiInvoke(client, DISPID_LOGIN_SUCCESS, DM::DISPATCH_PROPERTYGET, nullptr, &result), DM::S_OK);
    EXPECT_EQ(result.vt(), DM::VT_BOOL);
    EXPECT_TRUE(client.calls.empty());
}

}  // namespace
