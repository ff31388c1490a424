// The widget: one node of a window's layout tree.
//
// A widget has a name, a class, attributes given as text (from the layout or set later), a
// rectangle computed from its "pos" anchors and its parent's rectangle, and a GTK widget
// that shows it. Widgets are reference-counted; the parent holds its children, the host
// window holds the root. All operations run on the GTK main thread (and the last reference
// to a widget is dropped there too) and report failures by their result (DMCode,
// 0 = success), never by exceptions.
//
// Layout anchors ("pos"): "x1,y1,x2,y2"; a plain number counts from the parent's left/top,
// "-n" counts from its right/bottom ("-0" is the far edge). "0,30,-0,-0" fills the parent
// below a 30-pixel band.
#pragma once

#include "dm/DMExport.h"

#include <map>
#include <string>
#include <vector>

#include "dm/DMEvents.h"
#include "dm/DMRefNum.h"
#include "dm/DMTypes.h"

namespace DM {

class DMHWnd;
class DUIWindow;

// Declares the class identity of a widget class: its layout name, its registration kind
// and IsClass answering for the class and everything its base answers for.
#define DMDECLARE_CLASS_NAME(theClass, classNameW, baseClass, classType)                                               \
public:                                                                                                                \
    static const char16_t* GetClassNameW() { return classNameW; }                                                      \
    static const char16_t* GetBaseClassNameW() { return baseClass::GetClassNameW(); }                                  \
    static int GetClassType() { return classType; }                                                                    \
    const char16_t* V_GetClassNameW() const override { return classNameW; }                                            \
    int V_GetClassType() const override { return classType; }                                                          \
    bool IsClass(const char16_t* name) const override                                                                  \
    {                                                                                                                  \
        return ::DM::DMClassNameEquals(classNameW, name) || baseClass::IsClass(name);                                  \
    }

// Class names compare ignoring ASCII case.
DM_API bool DMClassNameEquals(const char16_t* a, const char16_t* b);

// Anchors of one "pos" edge: a distance from the near (left/top) or the far (right/bottom)
// edge of the parent.
struct DMPosItem {
    bool fromFar = false;
    int offset = 0;
};

// Parses "x1,y1,x2,y2"; false leaves out untouched.
DM_API bool DMParsePos(const char16_t* text, DMPosItem (&out)[4]);
// The rectangle that anchors give inside parent (both in host-window client coordinates).
DM_API RECT DMComputePosRect(const DMPosItem (&pos)[4], const RECT& parent);

class DM_API DUIWindow : public DMRefNum {
public:
    DUIWindow();

    // Class identity ("window" for the base).
    static const char16_t* GetClassNameW() { return u"window"; }
    static const char16_t* GetBaseClassNameW() { return u""; }
    static int GetClassType() { return DMREG_Window; }
    virtual const char16_t* V_GetClassNameW() const { return GetClassNameW(); }
    virtual int V_GetClassType() const { return GetClassType(); }
    virtual bool IsClass(const char16_t* name) const { return DMClassNameEquals(GetClassNameW(), name); }

    // Another interface of this widget by name (for example IID_IDUIWebEngine), or null.
    // The pointer lives as long as the widget.
    virtual void* QueryInterface(const char* iid) { return nullptr; }

    // Name and "id" attribute from the layout.
    const std::u16string& GetName() const { return name_; }
    int GetId() const { return id_; }

    // Tree.
    DUIWindow* GetParent() const { return parent_; }
    size_t GetChildCount() const { return children_.size(); }
    DUIWindow* GetChild(size_t index) const;
    // Depth-first search of the descendants (not this widget) for name, ignoring case. The
    // second argument is accepted for compatibility; the whole subtree is always searched.
    DUIWindow* FindChildByName(const char16_t* name, bool panelFind = false);
    // The top-level window that shows this widget; null before the widget is placed or after
    // that window is destroyed. Not owned.
    DMHWnd* GetContainer() const { return host_; }
    HWND GetHostHwnd() const;

    // Visibility and state. The second flags ask for a redraw or for children to follow;
    // both happen anyway.
    DMCode DM_SetVisible(bool visible, bool redraw = false);
    // This widget's own flag; with checkParent, also every ancestor's.
    bool DM_IsVisible(bool checkParent = false) const;
    DMCode DM_EnableWindow(bool enable, bool updateChildren = false);
    bool DM_IsDisable() const { return disabled_; }
    DMCode DM_Invalidate();
    // Shorthand for the "text" attribute.
    DMCode DM_SetWindowText(const char16_t* text);
    std::u16string DM_GetWindowText() const { return GetAttribute(u"text"); }

