// Top-level windows: the window object, its GTK signals turned into messages, and its state
// and placement. The layout builder, the handle table, the message queue, key translation, the
// caption and edges, and the real-window follower each have a file of their own.
#include "dm/DMHWndPrivate.h"

#include <algorithm>

#include "dm/DMHotKey.h"
#include "dm/DMMonitor.h"

namespace DM {

DMHWnd::DMHWnd() : p_(std::make_unique<DMHWndPrivate>()) { p_->self = this; }

// Tears down only while a handle still exists, and with notify false, so neither WM_DESTROY nor
// OnFinalMessage runs for a window that ends with its object.
DMHWnd::~DMHWnd()
{
    // The derived parts are gone already: no message reaches a map from here, and no
    // reference may be taken on an object whose count has reached zero.
    if (p_->hwnd)
        DestroyImpl(false);
}

BOOL DMHWnd::ProcessWindowMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&, DWORD) { return 0; }

DMCode DMHWnd::DMHandleEvent(DMEventArgs*) { return DM_ECODE_NOTIMPL; }

LRESULT DMHWnd::DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM)
{
    // Every message answers 0 here, whether or not it was acted on.
    switch (uMsg) {
    case WM_CLOSE:
        DestroyWindow();
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits of wParam are masked off before matching, so a value such as
        // SC_MAXIMIZE | 2 still counts as SC_MAXIMIZE.
        switch (wParam & 0xFFF0) {
        case SC_MINIMIZE:
            Minimize();
            break;
        case SC_MAXIMIZE:
            Maximize();
            break;
        case SC_RESTORE:
            Restore();
            break;
        case SC_CLOSE:
            // Goes through the message map rather than destroying at once, so a map that handles
            // WM_CLOSE can confirm or refuse; only an unhandled WM_CLOSE reaches the DestroyWindow
            // case above.
            SendMessageW(WM_CLOSE);
            break;
        default:
            break;
        }
        return 0;
    default:
        return 0;
    }
}

DMCode DMHWnd::DM_RaiseEvent(DMEventArgs* pEvent)
{
    // Holds a reference for the length of the call, so a handler that releases the window's last
    // other reference does not free the object while DMHandleEvent is still running.
    DMSmartPtrT<DMHWnd> hold(this);
    return DMHandleEvent(pEvent);
}

DUIWindow* DMHWnd::GetRoot() const { return p_->root.get(); }

DUIWindow* DMHWnd::FindChildByName(const char16_t* name, bool panelFind)
{
    DUIWindow* root = p_->root.get();
    if (!root || !name)
        return nullptr;
    // The root itself is matched by name, ignoring case, before its descendants are searched.
    if (EqualsNoCase(std::u16string_view(root->GetName()), std::u16string_view(name)))
        return root;
    return root->FindChildByName(name, panelFind);
}

HWND DMHWnd::GetSafeHwnd() const { return p_->hwnd; }
BOOL DMHWnd::IsWindow() const { return p_->hwnd != nullptr; }
BOOL DMHWnd::IsWindowVisible() const { return p_->window && gtk_widget_get_visible(p_->window); }
BOOL DMHWnd::IsIconic() const { return (p_->state & GDK_WINDOW_STATE_ICONIFIED) != 0; }
BOOL DMHWnd::IsZoomed() const { return (p_->state & GDK_WINDOW_STATE_MAXIMIZED) != 0; }
GtkWidget* DMHWnd::GetGtkWindow() const { return p_->window; }

BOOL DMHWnd::CenterWindow(HWND hWndCenter)
{
    if (!p_->window)
        return 0;
    RECT self;
    GetWindowRect(&self);
    RECT area;
    // The reference is hWndCenter, else the owner; it is used only when visible and not minimised,
    // otherwise the work area of the window's monitor is used.
    DMHWnd* ref = FromHandle(hWndCenter ? hWndCenter : p_->owner);
    if (ref && ref->IsWindowVisible() && !ref->IsIconic()) {
        ref->GetWindowRect(&area);
    } else {
        MONITORINFO info;
        if (!GetMonitorInfoW(MonitorFromWindow(p_->hwnd), &info))
            return 0;
        area = info.rcWork;
    }
    // Example: an area from 0 to 1920 and a window 400 wide give x = 0 + (1920 - 400) / 2 = 760; a
    // window wider than the area gets an x left of the area's edge.
    int x = area.left + (area.Width() - self.Width()) / 2;
    int y = area.top + (area.Height() - self.Height()) / 2;
    gtk_window_move(GTK_WINDOW(p_->window), x, y);
    return 1;
}

