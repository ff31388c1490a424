// The library's "ie" widget inside a real layout window: registration, attributes, the
// IDUIWeb operations it implements and the cookie through IDUIWebEngine.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "WebTestSupport.h"
#include "dm/DMHWnd.h"
#include "dm/IDUIWeb.h"
#include "dm/web/DMWebEngine.h"
#include "dm/web/DUIIE.h"

#include <webkit2/webkit2.h>

using namespace webtest;

namespace {

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

class DUIIETest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(App().IsInitialized());
        server.Page("/page", "<!doctype html><title>p</title>", "sid=42; Path=/");
        server.Page("/next", "<!doctype html><title>n</title>");
    }
    void TearDown() override
    {
        if (host) {
            host->DestroyWindow();
        }
    }

    // A window whose layout holds one "ie" widget named "b" with the given attributes.
    DM::IDUIWeb* BuildWindow(const std::string& attributes)
    {
        std::string layout = "<dm name=\"t\" initsize=\"400,300\"><root><ie name=\"b\" pos=\"0,0,-0,-0\" " +
                             attributes + " /></root></dm>";
        host = DM::DMNew<DM::DMHWnd>();
        if (host->DM_CreateWindowEx(layout.c_str(), layout.size(), nullptr, DM::WS_POPUP, 0, 0, 0, 400, 300, nullptr,
                                    nullptr, false) == nullptr) {
            return nullptr;
        }
        host->ShowWindow(DM::SW_SHOW);
        widget = host->FindChildByName(u"b");
        return widget ? static_cast<DM::IDUIWeb*>(widget->QueryInterface(DM::IID_IDUIWeb)) : nullptr;
    }

    LoopbackServer server;
    RecordingSink sink;
    DM::DMSmartPtrT<DM::DMHWnd> host;
    DM::DUIWindow* widget = nullptr;
};

TEST_F(DUIIETest, IsABuiltInClassWithBothInterfaces)
{
    EXPECT_TRUE(App().IsRegistered(u"ie"));
    DM::DMSmartPtrT<DM::DUIWindow> ie = App().CreateWidget(u"IE");
    ASSERT_TRUE(ie);
    EXPECT_TRUE(ie->IsClass(u"ie"));
    EXPECT_TRUE(ie->IsClass(u"window"));
    EXPECT_NE(ie->QueryInterface(DM::IID_IDUIWeb), nullptr);
    EXPECT_NE(ie->QueryInterface(DM::IID_IDUIWebEngine), nullptr);
    EXPECT_EQ(ie->QueryInterface("IUnknownThing"), nullptr);
    // Not built yet: no engine, so nothing can be read and nothing reloads.
    auto* web = static_cast<DM::IDUIWeb*>(ie->QueryInterface(DM::IID_IDUIWeb));
    EXPECT_NE(web->GetWebState(), 0);
    EXPECT_EQ(web->Reload(3), DM::E_FAIL);
    std::u16string cookie = u"kept";
    EXPECT_FALSE(
            static_cast<DM::IDUIWebEngine*>(ie->QueryInterface(DM::IID_IDUIWebEngine))->GetCookieText(cookie, 100));
    EXPECT_EQ(cookie, u"kept");
}

TEST_F(DUIIETest, UrlAttributeLoadsAndEventsReachTheSink)
{
    DM::IDUIWeb* web = BuildWindow("url=\"" + server.Url("/page") + "\" refreshkey=\"f5\" bshowcontext=\"0\"");
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(web->SetWebEventSink(&sink), DM::S_OK);
    ASSERT_TRUE(WaitFor([&] { return !sink.loaded.empty(); }));
    EXPECT_EQ(sink.loaded.back(), Wide(server.Url("/page")));
    EXPECT_EQ(web->GetWebState(), 0);

    auto* engine = static_cast<DM::IDUIWebEngine*>(widget->QueryInterface(DM::IID_IDUIWebEngine));
    std::u16string cookie;
    ASSERT_TRUE(engine->GetCookieText(cookie, 5000));
    EXPECT_NE(cookie.find(u"sid=42"), std::u16string::npos);

    EXPECT_EQ(web->NavigateTo(Wide(server.Url("/next")).c_str(), 0, nullptr, nullptr, 0, nullptr), DM::S_OK);
    ASSERT_TRUE(WaitFor([&] { return sink.loaded.size() >= 2; }));
    EXPECT_EQ(sink.loaded.back(), Wide(server.Url("/next")));
    ASSERT_FALSE(sink.navigations.empty());
    EXPECT_EQ(sink.navigations.back(), Wide(server.Url("/next")));

    // Operations the widget leaves to the interface answer its defaults.
    EXPECT_EQ(web->WebOp4(), DM::E_NOTIMPL);
    EXPECT_EQ(web->WebOp5(), 0);
    EXPECT_FALSE(web->WebOp7());
    EXPECT_FALSE(web->WebOp21());
    EXPECT_EQ(web->NavigateTo(nullptr, 0, nullptr, nullptr, 0, nullptr), DM::E_INVALIDARG);
    EXPECT_EQ(web->NavigateTo(u"about:blank", 0, nullptr, "body", 4, nullptr), DM::E_NOTIMPL);
}

