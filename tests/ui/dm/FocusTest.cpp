// The keyboard in the pack's windows: Tab visits every button in layout order (Shift+Tab
// back), a drawn ring shows where the focus is, Enter and Space act as a click, a click leaves
// the focus alone, and the close confirmation ends by key (Escape is 取消).
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <cstring>
#include <string>
#include <vector>

#include "DmTest.h"
#include "dm/DMHDialog.h"
#include "dm/IDMReg.h"

using namespace DM;

namespace {

using dmtest::CommandWnd;

// The layout name of the widget that holds the keyboard focus ("" when nothing does).
std::string Focused(DMHWnd& wnd)
{
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(wnd.GetGtkWindow()));
    GtkWidget* box = focus ? gtk_widget_get_parent(focus) : nullptr;
    return box ? gtk_widget_get_name(box) : "";
}

GtkWidget* Face(DMHWnd& wnd, const char16_t* name)
{
    GtkWidget* box = wnd.FindChildByName(name)->GetGtkWidget();
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    GtkWidget* face = children ? GTK_WIDGET(children->data) : nullptr;
    g_list_free(children);
    return face;
}

// The face's pixels as the widget draws them now.
std::vector<unsigned char> Render(GtkWidget* face)
{
    int w = gtk_widget_get_allocated_width(face), h = gtk_widget_get_allocated_height(face);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(face, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    std::vector<unsigned char> pixels(data, data + cairo_image_surface_get_stride(surface) * h);
    cairo_surface_destroy(surface);
    return pixels;
}

TEST(DmFocus, TabVisitsTheButtonsInLayoutOrderAndShiftTabGoesBack)
{
    struct Case {
        const char16_t* layout;
        std::vector<std::string> order;  // hidden and plain widgets are not stops
    };
    const Case cases[] = {
            {u"dui_gamewnd", {"btn_refresh", "btn_clear_cache", "btn_bosskey", "btn_min", "btn_max", "btn_close"}},
            {u"dui_loginwnd_cef", {"btn_home", "btn_gonglue", "btn_libao", "btn_kefu", "btn_min", "btn_close"}},
            {u"dui_popup", {"btn_close", "btn_ok", "btn_cancel"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layout, c.layout + std::char_traits<char16_t>::length(c.layout)));
        auto wnd = DMNew<CommandWnd>();
        ASSERT_NE(wnd->DM_CreateWindow(c.layout, 20, 20, 0, 0), nullptr);
        ASSERT_TRUE(dmtest::FocusWindow(*wnd));
        gtk_window_set_focus(GTK_WINDOW(wnd->GetGtkWindow()), nullptr);
        const size_t n = c.order.size();
        // Forward once round and onto the first again, then back to where it began.
        for (size_t i = 0; i <= n; ++i) {
            ASSERT_TRUE(dmtest::Xdotool({"key", "Tab"}));
            ASSERT_TRUE(dmtest::PumpUntil([&] { return Focused(*wnd) == c.order[i % n]; }))
                    << "Tab " << i + 1 << " is on " << Focused(*wnd);
        }
        for (size_t i = 1; i <= n; ++i) {
            ASSERT_TRUE(dmtest::Xdotool({"key", "shift+Tab"}));
            ASSERT_TRUE(dmtest::PumpUntil([&] { return Focused(*wnd) == c.order[(2 * n - i) % n]; }))
                    << "Shift+Tab " << i << " is on " << Focused(*wnd);
        }
        EXPECT_TRUE(wnd->commands.empty());  // moving the focus clicks nothing
        wnd->DestroyWindow();
    }
}

TEST(DmFocus, EnterAndSpaceOnTheFocusedButtonActAsAClickWhichLeavesTheFocusAlone)
{
    for (const char* key : {"Return", "KP_Enter", "space"}) {
        SCOPED_TRACE(key);
        auto wnd = DMNew<CommandWnd>();
        ASSERT_NE(wnd->DM_CreateWindow(u"dui_gamewnd", 20, 20, 0, 0), nullptr);
        ASSERT_TRUE(dmtest::FocusWindow(*wnd));
        gtk_window_set_focus(GTK_WINDOW(wnd->GetGtkWindow()), nullptr);
        ASSERT_TRUE(dmtest::Xdotool({"key", "Tab", "Tab"}));
        ASSERT_TRUE(dmtest::PumpUntil([&] { return Focused(*wnd) == "btn_clear_cache"; }));
        ASSERT_TRUE(dmtest::Xdotool({"key", key}));
        ASSERT_TRUE(dmtest::PumpUntil([&] { return !wnd->commands.empty(); }));
        // A click on another button runs it and the keyboard stays where it was.
        RECT rc = wnd->FindChildByName(u"btn_min")->GetWindowRect();
        POINT pt{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
        wnd->ClientToScreen(&pt);
        ASSERT_TRUE(dmtest::Xdotool({"mousemove", std::to_string(pt.x), std::to_string(pt.y), "click", "1"}));
        ASSERT_TRUE(dmtest::PumpUntil([&] { return wnd->commands.size() == 2; }));
        EXPECT_EQ(wnd->commands, (std::vector<std::u16string>{u"btn_clear_cache", u"btn_min"}));
        EXPECT_EQ(Focused(*wnd), "btn_clear_cache");
        ASSERT_TRUE(dmtest::Xdotool({"mousemove", "0", "0"}));
        wnd->DestroyWindow();
    }
}

TEST(DmFocus, TheFocusedButtonDrawsARing)
{
    auto wnd = DMNew<CommandWnd>();
    ASSERT_NE(wnd->DM_CreateWindow(u"dui_gamewnd", 20, 20, 0, 0), nullptr);
    ASSERT_TRUE(dmtest::FocusWindow(*wnd));
    GtkWindow* window = GTK_WINDOW(wnd->GetGtkWindow());
    gtk_window_set_focus(window, nullptr);
    // Two buttons of each kind: a text button on a skin, a picture button.
    for (const char16_t* name : {u"btn_refresh", u"btn_close"}) {
        GtkWidget* face = Face(*wnd, name);
        gtk_window_set_focus(window, nullptr);
        ASSERT_TRUE(dmtest::PumpUntil([&] { return !gtk_widget_has_focus(face); }));
        std::vector<unsigned char> plain = Render(face);
        gtk_widget_grab_focus(face);
        gtk_window_set_focus_visible(window, TRUE);  // what a key press turns on
        ASSERT_TRUE(gtk_widget_has_visible_focus(face));
        std::vector<unsigned char> focused = Render(face);
        ASSERT_EQ(plain.size(), focused.size());
        size_t changed = 0;
        for (size_t i = 0; i < plain.size(); i += 4)
            changed += plain[i] != focused[i] || plain[i + 1] != focused[i + 1] || plain[i + 2] != focused[i + 2];
        // At least a ring of the face's perimeter.
        int w = gtk_widget_get_allocated_width(face), h = gtk_widget_get_allocated_height(face);
        EXPECT_GE(changed, size_t(2 * (w + h) - 32)) << "the focus ring is not drawn";
        // Focus that a mouse user never asked to see stays undrawn.
        gtk_window_set_focus_visible(window, FALSE);
        EXPECT_EQ(Render(face), plain);
    }
    wnd->DestroyWindow();
}

// A real window with a button of its own, as the IE host's window has its page.
class RealWndWithButton : public dmtest::TestRealWnd {
    DMDECLARE_CLASS_NAME(RealWndWithButton, u"testrealbutton", dmtest::TestRealWnd, DMREG_Window)
public:
    RealWndWithButton()
    {
        template_ = "<dm name=\"real\" initsize=\"0,0\"><root name=\"r\" clrbg=\"#c03030\">"
                    "<button name=\"inner\" pos=\"4,4,60,24\" text=\"页面\"/></root></dm>";
    }
};

TEST(DmFocus, TabGoesThroughARealWindowAtItsWidgetsPlace)
{
    DMRegHelperT<RealWndWithButton> reg;
    DMApp::getSingletonPtr()->Register(reg, true);
    const char text[] = "<dm name=\"host\" initsize=\"400,200\"><root name=\"root\">"
                        "<button name=\"before\" pos=\"4,4,80,28\" text=\"前\"/>"
                        "<testrealbutton name=\"real\" pos=\"4,40,-4,-40\"/>"
                        "<button name=\"after\" pos=\"4,-34,80,-4\" text=\"后\"/></root></dm>";
    auto host = DMNew<CommandWnd>();
    ASSERT_NE(host->DM_CreateWindowEx(text, std::strlen(text), nullptr, WS_POPUP, 0, 40, 40, 0, 0, nullptr, nullptr,
                                      false),
              nullptr);
    ASSERT_TRUE(dmtest::FocusWindow(*host));
    auto* widget = dynamic_cast<RealWndWithButton*>(host->FindChildByName(u"real"));
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(
            dmtest::PumpUntil([&] { return widget->Real() && gtk_widget_get_mapped(widget->Real()->GetGtkWindow()); }));
    DMHWnd& real = *widget->Real();
    gtk_window_set_focus(GTK_WINDOW(host->GetGtkWindow()), nullptr);

    // Where the keyboard is: "host:<button>" or "real:<button>", by the window that has it.
    auto where = [&]() -> std::string {
        if (gtk_window_has_toplevel_focus(GTK_WINDOW(real.GetGtkWindow())))
            return "real:" + Focused(real);
        if (gtk_window_has_toplevel_focus(GTK_WINDOW(host->GetGtkWindow())))
            return "host:" + Focused(*host);
        return "";
    };
    struct Step {
        const char* key;
        const char* expected;
    };
    const Step steps[] = {
            {"Tab", "host:before"},       {"Tab", "real:inner"},       {"Tab", "host:after"},
            {"Tab", "host:before"},       {"shift+Tab", "host:after"}, {"shift+Tab", "real:inner"},
            {"shift+Tab", "host:before"},
    };
    for (const Step& step : steps) {
        ASSERT_TRUE(dmtest::Xdotool({"key", step.key}));
        ASSERT_TRUE(dmtest::PumpUntil([&] { return where() == step.expected; }))
                << step.key << " expected " << step.expected << ", the keyboard is at " << where();
    }
    EXPECT_TRUE(host->commands.empty());
    host->DestroyWindow();
}

TEST(DmFocus, TheConfirmationEndsByKeyEscapeCancelsAndTheFocusStartsOnCancel)
{
    struct Case {
        std::vector<std::string> keys;
        INT_PTR expected;
    };
    const Case cases[] = {
            {{"Escape"}, IDCANCEL},          {{"Return"}, IDCANCEL},  // 取消 has the focus first
            {{"shift+Tab", "Return"}, IDOK},  // 确定
            {{"shift+Tab", "space"}, IDOK},  {{"Tab", "space"}, IDCANCEL},  // round to the title bar's close
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.keys));
        auto dialog = DMNew<DMHDialog>();
        // The keys go to the confirmation once it is on the screen and has the keyboard.
        dmtest::DuringModal during{dialog.get(),
                                   [&](DMHDialog&) {
                                       std::vector<std::string> args = {"key"};
                                       args.insert(args.end(), c.keys.begin(), c.keys.end());
                                       dmtest::Xdotool(args);
                                   },
                                   /*keyboard=*/true};
        during.Arm();
        EXPECT_EQ(dialog->DoModal(u"dui_popup", nullptr, true, RECT{}), c.expected);
        EXPECT_TRUE(during.done);
    }
}

}  // namespace
