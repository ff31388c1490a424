// The web-engine plug-in as the client uses it: loaded from the built PluginWeb.so through
// DMApp::LoadPlugin, its web object from DMWebCreate configured with SetSwitch, Init and
// SetCookie in that order, and its "cefweb" widget in real layout windows showing real
// WebKitGTK pages from a loopback server.
//
// ctest runs each test in a process of its own, so each one loads the plug-in afresh; run
// together in one process they share the engine's cookie store, and the checks allow that.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "WebTestSupport.h"
#include "dm/DMApp.h"
#include "dm/DMArray.h"
#include "dm/DMHWnd.h"
#include "dm/IDMExternalHandler.h"
#include "dm/IDUIWeb.h"
#include "dm/IPluginWeb.h"
#include "dm/web/DMWebEngine.h"
#include "support/WebViews.h"

#include <webkit2/webkit2.h>

using namespace webtest;
namespace fs = std::filesystem;

namespace {

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string TempFolder()
{
    char pattern[] = "/tmp/plugin-test-XXXXXX";
    return std::string(g_mkdtemp(pattern)) + "/";
}

// The client's side of the script bridge: the three names the login window offers; every
// call is recorded, and "OpenGameWindowNew" answers "true" as the client's handler does.
class TestExternalHandler : public DM::IDMExternalHandler {
public:
    struct Call {
        uint32_t context = 0;
        std::u16string name;
        std::vector<std::u16string> args;
    };

    void GetFunctionNames(DM::DMArrayT<std::u16string>& names) override
    {
        ++namesAsked;
        names.RemoveAll();
        for (const char16_t* name : {u"OpenGameWindowNew", u"LoginPageReady", u"LoginSuccess"}) {
            names.Add(name);
        }
    }
    void CallFunction(uint32_t context, std::u16string name, const DM::DMArrayT<std::u16string>& args,
                      std::u16string& result) override
    {
        calls.push_back({context, name, std::vector<std::u16string>(args.begin(), args.end())});
        if (EqualsNoCase(name, u"OpenGameWindowNew")) {
            result = args.GetCount() > 0 ? u"true" : u"false";
        }
    }

    static bool EqualsNoCase(const std::u16string& a, const std::u16string& b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
                   return std::tolower(static_cast<int>(x)) == std::tolower(static_cast<int>(y));
               });
    }

    int namesAsked = 0;
    std::vector<Call> calls;
};

// A loopback server that remembers the Cookie header of every request per path.
class CookieServer {
public:
    CookieServer()
    {
        server_.Http().set_keep_alive_timeout(1);
        server_.Http().Get(R"(/page/([\w/]+))", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard<std::mutex> lock(lock_);
                cookies_[req.path].push_back(req.get_header_value("Cookie"));
            }
            res.set_header("Cache-Control", "no-store");
            res.set_content(page_, "text/html; charset=utf-8");
        });
        server_.Http().Get("/remember", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Set-Cookie", "kept=yes; Max-Age=86400; Path=/");
            res.set_content("<!doctype html><title>remember</title>", "text/html");
        });
        server_.Start();
    }

    std::string Url(const std::string& path, const std::string& host = "127.0.0.1") const
    {
        return server_.Url(path, host);
    }
    // The Cookie headers that requests of path carried, in order ("" for none).
    std::vector<std::string> CookiesOf(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(lock_);
        return cookies_[path];
    }

private:
    // Reports bridge results in the title, so the test can wait for them.
    const std::string page_ = R"(<!doctype html><title>page</title><script>
function report(p) { p.then(function (v) { document.title = 'ok:' + v; },
                            function (e) { document.title = 'err:' + (e && e.message ? e.message : e); }); }
function Echo() { return Array.prototype.join.call(arguments, '|'); }
</script><a id="pop" href="/page/popup" target="_blank">pop</a>)";
    std::mutex lock_;  // guards cookies_ (server threads write, the test reads)
    std::map<std::string, std::vector<std::string>> cookies_;
    kelptest::LoopbackServer server_;  // last: stopped before the fields its routes use go
};

DM::DMWebCreateFn WebCreateOf(const std::string& path)
{
    // The library stays loaded (the application holds it); this handle only finds it again.
    std::unique_ptr<void, int (*)(void*)> handle(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), &dlclose);
    if (!handle) {
        return nullptr;
    }
    return reinterpret_cast<DM::DMWebCreateFn>(dlsym(handle.get(), DM::DM_WEB_CREATE_SYMBOL));
}

