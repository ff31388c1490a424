// The game window on a real X server with a window manager, real key presses and clicks
// (xdotool), and a real WebKit page served from loopback.
#include <gtest/gtest.h>

#include "WebTestSupport.h"  // first: the X11 headers' macros would break httplib

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "GameTest.h"
#include "dm/DMApp.h"
#include "dm/DMHotKey.h"
#include "dm/DMMessageBox.h"
#include "dm/DMMonitor.h"
#include "desktop/ExternalOpen.h"
#include "game/GameWindow.h"
#include "support/Desktop.h"
#include "support/MainLoop.h"
#include "support/PortalDouble.h"
#include "support/Process.h"
#include "support/WebViews.h"
#include "support/XWindows.h"
#include "util/Text.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <X11/keysym.h>

using namespace DM;
using gametest::StandInCefWeb;
using gametest::WaitFor;
using gametest::Xdotool;

namespace {

// The game page: records the F11 presses that reach it, links everything to a pop-up, and
// gets a session cookie from the server.
constexpr const char* kGamePage = R"HTML(<!doctype html><html><head><title>game</title></head>
<body style="margin:0">
<a id="pop" href="/popup" target="_blank" style="display:block;width:100%;height:100vh">game</a>
<script>
var keys = [];
document.addEventListener('keydown', function (e) {
  if (e.key === 'F11') keys.push((e.ctrlKey ? 'ctrl+' : '') + (e.altKey ? 'alt+' : '') + (e.shiftKey ? 'shift+' : '') + 'F11');
});
function KeysSeen() { return keys.join(' '); }
</script></body></html>)HTML";

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::trunc) << text; }

using kelptest::ScopedEnv;

GtkWindow* Confirmation(GameWindow& owner);
bool ClickConfirmation(GameWindow& owner, bool confirm);

class GameWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        WriteFile(gametest::RunFolder() + "/config.ini", "[game]\ngamename=海藻传说\n");
        server_.Page("/game", kGamePage, "game_session=abc; Path=/");
        server_.Page("/popup", "<p>popup</p>");
        url_ = Utf8ToWide(server_.Url("/game"));
    }
    void TearDown() override
    {
        if (wnd_ && wnd_->IsWindow())
            wnd_->DestroyWindow();
    }

    // What Run does before its loop; the test pumps the loop itself.
    void Open()
    {
        wnd_ = DMNew<GameWindow>(url_, ReadClientSettings());
        ASSERT_NE(wnd_->DM_CreateWindow(u"dui_gamewnd", 0, 0, 0, 0, nullptr, true), nullptr);
        initResult_ = wnd_->SendMessageW(WM_INITDIALOG, 0, 0);
        wnd_->CenterWindow();
        wnd_->ShowWindow(SW_SHOW);
        ASSERT_TRUE(WaitFor([&] { return gtk_widget_get_mapped(wnd_->GetGtkWindow()); }));
    }
    void OpenMaximisedWithPage()
    {
        Open();
        ASSERT_TRUE(WaitFor([&] { return wnd_->IsZoomed() != 0; })) << "the window manager did not maximise it";
        ASSERT_TRUE(WaitFor([&] {
            WebKitWebView* view = Browser()->View();
            return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) &&
                   std::string(webkit_web_view_get_uri(view)) == server_.Url("/game");
        }));
    }
    StandInCefWeb* Browser() { return dynamic_cast<StandInCefWeb*>(wnd_->FindChildByName(u"wnd_browser")); }
    DUIWindow* Widget(const char16_t* name) { return wnd_->FindChildByName(name); }
    bool Shows(const char16_t* name) { return Widget(name)->DM_IsVisible(); }
    RECT WindowRect()
    {
        RECT rc;
        wnd_->GetWindowRect(&rc);
        return rc;
    }
    // Puts the keyboard focus into the page, as a click into the game would.
    void FocusPage()
    {
        gtk_window_present(GTK_WINDOW(wnd_->GetGtkWindow()));
        ASSERT_TRUE(WaitFor([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(wnd_->GetGtkWindow())); }));
        gtk_widget_grab_focus(GTK_WIDGET(Browser()->View()));
        ASSERT_TRUE(WaitFor([&] { return gtk_widget_has_focus(GTK_WIDGET(Browser()->View())) != FALSE; }));
        // The page has the focus too, so the keys that follow go to it.
        ASSERT_TRUE(WaitFor([&] { return kelptest::RunInPage(Browser()->View(), "document.hasFocus()") == "true"; }));
    }
    // The window manager's last configure has reached the window and its layout, so widgets
    // are where a click computed now aims.
    bool Settled()
    {
        return WaitFor([&] { return kelptest::ConfigureSettled(wnd_->GetGtkWindow()); }, 30000);
    }
    std::u16string KeysSeen()
    {
        std::u16string keys;
        Browser()->CallPageFunction(u"KeysSeen", {}, &keys, 5000);
        return keys;
    }
    // A real click in the middle of a widget of the window, where it is laid out now.
    bool ClickWidget(const char16_t* name)
    {
        const RECT& rc = Widget(name)->GetWindowRect();
        POINT pt{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
        return wnd_->ClientToScreen(&pt) && Click(pt.x, pt.y);
    }
    bool Click(int x, int y, int repeat = 1)
    {
        return Xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "--repeat",
                        std::to_string(repeat), "--delay", "60", "1"});
    }

    webtest::LoopbackServer server_;
    std::u16string url_;
    DMSmartPtrT<GameWindow> wnd_;
    LRESULT initResult_ = -1;
};