    // Attributes by name (case-insensitive names). Known to every widget: "name", "id",
    // "pos", "visible", "disable", "tiptext", "text", "clrbg", "skin", "bresize" (root only:
    // whether the window's edges resize it), "focus" (takes the keyboard focus when the
    // window is built), "tabstop" ("0": Tab passes it and its subtree by), "accname" (the
    // name assistive technologies read). Classes read their own ones in OnAttribute;
    // every attribute is also kept as text for GetAttribute. "pos" relays the widget at once.
    DMCode SetAttribute(const char16_t* name, const char16_t* value, bool loading = false);
    std::u16string GetAttribute(const char16_t* name) const;

    // The rectangle in the host window's client coordinates, as of the last layout.
    const RECT& GetWindowRect() const { return rcWindow_; }
    void DV_GetWindowRect(RECT* rc) const
    {
        if (rc)
            *rc = rcWindow_;
    }

    // The GTK widget that places this widget (a layout container holding the content and the
    // children); null before the widget has been built. Owned by the widget.
    GtkWidget* GetGtkWidget() const { return box_; }

    // Raises DMEVT_CMD to the host window (what a click does).
    DMCode FireCommand();

    // --- used by the library while it builds and lays out a window ------------------------
    void DM_AppendChild(DUIWindow* child);
    // Builds the GTK side of this widget (once); called after the layout's attributes.
    DMCode DM_BuildGtk();
    void DM_AttachHost(DMHWnd* host);
    void DM_DetachHost();
    // Recomputes this widget's rectangle from its anchors inside parentRect, then its
    // children's. Used by the layout container and by "pos" changes.
    void DM_Relayout(const RECT& parentRect);

protected:
    ~DUIWindow() override;

    // The GTK widget that draws this widget's content, created once on the main thread after
    // the layout's attributes are set; null for a plain container. It is stretched over the
    // widget's rectangle below the children. The library takes a reference.
    virtual GtkWidget* DV_CreateGtkContent() { return nullptr; }
    // True: DV_CreateGtkContent waits until the class calls CreateDelayedContent (content that
    // is costly to make and shows nothing until it is used). Asked once, when the widget is built.
    virtual bool DV_DelaysContent() const { return false; }
    // Makes the content that DV_DelaysContent held back, sized and named as if it had been
    // built with the widget. Does nothing before the widget is built or once content exists.
    void CreateDelayedContent();
    // A class's own attributes; return DM_ECODE_NOTIMPL for names it does not know. Called
    // for every attribute, before and after the GTK side exists (loading tells which).
    virtual DMCode OnAttribute(const std::u16string& lowerName, const std::u16string& value, bool loading)
    {
        return DM_ECODE_NOTIMPL;
    }
    // Paints the background under the content and the children (clrbg, skin); the default
    // draws what those attributes say. cr is a cairo_t*.
    virtual void DV_DrawBackground(void* cr, int width, int height);
    // The widget's rectangle changed (host client coordinates).
    virtual void DV_OnRectChanged() {}
    // The content widget, when there is one.
    GtkWidget* GetContentWidget() const { return content_; }

private:
    friend class DMHWnd;
    void PlaceContent();
    friend struct DMLayoutBoxAccess;

    void ApplyTooltip();
    void ApplyAccessibleName();
    void ApplyVisible();

    std::u16string name_;
    int id_ = 0;
    DUIWindow* parent_ = nullptr;  // not owned: the parent owns this widget
    DMHWnd* host_ = nullptr;  // not owned; cleared when the host goes
    std::vector<DMSmartPtrT<DUIWindow>> children_;
    std::map<std::u16string, std::u16string> attributes_;  // lower-case name -> value
    DMPosItem pos_[4] = {{false, 0}, {false, 0}, {true, 0}, {true, 0}};
    RECT rcWindow_;
    bool visible_ = true;
    bool disabled_ = false;
    GtkWidget* box_ = nullptr;  // owned reference
    GtkWidget* content_ = nullptr;  // owned reference
    GdkPixbuf* skin_ = nullptr;  // owned reference
    double bg_[4] = {0, 0, 0, 0};  // clrbg as r, g, b, a
};

}  // namespace DM