// The plug-in loaded and started the way the client's plug-in loader (CefPlugin) does it.
class PluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(App().IsInitialized());
        fs::create_directories(versionFolder + "Core");
        ASSERT_EQ(App().LoadPlugin(Wide(KELP_PLUGIN_PATH).c_str()), 0);
        DM::DMWebCreateFn create = WebCreateOf(KELP_PLUGIN_PATH);
        ASSERT_NE(create, nullptr);
        DM::IPluginWeb* created = nullptr;
        create(&created);
        ASSERT_NE(created, nullptr);
        web = DM::DMSmartPtrT<DM::IPluginWeb>::Adopt(created);
    }
    void TearDown() override
    {
        for (auto& host : hosts) {
            host->DestroyWindow();
        }
        hosts.clear();
        web.reset();
        // An engine the runtime prepared that no widget took holds the folder's context (and its
        // open cookie database) until the application ends: it goes before its folder does.
        DM::DMWebEngine::DropPrepared();
        std::error_code ec;
        fs::remove_all(versionFolder, ec);
    }

    void SetSwitchesAndInit()
    {
        web->SetSwitch(u"switchvaluecmdline", Wide("browser-subprocess-path=" + versionFolder + "cef_render").c_str(),
                       true);
        web->SetSwitch(u"switchvaluecmdline", Wide("dm_cache_path=" + CacheFolder()).c_str(), true);
        web->SetSwitch(u"argcmdline", u"enable-gpu", true);
        ASSERT_TRUE(web->Init(true, Wide(versionFolder + "Core/").c_str(), &handler));
    }
    std::string CacheFolder() const { return versionFolder + "cache"; }

    // A layout window holding one "cefweb" widget named "b"; its web interface, or null.
    DM::IDUIWeb* BuildBrowser(const std::string& attributes = {})
    {
        std::string layout = "<dm name=\"t\" initsize=\"400,300\"><root><cefweb name=\"b\" pos=\"0,0,-0,-0\" " +
                             attributes + " /></root></dm>";
        auto host = DM::DMNew<DM::DMHWnd>();
        if (host->DM_CreateWindowEx(layout.c_str(), layout.size(), nullptr, DM::WS_POPUP, 0, 0, 0, 400, 300, nullptr,
                                    nullptr, false) == nullptr) {
            return nullptr;
        }
        host->ShowWindow(DM::SW_SHOW);
        hosts.push_back(host);
        widget = host->FindChildByName(u"b");
        return widget ? static_cast<DM::IDUIWeb*>(widget->QueryInterface(DM::IID_IDUIWeb)) : nullptr;
    }
    DM::IDUIWebEngine* Engine() const
    {
        return static_cast<DM::IDUIWebEngine*>(widget->QueryInterface(DM::IID_IDUIWebEngine));
    }

    bool Load(DM::IDUIWeb* browser, const std::string& url)
    {
        size_t before = sink.loaded.size();
        EXPECT_EQ(browser->NavigateTo(Wide(url).c_str(), 0, nullptr, nullptr, 0, nullptr), DM::S_OK);
        return WaitFor([&] { return sink.loaded.size() > before; });
    }
    // The widget's WebKit view, found among the GTK children of the widget.
    WebKitWebView* View() const { return kelptest::FindWebView(widget->GetGtkWidget()); }
    std::string Title() const
    {
        const char* title = webkit_web_view_get_title(View());
        return title ? title : "";
    }
    // Runs script in the page as the test (not through the bridge) and returns the page's
    // title once it changed.
    std::string RunAndWaitTitle(const std::string& script)
    {
        RunScript("document.title = '-'");
        WaitFor([&] { return Title() == "-"; }, 5000);
        RunScript(script);
        WaitFor([&] { return Title() != "-"; }, 10000);
        return Title();
    }
    void RunScript(const std::string& script)
    {
        std::string statement = script + "; 0;";
        webkit_web_view_evaluate_javascript(View(), statement.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    std::string versionFolder = TempFolder();
    TestExternalHandler handler;
    RecordingSink sink;
    CookieServer server;
    DM::DMSmartPtrT<DM::IPluginWeb> web;
    std::vector<DM::DMSmartPtrT<DM::DMHWnd>> hosts;
    DM::DUIWindow* widget = nullptr;
};

TEST_F(PluginTest, LoadingRegistersTheWidgetClassOfTheLayouts)
{
    // The client's layouts name the plug-in's widget class for their web view.
    for (const char* layout : {"dui_loginwnd_cef", "dui_gamewnd"}) {
        std::ifstream file(std::string(KELP_UI_PACK) + "/layout/" + layout + ".xml");
        ASSERT_TRUE(file) << layout;
        std::stringstream text;
        text << file.rdbuf();
        std::smatch match;
        std::string xml = text.str();
        ASSERT_TRUE(std::regex_search(xml, match, std::regex(R"(<(\w+)\s+name="wnd_browser")"))) << layout;
        EXPECT_TRUE(App().IsRegistered(Wide(match[1].str()).c_str())) << layout << ": " << match[1].str();
    }
    EXPECT_TRUE(App().IsRegistered(u"cefweb"));
    DM::DMSmartPtrT<DM::DUIWindow> made = App().CreateWidget(u"CefWeb");
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->IsClass(u"cefweb"));
    EXPECT_NE(made->QueryInterface(DM::IID_IDUIWeb), nullptr);
    EXPECT_NE(made->QueryInterface(DM::IID_IDUIWebEngine), nullptr);
    // The client reaches the web interface by a cast as well.
    EXPECT_NE(dynamic_cast<DM::IDUIWeb*>(made.get()), nullptr);
    // A second load finds the library loaded and installs nothing twice.
    EXPECT_EQ(App().LoadPlugin(Wide(KELP_PLUGIN_PATH).c_str()), 0);
}

