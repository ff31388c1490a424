// The session's page-call handler: both script routes reach it, it hands accepted calls to the
// window that holds them now, and once that window has handed them back nothing reaches it,
// on either route, while the table still refuses the same bad calls; a game page's login is
// then saved by the handler itself (against the session's Secret Service, tests/session.sh).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config/Config.h"
#include "config/Credentials.h"
#include "support/MainLoop.h"
#include "util/Text.h"

#include "webview/CefExternal.h"
#include "webview/PageApi.h"
#include "webview/PageCallHandler.h"

namespace {

struct Holder : ICefJSCallback {
    std::vector<std::u16string> calls;
    int OpenGameWindowNew(std::u16string url) override { return Record(u"open " + url); }
    int LoginPageReady() override { return Record(u"ready"); }
    int LoginSuccess(std::u16string name, std::u16string pass) override { return Record(u"login " + name + u"|" + pass); }
    int Record(std::u16string call)
    {
        calls.push_back(std::move(call));
        return 0;
    }
};

// Both routes, as the engines call them; the plug-in route's result text is returned.
std::u16string ThroughPlugin(const char16_t* name, std::initializer_list<const char16_t*> texts)
{
    JSArgs args;
    for (const char16_t* text : texts)
        args.Add(text);
    std::u16string result = u"untouched";
    CefExternal::Instance().CallFunction(0, name, args, result);
    return result;
}

DM::HRESULT ThroughIe(PageCallHandler& handler, DM::DISPID id, std::initializer_list<const char16_t*> texts)
{
    std::vector<DM::DMVariant> values;
    for (const char16_t* text : texts)
        values.push_back(DM::DMVariant::FromString(text));
    DM::DMDispParamsStore store(values);
    DM::DMVariant result;
    return PageApiInvoke(handler, id, DM::DISPATCH_METHOD, store.Params(), &result);
}

TEST(PageCallHandler, BothRoutesReachTheHolderUntilItHandsTheCallsBack)
{
    PageCallHandler handler;
    Holder login;
    handler.HoldPageCalls(&login);
    EXPECT_EQ(ThroughIe(handler, DISPID_LOGIN_SUCCESS, {u"ann", u" pw"}), DM::S_OK);
    ThroughPlugin(u"openGameWindowNew", {u"http://portal.test/play"});
    ThroughPlugin(u"LoginPageReady", {});
    EXPECT_EQ(login.calls, (std::vector<std::u16string>{u"login ann| pw", u"open http://portal.test/play", u"ready"}));

    // The login window is gone: a game page's calls are answered as before and reach nobody.
    handler.HoldPageCalls(nullptr);
    EXPECT_EQ(ThroughPlugin(u"OpenGameWindowNew", {u"http://portal.test/play"}), u"true");
    EXPECT_EQ(ThroughIe(handler, DISPID_OPEN_GAME_WINDOW_NEW, {u"http://portal.test/play"}), DM::S_OK);
    ThroughPlugin(u"LoginPageReady", {});
    EXPECT_EQ(login.calls.size(), 3u);

    // A bad call is refused alike with a holder and without one, on both routes.
    for (ICefJSCallback* holder : {static_cast<ICefJSCallback*>(&login), static_cast<ICefJSCallback*>(nullptr)}) {
        handler.HoldPageCalls(holder);
        EXPECT_EQ(ThroughIe(handler, DISPID_LOGIN_SUCCESS, {u"ann"}), DM::DISP_E_BADPARAMCOUNT);
        EXPECT_EQ(ThroughIe(handler, DISPID_OPEN_GAME_WINDOW_NEW, {u" http://x"}), DM::DISP_E_BADVARTYPE);
        EXPECT_EQ(ThroughPlugin(u"LoginSuccess", {u"ann"}), u"untouched");
        EXPECT_EQ(ThroughPlugin(u"OpenGameWindowNew", {u" http://x"}), u"false");
    }
    EXPECT_EQ(login.calls.size(), 3u);
}

TEST(PageCallHandler, TheSessionInstallsItForThePluginRouteAndRemovesIt)
{
    Holder login;
    {
        PageCallHandler handler;
        handler.HoldPageCalls(&login);
        // Installed already: the bridge had a callback before this call.
        EXPECT_FALSE(CefExternal::Instance().SetJSCallback(&handler));
        ThroughPlugin(u"LoginPageReady", {});
    }
    ThroughPlugin(u"LoginPageReady", {});
    EXPECT_EQ(login.calls, std::vector<std::u16string>{u"ready"});
    EXPECT_TRUE(CefExternal::Instance().SetJSCallback(nullptr));
}

// A re-login or an account switch inside the game, after the login window has gone, is what the
// next start offers: the name in config.ini, the password in the Secret Service, with the same
// name check as the login window's.
TEST(PageCallHandler, WithoutAHolderAGamePagesLoginIsSaved)
{
    std::string folder = (std::filesystem::temp_directory_path() / "kelp-pagecalls-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    SetConfigDirForTesting(folder);
    const std::u16string account = Utf8ToWide("kelp-test-game-login-" + std::to_string(getpid()));
    PageCallHandler handler;

    ThroughPlugin(u"LoginSuccess", {u"two\nlines", u"pw"});
    EXPECT_EQ(ThroughIe(handler, DISPID_LOGIN_SUCCESS, {account.c_str(), u"game pw"}), DM::S_OK);
    std::u16string stored;
    bool found = false;
    EXPECT_TRUE(kelptest::PumpUntil(
            [&] { return LookupAccountPassword(account, stored, found) && found && stored == u"game pw"; }, 10000));
    EXPECT_EQ(GetConfigString(u"user", u"name", u""), account);

    ClearAccountPassword(account);
    SetConfigDirForTesting("");
    std::filesystem::remove_all(folder);
}

}  // namespace
