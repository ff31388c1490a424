// How many web processes the web widgets start: an "ie" widget that only holds "about:blank"
// starts none until it is sent somewhere, "ie" widgets share one process, engines that do
// not ask for sharing keep a process each, and a page prepared before its widget is built is
// that widget's first load, in that one process. Counted from outside, as the WebKitWebProcess
// descendants of this test process; where the sandbox can start, each runs inside it.
#include <unistd.h>

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "WebTestSupport.h"
#include "dm/DMHWnd.h"
#include "dm/IDUIWeb.h"
#include "dm/web/DMWebEngine.h"
#include "dm/web/DUIIE.h"
#include "support/WebProcesses.h"

using namespace webtest;

namespace {

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

using kelptest::WebProcessCount;

// An engine that does not share: a folder, a context and a web process of its own, in an
// off-screen window.
class LoneEngine {
public:
    explicit LoneEngine(const std::string& name)
            : folder_(std::filesystem::temp_directory_path() /
                      ("kelp-webprocess-" + name + "-" + std::to_string(getpid())))
    {
        DM::DMWebEngineOptions options;
        options.dataFolder = folder_ + "/";
        engine_ = std::make_unique<DM::DMWebEngine>(nullptr, options);
        engine_->SetSink(&sink_);
        window_ = gtk_offscreen_window_new();
        gtk_container_add(GTK_CONTAINER(window_), engine_->Widget());
        gtk_widget_show_all(window_);
    }
    // Its process is gone before its folder goes.
    ~LoneEngine()
    {
        engine_.reset();
        gtk_widget_destroy(window_);
        EXPECT_TRUE(WaitFor([] { return WebProcessCount() == 0; }, 10000)) << "a web process outlived its view";
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    LoneEngine(const LoneEngine&) = delete;
    LoneEngine& operator=(const LoneEngine&) = delete;

    bool Load(const std::string& url)
    {
        const std::u16string wide(url.begin(), url.end());
        return engine_->Navigate(wide.c_str(), nullptr) == DM::S_OK && WaitFor([&] { return !sink_.loaded.empty(); });
    }

private:
    std::string folder_;
    RecordingSink sink_;
    std::unique_ptr<DM::DMWebEngine> engine_;
    GtkWidget* window_ = nullptr;
};

class WebProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(App().IsInitialized());
        server.Page("/page", "<!doctype html><title>p</title>");
        server.Page("/side", "<!doctype html><title>s</title>");
        // Processes of an earlier test of this process end with their views.
        ASSERT_TRUE(WaitFor([] { return WebProcessCount() == 0; }, 10000));
    }
    void TearDown() override
    {
        if (host) {
            host->DestroyWindow();
        }
    }

    // A shown window whose layout holds the given widgets.
    bool BuildWindow(const std::string& widgets)
    {
        std::string layout = "<dm name=\"t\" initsize=\"400,300\"><root>" + widgets + "</root></dm>";
        host = DM::DMNew<DM::DMHWnd>();
        if (host->DM_CreateWindowEx(layout.c_str(), layout.size(), nullptr, DM::WS_POPUP, 0, 0, 0, 400, 300, nullptr,
                                    nullptr, false) == nullptr) {
            return false;
        }
        host->ShowWindow(DM::SW_SHOW);
        return true;
    }
    DM::IDUIWeb* Web(const char16_t* name)
    {
        DM::DUIWindow* widget = host->FindChildByName(name);
        return widget ? static_cast<DM::IDUIWeb*>(widget->QueryInterface(DM::IID_IDUIWeb)) : nullptr;
    }

    LoopbackServer server;
    DM::DMSmartPtrT<DM::DMHWnd> host;
};