TEST_F(PluginTest, InitNeedsTheUnpackedCoreFolder)
{
    web->SetSwitch(u"switchvaluecmdline", Wide("dm_cache_path=" + CacheFolder()).c_str(), true);
    EXPECT_FALSE(web->Init(true, Wide(versionFolder + "Missing/").c_str(), &handler));
    EXPECT_FALSE(web->Init(true, u"", &handler));
    EXPECT_TRUE(web->Init(true, Wide(versionFolder + "Core/").c_str(), &handler));
    EXPECT_TRUE(fs::is_directory(CacheFolder()));
}

TEST_F(PluginTest, CookiesHandedOverBeforeTheFirstPageAreSentWithIt)
{
    SetSwitchesAndInit();
    web->SetCookie(Wide(server.Url("/")).c_str(), u"a=1; b=2", 0, false);
    // Malformed pairs are dropped, the good one stays.
    web->SetCookie(Wide(server.Url("/")).c_str(), u"=x; noequals; c=3", 0, false);
    DM::IDUIWeb* browser = BuildBrowser();
    ASSERT_NE(browser, nullptr);
    browser->SetWebEventSink(&sink);
    ASSERT_TRUE(Load(browser, server.Url("/page/first")));
    std::vector<std::string> sent = server.CookiesOf("/page/first");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("a=1"), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("b=2"), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("c=3"), std::string::npos) << sent[0];
    EXPECT_EQ(sent[0].find("noequals"), std::string::npos) << sent[0];

    // Cookies belong to their host only.
    ASSERT_TRUE(Load(browser, server.Url("/page/elsewhere", "localhost")));
    ASSERT_EQ(server.CookiesOf("/page/elsewhere").size(), 1u);
    EXPECT_EQ(server.CookiesOf("/page/elsewhere")[0].find("a=1"), std::string::npos);
}

// The login session as the login engine's store holds it: each cookie keeps its path and
// stays HttpOnly, and a cookie for another domain is not taken from this address.
TEST_F(PluginTest, SetCookieLinesKeepEveryAttribute)
{
    SetSwitchesAndInit();
    web->SetCookie(Wide(server.Url("/")).c_str(),
                   u"sid=s1; Path=/; HttpOnly; SameSite=Lax\n"
                   u"deep=d; Path=/page/deep; Expires=Fri, 01 Jan 2100 00:00:00 GMT\n"
                   u"foreign=f; Domain=example.org; Path=/\n"
                   u"shown=v; Path=/",
                   DM::kCookieSetCookieLines, false);
    DM::IDUIWeb* browser = BuildBrowser();
    ASSERT_NE(browser, nullptr);
    browser->SetWebEventSink(&sink);
    ASSERT_TRUE(Load(browser, server.Url("/page/top")));
    const std::string top = server.CookiesOf("/page/top").at(0);
    EXPECT_NE(top.find("sid=s1"), std::string::npos) << top;
    EXPECT_NE(top.find("shown=v"), std::string::npos) << top;
    EXPECT_EQ(top.find("deep=d"), std::string::npos) << top;
    EXPECT_EQ(top.find("foreign=f"), std::string::npos) << top;
    EXPECT_EQ(RunAndWaitTitle("document.title = 'c:' + document.cookie"), "c:shown=v");
    ASSERT_TRUE(Load(browser, server.Url("/page/deep/x")));
    EXPECT_NE(server.CookiesOf("/page/deep/x").at(0).find("deep=d"), std::string::npos);
}

