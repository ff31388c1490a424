// Top-level windows: building them from layouts, their GTK signals turned into messages,
// message delivery (posted and sent), and the real windows of IDUIRealWnd widgets.
#include "dm/DMHWnd.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

#include "dm/DMApp.h"
#include "dm/DMHotKey.h"
#include "dm/DMInternal.h"
#include "dm/DMMonitor.h"
#include "dm/IDUIRealWnd.h"

namespace DM {

// --- handles --------------------------------------------------------------------------------
// Handles are numbers that are never reused, so a stale handle stays invalid. Any thread
// may ask whether a handle is a window (the download worker posts to windows).

namespace {

std::mutex g_handleLock; // guards g_handles and g_nextHandle
std::unordered_map<HWND, DMHWnd*> g_handles;
uintptr_t g_nextHandle = 0x1000;

HWND NewHandle(DMHWnd* wnd)
{
    std::lock_guard<std::mutex> lock(g_handleLock);
    g_nextHandle += 4;
    HWND h = reinterpret_cast<HWND>(g_nextHandle);
    g_handles[h] = wnd;
    return h;
}

void DropHandle(HWND h)
{
    std::lock_guard<std::mutex> lock(g_handleLock);
    g_handles.erase(h);
}

// --- posted messages ------------------------------------------------------------------------

struct PostedMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
};

std::mutex g_queueLock; // guards g_queue and g_drainScheduled
std::deque<PostedMessage> g_queue;
bool g_drainScheduled = false;

gboolean DrainOne(gpointer);

// Called with g_queueLock held. One idle source per message: a handler that runs a nested
// loop (a modal dialog) still lets the messages behind it through, in order.
void ScheduleDrainLocked()
{
    g_drainScheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, DrainOne, nullptr, nullptr);
}

gboolean DrainOne(gpointer)
{
    PostedMessage msg;
    {
        std::lock_guard<std::mutex> lock(g_queueLock);
        if (g_queue.empty()) {
            g_drainScheduled = false;
            return G_SOURCE_REMOVE;
        }
        msg = g_queue.front();
        g_queue.pop_front();
        if (!g_queue.empty())
            ScheduleDrainLocked();
        else
            g_drainScheduled = false;
    }
    MSG m;
    m.hwnd = msg.hwnd;
    m.message = msg.message;
    m.wParam = msg.wParam;
    m.lParam = msg.lParam;
    m.time = msg.time;
    DMApp* app = DMApp::getSingletonPtr();
    if (app && app->PreTranslateMessage(&m))
        return G_SOURCE_REMOVE;
    DMDispatchMessage(m.hwnd, m.message, m.wParam, m.lParam);
    return G_SOURCE_REMOVE;
}

// --- keys -----------------------------------------------------------------------------------

UINT VirtualKeyFromEvent(GdkEventKey* e)
{
    // The unshifted symbol of the physical key, so Shift+1 is still '1' as on Windows.
    guint keyval = e->keyval;
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(e->window));
    guint base = 0;
    if (gdk_keymap_translate_keyboard_state(keymap, e->hardware_keycode, GdkModifierType(0), 0, &base, nullptr,
                                            nullptr, nullptr))
        keyval = base;
    if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z)
        return UINT('A' + (keyval - GDK_KEY_a));
    if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z)
        return UINT('A' + (keyval - GDK_KEY_A));
    if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9)
        return UINT('0' + (keyval - GDK_KEY_0));
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24)
        return VK_F1 + (keyval - GDK_KEY_F1);
    if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9)
        return VK_NUMPAD0 + (keyval - GDK_KEY_KP_0);
    switch (keyval) {
    case GDK_KEY_BackSpace: return VK_BACK;
    case GDK_KEY_Tab: case GDK_KEY_ISO_Left_Tab: return VK_TAB;
    case GDK_KEY_Return: case GDK_KEY_KP_Enter: return VK_RETURN;
    case GDK_KEY_Shift_L: case GDK_KEY_Shift_R: return VK_SHIFT;
    case GDK_KEY_Control_L: case GDK_KEY_Control_R: return VK_CONTROL;
    case GDK_KEY_Alt_L: case GDK_KEY_Alt_R: case GDK_KEY_Meta_L: case GDK_KEY_Meta_R: return VK_MENU;
    case GDK_KEY_Pause: return VK_PAUSE;
    case GDK_KEY_Caps_Lock: return VK_CAPITAL;
    case GDK_KEY_Escape: return VK_ESCAPE;
    case GDK_KEY_space: return VK_SPACE;
    case GDK_KEY_Page_Up: return VK_PRIOR;
    case GDK_KEY_Page_Down: return VK_NEXT;
    case GDK_KEY_End: return VK_END;
    case GDK_KEY_Home: return VK_HOME;
    case GDK_KEY_Left: return VK_LEFT;
    case GDK_KEY_Up: return VK_UP;
    case GDK_KEY_Right: return VK_RIGHT;
    case GDK_KEY_Down: return VK_DOWN;
    case GDK_KEY_Insert: return VK_INSERT;
    case GDK_KEY_Delete: return VK_DELETE;
    case GDK_KEY_Super_L: case GDK_KEY_Super_R: return VK_LWIN;
    default: return 0;
    }
}

} // namespace

