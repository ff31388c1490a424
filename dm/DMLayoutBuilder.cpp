// Top-level windows built from the layout language: <dm> with one <root>, widgets by class
// name with their attributes and children, the window's own attributes (initsize, resizable,
// caption, title, name), and the real windows of IDUIRealWnd widgets made with their host.
#include "dm/DMHWndPrivate.h"

#include <algorithm>

#include <pugixml.hpp>

#include "dm/DMApp.h"

namespace DM {

HWND DMHWnd::DM_CreateWindow(const char16_t* layoutName, int x, int y, int cx, int cy, HWND parent, bool)
{
    DMApp* app = DMApp::getSingletonPtr();
    std::string text;
    if (!app || !app->GetLayoutText(layoutName, text))
        return nullptr;
    return CreateFromText(text.data(), text.size(), nullptr, WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, 0,
                          x, y, cx, cy, parent);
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

}  // namespace

HWND DMHWnd::CreateFromText(const char* text, size_t length, const char16_t* windowName, DWORD style, DWORD exStyle,
                            int x, int y, int cx, int cy, HWND owner)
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
    gtk_window_set_resizable(gw, TRUE);  // GTK would otherwise pin the size to the request (0)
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
    DMFocusInitialWidget(root);
    p_->hwnd = DMNewHandle(this);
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
    // Realised from the main loop (or when shown, if that comes first), not here: the window
    // system's set-up of a first window costs tens of milliseconds, and the creator's first
    // work on the new window (a web widget's first page) should not wait for it. The page's
    // load then runs beside it.
    p_->realizeSource = g_idle_add_full(G_PRIORITY_HIGH_IDLE, &DMHWndPrivate::RealizeNow, p_.get(), nullptr);

    // Real windows exist as soon as their host does, so that the creator can use them
    // (navigate a web widget) before the window is shown.
    CollectRealWnds(root, p_->realWnds);
    for (RealWndEntry& e : p_->realWnds) {
        e.realWnd = e.widget->CreateRealWnd(nullptr, p_->hwnd);
        // A window manager places a newly mapped window by its own rules; once the real
        // window is on the screen, put it where it belongs again.
        DMHWnd* real = FromHandle(e.realWnd);
        if (real && real->GetGtkWindow()) {
            g_signal_connect(real->GetGtkWindow(), "map-event", G_CALLBACK(DMHWndPrivate::OnMapChange), p_.get());
            g_signal_connect(real->GetGtkWindow(), "focus", G_CALLBACK(DMHWndPrivate::OnRealWndFocus), p_.get());
        }
    }
    p_->NameRealWnds();
    return p_->hwnd;
}

}  // namespace DM
