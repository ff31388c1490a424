#include "support/XWindows.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "support/MainLoop.h"

namespace kelptest {

void SyncWithX()
{
    XSync(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), False);
    PumpPending();
}

bool FramePassed(GtkWidget* widget, int timeoutMs)
{
    GdkWindow* window = gtk_widget_get_window(widget);
    GdkFrameClock* clock = window ? gdk_window_get_frame_clock(window) : nullptr;
    if (!clock)
        return false;
    bool passed = false;
    const gulong handler = g_signal_connect(
            clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer flag) { *static_cast<bool*>(flag) = true; }),
            &passed);
    gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_LAYOUT);
    PumpUntil([&] { return passed; }, timeoutMs);
    g_signal_handler_disconnect(clock, handler);
    SyncWithX();
    return passed;
}

bool ConfigureSettled(GtkWidget* toplevel)
{
    SyncWithX();
    GdkWindow* window = gtk_widget_get_window(toplevel);
    if (!window || !gtk_widget_get_mapped(toplevel))
        return false;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), &attributes))
        return false;
    // GDK calls a window viewable as soon as it asks for the map; a window manager maps it
    // only once it has framed and placed it, and GDK learns that from the map's notice.
    if (attributes.map_state != IsViewable || (gdk_window_get_state(window) & GDK_WINDOW_STATE_WITHDRAWN))
        return false;
    const int scale = gdk_window_get_scale_factor(window);
    const int width = attributes.width / scale, height = attributes.height / scale;
    // A resize GTK has queued but not yet laid out would move the widgets after this.
    return gdk_window_get_width(window) == width && gdk_window_get_height(window) == height &&
           gtk_widget_get_allocated_width(toplevel) == width && gtk_widget_get_allocated_height(toplevel) == height;
}

uint32_t XServerTime(GtkWidget* widget) { return gdk_x11_get_server_time(gtk_widget_get_window(widget)); }

}  // namespace kelptest
