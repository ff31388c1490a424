// The library's own widgets: containers, buttons, text and the progress bar.
#include "dm/DUIWidgets.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "dm/DMBuiltin.h"
#include "dm/DMInternal.h"
#include "dm/DUIFaces.h"

namespace DM {

DM_BUILTIN_CLASS(DUIWindow)
DM_BUILTIN_CLASS(DUIRoot)
DM_BUILTIN_CLASS(DUIPanel)
DM_BUILTIN_CLASS(DUIButton)
DM_BUILTIN_CLASS(DUIStatic)
DM_BUILTIN_CLASS(DUIProcessCtrl)

namespace {

// strtol stops at the first non-digit, so "12px" gives 12 and leading blanks are skipped. The
// fallback is used only when no digit was read, as with "" or "abc".
int ParseInt(const std::u16string& v, int fallback)
{
    std::string s = ToUtf8(v);
    char* end = nullptr;
    long n = std::strtol(s.c_str(), &end, 10);
    return end == s.c_str() ? fallback : static_cast<int>(n);
}

void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r)
{
    // The radius is capped at half the width and height, so a radius of h/2 on a wide bar draws a
    // pill.
    r = std::min({r, w / 2, h / 2});
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// It draws columns srcX to srcX+srcW of the image, stretched to fill w by h. For example, with a
// 100-pixel cell drawn 50 wide, the scale is 0.5 and the source is shifted by -srcX. The clip
// keeps neighbouring cells of the strip out of view.
void PaintStretched(cairo_t* cr, GdkPixbuf* image, int srcX, int srcW, double w, double h)
{
    int ih = gdk_pixbuf_get_height(image);
    if (srcW <= 0 || ih <= 0 || w <= 0 || h <= 0)
        return;
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_clip(cr);
    cairo_scale(cr, w / srcW, h / ih);
    gdk_cairo_set_source_pixbuf(cr, image, -srcX, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
}

// If the text does not parse as a colour, the fallback is copied, so out is always fully written.
void ColorOr(const std::u16string& text, const double (&fallback)[4], double (&out)[4])
{
    if (!DMParseColor(text, out))
        std::copy(std::begin(fallback), std::end(fallback), std::begin(out));
}

}  // namespace

// --- button ---------------------------------------------------------------------------------

struct DUIButton::Impl {
    GRef<GdkPixbuf> skin;
    // This is the number of equal cells across the skin strip, taken in the draw state order:
    // normal, hover, pushed, disabled.
    int states = 4;
    bool hover = false;
    bool pressed = false;
    // A non-zero value records the key that armed the button, so only the release of that same key
    // fires it.
    guint armedKey = 0;  // Enter or Space pressed on the focused button, not yet released
};

DUIButton::DUIButton() : impl_(std::make_unique<Impl>()) {}
DUIButton::~DUIButton() = default;

namespace {

bool IsActivationKey(guint keyval)
{
    return keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter ||
           keyval == GDK_KEY_space || keyval == GDK_KEY_KP_Space;
}

// A ring inside the face, dark under light so that it shows on any skin.
void DrawFocusRing(cairo_t* cr, double width, double height, double radius)
{
    // Below 6 pixels, the inset ring would not fit, so none is drawn.
    if (width < 6 || height < 6)
        return;
    cairo_save(cr);
    // The 1.5 inset centres the 3-pixel dark line on the face's edge band. The 1.5-pixel white
    // line is then drawn over its middle.
    RoundedRect(cr, 1.5, 1.5, width - 3, height - 3, radius);
    cairo_set_line_width(cr, 3);
    cairo_set_source_rgba(cr, 0.05, 0.10, 0.25, 0.9);
    cairo_stroke_preserve(cr);
    cairo_set_line_width(cr, 1.5);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_stroke(cr);
    cairo_restore(cr);
}

}  // namespace

void DUIButton::UpdateAccessibleLabels(GtkWidget* face)
{
    // Text buttons are named by their text, picture buttons by their tip (unless the layout
    // gives "accname"); the tip is the description either way.
    std::u16string name = GetAttribute(u"accname"), tip = GetAttribute(u"tiptext");
    if (name.empty())
        name = GetAttribute(u"text");
    // For example, a picture button with tiptext "Close" and no text is named "Close" and also
    // described as "Close".
    DMButtonFaceSetLabels(face, ToUtf8(name.empty() ? tip : name).c_str(), ToUtf8(tip).c_str());
}

GtkWidget* DUIButton::DV_CreateGtkContent()
{
    // An input-only event box: the button draws itself (skin strip or text) and takes the
    // clicks, so a click on a button never starts a window drag. It takes the keyboard
    // focus by Tab (never by a click, which leaves the focus where the player had it), and
    // Enter or Space, released on it, acts as a click does.
    GtkWidget* box = DMButtonFaceNew();
    // Without these masks, the input-only box would not receive the crossing, button, key and
    // focus events that the handlers below use.
    gtk_widget_add_events(box, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_BUTTON_PRESS_MASK |
                                       GDK_BUTTON_RELEASE_MASK | GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK |
                                       GDK_FOCUS_CHANGE_MASK);
    g_signal_connect(
            box, "activate", G_CALLBACK((+[](GtkWidget*, gpointer data) {
                static_cast<DUIButton*>(data)->FireCommand();  // may destroy the window; FireCommand holds this widget
            })),
            this);
    g_signal_connect(box, "key-press-event", G_CALLBACK((+[](GtkWidget* w, GdkEventKey* e, gpointer data) -> gboolean {
                         // With Ctrl or Alt held, the press is not consumed, so those combinations
                         // reach other handlers.
                         if (!IsActivationKey(e->keyval) || (e->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)))
                             return FALSE;
                         // Armed on the press, fired on the release, as a click is: held keys repeat their
                         // presses, and a release that reaches a dialog opened by the press does nothing there.
                         auto* self = static_cast<DUIButton*>(data);
                         self->impl_->armedKey = e->keyval;
                         self->impl_->pressed = self->impl_->hover = true;
                         gtk_widget_queue_draw(w);
                         return TRUE;
                     })),
                     this);
    g_signal_connect(box, "key-release-event",
                     G_CALLBACK((+[](GtkWidget* w, GdkEventKey* e, gpointer data) -> gboolean {
                         auto* self = static_cast<DUIButton*>(data);
                         // A release that was not armed on this face, or that belongs to another
                         // key, is passed on.
                         if (!self->impl_->armedKey || e->keyval != self->impl_->armedKey)
                             return FALSE;
                         self->impl_->armedKey = 0;
                         self->impl_->pressed = self->impl_->hover = false;
                         gtk_widget_queue_draw(w);
                         // This goes through the "activate" signal connected above, as the
                         // accessible click does.
                         gtk_widget_activate(w);
                         return TRUE;
                     })),
                     this);
    // The redraw lets the draw handler add the focus ring once the face has keyboard focus.
    g_signal_connect(box, "focus-in-event", G_CALLBACK((+[](GtkWidget* w, GdkEventFocus*, gpointer) -> gboolean {
                         gtk_widget_queue_draw(w);
                         return FALSE;
                     })),
                     nullptr);
    g_signal_connect(box, "focus-out-event", G_CALLBACK((+[](GtkWidget* w, GdkEventFocus*, gpointer data) -> gboolean {
                         auto* self = static_cast<DUIButton*>(data);
                         // Losing focus disarms the key, so its release, which now arrives
                         // elsewhere, never fires this button.
                         if (self->impl_->armedKey) {
                             self->impl_->armedKey = 0;
                             self->impl_->pressed = self->impl_->hover = false;
                         }
                         gtk_widget_queue_draw(w);
                         return FALSE;
                     })),
                     this);

    g_signal_connect(
            box, "draw", G_CALLBACK((+[](GtkWidget* w, cairo_t* cr, gpointer data) -> gboolean {
                auto* self = static_cast<DUIButton*>(data);
                const Impl& impl = *self->impl_;
                double width = gtk_widget_get_allocated_width(w), height = gtk_widget_get_allocated_height(w);
                // The state is 3 when disabled, 2 when pressed with the pointer on the face, 1 on
                // hover, and 0 otherwise. A press dragged off the face shows as normal.
                int state = self->DM_IsDisable() ? 3 : impl.pressed && impl.hover ? 2 : impl.hover ? 1 : 0;
                if (impl.skin) {
                    int states = std::max(1, impl.states);
                    // For example, a 400-pixel strip with 4 states has 100-pixel cells, and the
                    // pushed state reads from x = 200. With states set to 2, the disabled state
                    // falls back to the last cell.
                    int cell = gdk_pixbuf_get_width(impl.skin.get()) / states;
                    PaintStretched(cr, impl.skin.get(), std::min(state, states - 1) * cell, cell, width, height);
                } else {
                    static const double kNormal[4] = {0.20, 0.45, 0.85, 1}, kHover[4] = {0.28, 0.55, 0.95, 1},
                                        kPush[4] = {0.14, 0.34, 0.70, 1}, kDisabled[4] = {0.5, 0.5, 0.5, 1};
                    double bg[4];
                    // In the disabled state the key is "clrbg" itself, so a given clrbg is used
                    // unchanged there, and the default grey applies only when no clrbg is set.
                    const char16_t* key = state == 1 ? u"clrbghover" : state == 2 ? u"clrbgpush" : u"clrbg";
                    ColorOr(self->GetAttribute(key),
                            state == 1   ? kHover
                            : state == 2 ? kPush
                            : state == 3 ? kDisabled
                                         : kNormal,
                            bg);
                    if (state != 0 && self->GetAttribute(key).empty() && !self->GetAttribute(u"clrbg").empty()) {
                        // Only a normal colour given: lighten or darken it for the other states.
                        DMParseColor(self->GetAttribute(u"clrbg"), bg);
                        // For example, a hovered button with only clrbg (0.5, 0.4, 0.9) gets
                        // (0.575, 0.46, 1.0), where blue is capped from 1.035.
                        double f = state == 1 ? 1.15 : state == 2 ? 0.85 : 0.6;
                        for (int i = 0; i < 3; ++i)
                            bg[i] = std::min(1.0, bg[i] * f);
                    }
                    // A colour with zero alpha leaves the face unfilled.
                    if (bg[3] > 0) {
                        cairo_set_source_rgba(cr, bg[0], bg[1], bg[2], bg[3]);
                        RoundedRect(cr, 0, 0, width, height, ParseInt(self->GetAttribute(u"radius"), 4));
                        cairo_fill(cr);
                    }
                }
                std::string text = ToUtf8(self->GetAttribute(u"text"));
                if (!text.empty()) {
                    static const double kWhite[4] = {1, 1, 1, 1};
                    double fg[4];
                    ColorOr(self->GetAttribute(u"clrtext"), kWhite, fg);
                    PangoLayout* layout = gtk_widget_create_pango_layout(w, text.c_str());
                    int px = ParseInt(self->GetAttribute(u"font"), 0);
                    if (px > 0) {
                        PangoFontDescription* desc = pango_font_description_copy(
                                pango_context_get_font_description(pango_layout_get_context(layout)));
                        pango_font_description_set_absolute_size(desc, px * PANGO_SCALE);
                        pango_layout_set_font_description(layout, desc);
                        pango_font_description_free(desc);
                    }
                    int tw = 0, th = 0;
                    pango_layout_get_pixel_size(layout, &tw, &th);
                    // The disabled state halves the text's alpha, and the pushed state moves the
                    // text down by one pixel.
                    cairo_set_source_rgba(cr, fg[0], fg[1], fg[2], state == 3 ? fg[3] * 0.5 : fg[3]);
                    cairo_move_to(cr, std::round((width - tw) / 2),
                                  std::round((height - th) / 2) + (state == 2 ? 1 : 0));
                    pango_cairo_show_layout(cr, layout);
                    g_object_unref(layout);
                }
                if (gtk_widget_has_visible_focus(w))
                    DrawFocusRing(cr, width, height, impl.skin ? 3 : ParseInt(self->GetAttribute(u"radius"), 4));
                return FALSE;
            })),
            this);
    // One handler serves both crossing signals, because the event type tells enter from leave.
    auto* const crossed = +[](GtkWidget* w, GdkEventCrossing* e, gpointer data) -> gboolean {
        static_cast<DUIButton*>(data)->impl_->hover = e->type == GDK_ENTER_NOTIFY;
        gtk_widget_queue_draw(w);
        return FALSE;
    };
    g_signal_connect(box, "enter-notify-event", G_CALLBACK(crossed), this);
    g_signal_connect(box, "leave-notify-event", G_CALLBACK(crossed), this);
    g_signal_connect(box, "button-press-event",
                     G_CALLBACK((+[](GtkWidget* w, GdkEventButton* e, gpointer data) -> gboolean {
                         if (e->button != 1)
                             return FALSE;
                         // Only a first press arms the button; double and triple presses are
                         // swallowed without re-arming.
                         if (e->type == GDK_BUTTON_PRESS) {
                             auto* self = static_cast<DUIButton*>(data);
                             self->impl_->pressed = true;
                             self->impl_->hover = true;
                             gtk_widget_queue_draw(w);
                         }
                         return TRUE;  // double clicks on a button stay with the button
                     })),
                     this);
    g_signal_connect(box, "button-release-event",
                     G_CALLBACK((+[](GtkWidget* w, GdkEventButton* e, gpointer data) -> gboolean {
                         auto* self = static_cast<DUIButton*>(data);
                         // A release without a press on this face, such as a drag that started
                         // elsewhere, is not consumed.
                         if (e->button != 1 || !self->impl_->pressed)
                             return FALSE;
                         self->impl_->pressed = false;
                         // The coordinates are relative to the face, so releasing off the button
                         // cancels the click after the redraw.
                         bool inside = e->x >= 0 && e->y >= 0 && e->x < gtk_widget_get_allocated_width(w) &&
                                       e->y < gtk_widget_get_allocated_height(w);
                         gtk_widget_queue_draw(w);
                         if (inside)
                             self->FireCommand();  // may destroy the window; FireCommand holds this widget
                         return TRUE;
                     })),
                     this);
    g_signal_connect(box, "realize", G_CALLBACK((+[](GtkWidget* w, gpointer) {
                         // The hand shows that the face is clickable.
                         GdkCursor* hand = gdk_cursor_new_from_name(gtk_widget_get_display(w), "pointer");
                         if (GdkWindow* win = gtk_widget_get_window(w))
                             gdk_window_set_cursor(win, hand);
                         if (hand)
                             g_object_unref(hand);
                     })),
                     nullptr);
    UpdateAccessibleLabels(box);  // the layout's attributes came before the face
    return box;
}

// It answers OK for skin and states, which it takes over. For any other attribute it answers
// NOTIMPL, after refreshing the labels or the drawing where they depend on that attribute.
DMCode DUIButton::OnAttribute(const std::u16string& lowerName, const std::u16string& value, bool)
{
    if (lowerName == u"skin") {
        impl_->skin.reset(DMLoadPackImage(value));
        DM_Invalidate();
        // An empty value clears the skin and is accepted. A non-empty value that loads no image
        // answers FAIL.
        return impl_->skin || value.empty() ? DM_ECODE_OK : DM_ECODE_FAIL;
    }
    if (lowerName == u"states") {
        // Unparsable text gives 4, "0" gives 1 and "9" gives 4.
        impl_->states = std::clamp(ParseInt(value, 4), 1, 4);
        DM_Invalidate();
        return DM_ECODE_OK;
    }
    // DMButtonFaceSetLabels ignores a null widget, so this is harmless before the face exists.
    if (lowerName == u"text" || lowerName == u"tiptext")
        UpdateAccessibleLabels(GetContentWidget());
    // The prefix test covers clrbg, clrbghover and clrbgpush.
    if (lowerName == u"text" || lowerName == u"clrtext" || lowerName == u"font" || lowerName.rfind(u"clrbg", 0) == 0)
        DM_Invalidate();
    return DM_ECODE_NOTIMPL;
}

// --- static text ----------------------------------------------------------------------------

GtkWidget* DUIStatic::DV_CreateGtkContent()
{
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_widget_set_valign(label, GTK_ALIGN_FILL);
    ApplyText(label);  // the layout's attributes came before the label
    return label;
}

DMCode DUIStatic::OnAttribute(const std::u16string& lowerName, const std::u16string&, bool)
{
    // ApplyText rereads every text attribute through GetAttribute, so the value passed in is not
    // used.
    if (lowerName == u"text" || lowerName == u"clrtext" || lowerName == u"font" || lowerName == u"align" ||
        lowerName == u"bold" || lowerName == u"multiline")
        ApplyText(GetContentWidget());
    return DM_ECODE_NOTIMPL;
}

void DUIStatic::ApplyText(GtkWidget* content)
{
    // There is nothing to apply before the label exists; DV_CreateGtkContent applies the
    // attributes once it does.
    if (!content)
        return;
    GtkLabel* label = GTK_LABEL(content);
    gtk_label_set_text(label, ToUtf8(GetAttribute(u"text")).c_str());
    PangoAttrList* attrs = pango_attr_list_new();
    double fg[4];
    if (DMParseColor(GetAttribute(u"clrtext"), fg)) {
        // Each channel from 0..1 is scaled to Pango's 16-bit range, so 0.5 becomes 32767.
        pango_attr_list_insert(attrs, pango_attr_foreground_new(guint16(fg[0] * 65535), guint16(fg[1] * 65535),
                                                                guint16(fg[2] * 65535)));
        // The alpha is kept at 1 or more, so a zero alpha in the colour still gives the smallest
        // non-zero value.
        pango_attr_list_insert(attrs, pango_attr_foreground_alpha_new(guint16(std::max(1.0, fg[3] * 65535))));
    }
    int px = ParseInt(GetAttribute(u"font"), 0);
    // The size is absolute pixels in Pango units; 0 or an unparsable font leaves the theme's size.
    if (px > 0)
        pango_attr_list_insert(attrs, pango_attr_size_new_absolute(px * PANGO_SCALE));
    if (GetAttribute(u"bold") == u"1")
        pango_attr_list_insert(attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    gtk_label_set_attributes(label, attrs);
    pango_attr_list_unref(attrs);

    std::u16string align = GetAttribute(u"align");
    // Any value other than "center" or "right" aligns left.
    float x = align == u"center" ? 0.5f : align == u"right" ? 1.0f : 0.0f;
    gtk_label_set_xalign(label, x);
    gtk_label_set_yalign(label, 0.5f);
    bool multi = GetAttribute(u"multiline") == u"1";
    // A multi-line label wraps and is never cut, while a single-line label ends in an ellipsis
    // when it is too narrow.
    gtk_label_set_line_wrap(label, multi);
    gtk_label_set_ellipsize(label, multi ? PANGO_ELLIPSIZE_NONE : PANGO_ELLIPSIZE_END);
    // Justification only matters for wrapped lines, and it follows the same alignment.
    gtk_label_set_justify(label, x == 0.5f ? GTK_JUSTIFY_CENTER : x == 1.0f ? GTK_JUSTIFY_RIGHT : GTK_JUSTIFY_LEFT);
}

// --- progress bar ---------------------------------------------------------------------------

void DUIProcessCtrl::SetRange(int64_t minValue, int64_t maxValue)
{
    min_ = minValue;
    max_ = maxValue;
    // The position is clamped into [min, max(min, max)], so an inverted range pins it to min. For
    // example, pos 80 in a new range 0..50 becomes 50.
    pos_ = std::clamp(pos_, min_, std::max(min_, max_));
    // The face receives the raw min and max; its accessible value applies the same inversion rule
    // on its own side.
    DMProgressFaceSetValue(GetContentWidget(), min_, max_, pos_);
    DM_Invalidate();
}

void DUIProcessCtrl::GetRange(int64_t* minValue, int64_t* maxValue) const
{
    if (minValue)
        *minValue = min_;
    if (maxValue)
        *maxValue = max_;
}

void DUIProcessCtrl::SetPos(int64_t pos)
{
    // Out-of-range positions are clamped, not rejected. For example, 150 in 0..100 is stored as
    // 100.
    pos_ = std::clamp(pos, min_, std::max(min_, max_));
    DMProgressFaceSetValue(GetContentWidget(), min_, max_, pos_);
    DM_Invalidate();
}

GtkWidget* DUIProcessCtrl::DV_CreateGtkContent()
{
    GtkWidget* area = DMProgressFaceNew();
    g_signal_connect(area, "draw", G_CALLBACK(OnDraw), this);
    // This copies any range or position set before the area existed into the new face.
    DMProgressFaceSetValue(area, min_, max_, pos_);  // the layout's attributes came first
    return area;
}

int DUIProcessCtrl::OnDraw(GtkWidget* widget, void* crPtr, void* data)
{
    auto* self = static_cast<DUIProcessCtrl*>(data);
    cairo_t* cr = static_cast<cairo_t*>(crPtr);
    double w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
    // A radius of half the height makes both ends of the track fully round.
    double radius = h / 2;
    static const double kTrack[4] = {0, 0, 0, 0.35}, kFill[4] = {0.98, 0.70, 0.18, 1};
    double track[4], fill[4];
    ColorOr(self->GetAttribute(u"clrbg"), kTrack, track);
    ColorOr(self->GetAttribute(u"clrfill"), kFill, fill);
    cairo_set_source_rgba(cr, track[0], track[1], track[2], track[3]);
    RoundedRect(cr, 0, 0, w, h, radius);
    cairo_fill(cr);

    // For example, min 10, max 110 and pos 35 give 0.25, so a 200-pixel bar fills 50 pixels. An
    // empty or inverted range fills nothing.
    double fraction = self->max_ > self->min_ ? double(self->pos_ - self->min_) / double(self->max_ - self->min_) : 0;
    double fw = std::round(w * std::clamp(fraction, 0.0, 1.0));
    if (fw > 0) {
        // The two clips intersect, so the fill keeps the track's rounded left end and is cut
        // straight at fw.
        cairo_save(cr);
        RoundedRect(cr, 0, 0, w, h, radius);
        cairo_clip(cr);
        cairo_rectangle(cr, 0, 0, fw, h);
        cairo_clip(cr);
        // The skin is loaded from the fillskin attribute on each draw, so an attribute change
        // needs only the invalidate in OnAttribute.
        GRef<GdkPixbuf> skin(DMLoadPackImage(self->GetAttribute(u"fillskin")));
        if (skin) {
            // The image is stretched over the full width and then clipped, so it stays put as
            // progress grows rather than being squeezed into fw.
            PaintStretched(cr, skin.get(), 0, gdk_pixbuf_get_width(skin.get()), w, h);
        } else {
            // The vertical gradient runs from the fill colour lightened by 1.15 at the top to the
            // colour darkened by 0.85 at the bottom.
            cairo_pattern_t* grad = cairo_pattern_create_linear(0, 0, 0, h);
            cairo_pattern_add_color_stop_rgba(grad, 0, std::min(1.0, fill[0] * 1.15), std::min(1.0, fill[1] * 1.15),
                                              std::min(1.0, fill[2] * 1.15), fill[3]);
            cairo_pattern_add_color_stop_rgba(grad, 1, fill[0] * 0.85, fill[1] * 0.85, fill[2] * 0.85, fill[3]);
            cairo_set_source(cr, grad);
            cairo_paint(cr);
            cairo_pattern_destroy(grad);
        }
        cairo_restore(cr);
    }
    return FALSE;
}

DMCode DUIProcessCtrl::OnAttribute(const std::u16string& lowerName, const std::u16string& value, bool)
{
    if (lowerName == u"min" || lowerName == u"max") {
        // atoll yields 0 for text that is not a number, so a bad min or max becomes 0.
        int64_t v = std::atoll(ToUtf8(value).c_str());
        // Only the named end changes, and the other keeps its current value.
        SetRange(lowerName == u"min" ? v : min_, lowerName == u"max" ? v : max_);
        return DM_ECODE_OK;
    }
    if (lowerName == u"pos")  // never reached: "pos" is the layout anchor
        return DM_ECODE_NOTIMPL;
    if (lowerName == u"value") {
        SetPos(std::atoll(ToUtf8(value).c_str()));
        return DM_ECODE_OK;
    }
    if (lowerName == u"clrfill" || lowerName == u"fillskin")
        DM_Invalidate();
    return DM_ECODE_NOTIMPL;
}

}  // namespace DM
