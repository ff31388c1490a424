// The web engines' proxy: a proxy set through the library reaches engine contexts made later
// and those already alive; "direct" hands the choice back to the desktop. Real WebKitGTK
// pages from a loopback server, through a loopback forward proxy.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <memory>

#include "ForwardProxy.h"
#include "WebTestSupport.h"
#include "support/WebProcesses.h"
#include "dm/web/DMWebEngine.h"

using namespace webtest;
using proxytest::ForwardProxy;

namespace {

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }
std::string Narrow(const std::u16string& ascii) { return std::string(ascii.begin(), ascii.end()); }

// Below the session's data folder, which the test run owns.
std::string TempFolder()
{
    std::string parent = std::string(g_get_user_data_dir()) + "/proxy-web-tests";
    g_mkdir_with_parents(parent.c_str(), 0700);
    std::string templ = parent + "/engine-XXXXXX";
    return std::string(g_mkdtemp(templ.data())) + "/";
}

class ProxyWebTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(App().IsInitialized()) << "needs a display (run under xvfb-run)";
        for (const char* path : {"/first", "/second", "/third"}) {
            server.Page(path, std::string("<!doctype html><title>") + (path + 1) + "</title>");
        }
    }
    void TearDown() override
    {
        DM::SetNetworkProxy(u"");
        engine.reset();
        if (window) {
            gtk_widget_destroy(window);
        }
        // The engine's web process goes before its folder does.
        WaitFor([] { return kelptest::WebProcessCount() == 0; });
        std::filesystem::remove_all(dataFolder);
    }

    void MakeEngine()
    {
        DM::DMWebEngineOptions options;
        options.dataFolder = dataFolder;
        engine = std::make_unique<DM::DMWebEngine>(nullptr, options);
        engine->SetSink(&sink);
        window = gtk_offscreen_window_new();
        gtk_container_add(GTK_CONTAINER(window), engine->Widget());
        gtk_widget_show_all(window);
    }
    bool Load(const std::string& path)
    {
        const size_t before = sink.loaded.size();
        const std::u16string url = Wide(server.Url(path));
        engine->Navigate(url.c_str(), nullptr);
        if (!WaitFor([&] { return sink.loaded.size() > before; })) {
            ADD_FAILURE() << path << " never finished loading";
            return false;
        }
        if (sink.loaded.back() != url) {
            ADD_FAILURE() << path << " ended on " << Narrow(sink.loaded.back())
                          << " (proxy saw it: " << proxy.Saw(server.Url(path)) << ", server hits: " << server.Hits(path)
                          << ")";
            return false;
        }
        return true;
    }

    // The engine applies a new proxy asynchronously and, when it does, drops every transfer in
    // flight, which can be the next page's. A cookie query travels the same channel to the
    // engine's network side, so its answer means the proxy is in place.
    void SetProxyAndSettle(const std::u16string& uri)
    {
        DM::SetNetworkProxy(uri);
        ASSERT_TRUE(ReadStoredCookiesNow(*engine, Wide(server.Url("/"))));
    }

    LoopbackServer server;
    ForwardProxy proxy;
    std::string dataFolder = TempFolder();
    RecordingSink sink;
    std::unique_ptr<DM::DMWebEngine> engine;
    GtkWidget* window = nullptr;
};

}  // namespace

TEST_F(ProxyWebTest, AnEngineMadeAfterTheSettingLoadsThroughTheProxy)
{
    DM::SetNetworkProxy(Wide(proxy.Uri()));
    MakeEngine();
    ASSERT_TRUE(Load("/first"));
    EXPECT_TRUE(proxy.Saw(server.Url("/first")));
    EXPECT_EQ(server.Hits("/first"), 1) << "the proxy fetched the page from the server";
}

TEST_F(ProxyWebTest, TheSettingReachesALiveEngineAndDirectUndoesIt)
{
    MakeEngine();
    ASSERT_TRUE(Load("/first"));
    EXPECT_FALSE(proxy.Saw(server.Url("/first"))) << "no proxy set: the desktop's (none here)";

    SetProxyAndSettle(Wide(proxy.Uri()));
    ASSERT_TRUE(Load("/second"));
    EXPECT_TRUE(proxy.Saw(server.Url("/second")));

    SetProxyAndSettle(u"direct");
    ASSERT_TRUE(Load("/third"));
    EXPECT_FALSE(proxy.Saw(server.Url("/third")));
    EXPECT_EQ(server.Hits("/third"), 1);
}