TEST_F(PluginTest, CookiesHandedOverWhileAPageIsShownReachTheNextLoad)
{
    SetSwitchesAndInit();
    DM::IDUIWeb* browser = BuildBrowser();
    ASSERT_NE(browser, nullptr);
    browser->SetWebEventSink(&sink);
    ASSERT_TRUE(Load(browser, server.Url("/page/before")));
    EXPECT_EQ(server.CookiesOf("/page/before").at(0).find("sid=42"), std::string::npos);
    web->SetCookie(Wide(server.Url("/")).c_str(), u"sid=42", 0, false);
    ASSERT_TRUE(Load(browser, server.Url("/page/after")));
    EXPECT_NE(server.CookiesOf("/page/after").at(0).find("sid=42"), std::string::npos);
}

TEST_F(PluginTest, WebsiteDataLivesInTheCachePathWithPersistentCookies)
{
    SetSwitchesAndInit();
    DM::IDUIWeb* browser = BuildBrowser();
    ASSERT_NE(browser, nullptr);
    browser->SetWebEventSink(&sink);
    ASSERT_TRUE(Load(browser, server.Url("/remember")));
    std::u16string cookie;
    EXPECT_TRUE(Engine()->GetCookieText(cookie));
    EXPECT_NE(cookie.find(u"kept=yes"), std::u16string::npos);
    // The engine writes its cookie database into the folder the switch named, where the
    // next run finds it.
    const std::string database = CacheFolder() + "/cookies.sqlite";
    EXPECT_TRUE(WaitFor(
            [&] {
                std::ifstream file(database, std::ios::binary);
                std::stringstream bytes;
                bytes << file.rdbuf();
                return bytes.str().find("kept") != std::string::npos;
            },
            15000));
}

