// The real windows of IDUIRealWnd widgets follow their host: shown while both the host and the
// widget are, and moved over the widget's rectangle in screen coordinates whenever the host
// moves, changes state or is mapped.
#include "dm/DMHWndPrivate.h"


namespace DM {

BOOL DMHWnd::ShowOwnedPopups(BOOL show)
{
    for (RealWndEntry& e : p_->realWnds) {
        if (!e.realWnd)
            continue;
        bool want = show && p_->HostShown() && e.widget->DM_IsVisible(true);
        e.widget->ShowRealWnd(nullptr, want ? SW_SHOWNOACTIVATE : SW_HIDE);
        e.shown = want;
        if (want)
            e.widget->MoveRealWnd(e.widget->GetWindowRect());
    }
    return 1;
}

void DMHWnd::DM_OnWidgetVisibilityChanged(DUIWindow*) { DM_ScheduleRealWndSync(); }

void DMHWnd::DM_ScheduleRealWndSync()
{
    if (p_->syncSource || p_->realWnds.empty() || !p_->hwnd)
        return;
    // After GTK's own layout pass (which runs at a higher priority), so rectangles are final.
    p_->syncSource = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer data) -> gboolean {
        auto* p = static_cast<DMHWndPrivate*>(data);
        p->syncSource = 0;
        p->SyncRealWnds();
        return G_SOURCE_REMOVE;
    }, p_.get(), nullptr);
}

bool DMHWndPrivate::HostShown() const
{
    // A minimised host still counts as shown: window managers minimise owned windows with
    // their owner and bring them back with it, and a real window withdrawn behind the
    // window manager's back comes back minimised with some of them.
    return window && gtk_widget_get_mapped(window);
}

void DMHWndPrivate::SyncRealWnds()
{
    DMSmartPtrT<DMHWnd> hold(self);
    bool hostShown = HostShown();
    for (size_t i = 0; i < realWnds.size(); ++i) {
        RealWndEntry& e = realWnds[i];
        if (!e.realWnd)
            continue;
        DMSmartPtrT<IDUIRealWnd> widget = e.widget;
        bool want = hostShown && widget->DM_IsVisible(true);
        if (want != e.shown) {
            e.shown = want;
            widget->ShowRealWnd(nullptr, want ? SW_SHOWNOACTIVATE : SW_HIDE);
            if (want)
                ScheduleResyncs();
        }
        if (want)
            widget->MoveRealWnd(widget->GetWindowRect());
    }
}

void DMHWndPrivate::ScheduleResyncs()
{
    // A window manager that is slow to take a newly shown window on places it by its own
    // rules and may drop the move that came first; a few more moves over the next second
    // put it back (a bounded number, so a window manager that insists cannot make a loop).
    resyncsLeft = 3;
    if (resyncSource)
        return;
    resyncSource = g_timeout_add(300, [](gpointer data) -> gboolean {
        auto* p = static_cast<DMHWndPrivate*>(data);
        p->SyncRealWnds();
        if (--p->resyncsLeft > 0)
            return G_SOURCE_CONTINUE;
        p->resyncSource = 0;
        return G_SOURCE_REMOVE;
    }, this);
}

gboolean DMHWndPrivate::OnMapChange(GtkWidget*, GdkEvent*, gpointer data)
{
    static_cast<DMHWndPrivate*>(data)->self->DM_ScheduleRealWndSync();
    return FALSE;
}

} // namespace DM
