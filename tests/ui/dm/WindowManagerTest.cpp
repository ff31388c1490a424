// Window states under a real window manager (openbox, on the program's own display): maximise, minimise, restore and
// full screen reach the map as WM_SIZE, and the real windows follow their host.
// A test program of its own, because the window manager changes how every window behaves.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
#include <signal.h>

#include <cstring>

#include "DmTest.h"
#include "dm/DMMonitor.h"
#include "dm/IDMReg.h"
#include "support/XWindows.h"
#include "util/Text.h"

using namespace DM;
using dmtest::PumpUntil;
using dmtest::RecordingWnd;

namespace {

const char kWindow[] = "<dm name=\"w\" initsize=\"400,300\" resizable=\"1\" caption=\"0,0,-0,30\">"
                       "<root name=\"root\" clrbg=\"#203040\"/></dm>";

std::vector<WPARAM> SizeKinds(RecordingWnd& wnd)
{
    std::vector<WPARAM> kinds;
    for (const auto& e : wnd.Entries(WM_SIZE))
        kinds.push_back(e.wParam);
    return kinds;
}

bool LastSizeIs(RecordingWnd& wnd, WPARAM kind)
{
    auto kinds = SizeKinds(wnd);
    return !kinds.empty() && kinds.back() == kind;
}

// The window manager's last configure has reached wnd and its layout. Bounded as generously as
// the mapping: on a loaded machine the window manager's answers come late, never wrong.
bool Settled(DMHWnd& wnd)
{
    return PumpUntil([&] { return kelptest::ConfigureSettled(wnd.GetGtkWindow()); }, 30000);
}

// The window manager has mapped the window (a loaded machine makes it slow to) and its first
// configure has come through.
bool OnScreen(DMHWnd& wnd)
{
    bool viewable = PumpUntil(
            [&] {
                GdkWindow* win = gtk_widget_get_window(wnd.GetGtkWindow());
                return win && gdk_window_is_viewable(win);
            },
            30000);
    return viewable && Settled(wnd);
}

DMSmartPtrT<RecordingWnd> ShownWindow()
{
    auto wnd = DMNew<RecordingWnd>();
    wnd->DM_CreateWindowEx(kWindow, std::strlen(kWindow), u"wm test", WS_POPUP | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, 0,
                           100, 100, 0, 0, nullptr, nullptr, false);
    wnd->ShowWindow(SW_SHOW);
    EXPECT_TRUE(OnScreen(*wnd));
    return wnd;
}

TEST(DmWindowManager, SysCommandsChangeTheStateAndReportWmSize)
{
    auto wnd = ShownWindow();
    wnd->PostMessageW(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    ASSERT_TRUE(PumpUntil([&] { return wnd->IsZoomed() && LastSizeIs(*wnd, SIZE_MAXIMIZED); }));
    wnd->PostMessageW(WM_SYSCOMMAND, SC_RESTORE, 0);
    ASSERT_TRUE(PumpUntil([&] { return !wnd->IsZoomed() && LastSizeIs(*wnd, SIZE_RESTORED); }));
    wnd->PostMessageW(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    ASSERT_TRUE(PumpUntil([&] { return wnd->IsIconic() && LastSizeIs(*wnd, SIZE_MINIMIZED); }));
    wnd->PostMessageW(WM_SYSCOMMAND, SC_RESTORE, 0);
    ASSERT_TRUE(PumpUntil([&] { return !wnd->IsIconic(); }));
    wnd->DestroyWindow();
}

TEST(DmWindowManager, FramelessMonitorSizedPlacementIsFullScreenAndBack)
{
    auto wnd = ShownWindow();
    RECT before;
    ASSERT_TRUE(wnd->GetWindowRect(&before));
    RECT monitor;
    ASSERT_TRUE(GetMonitorRectFromWindow(wnd->GetSafeHwnd(), &monitor));
    LONG style = wnd->GetWindowLongW(GWL_STYLE);
    wnd->SetWindowLongW(GWL_STYLE, style & LONG(0xFF3BFFFF));
    wnd->SetWindowPos(nullptr, monitor.left, monitor.top, monitor.Width(), monitor.Height(), 0x34);
    ASSERT_TRUE(PumpUntil([&] {
        RECT rc;
        return wnd->IsFullScreen() && wnd->GetWindowRect(&rc) && rc == monitor;
    }));
    wnd->SetWindowLongW(GWL_STYLE, style);
    wnd->SetWindowPos(nullptr, before.left, before.top, before.Width(), before.Height(), 0x34);
    ASSERT_TRUE(PumpUntil([&] {
        RECT rc;
        return !wnd->IsFullScreen() && wnd->GetWindowRect(&rc) && rc == before;
    }));
    wnd->DestroyWindow();
}

// Whether the pointer has left a window of this process for a grab: the window manager takes
// the pointer with a grab of its own for a move, and the X server tells the window so (through
// XInput 2, which GDK listens to for the pointer, or the core protocol).
struct GrabWatch {
    GrabWatch()
    {
        int event = 0, error = 0;
        XQueryExtension(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), "XInputExtension", &inputOpcode, &event,
                        &error);
        gdk_window_add_filter(nullptr, &Filter, this);
    }
    ~GrabWatch() { gdk_window_remove_filter(nullptr, &Filter, this); }
    GrabWatch(const GrabWatch&) = delete;
    GrabWatch& operator=(const GrabWatch&) = delete;

    static GdkFilterReturn Filter(GdkXEvent* raw, GdkEvent*, gpointer data)
    {
        auto* self = static_cast<GrabWatch*>(data);
        const XEvent* event = static_cast<XEvent*>(raw);
        if (event->type == LeaveNotify && event->xcrossing.mode == NotifyGrab)
            self->grabbed = true;
        // GDK has fetched the cookie's data before it runs the filters.
        const XGenericEventCookie& cookie = event->xcookie;
        if (event->type == GenericEvent && cookie.extension == self->inputOpcode && cookie.evtype == XI_Leave &&
            cookie.data && static_cast<const XILeaveEvent*>(cookie.data)->mode == XINotifyGrab)
            self->grabbed = true;
        return GDK_FILTER_CONTINUE;
    }
    int inputOpcode = -1;
    bool grabbed = false;
};

TEST(DmWindowManager, DraggingTheTitleAreaMovesTheWindow)
{
    auto wnd = ShownWindow();
    RECT before;
    ASSERT_TRUE(wnd->GetWindowRect(&before));
    const int x = before.left + 150, y = before.top + 12;  // inside the caption band
    GrabWatch watch;
    ASSERT_TRUE(dmtest::Xdotool({"mousemove", std::to_string(x), std::to_string(y)}));
    dmtest::SyncWithX();
    ASSERT_TRUE(dmtest::Xdotool({"mousedown", "1"}));
    dmtest::SyncWithX();
    // Small steps: the drag starts past GTK's threshold, then the window manager follows. Each
    // step waits for whoever has the pointer to have handled it.
    for (int step = 1; step <= 10; ++step) {
        ASSERT_TRUE(dmtest::Xdotool({"mousemove", std::to_string(x + step * 20), std::to_string(y + step * 15)}));
        if (!watch.grabbed) {
            dmtest::SyncWithX();
            ASSERT_TRUE(PumpUntil([&] { return watch.grabbed; })) << "the window manager took no move at step " << step;
            continue;
        }
        RECT now{};
        ASSERT_TRUE(PumpUntil([&] {
            return wnd->GetWindowRect(&now) && now.left > before.left + (step - 1) * 20 &&
                   now.top > before.top + (step - 1) * 15;
        })) << "step "
            << step << ": " << now.left << "," << now.top;
    }
    ASSERT_TRUE(dmtest::Xdotool({"mouseup", "1"}));
    RECT after{};
    ASSERT_TRUE(PumpUntil([&] {
        return wnd->GetWindowRect(&after) && after.left > before.left + 100 && after.top > before.top + 60;
    })) << before.left
        << "," << before.top << " -> " << after.left << "," << after.top;
    EXPECT_TRUE(wnd->Entries(WM_LBUTTONDBLCLK).empty());  // a drag is no double click
    wnd->DestroyWindow();
}

class ClickWnd : public RecordingWnd {
public:
    DMCode DMHandleEvent(DMEventArgs* e) override
    {
        names.push_back(e->GetNameFrom());
        return 0;
    }
    std::vector<std::u16string> names;
};

TEST(DmWindowManager, RealClicksReachTheTitleBarButtonsOfAMaximisedWindow)
{
    auto wnd = DMNew<ClickWnd>();
    ASSERT_NE(wnd->DM_CreateWindow(u"dui_gamewnd", 0, 0, 0, 0, nullptr, true), nullptr);
    wnd->CenterWindow();
    wnd->ShowWindow(SW_SHOW);
    ASSERT_TRUE(OnScreen(*wnd));
    wnd->PostMessageW(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    ASSERT_TRUE(PumpUntil([&] {
        RECT rc;
        return wnd->IsZoomed() && wnd->GetWindowRect(&rc) && rc.Width() == 1920;
    }));
    ASSERT_TRUE(Settled(*wnd));
    for (const char16_t* name : {u"btn_refresh", u"btn_close", u"btn_min"}) {
        SCOPED_TRACE(WideToUtf8(name));
        RECT rc = wnd->FindChildByName(name)->GetWindowRect();
        POINT pt{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
        wnd->ClientToScreen(&pt);
        size_t before = wnd->names.size();
        ASSERT_TRUE(dmtest::Xdotool({"mousemove", std::to_string(pt.x), std::to_string(pt.y), "click", "1"}));
        ASSERT_TRUE(PumpUntil([&] { return wnd->names.size() == before + 1; })) << pt.x << "," << pt.y;
        EXPECT_EQ(wnd->names.back(), name);
    }
    wnd->DestroyWindow();
}

TEST(DmWindowManager, FullScreenFromMaximisedReturnsToTheMaximisedWindow)
{
    // The game window's F11: it starts maximised, saves its rectangle and style, covers the
    // monitor, and later puts both back.
    auto wnd = ShownWindow();
    wnd->PostMessageW(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    ASSERT_TRUE(PumpUntil([&] { return wnd->IsZoomed(); }));
    ASSERT_TRUE(Settled(*wnd));
    RECT saved;
    ASSERT_TRUE(wnd->GetWindowRect(&saved));
    LONG style = wnd->GetWindowLongW(GWL_STYLE);
    RECT monitor;
    ASSERT_TRUE(GetMonitorRectFromWindow(wnd->GetSafeHwnd(), &monitor));
    wnd->SetWindowLongW(GWL_STYLE, style & LONG(0xFF3BFFFF));
    wnd->SetWindowPos(nullptr, monitor.left, monitor.top, monitor.Width(), monitor.Height(), 0x34);
    ASSERT_TRUE(PumpUntil([&] { return wnd->IsFullScreen(); }));
    wnd->SetWindowLongW(GWL_STYLE, style);
    wnd->SetWindowPos(nullptr, saved.left, saved.top, saved.Width(), saved.Height(), 0x34);
    ASSERT_TRUE(PumpUntil([&] {
        RECT rc;
        return !wnd->IsFullScreen() && wnd->GetWindowRect(&rc) && rc == saved;
    }));
    wnd->DestroyWindow();
}

// SW_SHOW shows a window in the state it has: one the user minimised stays minimised (a page
// that loads behind it must not pop it up); SW_RESTORE and SW_SHOWNORMAL bring it back.
TEST(DmWindowManager, ShowKeepsAMinimisedWindowMinimisedAndRestoreBringsItBack)
{
    struct Case {
        int command;
        bool staysMinimised;
    };
    const Case cases[] = {{SW_SHOW, true}, {SW_SHOWNA, true}, {SW_RESTORE, false}, {SW_SHOWNORMAL, false}};
    auto other = ShownWindow();  // the barrier: the window manager's answers come in order
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        auto wnd = ShownWindow();
        wnd->PostMessageW(WM_SYSCOMMAND, SC_MINIMIZE, 0);
        ASSERT_TRUE(PumpUntil([&] { return wnd->IsIconic() && LastSizeIs(*wnd, SIZE_MINIMIZED); }));
        wnd->ShowWindow(c.command);
        // Whatever the window manager does with the first window's requests, it has done once
        // it answers a later request for the other window.
        const bool otherZoomed = other->IsZoomed();
        other->PostMessageW(WM_SYSCOMMAND, otherZoomed ? SC_RESTORE : SC_MAXIMIZE, 0);
        ASSERT_TRUE(PumpUntil([&] { return other->IsZoomed() != otherZoomed; }));
        if (c.staysMinimised) {
            EXPECT_TRUE(wnd->IsIconic());
            EXPECT_TRUE(wnd->IsWindowVisible()) << "minimised is still shown";
        } else {
            EXPECT_TRUE(PumpUntil([&] { return !wnd->IsIconic(); }));
        }
        wnd->DestroyWindow();
    }
    other->DestroyWindow();
}

TEST(DmWindowManager, RealWindowGoesWithItsMinimisedHostAndFollowsMaximise)
{
    DMRegHelperT<dmtest::TestRealWnd> reg;
    DMApp::getSingletonPtr()->Register(reg, true);
    const char text[] = "<dm name=\"h\" initsize=\"500,400\" caption=\"0,0,-0,30\"><root name=\"root\">"
                        "<testreal name=\"wnd_browser\" pos=\"0,30,-0,-0\"/></root></dm>";
    auto host = DMNew<RecordingWnd>();
    ASSERT_NE(host->DM_CreateWindowEx(text, std::strlen(text), nullptr, WS_POPUP | WS_THICKFRAME, 0, 100, 100, 0, 0,
                                      nullptr, nullptr, false),
              nullptr);
    auto* widget = dynamic_cast<dmtest::TestRealWnd*>(host->FindChildByName(u"wnd_browser"));
    ASSERT_NE(widget, nullptr);
    host->ShowWindow(SW_SHOW);
    ASSERT_TRUE(OnScreen(*host));
    auto realOverWidget = [&] {
        RECT host_, real;
        if (!widget->Real()->IsWindowVisible() || !host->GetWindowRect(&host_) || !widget->Real()->GetWindowRect(&real))
            return false;
        return real == RECT{host_.left, host_.top + 30, host_.right, host_.bottom};
    };
    auto describe = [&] {
        RECT h, r;
        host->GetWindowRect(&h);
        widget->Real()->GetWindowRect(&r);
        return "host " + std::to_string(h.left) + "," + std::to_string(h.top) + "," + std::to_string(h.right) + "," +
               std::to_string(h.bottom) + " real " + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
               std::to_string(r.right) + "," + std::to_string(r.bottom) + " visible " +
               std::to_string(widget->Real()->IsWindowVisible()) + " moves " + std::to_string(widget->moves);
    };
    ASSERT_TRUE(PumpUntil(realOverWidget)) << describe();

    host->PostMessageW(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    // The window manager takes the owned real window down with its owner.
    ASSERT_TRUE(PumpUntil([&] { return host->IsIconic() && widget->Real()->IsIconic(); }));
    host->PostMessageW(WM_SYSCOMMAND, SC_RESTORE, 0);
    ASSERT_TRUE(PumpUntil([&] { return !host->IsIconic() && realOverWidget(); }));

    host->PostMessageW(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    bool ok = PumpUntil([&] {
        RECT rc;
        return host->IsZoomed() && host->GetWindowRect(&rc) && rc.Width() > 500 && realOverWidget();
    });
    RECT h_, r_;
    host->GetWindowRect(&h_);
    widget->Real()->GetWindowRect(&r_);
    ASSERT_TRUE(ok) << h_.left << "," << h_.top << "," << h_.right << "," << h_.bottom << " real " << r_.left << ","
                    << r_.top << "," << r_.right << "," << r_.bottom << " zoomed " << host->IsZoomed();
    RECT real;
    widget->Real()->GetWindowRect(&real);
    EXPECT_GT(real.Width(), 500);
    host->DestroyWindow();
}

}  // namespace