TEST_F(GameWindowTest, InitialisationRegistersTheBossKeyLoadsTheGameAndMaximises)
{
    OpenMaximisedWithPage();
    EXPECT_EQ(initResult_, 1);
    EXPECT_TRUE(wnd_->IsHotKeyRegistered());
    EXPECT_FALSE(Widget(u"btn_bosskey")->DM_IsDisable());
    // The engine's safety settings replace the browser feature controls.
    EXPECT_FALSE(Browser()->Engine()->OpensWindowsAutomatically());
    EXPECT_EQ(Browser()->Sink(), static_cast<IDMWebEvent*>(wnd_.get()));
    EXPECT_EQ(Browser()->navigations, std::vector<std::u16string>{url_});
    EXPECT_EQ(wnd_->GetWindowTextW(), u"海藻传说");
    EXPECT_EQ(Widget(u"wnd_title")->DM_GetWindowText(), u"海藻传说");
    GList* icons = gtk_window_get_icon_list(GTK_WINDOW(wnd_->GetGtkWindow()));
    EXPECT_EQ(g_list_length(icons), 2u);
    g_list_free(icons);
    // Maximised through the window manager: the buttons follow WM_SIZE.
    EXPECT_TRUE(WaitFor([&] { return !Shows(u"btn_max") && Shows(u"btn_restore"); }));
    EXPECT_EQ(Browser()->GetWindowRect().top, GameWindow::kTitleBarHeight);
}

TEST_F(GameWindowTest, ARefusedGameAddressFailsTheInitialisationButTheWindowStillOpens)
{
    url_.clear();  // the stand-in engine refuses an empty address
    Open();
    EXPECT_EQ(initResult_, 0);
    EXPECT_TRUE(wnd_->IsWindowVisible());
    EXPECT_TRUE(WaitFor([&] { return wnd_->IsZoomed() != 0; }));
}

TEST_F(GameWindowTest, F10TwiceHidesAndShowsTheWindowAndMutesTheHiddenGame)
{
    OpenMaximisedWithPage();
    ASSERT_TRUE(Xdotool({"key", "F10"}));
    ASSERT_TRUE(WaitFor([&] { return !wnd_->IsWindowVisible(); }));
    EXPECT_TRUE(Browser()->Engine()->IsAudioMuted());
    ASSERT_TRUE(Xdotool({"key", "F10"}));
    ASSERT_TRUE(WaitFor([&] { return wnd_->IsWindowVisible() != 0; }));
    EXPECT_FALSE(Browser()->Engine()->IsAudioMuted());

    // The button does the same; a page that muted itself stays muted when shown again.
    Browser()->Engine()->SetAudioMuted(true);
    Widget(u"btn_bosskey")->FireCommand();
    EXPECT_FALSE(wnd_->IsWindowVisible());
    Widget(u"btn_bosskey")->FireCommand();
    EXPECT_TRUE(wnd_->IsWindowVisible());
    EXPECT_TRUE(Browser()->Engine()->IsAudioMuted());
}

TEST_F(GameWindowTest, F10HeldByAnotherClientDisablesTheButtonAndDoesNothing)
{
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    XGrabKey(other, XKeysymToKeycode(other, XK_F10), 0, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    OpenMaximisedWithPage();
    EXPECT_FALSE(wnd_->IsHotKeyRegistered());
    EXPECT_TRUE(Widget(u"btn_bosskey")->DM_IsDisable());
    EXPECT_EQ(Widget(u"btn_bosskey")->GetAttribute(u"tiptext"), u"热键注册失败");
    ASSERT_TRUE(Xdotool({"key", "F10"}));
    // The key went to the client that holds the grab: once it has the release, the press is
    // over and none of it came here. A round trip of ours then flushes anything the server
    // had sent us before, and the posted messages it led to run.
    const KeyCode f10 = XKeysymToKeycode(other, XK_F10);
    EXPECT_TRUE(WaitFor([&] {
        while (XPending(other) > 0) {
            XEvent event;
            XNextEvent(other, &event);
            if (event.type == KeyRelease && event.xkey.keycode == f10)
                return true;
        }
        return false;
    })) << "the other client never had F10";
    XSync(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), False);
    kelptest::PumpPending();
    EXPECT_TRUE(wnd_->IsWindowVisible());
    // The end of the window unregisters nothing it does not hold: the other client keeps F10.
    wnd_->DestroyWindow();
    auto probe = DMNew<GameWindow>(u"", ClientSettings{});
    ASSERT_NE(probe->DM_CreateWindow(u"dui_popup", 0, 0, 0, 0, nullptr, true), nullptr);
    EXPECT_FALSE(RegisterHotKey(probe->GetSafeHwnd(), GameWindow::kBossKeyId, MOD_NOREPEAT, VK_F10));
    XCloseDisplay(other);
    probe->DestroyWindow();
}

