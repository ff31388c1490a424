// The core component as the client meets it: the built archive unpacked into the runtime
// root by the client's own unpacker, the plug-in loaded by the client's plug-in loader
// (CefPlugin), and a "cefweb" page whose window.external calls travel through the client's
// script bridge (CefExternal) to a callback, while the plug-in's cookie hand-over reaches the
// server.
#include <gtest/gtest.h>
#include <httplib.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <chrono>
#include <thread>

#include "WebTestSupport.h"
#include "runtime/CefPlugin.h"
#include "dm/DMHWnd.h"
#include "dm/IDUIWeb.h"
#include "support/WebViews.h"
#include "archive/Archive.h"
#include "webview/CefExternal.h"
#include "webview/ICefJSCallback.h"

using namespace webtest;
namespace fs = std::filesystem;

namespace {

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

class RecordingCallback : public ICefJSCallback {
public:
    int OpenGameWindowNew(std::u16string url) override
    {
        gameUrls.push_back(std::move(url));
        return 0;
    }
    int LoginPageReady() override { return 0; }
    int LoginSuccess(std::u16string, std::u16string) override { return 0; }

    std::vector<std::u16string> gameUrls;
};

std::string Title(WebKitWebView* view)
{
    const char* title = webkit_web_view_get_title(view);
    return title ? title : "";
}

TEST(CoreInstallFit, UnpackedArchiveLoadsAndServesThePageBridge)
{
    // A fresh data folder before anything asks for it.
    char pattern[] = "/tmp/core-fit-XXXXXX";
    const std::string data = g_mkdtemp(pattern);
    setenv("XDG_DATA_HOME", data.c_str(), 1);

    // The page, with the cookie the server sees.
    std::mutex lock;  // guards cookies (server thread writes, the test reads)
    std::vector<std::string> cookies;
    kelptest::LoopbackServer server;  // after what its route uses: stopped before they go
    server.Http().Get("/game", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> guard(lock);
        cookies.push_back(req.get_header_value("Cookie"));
        res.set_content(R"(<!doctype html><title>game</title><script>
function report(p) { p.then(function (v) { document.title = 'ok:' + v; },
                            function (e) { document.title = 'err:' + e.message; }); }</script>)",
                        "text/html");
    });
    ASSERT_TRUE(server.Start());
    const std::string base = server.Url("");

    ASSERT_TRUE(App().IsInitialized());
    CefPlugin plugin(RuntimeRecord::FromSettings(ReadClientSettings()));
    ASSERT_EQ(plugin.Record().version, u"49");
    ASSERT_FALSE(plugin.DllExists());
    ASSERT_TRUE(Extract7zArchive(Wide(KELP_CORE_ARCHIVE), plugin.Record().rootFolder));
    ASSERT_TRUE(plugin.DllExists());
    ASSERT_TRUE(plugin.Load(App()));
    ASSERT_TRUE(plugin.IsLoaded());
    EXPECT_TRUE(fs::is_directory(data + "/Game/Common/cef/49/cache"));

    // The IE login's session as its cookie store holds it, handed over before the game window
    // exists.
    plugin.SetCookie(Wide(base + "/"), u"PHPSESSID=abc; Path=/; HttpOnly; SameSite=Lax\nuid=7; Path=/");

    RecordingCallback callback;
    CefExternal::Instance().SetJSCallback(&callback);
    const std::string layout =
            "<dm name=\"g\" initsize=\"400,300\"><root><cefweb name=\"wnd_browser\" pos=\"0,0,-0,-0\"/></root></dm>";
    auto host = DM::DMNew<DM::DMHWnd>();
    ASSERT_NE(host->DM_CreateWindowEx(layout.c_str(), layout.size(), nullptr, DM::WS_POPUP, 0, 0, 0, 400, 300, nullptr,
                                      nullptr, false),
              nullptr);
    host->ShowWindow(DM::SW_SHOW);
    DM::DUIWindow* widget = host->FindChildByName(u"wnd_browser");
    ASSERT_NE(widget, nullptr);
    auto* web = static_cast<DM::IDUIWeb*>(widget->QueryInterface(DM::IID_IDUIWeb));
    ASSERT_NE(web, nullptr);
    web->NavigateTo(Wide(base + "/game").c_str(), 0, nullptr, nullptr, 0, nullptr);
    WebKitWebView* view = kelptest::FindWebView(widget->GetGtkWidget());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Title(view) == "game"; }));
    {
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_EQ(cookies.size(), 1u);
        EXPECT_NE(cookies[0].find("PHPSESSID=abc"), std::string::npos) << cookies[0];
        EXPECT_NE(cookies[0].find("uid=7"), std::string::npos) << cookies[0];
    }

    webkit_web_view_evaluate_javascript(view, "report(window.external.OPENGAMEWINDOWNEW('http://game/')); 0;", -1,
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Title(view) != "game"; }));
    EXPECT_EQ(Title(view), "ok:true");
    ASSERT_EQ(callback.gameUrls.size(), 1u);
    EXPECT_EQ(callback.gameUrls[0], u"http://game/");

    CefExternal::Instance().SetJSCallback(nullptr);
    host->DestroyWindow();
    std::error_code ec;
    fs::remove_all(data, ec);
}

}  // namespace