BOOL DMHWnd::ShowWindow(int nCmdShow)
{
    if (!p_->window)
        return 0;
    GtkWindow* gw = GTK_WINDOW(p_->window);
    // Read before any change, because it is the return value whatever nCmdShow does.
    BOOL wasVisible = gtk_widget_get_visible(p_->window);
    switch (nCmdShow) {
    case SW_HIDE:
        gtk_widget_hide(p_->window);
        break;
    case SW_SHOWNOACTIVATE:
    case SW_SHOWNA:
        // Focus-on-map is off only around this show, so the window maps without taking the focus;
        // it is turned back on so later shows focus as usual.
        gtk_window_set_focus_on_map(gw, FALSE);
        gtk_widget_show(p_->window);
        gtk_window_set_focus_on_map(gw, TRUE);
        break;
    case SW_SHOWMAXIMIZED:
        gtk_window_maximize(gw);
        gtk_window_present(gw);
        break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
        // Iconified before it is shown, so a hidden window maps already minimised instead of
        // appearing first.
        gtk_window_iconify(gw);
        if (!wasVisible) {
            gtk_window_set_focus_on_map(gw, FALSE);
            gtk_widget_show(p_->window);
            gtk_window_set_focus_on_map(gw, TRUE);
        }
        break;
    case SW_RESTORE:
    case SW_SHOWNORMAL:
        gtk_window_deiconify(gw);
        gtk_window_unmaximize(gw);
        gtk_window_present(gw);
        break;
    default:  // SW_SHOW and the rest: shown in the state it has
        // A window the user minimised stays minimised: only SW_RESTORE and SW_SHOWNORMAL
        // bring it back. Presenting it would ask the window manager to restore and focus it,
        // so a page that loads behind a minimised window would pop it up in the user's face.
        if (IsIconic()) {
            if (!wasVisible) {
                gtk_window_iconify(gw);
                gtk_window_set_focus_on_map(gw, FALSE);
                gtk_widget_show(p_->window);
                gtk_window_set_focus_on_map(gw, TRUE);
            }
            break;
        }
        gtk_window_present(gw);
        break;
    }
    // Any change of visibility or state moves the real windows that follow this one.
    DM_ScheduleRealWndSync();
    return wasVisible;
}

BOOL DMHWnd::PostMessageW(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    return DM::PostMessageW(p_->hwnd, uMsg, wParam, lParam);
}

LRESULT DMHWnd::SendMessageW(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    return DM::SendMessageW(p_->hwnd, uMsg, wParam, lParam);
}

BOOL DMHWnd::SetWindowTextW(const char16_t* text)
{
    if (!p_->window)
        return 0;
    // The title is stored as UTF-8, and the real windows are renamed because their accessible name
    // is the host's title.
    gtk_window_set_title(GTK_WINDOW(p_->window), ToUtf8(text).c_str());
    p_->NameRealWnds();
    return 1;
}

std::u16string DMHWnd::GetWindowTextW() const
{
    if (!p_->window)
        return {};
    const char* title = gtk_window_get_title(GTK_WINDOW(p_->window));
    return title ? ToWide(title) : std::u16string();
}

HICON DMHWnd::SetIcon(HICON icon, BOOL bigIcon)
{
    if (!p_->window)
        return nullptr;
    // The pointer returned is whatever the chosen slot held before the new icon replaced it.
    GRef<GdkPixbuf>& slot = bigIcon ? p_->bigIcon : p_->smallIcon;
    HICON previous = slot.get();
    // The added reference belongs to the slot; the caller keeps its own.
    if (icon)
        g_object_ref(icon);
    slot.reset(icon);
    // The list is rebuilt from both slots, big icon first; only the list nodes are freed
    // afterwards, not the pixbufs.
    GList* list = nullptr;
    if (p_->bigIcon)
        list = g_list_append(list, p_->bigIcon.get());
    if (p_->smallIcon)
        list = g_list_append(list, p_->smallIcon.get());
    gtk_window_set_icon_list(GTK_WINDOW(p_->window), list);
    g_list_free(list);
    return previous;
}