// A Wayland session: the boss key comes from the desktop's global-shortcuts portal, here a
// double on a bus of the test's own. (The window itself stays on the X server.)
class GameWindowPortalTest : public GameWindowTest {
protected:
    void SetUp() override
    {
        GameWindowTest::SetUp();
        ASSERT_TRUE(bus_.Start(gametest::RunFolder()));
    }
    // The session's boss-key binding, once the desktop granted it.
    std::string GrantedSession(const portaltest::PortalDouble& portal)
    {
        return portal.bindings.empty() ? std::string() : portal.bindings.back().session;
    }

    portaltest::PrivateBus bus_;
    ScopedEnv wayland_{"XDG_SESSION_TYPE", "wayland"};
};

TEST_F(GameWindowPortalTest, TheGrantedShortcutHidesAndMutesTheGameThenShowsIt)
{
    portaltest::PortalDouble portal;
    ASSERT_TRUE(portal.Start(bus_.Address()));
    OpenMaximisedWithPage();
    ASSERT_TRUE(WaitFor([&] { return wnd_->IsHotKeyRegistered(); }));
    EXPECT_FALSE(Widget(u"btn_bosskey")->DM_IsDisable());
    EXPECT_EQ(Widget(u"btn_bosskey")->GetAttribute(u"tiptext"), u"按 F10 隐藏或显示游戏窗口");
    ASSERT_EQ(portal.bindings.size(), 1u);
    EXPECT_EQ(portal.bindings[0].shortcutId, "boss-key");
    EXPECT_EQ(portal.bindings[0].preferredTrigger, "F10");
    EXPECT_FALSE(portal.bindings[0].description.empty());

    const std::string session = GrantedSession(portal);
    ASSERT_TRUE(portal.EmitActivated(session, "boss-key"));
    ASSERT_TRUE(WaitFor([&] { return !wnd_->IsWindowVisible(); }));
    EXPECT_TRUE(Browser()->Engine()->IsAudioMuted());
    ASSERT_TRUE(portal.EmitActivated(session, "boss-key"));
    ASSERT_TRUE(WaitFor([&] { return wnd_->IsWindowVisible() != 0; }));
    EXPECT_FALSE(Browser()->Engine()->IsAudioMuted());

    // The window's end closes the session at the desktop.
    wnd_->DestroyWindow();
    EXPECT_TRUE(WaitFor([&] {
        return std::find(portal.closedSessions.begin(), portal.closedSessions.end(), session) !=
               portal.closedSessions.end();
    }));
}

TEST_F(GameWindowPortalTest, AKeyTheDesktopWithdrawsWhileTheGameIsHiddenBringsTheGameBack)
{
    portaltest::PortalDouble portal;
    ASSERT_TRUE(portal.Start(bus_.Address()));
    OpenMaximisedWithPage();
    ASSERT_TRUE(WaitFor([&] { return wnd_->IsHotKeyRegistered(); }));
    ASSERT_TRUE(portal.EmitActivated(GrantedSession(portal), "boss-key"));
    ASSERT_TRUE(WaitFor([&] { return !wnd_->IsWindowVisible(); }));
    ASSERT_TRUE(portal.CloseSession(GrantedSession(portal)));
    // No key would bring it back: it shows itself, with its sound, and says why.
    ASSERT_TRUE(WaitFor([&] { return wnd_->IsWindowVisible() != 0; }));
    EXPECT_FALSE(Browser()->Engine()->IsAudioMuted());
    EXPECT_FALSE(wnd_->IsHotKeyRegistered());
    EXPECT_TRUE(Widget(u"btn_bosskey")->DM_IsDisable());
    EXPECT_EQ(Widget(u"btn_bosskey")->GetAttribute(u"tiptext"), u"老板键不可用：桌面未授予全局快捷键");
}