// --- window state -------------------------------------------------------------------------

struct RealWndEntry {
    DMSmartPtrT<IDUIRealWnd> widget;
    HWND realWnd = nullptr;
    bool shown = false;
};

struct DMHWndPrivate {
    DMHWnd* self = nullptr;
    HWND hwnd = nullptr;
    GtkWidget* window = nullptr; // owned reference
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
    guint resyncSource = 0; // follow-up syncs after a real window appeared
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

    void SendSize();
    void SyncRealWnds();
    void ScheduleResyncs();
    bool HostShown() const;
    int EdgeAt(double x, double y) const; // GdkWindowEdge or -1
    RECT CaptionRect() const;
};

DMHWnd::DMHWnd() : p_(std::make_unique<DMHWndPrivate>()) { p_->self = this; }

DMHWnd::~DMHWnd()
{
    // The derived parts are gone already: no message reaches a map from here, and no
    // reference may be taken on an object whose count has reached zero.
    if (p_->hwnd)
        DestroyImpl(false);
}

HWND DMHWnd::DM_CreateWindow(const char16_t* layoutName, int x, int y, int cx, int cy, HWND parent, bool)
{
    DMApp* app = DMApp::getSingletonPtr();
    std::string text;
    if (!app || !app->GetLayoutText(layoutName, text))
        return nullptr;
    return CreateFromText(text.data(), text.size(), nullptr, WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, 0, x,
                          y, cx, cy, parent);
}

HWND DMHWnd::DM_CreateWindowEx(const char* layoutText, size_t length, const char16_t* windowName, DWORD style,
                               DWORD exStyle, int x, int y, int cx, int cy, HWND owner, void*, bool)
{
    if (!layoutText)
        return nullptr;
    return CreateFromText(layoutText, length, windowName, style, exStyle, x, y, cx, cy, owner);
}

namespace {

// Builds the widget of one layout element and its children; null when an element names
// an unknown class or an attribute is malformed.
DMSmartPtrT<DUIWindow> BuildWidget(DMApp& app, const pugi::xml_node& node)
{
    DMSmartPtrT<DUIWindow> widget = app.CreateWidget(ToWide(node.name()).c_str());
    if (!widget)
        return nullptr;
    for (const pugi::xml_attribute& attr : node.attributes()) {
        if (widget->SetAttribute(ToWide(attr.name()).c_str(), ToWide(attr.value()).c_str(), true) != DM_ECODE_OK)
            return nullptr;
    }
    // Text between the tags is the widget's text when the attribute does not give one.
    std::string inner = node.text().get();
    if (!inner.empty() && widget->GetAttribute(u"text").empty())
        widget->SetAttribute(u"text", ToWide(inner).c_str(), true);
    widget->DM_BuildGtk();
    for (const pugi::xml_node& child : node.children()) {
        if (child.type() != pugi::node_element)
            continue;
        DMSmartPtrT<DUIWindow> built = BuildWidget(app, child);
        if (!built)
            return nullptr;
        widget->DM_AppendChild(built);
    }
    return widget;
}

void CollectRealWnds(DUIWindow* widget, std::vector<RealWndEntry>& out)
{
    if (auto* real = dynamic_cast<IDUIRealWnd*>(widget)) {
        RealWndEntry e;
        e.widget = real;
        out.push_back(std::move(e));
    }
    for (size_t i = 0; i < widget->GetChildCount(); ++i)
        CollectRealWnds(widget->GetChild(i), out);
}

bool AttrBool(const pugi::xml_node& node, const char* name)
{
    std::string v = node.attribute(name).value();
    return !(v.empty() || v == "0" || v == "false");
}

} // namespace