TEST_F(WebProcessTest, BlankIeStartsNoWebProcessUntilSentToAPage)
{
    // Spelled as the real window's template and the login layout spell it, and in capitals.
    struct Case {
        const char* attributes;
    } cases[] = {{"url=\"about:blank\""}, {"url=\"ABOUT:BLANK\""}, {""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        ASSERT_TRUE(BuildWindow(std::string("<ie name=\"b\" pos=\"0,0,-0,-0\" ") + c.attributes + " />"));
        DM::IDUIWeb* web = Web(u"b");
        ASSERT_NE(web, nullptr);
        RecordingSink sink;
        EXPECT_EQ(web->SetWebEventSink(&sink), DM::S_OK);
        {
            // A page loaded after the window was built: whatever the window had set going
            // has run by the time it has loaded, so a process of the widget's would be there
            // beside the marker's own.
            LoneEngine marker("marker");
            ASSERT_TRUE(marker.Load(server.Url("/side")));
            EXPECT_EQ(WebProcessCount(), 1);
        }
        EXPECT_EQ(WebProcessCount(), 0);
        EXPECT_TRUE(sink.loaded.empty());
        // The widget is ready for every operation all the same.
        EXPECT_EQ(web->GetWebState(), 0);
        std::vector<const char16_t*> none;
        EXPECT_EQ(web->CallPageFunction(u"f", none, nullptr, 100), DM::E_ACCESSDENIED);

        EXPECT_EQ(web->NavigateTo(Wide(server.Url("/page")).c_str(), 0, nullptr, nullptr, 0, nullptr), DM::S_OK);
        ASSERT_TRUE(WaitFor([&] { return !sink.loaded.empty(); }));
        EXPECT_EQ(sink.loaded.back(), Wide(server.Url("/page")));
        EXPECT_EQ(WebProcessCount(), 1);
        host->DestroyWindow();
        host = nullptr;
        ASSERT_TRUE(WaitFor([] { return WebProcessCount() == 0; }, 10000));
    }
}

TEST_F(WebProcessTest, IeWidgetsOfOneWindowShareOneWebProcess)
{
    // The login window's shape: two side views (one never used) and the main view, pages of
    // two host names.
    ASSERT_TRUE(BuildWindow("<ie name=\"a1\" pos=\"0,0,100,100\" url=\"about:blank\" />"
                            "<ie name=\"a2\" pos=\"0,100,100,200\" url=\"about:blank\" />"
                            "<ie name=\"main\" pos=\"100,0,-0,-0\" url=\"" +
                            server.Url("/page") + "\" />"));
    RecordingSink mainSink, sideSink;
    ASSERT_EQ(Web(u"main")->SetWebEventSink(&mainSink), DM::S_OK);
    ASSERT_EQ(Web(u"a1")->SetWebEventSink(&sideSink), DM::S_OK);
    ASSERT_TRUE(WaitFor([&] { return !mainSink.loaded.empty(); }));
    ASSERT_EQ(Web(u"a1")->NavigateTo(Wide(server.Url("/side", "localhost")).c_str(), 0, nullptr, nullptr, 0, nullptr),
              DM::S_OK);
    ASSERT_TRUE(WaitFor([&] { return !sideSink.loaded.empty(); }));
    // A later load of the main view: the window's process has served both pages and one more
    // since, and no other has come for them.
    const size_t mainLoads = mainSink.loaded.size();
    ASSERT_EQ(Web(u"main")->Reload(3), DM::S_OK);
    ASSERT_TRUE(WaitFor([&] { return mainSink.loaded.size() > mainLoads; }));
    EXPECT_EQ(WebProcessCount(), 1);
    // Where bubblewrap may make its namespaces (it can here), the pages run inside it.
    if (DM::WebProcessSandboxAvailable()) {
        EXPECT_EQ(WebProcessCount(/*sandboxed=*/true), 1);
    }
}

TEST_F(WebProcessTest, EnginesThatDoNotShareKeepAProcessEach)
{
    // The plug-in's engines ask for no sharing: their pages stay apart.
    const std::string folder = std::filesystem::temp_directory_path() / ("kelp-webprocess-" + std::to_string(getpid()));
    DM::DMWebEngineOptions options;
    options.dataFolder = folder + "/";
    GtkWidget* window = gtk_offscreen_window_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    std::vector<std::unique_ptr<DM::DMWebEngine>> engines;
    std::vector<std::unique_ptr<RecordingSink>> sinks;
    for (int i = 0; i < 2; ++i) {
        engines.push_back(std::make_unique<DM::DMWebEngine>(nullptr, options));
        sinks.push_back(std::make_unique<RecordingSink>());
        engines.back()->SetSink(sinks.back().get());
        gtk_box_pack_start(GTK_BOX(box), engines.back()->Widget(), TRUE, TRUE, 0);
    }
    gtk_widget_show_all(window);
    engines[0]->Navigate(Wide(server.Url("/page")).c_str(), nullptr);
    engines[1]->Navigate(Wide(server.Url("/side")).c_str(), nullptr);
    EXPECT_TRUE(WaitFor([&] { return !sinks[0]->loaded.empty() && !sinks[1]->loaded.empty(); }));
    EXPECT_EQ(WebProcessCount(), 2);
    engines.clear();
    gtk_widget_destroy(window);
    // Their processes end before their folder goes.
    EXPECT_TRUE(WaitFor([] { return WebProcessCount() == 0; }, 10000));
    std::filesystem::remove_all(folder);
}

}  // namespace

// The login window's start: the page goes out before the window is built, and the window's
// own navigation to it is that same load, heard by the window's sink.
TEST_F(WebProcessTest, APreparedPageIsTheFirstIeWidgetsLoad)
{
    DM::DUIIE::PreparePage(Wide(server.Url("/page")));
    ASSERT_TRUE(BuildWindow("<ie name=\"main\" pos=\"0,0,-0,-0\" url=\"about:blank\" />"));
    RecordingSink sink;
    ASSERT_EQ(Web(u"main")->SetWebEventSink(&sink), DM::S_OK);
    ASSERT_EQ(Web(u"main")->NavigateTo(Wide(server.Url("/page")).c_str(), 0, nullptr, nullptr, 0, nullptr), DM::S_OK);
    ASSERT_TRUE(WaitFor([&] { return !sink.loaded.empty(); }));
    EXPECT_EQ(sink.loaded.back(), Wide(server.Url("/page")));
    EXPECT_EQ(server.Hits("/page"), 1);
    EXPECT_EQ(WebProcessCount(), 1);
    // The next navigation is an ordinary one.
    ASSERT_EQ(Web(u"main")->NavigateTo(Wide(server.Url("/side")).c_str(), 0, nullptr, nullptr, 0, nullptr), DM::S_OK);
    ASSERT_TRUE(WaitFor([&] { return sink.loaded.size() == 2; }));
    EXPECT_EQ(sink.loaded.back(), Wide(server.Url("/side")));
}