// Without the key the button is disabled (a window it hid could not come back) and says why.
TEST_F(GameWindowPortalTest, WithoutTheDesktopsShortcutTheButtonIsDisabledAndSaysWhy)
{
    struct Case {
        const char* what;
        bool portalRuns;
        portaltest::PortalDouble::Answers answers;
        std::u16string tip;
    };
    const Case cases[] = {
            {"the user refuses", true, {1, 0, true, false}, u"老板键不可用：桌面未授予全局快捷键"},
            {"the desktop binds nothing", true, {0, 0, false, false}, u"老板键不可用：桌面未授予全局快捷键"},
            {"no portal", false, {}, u"老板键不可用：桌面不提供全局快捷键"},
            {"the user has not answered yet", true, {0, 0, true, true}, u"老板键：正在等待桌面授予全局快捷键"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        portaltest::PortalDouble portal;
        portal.answers = c.answers;
        if (c.portalRuns) {
            ASSERT_TRUE(portal.Start(bus_.Address()));
        }
        OpenMaximisedWithPage();
        if (c.answers.holdBind) {
            ASSERT_TRUE(WaitFor([&] { return portal.heldRequests.size() == 1; }));
        }
        ASSERT_TRUE(WaitFor([&] { return Widget(u"btn_bosskey")->GetAttribute(u"tiptext") == c.tip; }))
                << WideToUtf8(Widget(u"btn_bosskey")->GetAttribute(u"tiptext"));
        EXPECT_TRUE(Widget(u"btn_bosskey")->DM_IsDisable());
        EXPECT_FALSE(wnd_->IsHotKeyRegistered());
        EXPECT_TRUE(wnd_->IsWindowVisible());
        wnd_->DestroyWindow();
    }
}

TEST_F(GameWindowTest, F11TwiceReturnsTheWindowToItsRectangleAndTheBrowserUnderTheTitleBar)
{
    OpenMaximisedWithPage();
    // From a restored window, so that the rectangle is the window's own.
    Widget(u"btn_restore")->FireCommand();
    ASSERT_TRUE(WaitFor([&] { return !wnd_->IsZoomed(); }));
    ASSERT_TRUE(Settled());
    const RECT before = WindowRect();
    const LONG styleBefore = wnd_->GetWindowLongW(GWL_STYLE);
    FocusPage();

    ASSERT_TRUE(Xdotool({"key", "F11"}));
    RECT monitor;
    ASSERT_TRUE(GetMonitorRectFromWindow(wnd_->GetSafeHwnd(), &monitor));
    ASSERT_TRUE(WaitFor([&] { return WindowRect() == monitor; })) << "not on the whole monitor";
    EXPECT_TRUE(wnd_->IsFullScreenMode());
    EXPECT_EQ(wnd_->SavedRect(), before);
    EXPECT_EQ(Browser()->GetAttribute(u"pos"), u"0,0,-0,-0");
    EXPECT_EQ(Browser()->GetWindowRect().top, 0);
    EXPECT_EQ(wnd_->GetRoot()->GetAttribute(u"bresize"), u"0");
    EXPECT_EQ(wnd_->GetWindowLongW(GWL_STYLE) & LONG(WS_CAPTION | WS_THICKFRAME), 0);

    ASSERT_TRUE(Xdotool({"key", "F11"}));
    ASSERT_TRUE(WaitFor([&] { return WindowRect() == before; })) << "not back on its rectangle";
    EXPECT_FALSE(wnd_->IsFullScreenMode());
    EXPECT_EQ(Browser()->GetAttribute(u"pos"), u"0,30,-0,-0");
    EXPECT_EQ(Browser()->GetWindowRect().top, GameWindow::kTitleBarHeight);
    EXPECT_EQ(wnd_->GetRoot()->GetAttribute(u"bresize"), u"1");
    EXPECT_EQ(wnd_->GetWindowLongW(GWL_STYLE), styleBefore);
    // Plain F11 never reached the page, neither down nor up.
    EXPECT_EQ(KeysSeen(), u"");
}

TEST_F(GameWindowTest, F11FromAMaximisedWindowComesBackMaximised)
{
    OpenMaximisedWithPage();
    const RECT before = WindowRect();
    FocusPage();
    ASSERT_TRUE(Xdotool({"key", "F11"}));
    RECT monitor;
    ASSERT_TRUE(GetMonitorRectFromWindow(wnd_->GetSafeHwnd(), &monitor));
    ASSERT_TRUE(WaitFor([&] { return WindowRect() == monitor; }));
    ASSERT_TRUE(Xdotool({"key", "F11"}));
    ASSERT_TRUE(WaitFor([&] { return wnd_->IsZoomed() && WindowRect() == before; }));
    EXPECT_TRUE(WaitFor([&] { return !Shows(u"btn_max") && Shows(u"btn_restore"); }));
}

TEST_F(GameWindowTest, ModifiedF11IsLeftToThePage)
{
    OpenMaximisedWithPage();
    FocusPage();
    ASSERT_TRUE(Xdotool({"key", "ctrl+F11", "shift+F11", "alt+F11"}));
    EXPECT_TRUE(WaitFor([&] { return KeysSeen() == u"ctrl+F11 shift+F11 alt+F11"; })) << WideToUtf8(KeysSeen());
    EXPECT_FALSE(wnd_->IsFullScreenMode());
}

TEST_F(GameWindowTest, DoubleClickOnTheTitleBarTogglesMaximiseAndRestore)
{
    OpenMaximisedWithPage();
    auto clickTitleBar = [&] {
        RECT rc = WindowRect();  // an empty spot of the title bar, left of the tool buttons
        return Click(rc.right - 420, rc.top + 15, 2);
    };
    ASSERT_TRUE(clickTitleBar());
    ASSERT_TRUE(WaitFor([&] { return !wnd_->IsZoomed() && Shows(u"btn_max") && !Shows(u"btn_restore"); }));
    // GDK takes a press within twice the double-click time of a pair's first press for the
    // third of a triple click, by the X server's time stamps: the next pair starts once the
    // server's clock has passed that.
    int doubleClickMs = 400;
    g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &doubleClickMs, nullptr);
    const uint32_t afterPair = kelptest::XServerTime(wnd_->GetGtkWindow());
    ASSERT_TRUE(WaitFor([&] {
        return kelptest::XServerTime(wnd_->GetGtkWindow()) - afterPair > 2 * static_cast<uint32_t>(doubleClickMs);
    }));
    ASSERT_TRUE(clickTitleBar());
    EXPECT_TRUE(WaitFor([&] { return wnd_->IsZoomed() && !Shows(u"btn_max") && Shows(u"btn_restore"); }));
}

