// The GTK faces of the hand-drawn button and progress bar, and their accessible objects.
// GTK's own button and progress bar would bring their theme's drawing and input handling
// with them; the layouts draw these widgets themselves, so the faces stay small GTK types of
// our own and only borrow GTK's accessibility bases (the event box's container accessible,
// the drawing area's widget accessible: states, focus, geometry and the bridge to the AT-SPI
// bus).
#include "dm/DUIFaces.h"

#include <gtk/gtk-a11y.h>

#include <algorithm>
#include <cmath>
#include <string>

extern "C" {
typedef struct {
    GtkEventBox parent;
} DMButtonFace;
typedef struct {
    GtkEventBoxClass parent_class;
} DMButtonFaceClass;
typedef struct {
    GtkContainerAccessible parent;
} DMButtonFaceAccessible;
typedef struct {
    GtkContainerAccessibleClass parent_class;
} DMButtonFaceAccessibleClass;

typedef struct {
    GtkDrawingArea parent;
    gint64 min;
    gint64 max;
    gint64 value;
} DMProgressFace;
typedef struct {
    GtkDrawingAreaClass parent_class;
} DMProgressFaceClass;
typedef struct {
    // The instance keeps its own range and position as 64-bit numbers; the accessible getters read
    // them directly, and DMProgressFaceSetValue is what writes them.
    GtkWidgetAccessible parent;
} DMProgressFaceAccessible;
typedef struct {
    GtkWidgetAccessibleClass parent_class;
} DMProgressFaceAccessibleClass;
}

// These are declared here because the G_IMPLEMENT_INTERFACE clauses of the type definitions below
// name them before their bodies appear.
static void dm_button_face_accessible_action_init(AtkActionIface* iface);
static void dm_progress_face_accessible_value_init(AtkValueIface* iface);

// Each definition produces the get_type function and the parent_class pointer; the initialize
// handlers chain up through that pointer.
G_DEFINE_TYPE_WITH_CODE(DMButtonFaceAccessible, dm_button_face_accessible, GTK_TYPE_CONTAINER_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, dm_button_face_accessible_action_init))
G_DEFINE_TYPE(DMButtonFace, dm_button_face, GTK_TYPE_EVENT_BOX)
G_DEFINE_TYPE_WITH_CODE(DMProgressFaceAccessible, dm_progress_face_accessible, GTK_TYPE_WIDGET_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_VALUE, dm_progress_face_accessible_value_init))
G_DEFINE_TYPE(DMProgressFace, dm_progress_face, GTK_TYPE_DRAWING_AREA)

// --- button -----------------------------------------------------------------------------

static void dm_button_face_accessible_initialize(AtkObject* obj, gpointer data)
{
    // The parent initialize runs first, so the role set next replaces whatever role the container
    // accessible gave.
    ATK_OBJECT_CLASS(dm_button_face_accessible_parent_class)->initialize(obj, data);
    atk_object_set_role(obj, ATK_ROLE_PUSH_BUTTON);
}

static void dm_button_face_accessible_class_init(DMButtonFaceAccessibleClass* klass)
{
    ATK_OBJECT_CLASS(klass)->initialize = dm_button_face_accessible_initialize;
}

static void dm_button_face_accessible_init(DMButtonFaceAccessible*) {}

// The face offers exactly one action. Index 0 is "click", and any other index answers null, so a
// bad index from the bus yields no name and no description.
static gint dm_button_face_action_count(AtkAction*) { return 1; }

static const gchar* dm_button_face_action_name(AtkAction*, gint i) { return i == 0 ? "click" : nullptr; }

static const gchar* dm_button_face_action_description(AtkAction*, gint i)
{
    return i == 0 ? "Clicks the button" : nullptr;
}

