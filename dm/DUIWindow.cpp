// The widget base and the layout container that places widgets by their anchors.
#include "dm/DUIWindow.h"

#include <algorithm>
#include <cstdlib>

#include "dm/DMApp.h"
#include "dm/DMHWnd.h"
#include "dm/DMInternal.h"
#include "dm/IDUIRealWnd.h"

// --- the layout container ---------------------------------------------------------------
// A GtkFixed that asks for no room of its own (so a window can shrink below its widgets)
// and allocates every child exactly at the rectangle its anchors give.

namespace DM {
// Gives the GTK callbacks below access to the widget's private members through the friend
// declaration in DUIWindow; each callback first looks up the owning widget with BoxOwner.
struct DMLayoutBoxAccess {
    static void Allocate(DUIWindow* owner, GtkWidget* box, GtkAllocation* alloc);
    static void Draw(DUIWindow* owner, cairo_t* cr, int width, int height)
    {
        owner->DV_DrawBackground(cr, width, height);
    }
    static int Focus(DUIWindow* owner, GtkWidget* box, GtkDirectionType direction);
    static bool FocusInitial(DUIWindow* widget);
};
}  // namespace DM

extern "C" {
typedef struct {
    GtkFixed parent;
} DMLayoutBox;
typedef struct {
    GtkFixedClass parent_class;
} DMLayoutBoxClass;
}

// Defines dm_layout_box_get_type and dm_layout_box_parent_class, which the draw and focus
// overrides use to chain up to GtkFixed.
G_DEFINE_TYPE(DMLayoutBox, dm_layout_box, GTK_TYPE_FIXED)

static const char* const kOwnerKey = "dm-widget";

// Null when the box never had an owner or when the owner's destructor has cleared the key; every
// callback then skips the widget's own work.
static DM::DUIWindow* BoxOwner(GtkWidget* box)
{
    return static_cast<DM::DUIWindow*>(g_object_get_data(G_OBJECT(box), kOwnerKey));
}

static void dm_layout_box_preferred(GtkWidget*, gint* minimum, gint* natural)
{
    *minimum = 0;
    *natural = 0;
}

// Stores the box's own allocation first, then lets the owner place its content and children.
static void dm_layout_box_size_allocate(GtkWidget* box, GtkAllocation* alloc)
{
    gtk_widget_set_allocation(box, alloc);
    if (DM::DUIWindow* owner = BoxOwner(box))
        DM::DMLayoutBoxAccess::Allocate(owner, box, alloc);
}

// The owner paints its background first; chaining up to GtkFixed then draws the content and
// children over it.
static gboolean dm_layout_box_draw(GtkWidget* box, cairo_t* cr)
{
    if (DM::DUIWindow* owner = BoxOwner(box))
        DM::DMLayoutBoxAccess::Draw(owner, cr, gtk_widget_get_allocated_width(box),
                                    gtk_widget_get_allocated_height(box));
    return GTK_WIDGET_CLASS(dm_layout_box_parent_class)->draw(box, cr);
}

// Focus answers -1 for "let GTK decide", 1 for "focus moved inside" and 0 for "nothing left here",
// so the focus leaves this box.
static gboolean dm_layout_box_focus(GtkWidget* box, GtkDirectionType direction)
{
    DM::DUIWindow* owner = BoxOwner(box);
    int moved = owner ? DM::DMLayoutBoxAccess::Focus(owner, box, direction) : -1;
    if (moved < 0)
        return GTK_WIDGET_CLASS(dm_layout_box_parent_class)->focus(box, direction);
    return moved ? TRUE : FALSE;
}

// The same zero-size measure serves for both width and height.
static void dm_layout_box_class_init(DMLayoutBoxClass* klass)
{
    GtkWidgetClass* widgetClass = GTK_WIDGET_CLASS(klass);
    widgetClass->focus = dm_layout_box_focus;
    widgetClass->get_preferred_width = dm_layout_box_preferred;
    widgetClass->get_preferred_height = dm_layout_box_preferred;
    widgetClass->size_allocate = dm_layout_box_size_allocate;
    widgetClass->draw = dm_layout_box_draw;
}

static void dm_layout_box_init(DMLayoutBox*) {}