TEST_F(GameWindowTest, SizeMessagesKeepExactlyOneOfMaxAndRestoreVisible)
{
    OpenMaximisedWithPage();
    struct Case {
        WPARAM sizeType;
        bool maxShown;
    };
    const Case cases[] = {
            {SIZE_RESTORED, true},   {SIZE_MINIMIZED, true}, {SIZE_MAXIMIZED, false},
            {SIZE_MINIMIZED, false}, {SIZE_RESTORED, true},
    };
    for (const Case& c : cases) {
        wnd_->SendMessageW(WM_SIZE, c.sizeType, 0);
        EXPECT_EQ(Shows(u"btn_max"), c.maxShown) << "size type " << c.sizeType;
        EXPECT_NE(Shows(u"btn_max"), Shows(u"btn_restore")) << "size type " << c.sizeType;
    }
}

TEST_F(GameWindowTest, HotKeysWithAnotherIdGoToTheDefaultProcessing)
{
    OpenMaximisedWithPage();
    LRESULT result = 0;
    EXPECT_FALSE(wnd_->ProcessWindowMessage(wnd_->GetSafeHwnd(), WM_HOTKEY, 0x1234, 0, result));
    EXPECT_TRUE(wnd_->IsWindowVisible());
    EXPECT_TRUE(wnd_->ProcessWindowMessage(wnd_->GetSafeHwnd(), WM_HOTKEY, GameWindow::kBossKeyId, 0, result));
    EXPECT_FALSE(wnd_->IsWindowVisible());
    // WM_SIZE and WM_DESTROY are handled and still left to the library too.
    EXPECT_FALSE(wnd_->ProcessWindowMessage(wnd_->GetSafeHwnd(), WM_SIZE, SIZE_RESTORED, 0, result));
}

TEST_F(GameWindowTest, ButtonsMinimiseRestoreMaximiseAndReloadBypassingTheCache)
{
    OpenMaximisedWithPage();
    Widget(u"btn_min")->FireCommand();
    ASSERT_TRUE(WaitFor([&] { return wnd_->IsIconic() != 0; }));
    Widget(u"btn_restore")->FireCommand();
    ASSERT_TRUE(WaitFor([&] { return !wnd_->IsIconic(); }));
    Widget(u"btn_restore")->FireCommand();
    ASSERT_TRUE(WaitFor([&] { return !wnd_->IsZoomed() && Shows(u"btn_max"); }));
    Widget(u"btn_max")->FireCommand();
    ASSERT_TRUE(WaitFor([&] { return wnd_->IsZoomed() && Shows(u"btn_restore"); }));

    const int hits = server_.Hits("/game");
    Widget(u"btn_refresh")->FireCommand();
    EXPECT_EQ(Browser()->reloadLevel, 3);
    EXPECT_TRUE(WaitFor([&] { return server_.Hits("/game") == hits + 1; }));  // not from the cache
}