BOOL DMHWnd::SetWindowPos(HWND, int x, int y, int cx, int cy, UINT flags)
{
    if (!p_->window)
        return 0;
    GtkWindow* gw = GTK_WINDOW(p_->window);
    bool move = !(flags & SWP_NOMOVE), size = !(flags & SWP_NOSIZE);
    // A frameless window put over a whole monitor is what full screen is on Windows; a
    // window manager needs to be told, or it keeps its panels above the window (and a
    // maximised window where it is). Any other placement leaves full screen.
    RECT monitor;
    // Example: a monitor of {0, 0, 1920, 1080} and x = 0, y = 0, cx = 1920, cy = 1080 on a window
    // without WS_THICKFRAME and WS_CAPTION ask for full screen; any other rectangle does not.
    bool coversMonitor = move && size && !(p_->style & (WS_THICKFRAME | WS_CAPTION)) &&
                         GetMonitorRectFromWindow(p_->hwnd, &monitor) && monitor == RECT{x, y, x + cx, y + cy};
    if (coversMonitor)
        gtk_window_fullscreen(gw);
    else if ((move || size) && IsFullScreen())
        gtk_window_unfullscreen(gw);
    else if ((move || size) && IsZoomed())
        gtk_window_unmaximize(gw);
    if (move)
        gtk_window_move(gw, x, y);
    if (size)
        gtk_window_resize(gw, std::max(1, cx), std::max(1, cy));
    // When both SWP_HIDEWINDOW and SWP_SHOWWINDOW are set, hiding wins.
    if (flags & SWP_HIDEWINDOW)
        ShowWindow(SW_HIDE);
    else if (flags & SWP_SHOWWINDOW)
        ShowWindow((flags & SWP_NOACTIVATE) ? SW_SHOWNOACTIVATE : SW_SHOW);
    DM_ScheduleRealWndSync();
    return 1;
}

BOOL DMHWnd::GetWindowRect(RECT* rc) const
{
    if (!p_->window || !rc)
        return 0;
    GdkWindow* win = gtk_widget_get_window(p_->window);
    int x = 0, y = 0, w = 0, h = 0;
    // A mapped window reports where its GdkWindow really is; before mapping only the position and
    // size GTK was asked for are known.
    if (win && gtk_widget_get_mapped(p_->window)) {
        gdk_window_get_origin(win, &x, &y);
        w = gdk_window_get_width(win);
        h = gdk_window_get_height(win);
    } else {
        gtk_window_get_position(GTK_WINDOW(p_->window), &x, &y);
        gtk_window_get_size(GTK_WINDOW(p_->window), &w, &h);
    }
    *rc = RECT{x, y, x + w, y + h};
    return 1;
}

BOOL DMHWnd::GetClientRect(RECT* rc) const
{
    RECT wr;
    if (!rc || !GetWindowRect(&wr))
        return 0;
    *rc = RECT{0, 0, wr.Width(), wr.Height()};
    return 1;
}

BOOL DMHWnd::ClientToScreen(POINT* pt) const
{
    RECT wr;
    if (!pt || !GetWindowRect(&wr))
        return 0;
    pt->x += wr.left;
    pt->y += wr.top;
    return 1;
}

BOOL DMHWnd::ScreenToClient(POINT* pt) const
{
    RECT wr;
    if (!pt || !GetWindowRect(&wr))
        return 0;
    pt->x -= wr.left;
    pt->y -= wr.top;
    return 1;
}

