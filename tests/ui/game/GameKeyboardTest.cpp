// The game window by keyboard alone, under a window manager with a real page: the page has
// the keyboard first, Tab leaves the page's last element for the title bar, Enter on 刷新
// reloads, and Escape in the close confirmation keeps the game running.
#include <gtest/gtest.h>

#include "WebTestSupport.h"  // first: the X11 headers' macros would break httplib

#include <fstream>
#include <string>

#include <unistd.h>

#include <algorithm>

#include "GameTest.h"
#include "dm/DMApp.h"
#include "support/AccessibleTree.h"
#include "support/MainLoop.h"
#include "game/GameWindow.h"
#include "util/Text.h"

using namespace DM;
using gametest::StandInCefWeb;
using gametest::WaitFor;
using gametest::Xdotool;

namespace {

// Two focusable elements, and a way to ask which one has the focus.
constexpr const char* kPage = R"HTML(<!doctype html><html><head><title>game</title></head><body>
<a id="first" href="#a">first</a> <input id="second">
<script>function Active() { return document.activeElement ? document.activeElement.id : ''; }</script>
</body></html>)HTML";

class GameKeyboardTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::ofstream(gametest::RunFolder() + "/config.ini", std::ios::trunc) << "[game]\ngamename=海藻传说\n";
        server_.Page("/game", kPage);
        wnd_ = DMNew<GameWindow>(Utf8ToWide(server_.Url("/game")), ReadClientSettings());
        ASSERT_NE(wnd_->DM_CreateWindow(u"dui_gamewnd", 0, 0, 0, 0, nullptr, true), nullptr);
        wnd_->SendMessageW(WM_INITDIALOG, 0, 0);
        wnd_->CenterWindow();
        wnd_->ShowWindow(SW_SHOW);
        ASSERT_TRUE(WaitFor([&] { return wnd_->IsZoomed() != 0; }));
        ASSERT_TRUE(WaitFor([&] {
            WebKitWebView* view = Browser()->View();
            return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) &&
                   std::string(webkit_web_view_get_uri(view)) == server_.Url("/game");
        }));
        gtk_window_present(Window());
        ASSERT_TRUE(WaitFor([&] { return gtk_window_has_toplevel_focus(Window()); }));
    }
    void TearDown() override
    {
        if (wnd_ && wnd_->IsWindow())
            wnd_->DestroyWindow();
    }
    GtkWindow* Window() { return GTK_WINDOW(wnd_->GetGtkWindow()); }
    StandInCefWeb* Browser() { return dynamic_cast<StandInCefWeb*>(wnd_->FindChildByName(u"wnd_browser")); }
    // The layout name of the focused button; "page" for the web view.
    std::string Focused()
    {
        GtkWidget* focus = gtk_window_get_focus(Window());
        if (focus && focus == GTK_WIDGET(Browser()->View()))
            return "page";
        GtkWidget* box = focus ? gtk_widget_get_parent(focus) : nullptr;
        return box ? gtk_widget_get_name(box) : "";
    }
    std::u16string ActiveElement()
    {
        std::u16string id;
        Browser()->CallPageFunction(u"Active", {}, &id, 5000);
        return id;
    }
    webtest::LoopbackServer server_;
    DMSmartPtrT<GameWindow> wnd_;
};

TEST_F(GameKeyboardTest, ThePageHasTheKeyboardFirstAndTabLeavesItsLastElementForTheTitleBar)
{
    EXPECT_EQ(Focused(), "page");
    ASSERT_TRUE(Xdotool({"key", "Tab"}));
    ASSERT_TRUE(WaitFor([&] { return ActiveElement() == u"first"; }));
    ASSERT_TRUE(Xdotool({"key", "Tab"}));
    ASSERT_TRUE(WaitFor([&] { return ActiveElement() == u"second"; }));
    EXPECT_EQ(Focused(), "page");  // Tab inside the page stays in the page
    ASSERT_TRUE(Xdotool({"key", "Tab"}));
    ASSERT_TRUE(WaitFor([&] { return Focused() == "btn_refresh"; })) << "focus is on " << Focused();

    const int hits = server_.Hits("/game");
    ASSERT_TRUE(Xdotool({"key", "Return"}));
    ASSERT_TRUE(WaitFor([&] { return server_.Hits("/game") == hits + 1; }));
    EXPECT_EQ(Browser()->reloadLevel, 3);
    EXPECT_EQ(Focused(), "btn_refresh");
}

