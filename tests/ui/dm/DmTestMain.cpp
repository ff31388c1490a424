// One application object for the whole run, with the pack from the source tree and
// stand-ins for the classes that the client ("realie") and the plug-in ("cefweb") add.
#include <gtest/gtest.h>

#include <chrono>

#include "DmTest.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include "dm/IDMReg.h"

namespace dmtest {

namespace {
std::thread::id g_mainThread;

class StandInRealIE : public DM::DUIWindow {
    DMDECLARE_CLASS_NAME(StandInRealIE, u"realie", DM::DUIWindow, DM::DMREG_Window)
};
class StandInCefWeb : public DM::DUIWindow {
    DMDECLARE_CLASS_NAME(StandInCefWeb, u"cefweb", DM::DUIWindow, DM::DMREG_Window)
};
} // namespace

std::thread::id MainThread() { return g_mainThread; }

bool PumpUntil(const std::function<bool()>& cond, int timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end)
            return cond();
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(2000);
    }
    return true;
}

void PumpFor(int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    PumpUntil([&] { return std::chrono::steady_clock::now() >= end; }, ms + 1000);
}

bool FocusWindow(DM::DMHWnd& wnd)
{
    GtkWidget* window = wnd.GetGtkWindow();
    wnd.ShowWindow(DM::SW_SHOW);
    if (!PumpUntil([&] { return gtk_widget_get_mapped(window); }))
        return false;
    GdkWindow* gdkWin = gtk_widget_get_window(window);
    gdk_x11_display_error_trap_push(gdk_window_get_display(gdkWin));
    XSetInputFocus(GDK_WINDOW_XDISPLAY(gdkWin), GDK_WINDOW_XID(gdkWin), RevertToParent, CurrentTime);
    gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(gdkWin));
    return PumpUntil([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(window)); });
}

bool Xdotool(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    std::string program = "xdotool";
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    gint status = -1;
    GError* error = nullptr;
    gboolean ok = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
                               &status, &error);
    g_clear_error(&error);
    return ok && g_spawn_check_wait_status(status, nullptr);
}

} // namespace dmtest

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS(); // listing needs no display
    dmtest::g_mainThread = std::this_thread::get_id();
    DM::DMApp app;
    if (!app.IsInitialized()) {
        fprintf(stderr, "no X display: the UI library's tests need one (run them under xvfb-run)\n");
        return 1;
    }
    if (app.LoadResPack(u"" KELP_TEST_UI_PACK) != 0 || app.InitGlobal(u"global") != 0) {
        fprintf(stderr, "cannot load the pack %s\n", KELP_TEST_UI_PACK);
        return 1;
    }
    DM::DMRegHelperT<dmtest::StandInRealIE> realie;
    DM::DMRegHelperT<dmtest::StandInCefWeb> cefweb;
    app.Register(realie, false); // keeps a real "realie" when one is built in
    app.Register(cefweb, false);
    return RUN_ALL_TESTS();
}