HWND DMHWnd::CreateFromText(const char* text, size_t length, const char16_t* windowName, DWORD style,
                            DWORD exStyle, int x, int y, int cx, int cy, HWND owner)
{
    DMApp* app = DMApp::getSingletonPtr();
    if (!app || !app->IsInitialized() || p_->hwnd || !DMIsMainThread())
        return nullptr;

    pugi::xml_document doc;
    if (!doc.load_buffer(text, length, pugi::parse_default, pugi::encoding_utf8))
        return nullptr;
    pugi::xml_node dm = doc.document_element();
    if (std::string(dm.name()) != "dm")
        return nullptr;
    pugi::xml_node rootNode = dm.child("root");
    if (!rootNode)
        return nullptr;
    // Only one root element, and nothing but it under <dm>.
    for (const pugi::xml_node& child : dm.children()) {
        if (child.type() == pugi::node_element && child != rootNode)
            return nullptr;
    }
    DMSmartPtrT<DUIWindow> root = BuildWidget(*app, rootNode);
    if (!root)
        return nullptr;

    int initW = 0, initH = 0;
    if (dm.attribute("initsize"))
        DMParseIntPair(ToWide(dm.attribute("initsize").value()), initW, initH);
    int width = cx > 0 ? cx : initW, height = cy > 0 ? cy : initH;
    bool resizable = AttrBool(dm, "resizable");
    if (!root->GetAttribute(u"bresize").empty())
        resizable = root->GetAttribute(u"bresize") != u"0";
    if (resizable)
        style |= WS_THICKFRAME;
    if (dm.attribute("caption"))
        p_->hasCaption = DMParsePos(ToWide(dm.attribute("caption").value()).c_str(), p_->caption);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(window);
    p_->window = window;
    p_->style = style;
    p_->exStyle = exStyle;
    GtkWindow* gw = GTK_WINDOW(window);
    gtk_window_set_decorated(gw, FALSE);
    gtk_window_set_resizable(gw, TRUE); // GTK would otherwise pin the size to the request (0)
    std::u16string title = windowName ? std::u16string(windowName) : ToWide(dm.attribute("title").value());
    gtk_window_set_title(gw, ToUtf8(title).c_str());
    if (dm.attribute("name"))
        gtk_window_set_role(gw, dm.attribute("name").value());
    gtk_window_set_default_size(gw, std::max(1, width), std::max(1, height));
    gtk_window_move(gw, x, y);
    if (DMHWnd* ownerWnd = FromHandle(owner)) {
        p_->owner = owner;
        gtk_window_set_transient_for(gw, GTK_WINDOW(ownerWnd->GetGtkWindow()));
        // An owned window belongs to its owner's task-bar entry.
        gtk_window_set_skip_taskbar_hint(gw, TRUE);
        gtk_window_set_skip_pager_hint(gw, TRUE);
    }
    gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                      GDK_STRUCTURE_MASK | GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK);

    p_->root = root;
    gtk_container_add(GTK_CONTAINER(window), root->GetGtkWidget());
    p_->hwnd = NewHandle(this);
    root->DM_AttachHost(this);
    root->DM_Relayout(RECT{0, 0, std::max(1, width), std::max(1, height)});

    g_signal_connect(window, "delete-event", G_CALLBACK(DMHWndPrivate::OnDelete), p_.get());
    g_signal_connect(window, "destroy", G_CALLBACK(DMHWndPrivate::OnDestroy), p_.get());
    g_signal_connect(window, "configure-event", G_CALLBACK(DMHWndPrivate::OnConfigure), p_.get());
    g_signal_connect(window, "window-state-event", G_CALLBACK(DMHWndPrivate::OnWindowState), p_.get());
    g_signal_connect(window, "map-event", G_CALLBACK(DMHWndPrivate::OnMapChange), p_.get());
    g_signal_connect(window, "unmap-event", G_CALLBACK(DMHWndPrivate::OnMapChange), p_.get());
    g_signal_connect(window, "key-press-event", G_CALLBACK(DMHWndPrivate::OnKey), p_.get());
    g_signal_connect(window, "key-release-event", G_CALLBACK(DMHWndPrivate::OnKey), p_.get());
    g_signal_connect(window, "button-press-event", G_CALLBACK(DMHWndPrivate::OnButtonPress), p_.get());
    g_signal_connect(window, "button-release-event", G_CALLBACK(DMHWndPrivate::OnButtonRelease), p_.get());
    g_signal_connect(window, "motion-notify-event", G_CALLBACK(DMHWndPrivate::OnMotion), p_.get());
    gtk_widget_realize(window);

    // Real windows exist as soon as their host does, so that the creator can use them
    // (navigate a web widget) before the window is shown.
    CollectRealWnds(root, p_->realWnds);
    for (RealWndEntry& e : p_->realWnds) {
        e.realWnd = e.widget->CreateRealWnd(nullptr, p_->hwnd);
        // A window manager places a newly mapped window by its own rules; once the real
        // window is on the screen, put it where it belongs again.
        DMHWnd* real = FromHandle(e.realWnd);
        if (real && real->GetGtkWindow())
            g_signal_connect(real->GetGtkWindow(), "map-event", G_CALLBACK(DMHWndPrivate::OnMapChange), p_.get());
    }
    return p_->hwnd;
}

