// Moving and resizing a frameless window: a press in the layout's caption rectangle starts a
// move once the pointer moves (so a double click still arrives), a press on the edges of a
// resizable window starts a resize, and the edges show resize cursors.
#include "dm/DMHWndPrivate.h"

#include <cmath>

namespace DM {

RECT DMHWndPrivate::CaptionRect() const
{
    int w = window ? gtk_widget_get_allocated_width(window) : 0,
        h = window ? gtk_widget_get_allocated_height(window) : 0;
    return DMComputePosRect(caption, RECT{0, 0, w, h});
}

int DMHWndPrivate::EdgeAt(double x, double y) const
{
    if (!(style & WS_THICKFRAME) || (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)))
        return -1;
    const double border = 5;
    double w = gtk_widget_get_allocated_width(window), h = gtk_widget_get_allocated_height(window);
    bool left = x < border, right = x >= w - border, top = y < border, bottom = y >= h - border;
    if (top && left)
        return GDK_WINDOW_EDGE_NORTH_WEST;
    if (top && right)
        return GDK_WINDOW_EDGE_NORTH_EAST;
    if (bottom && left)
        return GDK_WINDOW_EDGE_SOUTH_WEST;
    if (bottom && right)
        return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top)
        return GDK_WINDOW_EDGE_NORTH;
    if (bottom)
        return GDK_WINDOW_EDGE_SOUTH;
    if (left)
        return GDK_WINDOW_EDGE_WEST;
    if (right)
        return GDK_WINDOW_EDGE_EAST;
    return -1;
}

gboolean DMHWndPrivate::OnButtonPress(GtkWidget* w, GdkEventButton* e, gpointer data)
{
    // Only presses on the window's own face arrive here; widgets that take clicks keep them.
    auto* p = static_cast<DMHWndPrivate*>(data);
    if (e->button != 1 || e->window != gtk_widget_get_window(w))
        return FALSE;
    if (e->type == GDK_2BUTTON_PRESS) {
        p->dragArmed = false;
        DM::PostMessageW(p->hwnd, WM_LBUTTONDBLCLK, 0, MAKELPARAM(unsigned(e->x), unsigned(e->y)));
        return TRUE;
    }
    if (e->type != GDK_BUTTON_PRESS)
        return FALSE;
    int edge = p->EdgeAt(e->x, e->y);
    if (edge >= 0) {
        gtk_window_begin_resize_drag(GTK_WINDOW(w), GdkWindowEdge(edge), e->button, int(e->x_root), int(e->y_root),
                                     e->time);
        return TRUE;
    }
    if (p->hasCaption && p->CaptionRect().PtInRect(POINT{LONG(e->x), LONG(e->y)})) {
        // The drag starts once the pointer moves, so that a double click still arrives.
        p->dragArmed = true;
        p->pressX = e->x_root;
        p->pressY = e->y_root;
        p->pressTime = e->time;
        return TRUE;
    }
    return FALSE;
}

gboolean DMHWndPrivate::OnButtonRelease(GtkWidget*, GdkEventButton* e, gpointer data)
{
    auto* p = static_cast<DMHWndPrivate*>(data);
    if (e->button == 1)
        p->dragArmed = false;
    return FALSE;
}

gboolean DMHWndPrivate::OnMotion(GtkWidget* w, GdkEventMotion* e, gpointer data)
{
    auto* p = static_cast<DMHWndPrivate*>(data);
    if (p->dragArmed && (e->state & GDK_BUTTON1_MASK)) {
        int threshold = 4;
        g_object_get(gtk_widget_get_settings(w), "gtk-dnd-drag-threshold", &threshold, nullptr);
        if (std::abs(e->x_root - p->pressX) > threshold || std::abs(e->y_root - p->pressY) > threshold) {
            p->dragArmed = false;
            gtk_window_begin_move_drag(GTK_WINDOW(w), 1, int(p->pressX), int(p->pressY), e->time);
        }
        return TRUE;
    }
    if (e->window == gtk_widget_get_window(w)) {
        // Edge cursors tell where the window can be resized.
        static const char* const kCursor[] = {"nw-resize", "n-resize",  "ne-resize", "w-resize",
                                              "e-resize",  "sw-resize", "s-resize",  "se-resize"};
        int edge = p->EdgeAt(e->x, e->y);
        GdkCursor* cursor = edge >= 0 ? gdk_cursor_new_from_name(gtk_widget_get_display(w), kCursor[edge]) : nullptr;
        gdk_window_set_cursor(e->window, cursor);
        if (cursor)
            g_object_unref(cursor);
    }
    return FALSE;
}

}  // namespace DM