TEST_F(GameWindowTest, RealClicksOnTheTitleBarButtonsOfAMaximisedWindow)
{
    OpenMaximisedWithPage();
    ASSERT_TRUE(Settled());
    // The confirmation runs a loop of its own inside the click: answer it from a timer.
    struct Answer {
        GameWindow* wnd;
        int ticks = 0;
        bool clicked = false;
        bool zoomedMeanwhile = false;
    } answer{wnd_.get()};
    guint ticker = g_timeout_add(
            200,
            [](gpointer data) -> gboolean {
                auto* a = static_cast<Answer*>(data);
                if (Confirmation(*a->wnd) && a->ticks++ % 5 == 0) {
                    a->zoomedMeanwhile = a->wnd->IsZoomed();
                    a->clicked = ClickConfirmation(*a->wnd, false) || a->clicked;
                }
                return G_SOURCE_CONTINUE;
            },
            &answer);
    ASSERT_TRUE(ClickWidget(u"btn_close"));
    EXPECT_TRUE(WaitFor([&] { return answer.clicked && Confirmation(*wnd_) == nullptr; })) << "no confirmation";
    g_source_remove(ticker);
    EXPECT_TRUE(answer.zoomedMeanwhile);
    EXPECT_TRUE(wnd_->IsWindow());
    ASSERT_TRUE(ClickWidget(u"btn_restore"));
    ASSERT_TRUE(WaitFor([&] { return !wnd_->IsZoomed() && Shows(u"btn_max"); }));
    ASSERT_TRUE(Settled());
    ASSERT_TRUE(ClickWidget(u"btn_min"));
    EXPECT_TRUE(WaitFor([&] { return wnd_->IsIconic() != 0; }));
}

// --- opening outside ---------------------------------------------------------------------------

class OutsideTest : public GameWindowTest {
protected:
    void SetUp() override
    {
        GameWindowTest::SetUp();
        record_ = gametest::RunFolder() + "/opened.txt";
        std::remove(record_.c_str());
        script_ = gametest::RunFolder() + "/record-browser.sh";
        WriteFile(script_, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record_ + "'\n");
        chmod(script_.c_str(), 0755);
    }
    std::string record_, script_;
};

TEST_F(OutsideTest, NewWindowRequestsOpenOutsideAndCancelTheEmbeddedPopUp)
{
    ScopedEnv browser("BROWSER", script_);
    OpenMaximisedWithPage();
    // A real click on the page's target="_blank" link.
    RECT rc = WindowRect();
    ASSERT_TRUE(Click(rc.left + 200, rc.top + 200));
    const std::string popup = server_.Url("/popup") + "\n";
    ASSERT_TRUE(WaitFor([&] { return ReadFile(record_) == popup; })) << ReadFile(record_);
    EXPECT_EQ(server_.Hits("/popup"), 0);  // the embedded browser opened nothing

    struct Case {
        const char16_t* url;
        VARIANT_BOOL expectedCancel;
    };
    const Case cases[] = {
            {u"https://example.com/a?b=c", VARIANT_TRUE},
            {u"file:///etc/passwd", VARIANT_FALSE},  // never leaves the client
            {u"javascript:alert(1)", VARIANT_FALSE},
    };
    for (const Case& c : cases) {
        VARIANT_BOOL cancel = VARIANT_FALSE;
        void* newWindow = nullptr;
        EXPECT_EQ(wnd_->OnNewWindow(nullptr, &newWindow, &cancel, 0, url_.c_str(), c.url), 0);
        EXPECT_EQ(cancel, c.expectedCancel) << WideToUtf8(c.url);
    }
    EXPECT_EQ(wnd_->OnNewWindow(nullptr, nullptr, nullptr, 0, url_.c_str(), u"https://example.com/n"), 0);
    EXPECT_TRUE(WaitFor([&] {
        return ReadFile(record_) == popup + "https://example.com/a?b=c\nhttps://example.com/n\n";
    })) << ReadFile(record_);
}

TEST_F(OutsideTest, WhenEveryWayFailsOnlyTheLoginVariantCancels)
{
    const std::string emptyPath = gametest::RunFolder() + "/no-programs";
    g_mkdir_with_parents(emptyPath.c_str(), 0700);
    ScopedEnv browser("BROWSER", gametest::RunFolder() + "/missing-browser");
    ScopedEnv path("PATH", emptyPath);  // no x-www-browser either
    VARIANT_BOOL gameCancel = VARIANT_FALSE, loginCancel = VARIANT_FALSE;
    OpenOutsideFromGame(u"https://example.com/", nullptr, &gameCancel);
    OpenOutsideFromLogin(u"https://example.com/", nullptr, &loginCancel);
    EXPECT_EQ(gameCancel, VARIANT_FALSE);
    EXPECT_EQ(loginCancel, VARIANT_TRUE);
    OpenOutsideFromGame(u"https://example.com/", nullptr, nullptr);  // a null flag is never written
}