// It refuses an insensitive or hidden face. TRUE here only means the click was accepted, because
// the activation itself runs later from the idle source.
static gboolean dm_button_face_do_action(AtkAction* action, gint i)
{
    GtkWidget* face = gtk_accessible_get_widget(GTK_ACCESSIBLE(action));
    if (i != 0 || !face || !gtk_widget_is_sensitive(face) || !gtk_widget_get_visible(face))
        return FALSE;
    // Why later: the request arrives over D-Bus and its caller waits for the answer, while a
    // click may run a modal dialog's loop for as long as the dialog is open.
    g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer data) -> gboolean {
                // By idle time the face may have left its window or been disabled, so both are
                // checked again. The reference taken below keeps the object alive until
                // g_object_unref drops it with the source.
                GtkWidget* w = GTK_WIDGET(data);
                if (gtk_widget_get_parent(w) && gtk_widget_is_sensitive(w))
                    gtk_widget_activate(w);
                return G_SOURCE_REMOVE;
            },
            g_object_ref(face), g_object_unref);
    return TRUE;
}

static void dm_button_face_accessible_action_init(AtkActionIface* iface)
{
    iface->get_n_actions = dm_button_face_action_count;
    iface->get_name = dm_button_face_action_name;
    iface->get_description = dm_button_face_action_description;
    iface->do_action = dm_button_face_do_action;
}

// Setting activate_signal ties gtk_widget_activate to this signal, so the idle click, the key
// release and the widget's own command all reach one handler.
static void dm_button_face_class_init(DMButtonFaceClass* klass)
{
    GtkWidgetClass* widgetClass = GTK_WIDGET_CLASS(klass);
    // gtk_widget_activate emits it; the widget connects its command to it.
    widgetClass->activate_signal =
            g_signal_new("activate", G_TYPE_FROM_CLASS(klass), GSignalFlags(G_SIGNAL_RUN_FIRST | G_SIGNAL_ACTION), 0,
                         nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
    // gtk_widget_get_accessible then builds a DMButtonFaceAccessible for each face, which gives it
    // the push-button role and the click action.
    gtk_widget_class_set_accessible_type(widgetClass, dm_button_face_accessible_get_type());
}

static void dm_button_face_init(DMButtonFace* face)
{
    GtkWidget* w = GTK_WIDGET(face);
    // With no visible window of its own, the box only catches input, and its drawing lands on the
    // parent's surface.
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(face), FALSE);
    gtk_widget_set_can_focus(w, TRUE);
    gtk_widget_set_app_paintable(w, TRUE);
}

// --- progress bar -----------------------------------------------------------------------

static DMProgressFace* ProgressOf(AtkValue* value)
{
    // The cast is sound only because this accessible type is installed for the progress face class
    // alone. A null widget means the accessible has outlived its face.
    GtkWidget* w = gtk_accessible_get_widget(GTK_ACCESSIBLE(value));
    return w ? reinterpret_cast<DMProgressFace*>(w) : nullptr;
}

static void dm_progress_face_accessible_initialize(AtkObject* obj, gpointer data)
{
    ATK_OBJECT_CLASS(dm_progress_face_accessible_parent_class)->initialize(obj, data);
    atk_object_set_role(obj, ATK_ROLE_PROGRESS_BAR);
}

static void dm_progress_face_accessible_class_init(DMProgressFaceAccessibleClass* klass)
{
    ATK_OBJECT_CLASS(klass)->initialize = dm_progress_face_accessible_initialize;
}

static void dm_progress_face_accessible_init(DMProgressFaceAccessible*) {}

// The text is the share of the range that is filled. For example, min 0, max 200 and value 50 give
// 25.0, shown as "25%". When max is not above min, the text is "0%", and values outside the range
// are clamped to 0..100.
static void dm_progress_face_value_and_text(AtkValue* value, gdouble* current, gchar** text)
{
    DMProgressFace* face = ProgressOf(value);
    double v = face ? double(face->value) : 0;
    if (current)
        *current = v;
    if (text) {
        // The percentage a sighted user reads off the bar.
        double percent = face && face->max > face->min
                                 ? 100.0 * double(face->value - face->min) / double(face->max - face->min)
                                 : 0;
        *text = g_strdup_printf("%d%%", int(std::lround(std::clamp(percent, 0.0, 100.0))));
    }
}

