// Monitors through GDK: whole geometry and work area, in screen pixels.
#include "dm/DMMonitor.h"

#include "dm/DMHWnd.h"
#include "dm/DMInternal.h"

namespace DM {

namespace {
// Turns GDK's origin and size into exclusive right and bottom edges: x 10 with width 20 gives left
// 10, right 30.
RECT ToRect(const GdkRectangle& r) { return RECT{r.x, r.y, r.x + r.width, r.y + r.height}; }
}  // namespace

HMONITOR MonitorFromWindow(HWND hWnd, DWORD flags)
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return nullptr;
    DMHWnd* wnd = DMHWnd::FromHandle(hWnd);
    // A handle with no window, or a window not yet realized, has no GdkWindow and falls through to
    // the flags.
    GdkWindow* win = wnd && wnd->GetGtkWindow() ? gtk_widget_get_window(wnd->GetGtkWindow()) : nullptr;
    if (win)
        return gdk_display_get_monitor_at_window(display, win);  // the nearest one
    if (flags == MONITOR_DEFAULTTONULL)
        return nullptr;
    // Any flag but MONITOR_DEFAULTTONULL, nearest included, gets the primary monitor here, or
    // monitor 0 when none is marked primary.
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    return primary ? primary : gdk_display_get_monitor(display, 0);
}

HMONITOR MonitorFromPoint(POINT pt, DWORD flags)
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return nullptr;
    int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* m = gdk_display_get_monitor(display, i);
        GdkRectangle r;
        gdk_monitor_get_geometry(m, &r);
        // The first monitor whose geometry holds the point wins; edges are exclusive, so a point
        // at x equal to right lies outside that monitor.
        if (ToRect(r).PtInRect(pt))
            return m;
    }
    if (flags == MONITOR_DEFAULTTONULL)
        return nullptr;
    // Outside every monitor, GDK picks the monitor nearest to the point.
    return gdk_display_get_monitor_at_point(display, pt.x, pt.y);
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info)
{
    if (!monitor || !info)
        return 0;
    GdkRectangle whole, work;
    gdk_monitor_get_geometry(monitor, &whole);
    gdk_monitor_get_workarea(monitor, &work);
    info->rcMonitor = ToRect(whole);
    info->rcWork = ToRect(work);
    info->dwFlags = gdk_monitor_is_primary(monitor) ? MONITORINFOF_PRIMARY : 0;
    return 1;
}

BOOL GetMonitorRectFromWindow(HWND hWnd, RECT* rc)
{
    MONITORINFO info;
    if (!rc || !GetMonitorInfoW(MonitorFromWindow(hWnd, MONITOR_DEFAULTTONEAREST), &info))
        return 0;
    *rc = info.rcMonitor;
    return 1;
}

}  // namespace DM