// When no browser starts for a page's address, the player is shown it once, to copy into a
// browser by hand; a browser that starts means no message. The box comes from the main loop
// after the request: an idle source added after the requests runs after it (same priority,
// first come first served), so it is the barrier that proves no second box follows.
TEST_F(OutsideTest, WhenNoBrowserStartsThePlayerIsShownTheAddressOnce)
{
    struct Shown {
        HWND owner;
        std::u16string text, caption;
    };
    std::vector<Shown> shown;
    SetMessageBoxHook([&](HWND owner, const std::u16string& text, const std::u16string& caption, UINT) {
        shown.push_back({owner, text, caption});
        return IDOK;
    });
    const auto drained = [] {
        bool done = false;
        g_idle_add(
                [](gpointer flag) -> gboolean {
                    *static_cast<bool*>(flag) = true;
                    return G_SOURCE_REMOVE;
                },
                &done);
        EXPECT_TRUE(WaitFor([&] { return done; }));
    };
    const std::u16string prefix = u"无法打开浏览器，请复制以下地址到浏览器中打开：\n";
    Open();
    {
        const std::string emptyPath = gametest::RunFolder() + "/no-programs";
        g_mkdir_with_parents(emptyPath.c_str(), 0700);
        ScopedEnv browser("BROWSER", gametest::RunFolder() + "/missing-browser");
        ScopedEnv path("PATH", emptyPath);  // no xdg-open handler program, no x-www-browser
        OpenOutsideFromGame(u"https://example.com/a?b=c", wnd_->GetSafeHwnd(), nullptr);
        OpenOutsideFromLogin(u"http://example.com/login", nullptr, nullptr);
        OpenOutsideFromGame(u"file:///etc/passwd", wnd_->GetSafeHwnd(), nullptr);  // refused: nothing to copy
        EXPECT_TRUE(shown.empty()) << "not inside the engine's request";
        drained();
    }
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].owner, wnd_->GetSafeHwnd());
    EXPECT_EQ(shown[0].text, prefix + u"https://example.com/a?b=c");
    EXPECT_EQ(shown[0].caption, u"提示");
    EXPECT_EQ(shown[1].owner, nullptr);
    EXPECT_EQ(shown[1].text, prefix + u"http://example.com/login");

    shown.clear();
    {
        ScopedEnv browser("BROWSER", script_);
        OpenOutsideFromGame(u"https://example.com/works", wnd_->GetSafeHwnd(), nullptr);
        OpenOutsideFromLogin(u"https://example.com/works-too", wnd_->GetSafeHwnd(), nullptr);
        drained();
    }
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(WaitFor([&] {
        return ReadFile(record_) == "https://example.com/works\nhttps://example.com/works-too\n";
    })) << ReadFile(record_);
    SetMessageBoxHook(nullptr);
}

// --- cache clearing ----------------------------------------------------------------------------

// A view of the login engine's website data, as the login window leaves it behind.
class LoginEngineView : public IDUIWeb {
public:
    LoginEngineView() : engine(this, DMWebEngineOptions{}) {}
    WebKitWebView* View() { return WEBKIT_WEB_VIEW(engine.Widget()); }
    DMWebEngine engine;
};

TEST_F(GameWindowTest, ClearCacheEmptiesTheCookiesAndCachesOfBothEngines)
{
    server_.Page("/login", "<p>login</p>", "login_token=xyz; Max-Age=3600; Path=/");
    LoginEngineView login;
    login.engine.Navigate(Utf8ToWide(server_.Url("/login")).c_str(), nullptr);
    ASSERT_TRUE(WaitFor(
            [&] { return webkit_web_view_get_uri(login.View()) && !webkit_web_view_is_loading(login.View()); }));
    OpenMaximisedWithPage();

    const auto all = WEBKIT_WEBSITE_DATA_ALL;
    bool ok = false;
    ASSERT_FALSE(gametest::WebsiteDataHosts(login.View(), WEBKIT_WEBSITE_DATA_COOKIES, ok).empty());
    ASSERT_FALSE(gametest::WebsiteDataHosts(Browser()->View(), WEBKIT_WEBSITE_DATA_COOKIES, ok).empty());
    ASSERT_TRUE(WaitFor([&] {
        gametest::Spin(100);
        return !gametest::WebsiteDataHosts(Browser()->View(), WEBKIT_WEBSITE_DATA_DISK_CACHE, ok).empty();
    })) << "the game page was not cached";
    std::u16string cookie;
    ASSERT_TRUE(Browser()->Engine()->GetCookieText(cookie, 5000));
    ASSERT_EQ(cookie, u"game_session=abc");

    Widget(u"btn_clear_cache")->FireCommand();
    auto emptied = [&](WebKitWebView* view) {
        return WaitFor(
                [&] {
                    gametest::Spin(100);
                    bool answered = false;
                    return gametest::WebsiteDataHosts(view, all, answered).empty() && answered;
                },
                15000);
    };
    EXPECT_TRUE(emptied(Browser()->View())) << "the game engine kept website data";
    EXPECT_TRUE(emptied(login.View())) << "the login engine kept website data";
    // The session cookie went too: the player logs in again.
    ASSERT_TRUE(Browser()->Engine()->GetCookieText(cookie, 5000));
    EXPECT_EQ(cookie, u"");
}