namespace DM {

namespace {

// A rectangle whose right or bottom lies before its left or top gives a zero width or height,
// never a negative one.
GtkAllocation ToAllocation(const RECT& rc)
{
    GtkAllocation a;
    a.x = rc.left;
    a.y = rc.top;
    a.width = std::max<int>(0, rc.Width());
    a.height = std::max<int>(0, rc.Height());
    return a;
}

// Only empty, "0" and "false" (in any case) are false, so "no" or "off" count as true.
bool ParseBool(const std::u16string& v) { return !(v.empty() || v == u"0" || EqualsNoCase(v, u"false")); }

}  // namespace

// For the root, DM_Relayout recomputes the whole tree from the window's allocation before any
// child is placed, so the rectangles read below are current.
void DMLayoutBoxAccess::Allocate(DUIWindow* owner, GtkWidget* box, GtkAllocation* alloc)
{
    // The root follows its window; everybody else already has its rectangle from the root's
    // pass. No-window containers get allocations in the window's coordinates, which are the
    // host's client coordinates the rectangles use.
    if (!owner->parent_) {
        RECT rc{alloc->x, alloc->y, alloc->x + alloc->width, alloc->y + alloc->height};
        owner->DM_Relayout(rc);
    }
    if (owner->content_) {
        GtkAllocation whole = *alloc;
        // GTK 3 expects a size request before each allocation, so one is made even though the
        // result is not used.
        gtk_widget_get_preferred_size(owner->content_, nullptr, nullptr);
        gtk_widget_size_allocate(owner->content_, &whole);
    }
    for (auto& child : owner->children_) {
        if (!child->box_)
            continue;
        GtkAllocation a = ToAllocation(child->rcWindow_);
        gtk_widget_get_preferred_size(child->box_, nullptr, nullptr);
        gtk_widget_size_allocate(child->box_, &a);
    }
    (void)box;
    // Real windows follow widget positions, so the host is asked to sync them after every
    // placement pass.
    if (owner->host_)
        owner->host_->DM_ScheduleRealWndSync();
}

int DMLayoutBoxAccess::Focus(DUIWindow* owner, GtkWidget* box, GtkDirectionType direction)
{
    // Tab walks the widgets in layout order (the content, then the children as the layout
    // lists them, each one's subtree in turn), not in GTK's order by position: the layout's
    // author decides. Arrow keys keep GTK's geometric moves (-1). A real window is its
    // widget's stop (its host moves the focus into it).
    if (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD)
        return -1;
    // Each stop pairs a GTK widget with its widget; the content stop has no widget (null), so the
    // tabstop and real-window checks pass it by.
    std::vector<std::pair<GtkWidget*, DUIWindow*>> order;
    if (owner->content_)
        order.emplace_back(owner->content_, nullptr);
    for (auto& child : owner->children_) {
        if (child->box_)
            order.emplace_back(child->box_, child.get());
    }
    // Tab backward walks the same stops from the end.
    if (direction == GTK_DIR_TAB_BACKWARD)
        std::reverse(order.begin(), order.end());
    // With no focused child yet, the walk starts at the first stop.
    GtkWidget* current = gtk_container_get_focus_child(GTK_CONTAINER(box));
    auto it = order.begin();
    if (current) {
        it = std::find_if(order.begin(), order.end(), [&](const auto& stop) { return stop.first == current; });
        if (it == order.end())
            return -1;  // a GTK child of the client's own, not one of ours
        // Focus that sits on a real window's stop has come back from it, so the walk resumes after
        // it rather than entering it again.
        if (dynamic_cast<IDUIRealWnd*>(it->second))
            ++it;  // back from its real window: on to the next stop
    }
    for (; it != order.end(); ++it) {
        // Only a non-empty tabstop that parses false skips the stop; a missing attribute leaves it
        // reachable.
        if (it->second && !it->second->GetAttribute(u"tabstop").empty() &&
            !ParseBool(it->second->GetAttribute(u"tabstop")))
            continue;  // the layout keeps Tab away from it (and from its subtree)
        if (auto* real = dynamic_cast<IDUIRealWnd*>(it->second)) {
            // A hidden real window or one the host cannot focus is passed by rather than ending
            // the walk.
            if (real->host_ && gtk_widget_get_visible(it->first) && real->host_->DM_FocusRealWnd(real, direction))
                return 1;
            continue;
        }
        if (gtk_widget_child_focus(it->first, direction))
            return 1;
    }
    return 0;
}

// Depth-first: the widget itself is tried before its children, and a marked widget that cannot
// take the focus lets the search go on into its subtree.
bool DMLayoutBoxAccess::FocusInitial(DUIWindow* widget)
{
    if (ParseBool(widget->GetAttribute(u"focus")) && widget->box_ &&
        gtk_widget_child_focus(widget->box_, GTK_DIR_TAB_FORWARD))
        return true;
    for (auto& child : widget->children_) {
        if (FocusInitial(child.get()))
            return true;
    }
    return false;
}

bool DMFocusInitialWidget(DUIWindow* root)
{
    // The widget a layout marks with focus="1" takes the focus when its window is built, so
    // that GTK's rule for a window shown without one (the first widget in Tab order) does
    // not put the keyboard on a title-bar button ahead of the page.
    return root && DMLayoutBoxAccess::FocusInitial(root);
}

bool DMClassNameEquals(const char16_t* a, const char16_t* b)
{
    // A null on either side is never equal, even to another null.
    if (!a || !b)
        return false;
    return EqualsNoCase(std::u16string_view(a), std::u16string_view(b));
}

// Exactly four comma-separated parts are needed: "1,2,3" and "1,2,3,4,5" both fail because a comma
// must follow each of the first three parts and none may follow the fourth.
bool DMParsePos(const char16_t* text, DMPosItem (&out)[4])
{
    if (!text)
        return false;
    std::string s = ToUtf8(text);
    DMPosItem items[4];
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        size_t end = s.find(',', start);
        // The comma check fails when the part count differs from four.
        if ((i < 3) != (end != std::string::npos))
            return false;
        std::string part = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Trim blanks.
        part.erase(0, part.find_first_not_of(" \t"));
        // A part of only blanks becomes empty here and is rejected below.
        part.erase(part.find_last_not_of(" \t") + 1);
        if (part.empty())
            return false;
        // "-" anchors to the far edge and "+" to the near one; a sign with no digits after it
        // fails the next test.
        bool far = part[0] == '-';
        size_t digits = far || part[0] == '+' ? 1 : 0;
        if (digits >= part.size() || part.find_first_not_of("0123456789", digits) != std::string::npos)
            return false;
        // At most six digits, so atoi cannot overflow an int.
        if (part.size() - digits > 6)
            return false;
        items[i].fromFar = far;
        items[i].offset = std::atoi(part.c_str() + digits);
        // After the fourth part end is npos and start wraps, but the loop ends there.
        start = end + 1;
    }
    // out is written only after all four parts parsed, so a failure leaves it as it was.
    std::copy(std::begin(items), std::end(items), std::begin(out));
    return true;
}

