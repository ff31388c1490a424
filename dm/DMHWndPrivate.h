// The state of a top-level window, shared by the files that each do one of its jobs (the
// window itself, the layout builder, key translation, the caption and edges, the real-window
// follower). Library-internal: not part of the interface.
// Main thread only; nothing here reports a failure, and nothing throws.
#pragma once

#include <gtk/gtk.h>

#include <vector>

#include "dm/DMHWnd.h"
#include "dm/DMInternal.h"
#include "dm/DUIWindow.h"
#include "dm/IDUIRealWnd.h"

namespace DM {

struct RealWndEntry {
    DMSmartPtrT<IDUIRealWnd> widget;
    HWND realWnd = nullptr;
    bool shown = false;
};

struct DMHWndPrivate {
    DMHWnd* self = nullptr;
    HWND hwnd = nullptr;
    GtkWidget* window = nullptr;  // owned reference
    DMSmartPtrT<DUIWindow> root;
    DWORD style = 0;
    DWORD exStyle = 0;
    HWND owner = nullptr;
    DMPosItem caption[4];
    bool hasCaption = false;
    GRef<GdkPixbuf> bigIcon, smallIcon;
    GdkWindowState state = GdkWindowState(0);
    int lastWidth = -1, lastHeight = -1;
    std::vector<RealWndEntry> realWnds;
    guint syncSource = 0;
    guint resyncSource = 0;  // follow-up syncs after a real window appeared
    guint realizeSource = 0;  // the window's realisation, due from the main loop
    int resyncsLeft = 0;
    bool destroying = false;
    // A press in the caption that may become a drag once the pointer moves.
    bool dragArmed = false;
    double pressX = 0, pressY = 0;
    guint32 pressTime = 0;

    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data);
    static void OnDestroy(GtkWidget*, gpointer data);
    static gboolean OnConfigure(GtkWidget*, GdkEventConfigure* e, gpointer data);
    static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* e, gpointer data);
    static gboolean OnMapChange(GtkWidget*, GdkEvent*, gpointer data);
    static gboolean OnKey(GtkWidget*, GdkEventKey* e, gpointer data);
    static gboolean OnButtonPress(GtkWidget*, GdkEventButton* e, gpointer data);
    static gboolean OnButtonRelease(GtkWidget*, GdkEventButton* e, gpointer data);
    static gboolean OnMotion(GtkWidget*, GdkEventMotion* e, gpointer data);
    static gboolean OnRealWndFocus(GtkWidget* realWindow, GtkDirectionType direction, gpointer data);
    static gboolean RealizeNow(gpointer data);

    void SendSize();
    // Gives the real windows the host's title as their accessible name: to a screen reader
    // they are part of the host (the X title stays the widget's own).
    void NameRealWnds();
    // Points the containers' focus chain of this window at widget (none: cleared), so that the
    // next Tab walk goes on after it.
    void PointFocusChainAt(DUIWindow* widget);
    // The focus comes back from widget's real window: the next stop after widget, round to
    // the first when there is none.
    void FocusAfter(DUIWindow* widget, GtkDirectionType direction);
    void SyncRealWnds();
    void ScheduleResyncs();
    bool HostShown() const;
    int EdgeAt(double x, double y) const;  // GdkWindowEdge or -1
    RECT CaptionRect() const;
};

// The handle table (DMHandleTable.cpp): a new handle for wnd, and the end of one.
HWND DMNewHandle(DMHWnd* wnd);
void DMDropHandle(HWND h);

}  // namespace DM