// --- the whole run -------------------------------------------------------------------------------

// The close confirmation: the mapped window owned by the game window; null when none.
GtkWindow* Confirmation(GameWindow& owner)
{
    GList* toplevels = gtk_window_list_toplevels();
    GtkWindow* dialog = nullptr;
    for (GList* item = toplevels; item; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        if (gtk_window_get_transient_for(window) == GTK_WINDOW(owner.GetGtkWindow()) &&
            gtk_widget_get_mapped(GTK_WIDGET(window)))
            dialog = window;
    }
    g_list_free(toplevels);
    return dialog;
}

// Clicks one of the confirmation's buttons: "btn_ok" (ends with 1) or "btn_cancel" (ends
// with 2).
bool ClickConfirmation(GameWindow& owner, bool confirm)
{
    GtkWindow* dialog = Confirmation(owner);
    if (!dialog)
        return false;
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(dialog)), &x, &y);
    // The dialog keeps the layout's size, so the layout tells where its buttons are.
    kelptest::Rect button;
    if (!kelptest::LayoutWidgetRect(KELP_TEST_UI_PACK "/layout/dui_popup.xml", confirm ? "btn_ok" : "btn_cancel",
                                    button))
        return false;
    return Xdotool({"mousemove", "--sync", std::to_string(x + button.CenterX()), std::to_string(y + button.CenterY()),
                    "click", "1"});
}

// Presses "btn_close" from a source of its own: the confirmation runs a nested loop, and the
// source that starts it cannot run again until it returns.
void PressCloseSoon(GameWindow& wnd)
{
    g_idle_add(
            [](gpointer data) -> gboolean {
                auto* w = static_cast<GameWindow*>(data);
                if (w->IsWindow())
                    w->FindChildByName(u"btn_close")->FireCommand();
                return G_SOURCE_REMOVE;
            },
            &wnd);
}

TEST_F(GameWindowTest, RunEndsTrueOnlyAfterTheConfirmedClose)
{
    auto wnd = DMNew<GameWindow>(url_, ReadClientSettings());
    struct Driver {
        GameWindow* wnd;
        int step = 0;
        int ticks = 0;
        bool seen = false;
        bool stillOpenAfterCancel = false;
    } driver{wnd.get()};
    // Steps run from the loop: ask to close and answer "cancel", check that the game still
    // runs, ask again and confirm. An answer is clicked again while its dialog stays (a click
    // may come before the window manager has placed the dialog).
    guint ticker = g_timeout_add(
            200,
            [](gpointer data) -> gboolean {
                auto* d = static_cast<Driver*>(data);
                GameWindow& w = *d->wnd;
                const bool confirming = d->step == 2;
                switch (d->step) {
                case 0:
                    if (w.IsWindowVisible() && w.IsZoomed()) {
                        PressCloseSoon(w);
                        ++d->step;
                    }
                    break;
                case 1:
                case 2:
                    if (Confirmation(w)) {
                        d->seen = true;
                        if (d->ticks++ % 5 == 0)
                            ClickConfirmation(w, confirming);
                    } else if (d->seen && !confirming) {
                        d->seen = false;
                        d->stillOpenAfterCancel = w.IsWindow() && w.IsWindowVisible();
                        PressCloseSoon(w);
                        ++d->step;
                    } else if (d->seen) {
                        ++d->step;
                    }
                    break;
                default:
                    break;
                }
                return G_SOURCE_CONTINUE;
            },
            &driver);
    // A run that never ends is a failure, not a hang.
    guint watchdog = g_timeout_add(
            60000,
            [](gpointer data) -> gboolean {
                ADD_FAILURE() << "the game window did not end; driver step " << static_cast<Driver*>(data)->step;
                std::_Exit(1);
            },
            &driver);
    EXPECT_TRUE(wnd->Run(*DMApp::getSingletonPtr()));
    g_source_remove(ticker);
    g_source_remove(watchdog);
    EXPECT_GE(driver.step, 2);
    EXPECT_TRUE(driver.stillOpenAfterCancel);
    EXPECT_FALSE(wnd->IsWindow());
    // WM_DESTROY removed the filter and released F10.
    EXPECT_FALSE(DMApp::getSingletonPtr()->RemoveMessageFilter(wnd.get()));
    auto next = DMNew<GameWindow>(u"", ClientSettings{});
    ASSERT_NE(next->DM_CreateWindow(u"dui_popup", 0, 0, 0, 0, nullptr, true), nullptr);
    EXPECT_TRUE(RegisterHotKey(next->GetSafeHwnd(), GameWindow::kBossKeyId, MOD_NOREPEAT, VK_F10));
    next->DestroyWindow();
}

}  // namespace