LONG DMHWnd::GetWindowLongW(int index) const
{
    if (!p_->window)
        return 0;
    if (index == GWL_STYLE) {
        // The state bits are never stored: they are dropped from the stored style and added from
        // the window's live state.
        DWORD style = p_->style & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
        if (IsWindowVisible())
            style |= WS_VISIBLE;
        if (IsIconic())
            style |= WS_MINIMIZE;
        if (IsZoomed())
            style |= WS_MAXIMIZE;
        return static_cast<LONG>(style);
    }
    if (index == GWL_EXSTYLE)
        return static_cast<LONG>(p_->exStyle);
    return 0;
}

LONG DMHWnd::SetWindowLongW(int index, LONG value)
{
    if (!p_->window)
        return 0;
    // Read before the write; an index other than GWL_STYLE and GWL_EXSTYLE changes nothing and
    // returns 0.
    LONG previous = GetWindowLongW(index);
    if (index == GWL_STYLE)
        p_->style = static_cast<DWORD>(value) & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);  // state is not set this way
    else if (index == GWL_EXSTYLE)
        p_->exStyle = static_cast<DWORD>(value);
    return previous;
}

BOOL DMHWnd::DestroyWindow()
{
    // A second call while destruction is under way returns 0, so handlers of WM_DESTROY or
    // OnFinalMessage cannot start it again.
    if (!p_->hwnd || p_->destroying)
        return 0;
    // Keeps the object alive through DestroyImpl, whose notifications may drop the last reference.
    DMSmartPtrT<DMHWnd> hold(this);
    return DestroyImpl(true);
}