BOOL DMHWnd::ProcessWindowMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&, DWORD) { return 0; }

DMCode DMHWnd::DMHandleEvent(DMEventArgs*) { return DM_ECODE_NOTIMPL; }

LRESULT DMHWnd::DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM)
{
    switch (uMsg) {
    case WM_CLOSE:
        DestroyWindow();
        return 0;
    case WM_SYSCOMMAND:
        switch (wParam & 0xFFF0) {
        case SC_MINIMIZE: Minimize(); break;
        case SC_MAXIMIZE: Maximize(); break;
        case SC_RESTORE: Restore(); break;
        case SC_CLOSE: SendMessageW(WM_CLOSE); break;
        default: break;
        }
        return 0;
    default:
        return 0;
    }
}

DMCode DMHWnd::DM_RaiseEvent(DMEventArgs* pEvent)
{
    DMSmartPtrT<DMHWnd> hold(this);
    return DMHandleEvent(pEvent);
}

DUIWindow* DMHWnd::GetRoot() const { return p_->root.get(); }

DUIWindow* DMHWnd::FindChildByName(const char16_t* name, bool panelFind)
{
    DUIWindow* root = p_->root.get();
    if (!root || !name)
        return nullptr;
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

DMHWnd* DMHWnd::FromHandle(HWND hWnd)
{
    if (!hWnd)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_handleLock);
    auto it = g_handles.find(hWnd);
    return it == g_handles.end() ? nullptr : it->second;
}