TEST_F(PluginTest, EnableGpuLeavesHardwareAccelerationToTheEngine)
{
    SetSwitchesAndInit();
    ASSERT_NE(BuildBrowser(), nullptr);
    // Without the switch the views would draw in software only (policy "never").
    EXPECT_NE(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(View())),
              WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// Page calls of window.external: the names the handler lists, in any letter case, reach
// CallFunction with string arguments, and the page's promise resolves with the result;
// arguments of any other type are refused.
TEST_F(PluginTest, PageCallsReachTheHandlerInAnyLetterCase)
{
    SetSwitchesAndInit();
    DM::IDUIWeb* browser = BuildBrowser();
    ASSERT_NE(browser, nullptr);
    browser->SetWebEventSink(&sink);
    ASSERT_TRUE(Load(browser, server.Url("/page/bridge")));

    struct Case {
        const char* script;
        const char* title;
        const char16_t* name;  // what CallFunction received; null: not called
        std::vector<std::u16string> args;
    };
    const Case cases[] = {
            {"report(window.external.openGameWindowNEW('u'))", "ok:true", u"openGameWindowNEW", {u"u"}},
            {"report(window.external.OpenGameWindowNew())", "ok:false", u"OpenGameWindowNew", {}},
            {"report(window.external.LoginSuccess('name', 'pass'))", "ok:", u"LoginSuccess", {u"name", u"pass"}},
            // Text only: a number or a flag would reach the client as its spelling.
            {"report(window.external.LoginSuccess(123, true))", "err:0x80020008", nullptr, {}},
            {"report(window.external.LoginSuccess('name', null))", "err:0x80020008", nullptr, {}},
            {"report(window.external.loginpageready())", "ok:", u"loginpageready", {}},
            {"report(window.external.NotAFunction('x'))", "err:0x80020006", nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        size_t before = handler.calls.size();
        EXPECT_EQ(RunAndWaitTitle(c.script), c.title);
        if (c.name == nullptr) {
            EXPECT_EQ(handler.calls.size(), before);
            continue;
        }
        ASSERT_EQ(handler.calls.size(), before + 1);
        EXPECT_EQ(handler.calls.back().name, c.name);
        EXPECT_EQ(handler.calls.back().args, c.args);
        EXPECT_NE(handler.calls.back().context, 0u);
    }
    // Awaiting a member asks whether it exists and calls nothing.
    size_t before = handler.calls.size();
    EXPECT_EQ(
            RunAndWaitTitle("(async function () { document.title = 'ok:' + (await window.external.LoginSuccess); })()"),
            "ok:true");
    EXPECT_EQ(handler.calls.size(), before);
    EXPECT_EQ(handler.namesAsked, 1);
}

TEST_F(PluginTest, PagesOfUntrustedOriginsAreRejected)
{
    SetSwitchesAndInit();
    DM::IDUIWeb* browser = BuildBrowser();
    ASSERT_NE(browser, nullptr);
    browser->SetWebEventSink(&sink);
    Engine()->SetTrustedOrigins({Wide(server.Url("", "localhost"))});
    ASSERT_TRUE(Load(browser, server.Url("/page/stranger")));
    EXPECT_EQ(RunAndWaitTitle("report(window.external.OpenGameWindowNew('u'))"), "err:0x80070005");
    EXPECT_TRUE(handler.calls.empty());
    EXPECT_EQ(handler.namesAsked, 0);
    // Nor may the client's page functions run there: their arguments may be secrets.
    std::u16string result;
    std::vector<const char16_t*> args{u"x"};
    EXPECT_EQ(browser->CallPageFunction(u"Echo", args, &result, 2000), DM::E_ACCESSDENIED);

    // The same page from the trusted origin may call.
    ASSERT_TRUE(Load(browser, server.Url("/page/friend", "localhost")));
    EXPECT_EQ(RunAndWaitTitle("report(window.external.OpenGameWindowNew('u'))"), "ok:true");
    EXPECT_EQ(handler.calls.size(), 1u);
}

TEST_F(PluginTest, OriginsOfOwnNavigationsAreTrustedUntilTheOwnerSetsAList)
{
    SetSwitchesAndInit();
    DM::IDUIWeb* browser = BuildBrowser();
    ASSERT_NE(browser, nullptr);
    browser->SetWebEventSink(&sink);
    ASSERT_TRUE(Load(browser, server.Url("/page/own")));
    EXPECT_EQ(RunAndWaitTitle("report(window.external.OpenGameWindowNew('g'))"), "ok:true");
    ASSERT_EQ(handler.calls.size(), 1u);
}

TEST_F(PluginTest, EventsReachTheClientSink)
{
    SetSwitchesAndInit();
    DM::IDUIWeb* browser = BuildBrowser();
    ASSERT_NE(browser, nullptr);
    browser->SetWebEventSink(&sink);
    sink.cancelMarker = u"?do=entergame";
    ASSERT_TRUE(Load(browser, server.Url("/page/events")));
    EXPECT_EQ(sink.loaded.back(), Wide(server.Url("/page/events")));
    EXPECT_FALSE(sink.navigations.empty());

    // A navigation the sink cancels does not happen.
    RunScript("location.href = '/page/game?do=entergame'");
    EXPECT_TRUE(WaitFor([&] {
        return !sink.navigations.empty() && sink.navigations.back().find(u"entergame") != std::u16string::npos;
    }));
    // The page answers a script sent after the decision, so it has had the decision; a
    // navigation it went on with would be loading by then.
    ASSERT_TRUE(kelptest::RunInPage(View(), "0"));
    EXPECT_FALSE(webkit_web_view_is_loading(View()));
    EXPECT_TRUE(server.CookiesOf("/page/game").empty());

    // New windows are reported and never opened.
    RunScript("window.open('/page/popup')");
    EXPECT_TRUE(WaitFor([&] { return !sink.newWindows.empty(); }));
    EXPECT_EQ(sink.newWindows.at(0).second, Wide(server.Url("/page/popup")));
    EXPECT_TRUE(server.CookiesOf("/page/popup").empty());

    // Page functions answer; Reload loads the page again.
    std::u16string result;
    std::vector<const char16_t*> args{u"x", u"y"};
    EXPECT_EQ(browser->CallPageFunction(u"Echo", args, &result, 5000), DM::S_OK);
    EXPECT_EQ(result, u"x|y");
    size_t loads = sink.loaded.size();
    EXPECT_EQ(browser->Reload(3), DM::S_OK);
    EXPECT_TRUE(WaitFor([&] { return sink.loaded.size() > loads; }));
    EXPECT_EQ(server.CookiesOf("/page/events").size(), 2u);
}

TEST_F(PluginTest, TheUrlAttributeLoadsWhenTheWidgetIsBuilt)
{
    SetSwitchesAndInit();
    web->SetCookie(Wide(server.Url("/")).c_str(), u"early=1", 0, false);
    ASSERT_NE(BuildBrowser("url=\"" + server.Url("/page/attr") + "\""), nullptr);
    ASSERT_TRUE(WaitFor([&] { return !server.CookiesOf("/page/attr").empty(); }));
    EXPECT_NE(server.CookiesOf("/page/attr")[0].find("early=1"), std::string::npos);
}

}  // namespace