TEST_F(DUIIETest, UrlSetLaterNavigatesAtOnce)
{
    DM::IDUIWeb* web = BuildWindow("url=\"about:blank\"");
    ASSERT_NE(web, nullptr);
    web->SetWebEventSink(&sink);
    ASSERT_EQ(widget->SetAttribute(u"url", Wide(server.Url("/next")).c_str()), DM::DM_ECODE_OK);
    ASSERT_TRUE(WaitFor([&] { return !sink.loaded.empty() && sink.loaded.back() == Wide(server.Url("/next")); }));
}

// A delayed widget that shows nothing has no engine (no view, no web process) until it is
// sent to a page, by a call or by its url attribute; it then loads that page, with the sink
// given before, and sits in its rectangle like any other; delay="0" starts at once.
TEST_F(DUIIETest, DelayedWidgetStartsItsEngineWithItsFirstPage)
{
    const auto engineOf = [&] { return static_cast<DM::DUIIE*>(widget)->GetEngine(); };
    DM::IDUIWeb* web = BuildWindow("url=\"about:blank\" delay=\"1\"");
    ASSERT_NE(web, nullptr);
    web->SetWebEventSink(&sink);
    EXPECT_EQ(engineOf(), nullptr);
    EXPECT_EQ(web->NavigateTo(u"about:blank", 0, nullptr, nullptr, 0, nullptr), DM::S_OK);
    EXPECT_EQ(engineOf(), nullptr);
    EXPECT_NE(web->GetWebState(), 0);

    EXPECT_EQ(web->NavigateTo(Wide(server.Url("/page")).c_str(), 0, nullptr, nullptr, 0, nullptr), DM::S_OK);
    ASSERT_NE(engineOf(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return !sink.loaded.empty() && sink.loaded.back() == Wide(server.Url("/page")); }));
    GtkAllocation area{};
    gtk_widget_get_allocation(engineOf()->Widget(), &area);
    EXPECT_EQ(area.width, 400);
    EXPECT_EQ(area.height, 300);
    host->DestroyWindow();
    host = nullptr;

    ASSERT_NE(BuildWindow("delay=\"1\""), nullptr);
    EXPECT_EQ(engineOf(), nullptr);
    ASSERT_EQ(widget->SetAttribute(u"url", Wide(server.Url("/next")).c_str()), DM::DM_ECODE_OK);
    EXPECT_NE(engineOf(), nullptr);
    host->DestroyWindow();
    host = nullptr;

    ASSERT_NE(BuildWindow("url=\"about:blank\" delay=\"0\""), nullptr);
    EXPECT_NE(engineOf(), nullptr);
}

}  // namespace

// The widget draws its pages in software: its web process never sets up GL. What it draws is
// still the page, seen through the engine's own snapshot of the view.
TEST_F(DUIIETest, PagesAreDrawnInSoftware)
{
    server.Page("/green", "<!doctype html><body style=\"margin:0;background:#00ff00\"></body>");
    DM::IDUIWeb* web = BuildWindow("url=\"" + server.Url("/green") + "\"");
    ASSERT_NE(web, nullptr);
    web->SetWebEventSink(&sink);
    ASSERT_TRUE(WaitFor([&] { return !sink.loaded.empty(); }));
    auto* view = WEBKIT_WEB_VIEW(static_cast<DM::DUIIE*>(widget)->GetEngine()->Widget());
    EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view)),
              WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    struct Shot {
        cairo_surface_t* surface = nullptr;
        bool done = false;
    } shot;
    webkit_web_view_get_snapshot(
            view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                auto* shot = static_cast<Shot*>(data);
                shot->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                shot->done = true;
            },
            &shot);
    ASSERT_TRUE(WaitFor([&] { return shot.done; }));
    ASSERT_NE(shot.surface, nullptr);
    cairo_surface_flush(shot.surface);
    const int width = cairo_image_surface_get_width(shot.surface);
    const int height = cairo_image_surface_get_height(shot.surface);
    ASSERT_GT(width, 0);
    ASSERT_GT(height, 0);
    const unsigned char* row = cairo_image_surface_get_data(shot.surface) +
                               static_cast<ptrdiff_t>(height / 2) * cairo_image_surface_get_stride(shot.surface);
    uint32_t pixel = 0;
    std::memcpy(&pixel, row + static_cast<ptrdiff_t>(width / 2) * 4, sizeof pixel);
    cairo_surface_destroy(shot.surface);
    EXPECT_EQ(pixel & 0x00ffffffu, 0x0000ff00u);  // ARGB32 in native order: pure green
}