// Example: parent {0,0,200,100} and "10,10,-10,40" give {10,10,190,40}; with a 15-wide parent,
// "10,0,-10,0" would put right at 5, and the max clamps it to 10.
RECT DMComputePosRect(const DMPosItem (&pos)[4], const RECT& parent)
{
    auto edge = [](const DMPosItem& item, LONG nearEdge, LONG farEdge) {
        return item.fromFar ? farEdge - item.offset : nearEdge + item.offset;
    };
    RECT rc;
    rc.left = edge(pos[0], parent.left, parent.right);
    rc.top = edge(pos[1], parent.top, parent.bottom);
    rc.right = std::max(rc.left, edge(pos[2], parent.left, parent.right));
    rc.bottom = std::max(rc.top, edge(pos[3], parent.top, parent.bottom));
    return rc;
}

// A null sender leaves nameFrom and idFrom at their defaults.
DMEventArgs::DMEventArgs(DUIWindow* from, int eventId) : sender(from), eventId_(eventId)
{
    if (from) {
        nameFrom = from->GetName();
        idFrom = from->GetId();
    }
}

DUIWindow::DUIWindow() = default;

// Children are released before the box is removed, so each child's destructor takes its own box
// out of this one first.
DUIWindow::~DUIWindow()
{
    // Signals of the GTK side must not reach a widget that is gone.
    for (GtkWidget* w : {content_, box_}) {
        if (!w)
            continue;
        // Matches on the data pointer alone, which drops every handler connected with this widget
        // as user data.
        g_signal_handlers_disconnect_matched(w, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
        // Clearing the owner key makes later GTK callbacks on a still-alive box treat it as
        // ownerless.
        g_object_set_data(G_OBJECT(w), kOwnerKey, nullptr);
    }
    children_.clear();
    if (box_) {
        if (GtkWidget* parent = gtk_widget_get_parent(box_))
            gtk_container_remove(GTK_CONTAINER(parent), box_);
        g_object_unref(box_);
    }
    if (content_)
        g_object_unref(content_);
    if (skin_)
        g_object_unref(skin_);
}

DUIWindow* DUIWindow::GetChild(size_t index) const
{
    return index < children_.size() ? children_[index].get() : nullptr;
}

// Each child is compared before its own subtree is searched, so the first match in layout order
// wins; an empty or null name finds nothing.
DUIWindow* DUIWindow::FindChildByName(const char16_t* name, bool)
{
    if (!name || !*name)
        return nullptr;
    for (auto& child : children_) {
        if (EqualsNoCase(std::u16string_view(child->name_), std::u16string_view(name)))
            return child.get();
        if (DUIWindow* found = child->FindChildByName(name, false))
            return found;
    }
    return nullptr;
}

HWND DUIWindow::GetHostHwnd() const { return host_ ? host_->GetSafeHwnd() : nullptr; }

// The attribute text is updated as well, so GetAttribute("visible") agrees with the flag.
DMCode DUIWindow::DM_SetVisible(bool visible, bool)
{
    visible_ = visible;
    attributes_[u"visible"] = visible ? u"1" : u"0";
    ApplyVisible();
    if (host_)
        host_->DM_OnWidgetVisibilityChanged(this);
    return DM_ECODE_OK;
}

bool DUIWindow::DM_IsVisible(bool checkParent) const
{
    if (!visible_)
        return false;
    // An ancestor hidden anywhere above makes this false even when the own flag is set.
    if (checkParent && parent_)
        return parent_->DM_IsVisible(true);
    return true;
}

// Stores the inverse of enable as the "disable" attribute text.
DMCode DUIWindow::DM_EnableWindow(bool enable, bool)
{
    disabled_ = !enable;
    attributes_[u"disable"] = enable ? u"0" : u"1";
    if (box_)
        gtk_widget_set_sensitive(box_, enable);
    DM_Invalidate();
    return DM_ECODE_OK;
}

DMCode DUIWindow::DM_Invalidate()
{
    if (box_)
        gtk_widget_queue_draw(box_);
    if (content_)
        gtk_widget_queue_draw(content_);
    return DM_ECODE_OK;
}

// Null text sets an empty "text" attribute.
DMCode DUIWindow::DM_SetWindowText(const char16_t* text) { return SetAttribute(u"text", text ? text : u""); }

DMCode DUIWindow::SetAttribute(const char16_t* name, const char16_t* value, bool loading)
{
    if (!name || !*name)
        return DM_ECODE_FAIL;
    const std::u16string lower = AsciiLower(name);
    const std::u16string text = value ? value : u"";

    // "pos" never reaches OnAttribute, and an unparsable value is neither stored nor applied.
    if (lower == u"pos") {
        if (!DMParsePos(text.c_str(), pos_))
            return DM_ECODE_FAIL;
        attributes_[lower] = text;
        // While loading, or for the root, only the anchors are stored; the root's rectangle comes
        // from its window's allocation instead.
        if (!loading && parent_) {
            // Relaid at once, so that the new rectangle is there for the caller; the GTK pass
            // that follows places the widgets on the screen.
            DM_Relayout(parent_->rcWindow_);
            if (parent_->box_)
                gtk_widget_queue_resize(parent_->box_);
            if (host_)
                host_->DM_ScheduleRealWndSync();
        }
        return DM_ECODE_OK;
    }

    // The text is stored before OnAttribute runs, so a value the class rejects still shows in
    // GetAttribute.
    attributes_[lower] = text;
    DMCode own = OnAttribute(lower, text, loading);
    // A class answering OK still lets the common handling below run; only for "skin" does OK stop
    // the base class from loading it.
    if (own != DM_ECODE_NOTIMPL && own != DM_ECODE_OK)
        return own;

    if (lower == u"name") {
        name_ = text;
    } else if (lower == u"id") {
        // Text that is not a number gives id 0.
        id_ = std::atoi(ToUtf8(text).c_str());
    } else if (lower == u"visible" || lower == u"show") {
        bool visible = ParseBool(text);
        // During loading only the flag is set; DM_BuildGtk applies it to the GTK widget later.
        if (loading)
            visible_ = visible;
        else
            DM_SetVisible(visible, true);
    } else if (lower == u"disable") {
        if (loading)
            disabled_ = ParseBool(text);
        else
            DM_EnableWindow(!ParseBool(text), true);
    } else if (lower == u"tiptext") {
        ApplyTooltip();
    } else if (lower == u"accname") {
        ApplyAccessibleName();
    } else if (lower == u"clrbg") {
        double rgba[4];
        // A colour that does not parse leaves the previous background unchanged.
        if (!DMParseColor(text, rgba))
            return DM_ECODE_FAIL;
        std::copy(std::begin(rgba), std::end(rgba), std::begin(bg_));
        DM_Invalidate();
    } else if (lower == u"skin" && own == DM_ECODE_NOTIMPL) {
        if (skin_)
            g_object_unref(skin_);
        // skin_ is null when nothing loads, and the background then draws no image.
        skin_ = DMLoadPackImage(text);
        DM_Invalidate();
    } else if (lower == u"bresize") {
        // Only the root changes the host's frame style, and only after loading, when a host
        // exists.
        if (!parent_ && host_ && !loading) {
            LONG style = host_->GetWindowLongW(GWL_STYLE);
            style = ParseBool(text) ? (style | static_cast<LONG>(WS_THICKFRAME))
                                    : (style & ~static_cast<LONG>(WS_THICKFRAME));
            host_->SetWindowLongW(GWL_STYLE, style);
        }
    }
    return DM_ECODE_OK;
}

std::u16string DUIWindow::GetAttribute(const char16_t* name) const
{
    if (!name)
        return {};
    // A missing attribute and one set to an empty value both answer an empty string.
    auto it = attributes_.find(AsciiLower(name));
    return it == attributes_.end() ? std::u16string() : it->second;
}

DMCode DUIWindow::FireCommand()
{
    // Disabled widgets and widgets without a host raise nothing.
    if (!host_ || disabled_)
        return DM_ECODE_FAIL;
    // The handler may destroy the window and with it this widget.
    DMSmartPtrT<DUIWindow> self(this);
    DMSmartPtrT<DMHWnd> host(host_);
    DMEventCmdArgs args(this);
    return host->DM_RaiseEvent(&args);
}

// The child's box is put into this box only when both exist; the position passed does not matter,
// as Allocate places it by its rectangle.
void DUIWindow::DM_AppendChild(DUIWindow* child)
{
    if (!child)
        return;
    child->parent_ = this;
    children_.emplace_back(child);
    if (box_ && child->box_)
        gtk_fixed_put(GTK_FIXED(box_), child->box_, 0, 0);
}

// Calling it again does nothing once the box exists.
DMCode DUIWindow::DM_BuildGtk()
{
    if (box_)
        return DM_ECODE_OK;
    box_ = GTK_WIDGET(g_object_new(dm_layout_box_get_type(), nullptr));
    // Sinking the floating reference makes box_ the widget's own reference, released in the
    // destructor.
    g_object_ref_sink(box_);
    // This key is what BoxOwner reads in every layout callback.
    g_object_set_data(G_OBJECT(box_), kOwnerKey, this);
    if (!name_.empty())
        gtk_widget_set_name(box_, ToUtf8(name_).c_str());
    if (!DV_DelaysContent())
        PlaceContent();
    ApplyTooltip();
    ApplyAccessibleName();
    gtk_widget_set_sensitive(box_, !disabled_);
    ApplyVisible();
    return DM_ECODE_OK;
}

// Called once from DM_BuildGtk, or later from CreateDelayedContent; the content is allocated the
// whole box in Allocate.
void DUIWindow::PlaceContent()
{
    if (GtkWidget* content = DV_CreateGtkContent()) {
        content_ = content;
        g_object_ref_sink(content_);
        gtk_fixed_put(GTK_FIXED(box_), content_, 0, 0);
        gtk_widget_show(content_);
    }
}

void DUIWindow::CreateDelayedContent()
{
    if (!box_ || content_)
        return;
    PlaceContent();
    // Tooltip and accessible name target the content once it exists, so both are applied again to
    // move them onto it.
    if (content_) {
        ApplyTooltip();
        ApplyAccessibleName();
    }
}

void DUIWindow::DM_AttachHost(DMHWnd* host)
{
    host_ = host;
    for (auto& child : children_)
        child->DM_AttachHost(host);
}

void DUIWindow::DM_DetachHost()
{
    host_ = nullptr;
    for (auto& child : children_)
        child->DM_DetachHost();
}

// Children are always recomputed, but DV_OnRectChanged runs only when this widget's own rectangle
// differs from the last layout.
void DUIWindow::DM_Relayout(const RECT& parentRect)
{
    // The root takes parentRect as it is and ignores its anchors.
    RECT rc = parent_ ? DMComputePosRect(pos_, parentRect) : parentRect;
    bool changed = !(rc == rcWindow_);
    rcWindow_ = rc;
    for (auto& child : children_)
        child->DM_Relayout(rcWindow_);
    if (changed)
        DV_OnRectChanged();
}

void DUIWindow::DV_DrawBackground(void* crPtr, int width, int height)
{
    cairo_t* cr = static_cast<cairo_t*>(crPtr);
    // A zero alpha, the default, paints no colour.
    if (bg_[3] > 0) {
        cairo_set_source_rgba(cr, bg_[0], bg_[1], bg_[2], bg_[3]);
        cairo_rectangle(cr, 0, 0, width, height);
        cairo_fill(cr);
    }
    if (skin_ && width > 0 && height > 0) {
        int iw = gdk_pixbuf_get_width(skin_), ih = gdk_pixbuf_get_height(skin_);
        cairo_save(cr);
        // The skin is stretched to fill the whole rectangle, and save/restore keeps this scale
        // from reaching the content and children drawn after it.
        cairo_scale(cr, double(width) / iw, double(height) / ih);
        gdk_cairo_set_source_pixbuf(cr, skin_, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint(cr);
        cairo_restore(cr);
    }
}

void DUIWindow::ApplyTooltip()
{
    if (!box_)
        return;
    std::string tip = ToUtf8(GetAttribute(u"tiptext"));
    GtkWidget* target = content_ ? content_ : box_;
    // An empty tip passes null, which removes any tooltip already set.
    gtk_widget_set_tooltip_text(target, tip.empty() ? nullptr : tip.c_str());
}

void DUIWindow::ApplyAccessibleName()
{
    // A name for assistive technologies where the widget shows none of its own (a progress
    // bar beside the text that explains it). Buttons are named by their text or tip.
    std::string name = ToUtf8(GetAttribute(u"accname"));
    GtkWidget* target = content_ ? content_ : box_;
    // An empty accname leaves whatever name the accessible object already has.
    if (target && !name.empty())
        atk_object_set_name(gtk_widget_get_accessible(target), name.c_str());
}

void DUIWindow::ApplyVisible()
{
    if (box_)
        gtk_widget_set_visible(box_, visible_);
}

// --- shared parsing helpers -----------------------------------------------------------------

bool DMParseColor(const std::u16string& text, double (&rgba)[4])
{
    std::u16string value = text;
    // "@name" is looked up as a global colour; with no app, the empty result fails the check
    // below.
    if (!value.empty() && value[0] == u'@') {
        DMApp* app = DMApp::getSingletonPtr();
        value = app ? app->GetGlobalColor(value.c_str() + 1) : std::u16string();
    }
    std::string s = ToUtf8(value);
    if (s.size() < 2 || s[0] != '#' || s.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
        return false;
    std::string hex = s.substr(1);
    // Three digits double each one and six get an opaque alpha: "#f80" becomes "ff8800ff", that is
    // r 1.0, g 136/255, b 0, a 1.0. Four or five digits fail.
    if (hex.size() == 3)
        hex = {hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
    if (hex.size() == 6)
        hex += "ff";
    if (hex.size() != 8)
        return false;
    for (int i = 0; i < 4; ++i)
        rgba[i] = std::strtol(hex.substr(i * 2, 2).c_str(), nullptr, 16) / 255.0;
    return true;
}

// "10 , 20" gives 10 and 20: blanks are skipped before the comma, and strtol skips them after it;
// text after the second number is ignored.
bool DMParseIntPair(const std::u16string& text, int& a, int& b)
{
    std::string s = ToUtf8(text);
    char* end = nullptr;
    long x = std::strtol(s.c_str(), &end, 10);
    if (end == s.c_str())
        return false;
    while (*end == ' ')
        ++end;
    if (*end != ',')
        return false;
    const char* second = end + 1;
    long y = std::strtol(second, &end, 10);
    if (end == second)
        return false;
    a = static_cast<int>(x);
    b = static_cast<int>(y);
    return true;
}

// Null when there is no app or the path is empty; otherwise whatever the app's pack returns.
GdkPixbuf* DMLoadPackImage(const std::u16string& relative)
{
    DMApp* app = DMApp::getSingletonPtr();
    if (!app || relative.empty())
        return nullptr;
    return app->LoadPackImage(relative);
}

}  // namespace DM