BOOL DMHWnd::CenterWindow(HWND hWndCenter)
{
    if (!p_->window)
        return 0;
    RECT self;
    GetWindowRect(&self);
    RECT area;
    DMHWnd* ref = FromHandle(hWndCenter ? hWndCenter : p_->owner);
    if (ref && ref->IsWindowVisible() && !ref->IsIconic()) {
        ref->GetWindowRect(&area);
    } else {
        MONITORINFO info;
        if (!GetMonitorInfoW(MonitorFromWindow(p_->hwnd), &info))
            return 0;
        area = info.rcWork;
    }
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
    BOOL wasVisible = gtk_widget_get_visible(p_->window);
    switch (nCmdShow) {
    case SW_HIDE:
        gtk_widget_hide(p_->window);
        break;
    case SW_SHOWNOACTIVATE:
    case SW_SHOWNA:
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
    default: // SW_SHOW and the rest
        gtk_window_present(gw);
        break;
    }
    DM_ScheduleRealWndSync();
    return wasVisible;
}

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
    gtk_window_set_title(GTK_WINDOW(p_->window), ToUtf8(text).c_str());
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
    GRef<GdkPixbuf>& slot = bigIcon ? p_->bigIcon : p_->smallIcon;
    HICON previous = slot.get();
    if (icon)
        g_object_ref(icon);
    slot.reset(icon);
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
    LONG previous = GetWindowLongW(index);
    if (index == GWL_STYLE)
        p_->style = static_cast<DWORD>(value) & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE); // state is not set this way
    else if (index == GWL_EXSTYLE)
        p_->exStyle = static_cast<DWORD>(value);
    return previous;
}

BOOL DMHWnd::DestroyWindow()
{
    if (!p_->hwnd || p_->destroying)
        return 0;
    DMSmartPtrT<DMHWnd> hold(this);
    return DestroyImpl(true);
}