BOOL DMHWnd::DestroyImpl(bool notify)
{
    // Set first, so the GTK destroy signal from gtk_widget_destroy and any DestroyWindow call from
    // a handler find the destruction already running.
    p_->destroying = true;
    HWND hwnd = p_->hwnd;
    // Sent while the handle and GTK window still exist, so the map can still use them.
    if (notify)
        DMDispatchMessage(hwnd, WM_DESTROY, 0, 0);
    for (RealWndEntry& e : p_->realWnds) {
        if (!e.realWnd)
            continue;
        // Signal handlers on a real window that carry this state as their data are disconnected
        // before that window is destroyed, so none reaches this state afterwards.
        if (DMHWnd* real = FromHandle(e.realWnd); real && real->GetGtkWindow())
            g_signal_handlers_disconnect_matched(real->GetGtkWindow(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                                 p_.get());
        e.widget->DestroyRealWnd();
    }
    p_->realWnds.clear();
    DMHotKeyWindowDestroyed(hwnd);
    // Once dropped, FromHandle and IsWindow answer null on every thread, and the number is never
    // handed out again.
    DMDropHandle(hwnd);
    p_->hwnd = nullptr;
    // Pending main-loop sources receive this state, so each is removed and its id zeroed.
    for (guint* source : {&p_->syncSource, &p_->resyncSource, &p_->realizeSource}) {
        if (*source) {
            g_source_remove(*source);
            *source = 0;
        }
    }
    // The pointer is cleared before destruction, so anything reached during it sees no window.
    GtkWidget* window = std::exchange(p_->window, nullptr);
    g_signal_handlers_disconnect_matched(window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, p_.get());
    if (p_->root)
        p_->root->DM_DetachHost();
    // Destroys the window, then releases the reference this object owns.
    gtk_widget_destroy(window);
    g_object_unref(window);
    p_->root.reset();
    p_->bigIcon.reset();
    p_->smallIcon.reset();
    // Cleared, so IsIconic, IsZoomed and IsFullScreen answer false for the dead window.
    p_->state = GdkWindowState(0);
    p_->destroying = false;
    if (notify)
        OnFinalMessage(hwnd);
    // Wake a loop that waits for this window to go.
    g_main_context_wakeup(nullptr);
    return 1;
}

HWND DMHWnd::SetActiveWindow()
{
    if (p_->window)
        gtk_window_present(GTK_WINDOW(p_->window));
    return p_->hwnd;
}

void DMHWnd::Maximize()
{
    if (p_->window)
        gtk_window_maximize(GTK_WINDOW(p_->window));
}

void DMHWnd::Minimize()
{
    if (p_->window)
        gtk_window_iconify(GTK_WINDOW(p_->window));
}

void DMHWnd::Restore()
{
    if (!p_->window)
        return;
    // A minimised window is only deiconified; a maximised one is unmaximised only when it is not
    // minimised.
    if (IsIconic())
        gtk_window_deiconify(GTK_WINDOW(p_->window));
    else
        gtk_window_unmaximize(GTK_WINDOW(p_->window));
}

void DMHWnd::SetFullScreen(bool on)
{
    if (!p_->window)
        return;
    if (on)
        gtk_window_fullscreen(GTK_WINDOW(p_->window));
    else
        gtk_window_unfullscreen(GTK_WINDOW(p_->window));
}

bool DMHWnd::IsFullScreen() const { return (p_->state & GDK_WINDOW_STATE_FULLSCREEN) != 0; }

void DMHWndPrivate::SendSize()
{
    if (!window)
        return;
    int w = gtk_widget_get_allocated_width(window), h = gtk_widget_get_allocated_height(window);
    // Once the window has a GdkWindow its size replaces the widget allocation.
    if (GdkWindow* win = gtk_widget_get_window(window)) {
        w = gdk_window_get_width(win);
        h = gdk_window_get_height(win);
    }
    // Minimised takes precedence over maximised, so a minimised maximised window reports
    // SIZE_MINIMIZED.
    WPARAM kind = (state & GDK_WINDOW_STATE_ICONIFIED)   ? SIZE_MINIMIZED
                  : (state & GDK_WINDOW_STATE_MAXIMIZED) ? SIZE_MAXIMIZED
                                                         : SIZE_RESTORED;
    // Width goes in the low 16 bits of lParam, height in the high 16 bits.
    DMDispatchMessage(hwnd, WM_SIZE, kind, MAKELPARAM(unsigned(w), unsigned(h)));
}

gboolean DMHWndPrivate::OnDelete(GtkWidget*, GdkEvent*, gpointer data)
{
    // The window manager's close is a request: the map decides (a window may confirm).
    auto* p = static_cast<DMHWndPrivate*>(data);
    DMDispatchMessage(p->hwnd, WM_CLOSE, 0, 0);
    // Returning TRUE stops GTK from destroying the window itself; it goes only if the map or
    // DefWindowProc's WM_CLOSE destroys it.
    return TRUE;
}

gboolean DMHWndPrivate::RealizeNow(gpointer data)
{
    auto* p = static_cast<DMHWndPrivate*>(data);
    // Zeroed first, so DestroyImpl does not remove a source that has already run; the source runs
    // once.
    p->realizeSource = 0;
    if (p->window)
        gtk_widget_realize(p->window);
    return G_SOURCE_REMOVE;
}

void DMHWndPrivate::OnDestroy(GtkWidget*, gpointer data)
{
    // Destroyed behind our back (GTK shutting down): take the normal way out.
    auto* p = static_cast<DMHWndPrivate*>(data);
    // Does nothing while DestroyImpl is already running or after the handle is gone.
    if (p->hwnd && !p->destroying)
        p->self->DestroyWindow();
}

gboolean DMHWndPrivate::OnConfigure(GtkWidget*, GdkEventConfigure* e, gpointer data)
{
    auto* p = static_cast<DMHWndPrivate*>(data);
    // lastWidth and lastHeight start at -1, so the first configure always sends WM_SIZE; later
    // pure moves send none.
    if (e->width != p->lastWidth || e->height != p->lastHeight) {
        p->lastWidth = e->width;
        p->lastHeight = e->height;
        p->SendSize();
    }
    // The real windows follow their host in screen coordinates.
    p->self->DM_ScheduleRealWndSync();
    // FALSE lets GTK go on handling the event.
    return FALSE;
}

gboolean DMHWndPrivate::OnWindowState(GtkWidget*, GdkEventWindowState* e, gpointer data)
{
    auto* p = static_cast<DMHWndPrivate*>(data);
    // Stored before SendSize, so the WM_SIZE kind reflects the new state.
    p->state = e->new_window_state;
    if (e->changed_mask & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN))
        p->SendSize();
    p->self->DM_ScheduleRealWndSync();
    return FALSE;
}

}  // namespace DM
