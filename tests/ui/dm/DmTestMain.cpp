// One application object for the whole run, with the pack from the source tree and
// stand-ins for the classes that the client ("realie") and the plug-in ("cefweb") add.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "DmTest.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include "dm/IDMReg.h"
#include "support/Desktop.h"
#include "support/MainLoop.h"
#include "support/XWindows.h"

namespace dmtest {

namespace {
// Set in main before any test runs; in a run that only lists tests it stays a default-constructed
// id.
std::thread::id g_mainThread;

class StandInRealIE : public DM::DUIWindow {
    DMDECLARE_CLASS_NAME(StandInRealIE, u"realie", DM::DUIWindow, DM::DMREG_Window)
};
class StandInCefWeb : public DM::DUIWindow {
    DMDECLARE_CLASS_NAME(StandInCefWeb, u"cefweb", DM::DUIWindow, DM::DMREG_Window)
};
}  // namespace

std::thread::id MainThread() { return g_mainThread; }

bool PumpUntil(const std::function<bool()>& cond, int timeoutMs) { return kelptest::PumpUntil(cond, timeoutMs); }

void SendWindowManagerClose(GtkWidget* window)
{
    // What a window manager sends when the user closes a window.
    GdkWindow* gdkWin = gtk_widget_get_window(window);
    // gtk_widget_get_window is only non-null once the widget is realized, so the window must have
    // been shown or realized before this call.
    Display* dpy = GDK_WINDOW_XDISPLAY(gdkWin);
    XEvent ev;
    std::memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = GDK_WINDOW_XID(gdkWin);
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // The event goes to the window's own X id with no event mask, so only the client that made the
    // window receives it; XFlush hands it to the server now instead of at the next flush.
    XSendEvent(dpy, GDK_WINDOW_XID(gdkWin), False, NoEventMask, &ev);
    XFlush(dpy);
}

void DuringModal::Arm()
{
    // Polls every 20 ms from the main loop, which DoModal's own loop keeps running, so the
    // callback fires while the dialog is modal.
    source = g_timeout_add(
            20,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<DuringModal*>(data);
                GtkWidget* w = self->dialog->GetGtkWindow();
                if (!w || !gtk_widget_get_mapped(w))
                    return G_SOURCE_CONTINUE;
                if (self->keyboard && !gtk_window_has_toplevel_focus(GTK_WINDOW(w))) {
                    GdkWindow* win = gtk_widget_get_window(w);
                    // Focus is asked for and checked on a later tick, since X grants it
                    // asynchronously; the trap swallows the X error a not-yet-viewable window can
                    // raise, so the request is simply retried.
                    gdk_x11_display_error_trap_push(gdk_window_get_display(win));
                    XSetInputFocus(GDK_WINDOW_XDISPLAY(win), GDK_WINDOW_XID(win), RevertToParent, CurrentTime);
                    gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(win));
                    return G_SOURCE_CONTINUE;
                }
                self->done = true;
                // Cleared before the action runs: returning G_SOURCE_REMOVE drops the source, and
                // the destructor must not remove it a second time.
                self->source = 0;
                self->action(*self->dialog);
                return G_SOURCE_REMOVE;
            },
            this);
}

DuringModal::~DuringModal()
{
    // Removes a source that never fired, so the callback cannot reach this object after it is
    // gone.
    if (source)
        g_source_remove(source);
}

void SyncWithX() { kelptest::SyncWithX(); }

bool FocusWindow(DM::DMHWnd& wnd)
{
    GtkWidget* window = wnd.GetGtkWindow();
    wnd.ShowWindow(DM::SW_SHOW);
    // Uses PumpUntil's default 5000 ms for both the mapping and the focus.
    if (!PumpUntil([&] { return gtk_widget_get_mapped(window); }))
        return false;
    GdkWindow* gdkWin = gtk_widget_get_window(window);
    gdk_x11_display_error_trap_push(gdk_window_get_display(gdkWin));
    XSetInputFocus(GDK_WINDOW_XDISPLAY(gdkWin), GDK_WINDOW_XID(gdkWin), RevertToParent, CurrentTime);
    gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(gdkWin));
    return PumpUntil([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(window)); });
}

bool Xdotool(const std::vector<std::string>& args) { return kelptest::Xdotool(args); }

}  // namespace dmtest

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Returns before any X setup, so tests can be listed without a display.
    if (testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();  // listing needs no display
    dmtest::g_mainThread = std::this_thread::get_id();
#ifdef KELP_TEST_PRIVATE_DESKTOP
    // Window states need a window manager; on a display of this program's own, it changes
    // nothing for the suites that run beside it on the session's display.
    char folderTemplate[] = "/tmp/kelp-dm-desktop-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so folderTemplate then names the made folder, which is
    // removed after the tests.
    if (!mkdtemp(folderTemplate))
        return 1;
    kelptest::PrivateDisplay desktop;
    std::string error;
    if (!desktop.Start(folderTemplate, true, error, "1920x1080x24")) {
        fprintf(stderr, "cannot start a private X server with openbox: %s\n", error.c_str());
        return 1;
    }
    desktop.Use();
#endif
    // Comes after desktop.Use(), so the application opens the private display rather than the
    // session's.
    DM::DMApp app;
    if (!app.IsInitialized()) {
        fprintf(stderr, "no X display: the UI library's tests need one (run them under xvfb-run)\n");
        return 1;
    }
    // u"" joined with the macro's narrow literal makes a char16_t path; because of ||, InitGlobal
    // runs only when LoadResPack returned 0.
    if (app.LoadResPack(u"" KELP_TEST_UI_PACK) != 0 || app.InitGlobal(u"global") != 0) {
        fprintf(stderr, "cannot load the pack %s\n", KELP_TEST_UI_PACK);
        return 1;
    }
    // The helpers live in main until RUN_ALL_TESTS returns, so every test can build these classes.
    DM::DMRegHelperT<dmtest::StandInRealIE> realie;
    DM::DMRegHelperT<dmtest::StandInCefWeb> cefweb;
    app.Register(realie, false);  // keeps a real "realie" when one is built in
    app.Register(cefweb, false);
#ifdef KELP_TEST_PRIVATE_DESKTOP
    // GTK asks a window manager for maximising and full screen only once it sees one that
    // offers them.
    GdkScreen* screen = gdk_screen_get_default();
    // Waits up to 30 s until GTK names a window manager and that manager offers both hints.
    if (!dmtest::PumpUntil(
                [&] {
                    return std::strcmp(gdk_x11_screen_get_window_manager_name(screen), "unknown") != 0 &&
                           gdk_x11_screen_supports_net_wm_hint(
                                   screen, gdk_atom_intern_static_string("_NET_WM_STATE_MAXIMIZED_VERT")) &&
                           gdk_x11_screen_supports_net_wm_hint(
                                   screen, gdk_atom_intern_static_string("_NET_WM_STATE_FULLSCREEN"));
                },
                30000)) {
        fprintf(stderr, "GTK sees no window manager on the private X server\n");
        return 1;
    }
#endif
    const int result = RUN_ALL_TESTS();
#ifdef KELP_TEST_PRIVATE_DESKTOP
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing, so the tests' result is still
    // returned.
    std::filesystem::remove_all(folderTemplate, ignored);
#endif
    return result;
}