static AtkRange* dm_progress_face_range(AtkValue* value)
{
    DMProgressFace* face = ProgressOf(value);
    if (!face)
        return nullptr;
    // Reporting max(min, max) as the upper end turns an inverted range into the empty range [min,
    // min] rather than one whose top is below its bottom.
    return atk_range_new(double(face->min), double(std::max(face->min, face->max)), nullptr);
}

// The older getters: the bridge of the accessibility bus still asks them.
static void dm_progress_face_current(AtkValue* value, GValue* out)
{
    DMProgressFace* face = ProgressOf(value);
    // g_value_init needs a zeroed GValue that has not been initialised yet. Without a face, the
    // old getters all answer 0.
    g_value_init(out, G_TYPE_DOUBLE);
    g_value_set_double(out, face ? double(face->value) : 0);
}

static void dm_progress_face_minimum(AtkValue* value, GValue* out)
{
    DMProgressFace* face = ProgressOf(value);
    g_value_init(out, G_TYPE_DOUBLE);
    g_value_set_double(out, face ? double(face->min) : 0);
}

static void dm_progress_face_maximum(AtkValue* value, GValue* out)
{
    DMProgressFace* face = ProgressOf(value);
    g_value_init(out, G_TYPE_DOUBLE);
    g_value_set_double(out, face ? double(std::max(face->min, face->max)) : 0);
}

static void dm_progress_face_accessible_value_init(AtkValueIface* iface)
{
    // The older getters are deprecated in ATK, so only their assignment is wrapped to keep the
    // build free of warnings.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    iface->get_current_value = dm_progress_face_current;
    iface->get_minimum_value = dm_progress_face_minimum;
    iface->get_maximum_value = dm_progress_face_maximum;
    G_GNUC_END_IGNORE_DEPRECATIONS
    iface->get_value_and_text = dm_progress_face_value_and_text;
    iface->get_range = dm_progress_face_range;
}

static void dm_progress_face_class_init(DMProgressFaceClass* klass)
{
    gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), dm_progress_face_accessible_get_type());
}

static void dm_progress_face_init(DMProgressFace* face)
{
    // A new face reports 0 of 0..100 until the widget first hands it its numbers.
    face->min = 0;
    face->max = 100;
    face->value = 0;
}

namespace DM {

// g_object_new returns a GtkWidget with a floating reference, which the container it is added to
// takes over.
GtkWidget* DMButtonFaceNew() { return GTK_WIDGET(g_object_new(dm_button_face_get_type(), nullptr)); }

// A null name or description becomes an empty string, so a missing tip clears the description.
void DMButtonFaceSetLabels(GtkWidget* face, const char* name, const char* description)
{
    if (!face)
        return;
    AtkObject* acc = gtk_widget_get_accessible(face);
    atk_object_set_name(acc, name ? name : "");
    atk_object_set_description(acc, description ? description : "");
}

GtkWidget* DMProgressFaceNew() { return GTK_WIDGET(g_object_new(dm_progress_face_get_type(), nullptr)); }

void DMProgressFaceSetValue(GtkWidget* widget, int64_t minValue, int64_t maxValue, int64_t value)
{
    // The type check makes the call a no-op for a null pointer or any widget that is not a
    // progress face.
    if (!widget || !G_TYPE_CHECK_INSTANCE_TYPE(widget, dm_progress_face_get_type()))
        return;
    auto* face = reinterpret_cast<DMProgressFace*>(widget);
    // Unchanged numbers return here, so repeated equal positions send no notification to the bus.
    if (face->min == minValue && face->max == maxValue && face->value == value)
        return;
    face->min = minValue;
    face->max = maxValue;
    face->value = value;
    // The bridge passes the change on to the bus (a screen reader announces progress).
    g_object_notify(G_OBJECT(gtk_widget_get_accessible(widget)), "accessible-value");
}

}  // namespace DM
