// Message boxes as modal GTK dialogs.
#include "dm/DMMessageBox.h"

#include <cstdlib>
#include <memory>
#include <utility>

#include "dm/DMHWnd.h"
#include "dm/DMInternal.h"

namespace DM {

namespace {
DMMessageBoxHook& Hook()
{
    static DMMessageBoxHook hook;  // main thread only
    return hook;
}
}  // namespace

void SetMessageBoxHook(DMMessageBoxHook hook) { Hook() = std::move(hook); }

namespace {

// The box, built and ready to show; null when there is no display. Starts GTK when nobody has
// yet (start-up failures are reported before or after the application object exists).
GtkWidget* NewMessageDialog(HWND owner, const std::u16string& body, const std::u16string& title, UINT type)
{
    if (!gdk_display_get_default()) {
        if (!std::getenv("GDK_BACKEND"))
            gdk_set_allowed_backends("x11");
        if (!gtk_init_check(nullptr, nullptr))
            return nullptr;
    }
    UINT kind = type & 0x0F;
    GtkButtonsType buttons = kind == MB_OKCANCEL ? GTK_BUTTONS_OK_CANCEL
                             : kind == MB_YESNO  ? GTK_BUTTONS_YES_NO
                             : kind == MB_OKRETRY ? GTK_BUTTONS_NONE
                                                 : GTK_BUTTONS_OK;
    UINT icon = type & 0xF0;
    GtkMessageType messageType = icon == MB_ICONERROR      ? GTK_MESSAGE_ERROR
                                 : icon == MB_ICONQUESTION ? GTK_MESSAGE_QUESTION
                                 : icon == MB_ICONWARNING  ? GTK_MESSAGE_WARNING
                                                           : GTK_MESSAGE_INFO;
    DMHWnd* ownerWnd = DMHWnd::FromHandle(owner);
    GtkWindow* parent = ownerWnd ? GTK_WINDOW(ownerWnd->GetGtkWindow()) : nullptr;
    GtkWidget* dialog =
            gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                   messageType, buttons, "%s", ToUtf8(body).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), ToUtf8(title).c_str());
    if (kind == MB_OKRETRY)
        gtk_dialog_add_buttons(GTK_DIALOG(dialog), "重试", IDRETRY, "确定", GTK_RESPONSE_OK, nullptr);
    // The text can be selected and copied, as a Windows message box's can (an address to
    // paste elsewhere, an error to report); the default button keeps the focus, so Enter
    // still answers the box.
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    GList* parts = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* part = parts; part; part = part->next)
        if (GTK_IS_LABEL(part->data))
            gtk_label_set_selectable(GTK_LABEL(part->data), TRUE);
    g_list_free(parts);
    const int defaultResponse = kind == MB_YESNO ? GTK_RESPONSE_YES : GTK_RESPONSE_OK;
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), defaultResponse);
    if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), defaultResponse))
        gtk_widget_grab_focus(button);
    if (!parent)
        gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), parent == nullptr);
    return dialog;
}

// The button chosen, as the box's callers know it; closing counts as IDCANCEL, or IDOK for MB_OK
// and MB_OKRETRY.
int ResultOf(int response, UINT type)
{
    switch (response) {
    case GTK_RESPONSE_OK:
        return IDOK;
    case GTK_RESPONSE_CANCEL:
        return IDCANCEL;
    case GTK_RESPONSE_YES:
        return IDYES;
    case GTK_RESPONSE_NO:
        return IDNO;
    case IDRETRY:
        return IDRETRY;
    default:
        return (type & 0x0F) == MB_OK || (type & 0x0F) == MB_OKRETRY ? IDOK : IDCANCEL;
    }
}

// A box of ShowMessageBox: its answer's receiver until the box has answered or gone.
struct ShownBox {
    UINT type;
    std::function<void(int)> done;
};

}  // namespace

int MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, UINT type)
{
    std::u16string body = text ? text : u"", title = caption ? caption : u"";
    if (Hook())
        return Hook()(owner, body, title, type);
    GtkWidget* dialog = NewMessageDialog(owner, body, title, type);
    if (!dialog)
        return 0;
    // A nested loop because MessageBoxW answers the button synchronously, as the interface
    // promises its callers; ShowMessageBox is the way without one.
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return ResultOf(response, type);
}

bool ShowMessageBox(HWND owner, const char16_t* text, const char16_t* caption, UINT type, std::function<void(int)> done)
{
    std::u16string body = text ? text : u"", title = caption ? caption : u"";
    if (Hook()) {
        const int result = Hook()(owner, body, title, type);
        if (done)
            done(result);
        return true;
    }
    GtkWidget* dialog = NewMessageDialog(owner, body, title, type);
    if (!dialog)
        return false;
    // The receiver lives as long as the box's object: it goes when the box is finalised.
    auto* shown = std::make_unique<ShownBox>(ShownBox{type, std::move(done)}).release();
    g_object_set_data_full(G_OBJECT(dialog), "dm-shown-box", shown,
                           [](gpointer data) { std::unique_ptr<ShownBox>(static_cast<ShownBox*>(data)); });
    // The answer, once: a button or the window manager's close; the box then goes.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* box, int response, gpointer data) {
                         auto* self = static_cast<ShownBox*>(data);
                         std::function<void(int)> done = std::exchange(self->done, nullptr);
                         const int result = ResultOf(response, self->type);
                         gtk_widget_destroy(GTK_WIDGET(box));
                         if (done)
                             done(result);
                     }),
                     shown);
    // Gone without an answer (with its owner): a closed box's answer.
    g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* self = static_cast<ShownBox*>(data);
                         if (std::function<void(int)> done = std::exchange(self->done, nullptr))
                             done(ResultOf(GTK_RESPONSE_DELETE_EVENT, self->type));
                     }),
                     shown);
    gtk_widget_show(dialog);
    return true;
}

}  // namespace DM