TEST_F(GameKeyboardTest, EscapeInTheCloseConfirmationKeepsTheGameRunning)
{
    // Every title-bar button on the way, the page last.
    const char* order[] = {"btn_refresh", "btn_clear_cache", "btn_bosskey", "btn_min",
                           "btn_restore", "btn_close",       "page"};
    gtk_window_set_focus(Window(), nullptr);
    for (const char* stop : order) {
        ASSERT_TRUE(Xdotool({"key", "Tab"}));
        ASSERT_TRUE(WaitFor([&] { return Focused() == stop; })) << "expected " << stop << ", focus is on " << Focused();
    }
    // The page as a whole is a stop (a game takes its keys there); the next Tab is the page's
    // own, and Shift+Tab from its first element leaves it backwards, onto the last button.
    EXPECT_EQ(ActiveElement(), u"");
    ASSERT_TRUE(Xdotool({"key", "Tab"}));
    ASSERT_TRUE(WaitFor([&] { return ActiveElement() == u"first"; }));
    ASSERT_TRUE(Xdotool({"key", "shift+Tab"}));
    ASSERT_TRUE(WaitFor([&] { return Focused() == "btn_close"; })) << "focus is on " << Focused();

    // The confirmation runs a loop of its own inside the key release: answer it from a timer
    // once it has the keyboard.
    struct Answer {
        GtkWindow* owner;
        bool seen = false, escaped = false;
    } answer{Window()};
    guint ticker = g_timeout_add(
            100,
            [](gpointer data) -> gboolean {
                auto* a = static_cast<Answer*>(data);
                GList* toplevels = gtk_window_list_toplevels();
                for (GList* item = toplevels; item; item = item->next) {
                    auto* w = GTK_WINDOW(item->data);
                    if (gtk_window_get_transient_for(w) == a->owner && gtk_widget_get_mapped(GTK_WIDGET(w))) {
                        a->seen = true;
                        if (!a->escaped && gtk_window_has_toplevel_focus(w))
                            a->escaped = Xdotool({"key", "Escape"});
                    }
                }
                g_list_free(toplevels);
                return G_SOURCE_CONTINUE;
            },
            &answer);
    ASSERT_TRUE(Xdotool({"key", "Return"}));
    EXPECT_TRUE(WaitFor([&] { return answer.escaped; })) << "no confirmation with the keyboard";
    g_source_remove(ticker);
    EXPECT_TRUE(answer.seen);
    EXPECT_TRUE(wnd_->IsWindow());
    EXPECT_TRUE(wnd_->IsWindowVisible());
}

TEST_F(GameKeyboardTest, TheWindowAndItsButtonsAreOnTheAccessibilityBusAsTheyAreNow)
{
    std::vector<kelptest::AccessibleEntry> tree;
    std::string error;
    ASSERT_TRUE(kelptest::ReadAccessibleTree(getpid(), tree, error, kelptest::PumpTurn)) << error;
    auto find = [&](const char* role, const char* name) {
        auto it = std::find_if(tree.begin(), tree.end(), [&](const kelptest::AccessibleEntry& e) {
            return e.window == "海藻传说" && e.role == role && e.name == name;
        });
        return it == tree.end() ? nullptr : &*it;
    };
    EXPECT_NE(find("frame", "海藻传说"), nullptr) << "the window is named by the game";
    for (const char* name : {"刷新", "清除缓存", "老板键 F10", "最小化", "最大化", "还原", "关闭"}) {
        const kelptest::AccessibleEntry* button = find("push button", name);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_TRUE(button->Has("enabled")) << name;
    }
    // Maximised: restore is the one on the screen.
    EXPECT_TRUE(find("push button", "还原")->Has("showing"));
    EXPECT_FALSE(find("push button", "最大化")->Has("showing"));
}

}  // namespace