BOOL DMHWnd::DestroyImpl(bool notify)
{
    p_->destroying = true;
    HWND hwnd = p_->hwnd;
    if (notify)
        DMDispatchMessage(hwnd, WM_DESTROY, 0, 0);
    for (RealWndEntry& e : p_->realWnds) {
        if (!e.realWnd)
            continue;
        if (DMHWnd* real = FromHandle(e.realWnd); real && real->GetGtkWindow())
            g_signal_handlers_disconnect_matched(real->GetGtkWindow(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, p_.get());
        e.widget->DestroyRealWnd();
    }
    p_->realWnds.clear();
    DMHotKeyWindowDestroyed(hwnd);
    DropHandle(hwnd);
    p_->hwnd = nullptr;
    for (guint* source : {&p_->syncSource, &p_->resyncSource}) {
        if (*source) {
            g_source_remove(*source);
            *source = 0;
        }
    }
    GtkWidget* window = std::exchange(p_->window, nullptr);
    g_signal_handlers_disconnect_matched(window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, p_.get());
    if (p_->root)
        p_->root->DM_DetachHost();
    gtk_widget_destroy(window);
    g_object_unref(window);
    p_->root.reset();
    p_->bigIcon.reset();
    p_->smallIcon.reset();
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

// --- private --------------------------------------------------------------------------------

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

void DMHWndPrivate::SendSize()
{
    if (!window)
        return;
    int w = gtk_widget_get_allocated_width(window), h = gtk_widget_get_allocated_height(window);
    if (GdkWindow* win = gtk_widget_get_window(window)) {
        w = gdk_window_get_width(win);
        h = gdk_window_get_height(win);
    }
    WPARAM kind = (state & GDK_WINDOW_STATE_ICONIFIED) ? SIZE_MINIMIZED
                  : (state & GDK_WINDOW_STATE_MAXIMIZED) ? SIZE_MAXIMIZED
                                                          : SIZE_RESTORED;
    DMDispatchMessage(hwnd, WM_SIZE, kind, MAKELPARAM(unsigned(w), unsigned(h)));
}

gboolean DMHWndPrivate::OnDelete(GtkWidget*, GdkEvent*, gpointer data)
{
    // The window manager's close is a request: the map decides (a window may confirm).
    auto* p = static_cast<DMHWndPrivate*>(data);
    DMDispatchMessage(p->hwnd, WM_CLOSE, 0, 0);
    return TRUE;
}

void DMHWndPrivate::OnDestroy(GtkWidget*, gpointer data)
{
    // Destroyed behind our back (GTK shutting down): take the normal way out.
    auto* p = static_cast<DMHWndPrivate*>(data);
    if (p->hwnd && !p->destroying)
        p->self->DestroyWindow();
}

gboolean DMHWndPrivate::OnConfigure(GtkWidget*, GdkEventConfigure* e, gpointer data)
{
    auto* p = static_cast<DMHWndPrivate*>(data);
    if (e->width != p->lastWidth || e->height != p->lastHeight) {
        p->lastWidth = e->width;
        p->lastHeight = e->height;
        p->SendSize();
    }
    // The real windows follow their host in screen coordinates.
    p->self->DM_ScheduleRealWndSync();
    return FALSE;
}

gboolean DMHWndPrivate::OnWindowState(GtkWidget*, GdkEventWindowState* e, gpointer data)
{
    auto* p = static_cast<DMHWndPrivate*>(data);
    p->state = e->new_window_state;
    if (e->changed_mask & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN))
        p->SendSize();
    p->self->DM_ScheduleRealWndSync();
    return FALSE;
}

gboolean DMHWndPrivate::OnMapChange(GtkWidget*, GdkEvent*, gpointer data)
{
    static_cast<DMHWndPrivate*>(data)->self->DM_ScheduleRealWndSync();
    return FALSE;
}

gboolean DMHWndPrivate::OnKey(GtkWidget*, GdkEventKey* e, gpointer data)
{
    // Runs before GTK hands the key to the focused widget: the application's filters see
    // it first, and a swallowed key goes no further.
    auto* p = static_cast<DMHWndPrivate*>(data);
    UINT vk = VirtualKeyFromEvent(e);
    DMApp* app = DMApp::getSingletonPtr();
    if (!vk || !app)
        return FALSE;
    bool down = e->type == GDK_KEY_PRESS;
    static std::vector<guint16> s_down; // hardware keys held, for the repeat bit (main thread)
    bool repeat = false;
    auto it = std::find(s_down.begin(), s_down.end(), e->hardware_keycode);
    if (down) {
        repeat = it != s_down.end();
        if (!repeat)
            s_down.push_back(e->hardware_keycode);
    } else if (it != s_down.end()) {
        s_down.erase(it);
    }
    MSG msg;
    msg.hwnd = p->hwnd;
    msg.message = down ? WM_KEYDOWN : WM_KEYUP;
    msg.wParam = vk;
    uint32_t lp = 1u | ((uint32_t(e->hardware_keycode > 8 ? e->hardware_keycode - 8 : 0) & 0xFF) << 16);
    if (repeat || !down)
        lp |= 1u << 30;
    if (!down)
        lp |= 1u << 31;
    msg.lParam = static_cast<LPARAM>(static_cast<int32_t>(lp));
    msg.time = e->time;
    DMSetCurrentKeyState(int(e->state), vk, down);
    bool swallowed = app->PreTranslateMessage(&msg);
    DMClearCurrentKeyState();
    return swallowed ? TRUE : FALSE;
}

RECT DMHWndPrivate::CaptionRect() const
{
    int w = window ? gtk_widget_get_allocated_width(window) : 0, h = window ? gtk_widget_get_allocated_height(window) : 0;
    return DMComputePosRect(caption, RECT{0, 0, w, h});
}

int DMHWndPrivate::EdgeAt(double x, double y) const
{
    if (!(style & WS_THICKFRAME) || (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)))
        return -1;
    const double border = 5;
    double w = gtk_widget_get_allocated_width(window), h = gtk_widget_get_allocated_height(window);
    bool left = x < border, right = x >= w - border, top = y < border, bottom = y >= h - border;
    if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
    if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
    if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top) return GDK_WINDOW_EDGE_NORTH;
    if (bottom) return GDK_WINDOW_EDGE_SOUTH;
    if (left) return GDK_WINDOW_EDGE_WEST;
    if (right) return GDK_WINDOW_EDGE_EAST;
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
        gtk_window_begin_resize_drag(GTK_WINDOW(w), GdkWindowEdge(edge), e->button, int(e->x_root), int(e->y_root), e->time);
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
        static const char* const kCursor[] = {"nw-resize", "n-resize", "ne-resize", "w-resize",
                                              "e-resize",  "sw-resize", "s-resize", "se-resize"};
        int edge = p->EdgeAt(e->x, e->y);
        GdkCursor* cursor = edge >= 0 ? gdk_cursor_new_from_name(gtk_widget_get_display(w), kCursor[edge]) : nullptr;
        gdk_window_set_cursor(e->window, cursor);
        if (cursor)
            g_object_unref(cursor);
    }
    return FALSE;
}