// A page that finished loading before any widget took its engine (the main loop ran first)
// ended unheard: the widget's navigation loads it again, and its sink hears that load.
TEST_F(WebProcessTest, APreparedPageThatEndedUnheardIsLoadedAgain)
{
    DM::DUIIE::PreparePage(Wide(server.Url("/page")));
    // The prepared view is the one a repeated call answers; it is not made twice.
    DM::DMWebEngineOptions ie;  // as the "ie" widget makes its engine
    ie.shareProcess = true;
    ie.gpuDrawing = false;
    auto* view = WEBKIT_WEB_VIEW(DM::DMWebEngine::Prepare(ie, Wide(server.Url("/page"))));
    ASSERT_TRUE(WaitFor([&] {
        return server.Hits("/page") == 1 && !webkit_web_view_is_loading(view) &&
               webkit_web_view_get_estimated_load_progress(view) == 1.0;
    }));
    ASSERT_TRUE(BuildWindow("<ie name=\"main\" pos=\"0,0,-0,-0\" url=\"about:blank\" />"));
    RecordingSink sink;
    ASSERT_EQ(Web(u"main")->SetWebEventSink(&sink), DM::S_OK);
    ASSERT_EQ(Web(u"main")->NavigateTo(Wide(server.Url("/page")).c_str(), 0, nullptr, nullptr, 0, nullptr), DM::S_OK);
    ASSERT_TRUE(WaitFor([&] { return !sink.loaded.empty(); }));
    EXPECT_EQ(server.Hits("/page"), 2);
    EXPECT_EQ(WebProcessCount(), 1);
}

// The game window's start: its engine was prepared on a page of no interest (only to start the
// web process), and the widget's own page waits for that one's end; the sink hears of the
// widget's page alone, however late the prepared one ends.
TEST_F(WebProcessTest, APreparedPageTheWidgetDoesNotAskForIsNeverReported)
{
    server.SlowPage("/slow", "<!doctype html><title>slow</title>", 700);
    DM::DUIIE::PreparePage(Wide(server.Url("/slow")));
    ASSERT_TRUE(BuildWindow("<ie name=\"main\" pos=\"0,0,-0,-0\" url=\"about:blank\" />"));
    RecordingSink sink;
    ASSERT_EQ(Web(u"main")->SetWebEventSink(&sink), DM::S_OK);
    ASSERT_TRUE(WaitFor([&] { return server.Hits("/slow") == 1; }));
    ASSERT_EQ(Web(u"main")->NavigateTo(Wide(server.Url("/page")).c_str(), 0, nullptr, nullptr, 0, nullptr), DM::S_OK);
    ASSERT_TRUE(WaitFor([&] { return !sink.loaded.empty(); }));
    EXPECT_EQ(sink.loaded, std::vector<std::u16string>{Wide(server.Url("/page"))});
    EXPECT_EQ(sink.navigations, std::vector<std::u16string>{Wide(server.Url("/page"))});
    EXPECT_EQ(server.Hits("/page"), 1);
    EXPECT_EQ(WebProcessCount(), 1);
}

// An engine nobody takes ends with DropPrepared (the application's end), and with it its
// process; one prepared for another folder is not what an "ie" widget takes.
TEST_F(WebProcessTest, APreparedEngineNobodyTakesEndsWithItsProcess)
{
    const std::string folder = std::filesystem::temp_directory_path() / ("kelp-prepared-" + std::to_string(getpid()));
    DM::DMWebEngineOptions other;
    other.dataFolder = folder + "/";
    DM::DMWebEngine::Prepare(other, Wide(server.Url("/side")));
    ASSERT_TRUE(BuildWindow("<ie name=\"main\" pos=\"0,0,-0,-0\" url=\"about:blank\" />"));
    RecordingSink sink;
    ASSERT_EQ(Web(u"main")->SetWebEventSink(&sink), DM::S_OK);
    ASSERT_EQ(Web(u"main")->NavigateTo(Wide(server.Url("/page")).c_str(), 0, nullptr, nullptr, 0, nullptr), DM::S_OK);
    ASSERT_TRUE(WaitFor([&] { return !sink.loaded.empty() && server.Hits("/side") == 1; }));
    EXPECT_EQ(sink.loaded.back(), Wide(server.Url("/page")));
    EXPECT_EQ(WebProcessCount(), 2);
    DM::DMWebEngine::DropPrepared();
    EXPECT_TRUE(WaitFor([] { return WebProcessCount() == 1; }, 10000));
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
