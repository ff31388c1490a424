// The library's own widget classes.
//   "root"    the layout's root (a container filling the window)
//   "window", "panel"  containers with an optional background (clrbg, skin)
//   "button"  text and/or image button: "skin" is a strip of state images side by side
//             (normal, hover, pressed, disabled; "states" says how many, default 4);
//             "text", "clrtext", "font" (size in pixels), "clrbg"/"clrbghover"/
//             "clrbgpush" for text buttons; "id" ends dialogs. A click raises DMEVT_CMD;
//             so do Enter and Space on the button when Tab has given it the focus, and
//             the "click" action of its accessible object (a push button named by its
//             text, else by its "tiptext").
//   "static"  text: "text", "clrtext", "font", "bold", "align" (left, center, right)
//   "process" progress bar: "min", "max", "value" (the position; "pos" is the anchor),
//             "clrbg" (track), "clrfill" or "fillskin" (the filled part); its accessible
//             object is a progress bar whose value is the position
// Attributes a widget cannot use (a "skin" that does not load) answer a non-zero DMCode; nothing throws.
#pragma once

#include "dm/DMExport.h"

#include <memory>

#include "dm/DUIWindow.h"

namespace DM {

class DM_API DUIRoot : public DUIWindow {
    DMDECLARE_CLASS_NAME(DUIRoot, u"root", DUIWindow, DMREG_Window)
};

class DM_API DUIPanel : public DUIWindow {
    DMDECLARE_CLASS_NAME(DUIPanel, u"panel", DUIWindow, DMREG_Window)
};

class DM_API DUIButton : public DUIWindow {
    DMDECLARE_CLASS_NAME(DUIButton, u"button", DUIWindow, DMREG_Window)
public:
    DUIButton();

protected:
    ~DUIButton() override;
    GtkWidget* DV_CreateGtkContent() override;
    DMCode OnAttribute(const std::u16string& lowerName, const std::u16string& value, bool loading) override;

private:
    void UpdateAccessibleLabels(GtkWidget* face);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class DM_API DUIStatic : public DUIWindow {
    DMDECLARE_CLASS_NAME(DUIStatic, u"static", DUIWindow, DMREG_Window)
protected:
    GtkWidget* DV_CreateGtkContent() override;
    DMCode OnAttribute(const std::u16string& lowerName, const std::u16string& value, bool loading) override;

private:
    void ApplyText(GtkWidget* label);
};

class DM_API DUIProcessCtrl : public DUIWindow {
    DMDECLARE_CLASS_NAME(DUIProcessCtrl, u"process", DUIWindow, DMREG_Window)
public:
    // Values outside the range are clipped to it; an empty range (max <= min) shows empty.
    void SetRange(int64_t minValue, int64_t maxValue);
    void GetRange(int64_t* minValue, int64_t* maxValue) const;
    void SetPos(int64_t pos);
    int64_t GetPos() const { return pos_; }

protected:
    GtkWidget* DV_CreateGtkContent() override;
    DMCode OnAttribute(const std::u16string& lowerName, const std::u16string& value, bool loading) override;

private:
    static int OnDraw(GtkWidget* widget, void* cr, void* self);
    int64_t min_ = 0;
    int64_t max_ = 100;
    int64_t pos_ = 0;
};

}  // namespace DM