// --- handle-based operations and delivery -------------------------------------------------

LRESULT DMDispatchMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    DMHWnd* wnd = DMHWnd::FromHandle(hWnd);
    if (!wnd)
        return 0;
    DMSmartPtrT<DMHWnd> hold(wnd); // the handler may destroy the window
    LRESULT result = 0;
    if (!wnd->ProcessWindowMessage(hWnd, msg, wParam, lParam, result, 0))
        result = wnd->DefWindowProc(msg, wParam, lParam);
    return result;
}

DWORD DMTickCount()
{
    using namespace std::chrono;
    return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

BOOL IsWindow(HWND hWnd) { return DMHWnd::FromHandle(hWnd) != nullptr; }

BOOL PostMessageW(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (!IsWindow(hWnd))
        return 0;
    std::lock_guard<std::mutex> lock(g_queueLock);
    g_queue.push_back(PostedMessage{hWnd, uMsg, wParam, lParam, DMTickCount()});
    if (!g_drainScheduled)
        ScheduleDrainLocked();
    return 1;
}

LRESULT SendMessageW(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (DMIsMainThread())
        return DMDispatchMessage(hWnd, uMsg, wParam, lParam);
    // From another thread: the main thread runs it while this one waits.
    struct Call {
        HWND hWnd = nullptr;
        UINT msg = 0;
        WPARAM wParam = 0;
        LPARAM lParam = 0;
        LRESULT result = 0;
        bool done = false;
        std::mutex lock; // guards result and done
        std::condition_variable cv;
    } call;
    call.hWnd = hWnd;
    call.msg = uMsg;
    call.wParam = wParam;
    call.lParam = lParam;
    if (!IsWindow(hWnd))
        return 0;
    // An idle source, not g_main_context_invoke: that runs the call on this thread whenever
    // the main loop happens to be idle, and the map must run on the main thread.
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        LRESULT r = DMDispatchMessage(c->hWnd, c->msg, c->wParam, c->lParam);
        std::lock_guard<std::mutex> lock(c->lock);
        c->result = r;
        c->done = true;
        c->cv.notify_all();
        return G_SOURCE_REMOVE;
    }, &call, nullptr);
    std::unique_lock<std::mutex> lock(call.lock);
    call.cv.wait(lock, [&] { return call.done; });
    return call.result;
}

BOOL ShowWindow(HWND hWnd, int nCmdShow)
{
    DMHWnd* w = DMHWnd::FromHandle(hWnd);
    return w ? w->ShowWindow(nCmdShow) : 0;
}

BOOL IsWindowVisible(HWND hWnd)
{
    DMHWnd* w = DMHWnd::FromHandle(hWnd);
    return w ? w->IsWindowVisible() : 0;
}

BOOL SetWindowPos(HWND hWnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    DMHWnd* w = DMHWnd::FromHandle(hWnd);
    return w ? w->SetWindowPos(insertAfter, x, y, cx, cy, flags) : 0;
}

BOOL GetWindowRect(HWND hWnd, RECT* rc)
{
    DMHWnd* w = DMHWnd::FromHandle(hWnd);
    return w ? w->GetWindowRect(rc) : 0;
}

BOOL GetClientRect(HWND hWnd, RECT* rc)
{
    DMHWnd* w = DMHWnd::FromHandle(hWnd);
    return w ? w->GetClientRect(rc) : 0;
}

BOOL ClientToScreen(HWND hWnd, POINT* pt)
{
    DMHWnd* w = DMHWnd::FromHandle(hWnd);
    return w ? w->ClientToScreen(pt) : 0;
}

BOOL ScreenToClient(HWND hWnd, POINT* pt)
{
    DMHWnd* w = DMHWnd::FromHandle(hWnd);
    return w ? w->ScreenToClient(pt) : 0;
}

BOOL DestroyWindow(HWND hWnd)
{
    DMHWnd* w = DMHWnd::FromHandle(hWnd);
    return w ? w->DestroyWindow() : 0;
}

} // namespace DM
