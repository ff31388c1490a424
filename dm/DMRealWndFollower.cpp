// The real windows of IDUIRealWnd widgets follow their host: shown while both the host and the
// widget are, and moved over the widget's rectangle in screen coordinates whenever the host
// moves, changes state or is mapped. Tab treats a real window as the widget's stop in its
// host's order: in at the widget's place, out to the stop after it.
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
    p_->syncSource = g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer data) -> gboolean {
                auto* p = static_cast<DMHWndPrivate*>(data);
                p->syncSource = 0;
                p->SyncRealWnds();
                return G_SOURCE_REMOVE;
            },
            p_.get(), nullptr);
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
    resyncSource = g_timeout_add(
            300,
            [](gpointer data) -> gboolean {
                auto* p = static_cast<DMHWndPrivate*>(data);
                p->SyncRealWnds();
                if (--p->resyncsLeft > 0)
                    return G_SOURCE_CONTINUE;
                p->resyncSource = 0;
                return G_SOURCE_REMOVE;
            },
            this);
}

gboolean DMHWndPrivate::OnMapChange(GtkWidget*, GdkEvent*, gpointer data)
{
    static_cast<DMHWndPrivate*>(data)->self->DM_ScheduleRealWndSync();
    return FALSE;
}

bool DMHWnd::DM_FocusRealWnd(DUIWindow* widget, int direction)
{
    for (RealWndEntry& e : p_->realWnds) {
        if (e.widget.get() != widget)
            continue;
        DMHWnd* real = e.shown ? FromHandle(e.realWnd) : nullptr;
        GtkWidget* realWindow = real ? real->GetGtkWindow() : nullptr;
        GtkWidget* content = realWindow ? gtk_bin_get_child(GTK_BIN(realWindow)) : nullptr;
        if (!content || !gtk_widget_get_mapped(realWindow))
            return false;
        gtk_window_set_focus(GTK_WINDOW(realWindow), nullptr);
        if (!gtk_widget_child_focus(content, GtkDirectionType(direction)))
            return false;
        // The host lets its focus go: Tab out of the real window comes back after the widget
        // (FocusAfter); a host activated by other means starts its walk from the beginning.
        gtk_window_set_focus(GTK_WINDOW(p_->window), nullptr);
        gtk_window_present(GTK_WINDOW(realWindow));
        return true;
    }
    return false;
}

void DMHWndPrivate::NameRealWnds()
{
    const char* title = window ? gtk_window_get_title(GTK_WINDOW(window)) : nullptr;
    for (RealWndEntry& e : realWnds) {
        DMHWnd* real = DMHWnd::FromHandle(e.realWnd);
        if (real && real->GetGtkWindow())
            atk_object_set_name(gtk_widget_get_accessible(real->GetGtkWindow()), title ? title : "");
    }
}

void DMHWndPrivate::PointFocusChainAt(DUIWindow* widget)
{
    for (DUIWindow* w = widget; w && w->GetParent(); w = w->GetParent()) {
        if (GtkWidget* parentBox = w->GetParent()->GetGtkWidget())
            gtk_container_set_focus_child(GTK_CONTAINER(parentBox), widget ? w->GetGtkWidget() : nullptr);
    }
    if (root)
        gtk_container_set_focus_child(GTK_CONTAINER(window), widget ? root->GetGtkWidget() : nullptr);
}

void DMHWndPrivate::FocusAfter(DUIWindow* widget, GtkDirectionType direction)
{
    if (!window)
        return;
    gtk_window_present(GTK_WINDOW(window));
    gtk_window_set_focus(GTK_WINDOW(window), nullptr);
    PointFocusChainAt(widget);
    if (gtk_widget_child_focus(window, direction))
        return;
    // Nothing after it: round to the first stop, as GTK does at the end of a window.
    for (DUIWindow* w = widget; w && w->GetParent(); w = w->GetParent()) {
        if (GtkWidget* parentBox = w->GetParent()->GetGtkWidget())
            gtk_container_set_focus_child(GTK_CONTAINER(parentBox), nullptr);
    }
    gtk_container_set_focus_child(GTK_CONTAINER(window), nullptr);
    gtk_widget_child_focus(window, direction);
}

gboolean DMHWndPrivate::OnRealWndFocus(GtkWidget* realWindow, GtkDirectionType direction, gpointer data)
{
    // Runs before the real window's own walk: while it has stops left they take the Tab; past
    // its last (or first) one, the host's next stop does, instead of a round inside the real
    // window.
    if (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD)
        return FALSE;
    GtkWidget* content = gtk_bin_get_child(GTK_BIN(realWindow));
    if (content && gtk_widget_child_focus(content, direction))
        return TRUE;
    auto* p = static_cast<DMHWndPrivate*>(data);
    DMSmartPtrT<DMHWnd> hold(p->self);
    for (RealWndEntry& e : p->realWnds) {
        DMHWnd* real = DMHWnd::FromHandle(e.realWnd);
        if (!real || real->GetGtkWindow() != realWindow)
            continue;
        // No focus left in the real window: the Tab that WebKit hands back after the page let
        // it go must not move anything there again (DMKeys.cpp).
        gtk_window_set_focus(GTK_WINDOW(realWindow), nullptr);
        p->FocusAfter(e.widget.get(), direction);
        return TRUE;
    }
    return FALSE;
}

}  // namespace DM
