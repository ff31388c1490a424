// Modal dialogs from layouts.
#include "dm/DMHDialog.h"

#include "dm/DMInternal.h"

namespace DM {

INT_PTR DMHDialog::DoModal(const char16_t* layoutName, HWND parent, bool flag, const RECT& rc)
{
    if (IsWindow())
        return -1;
    DMSmartPtrT<DMHDialog> hold(this);
    HWND hwnd = DM_CreateWindow(layoutName, 0, 0, 0, 0, parent, flag);
    if (!hwnd)
        return -1;
    gtk_window_set_modal(GTK_WINDOW(GetGtkWindow()), TRUE);
    gtk_window_set_type_hint(GTK_WINDOW(GetGtkWindow()), GDK_WINDOW_TYPE_HINT_DIALOG);
    // A screen reader announces a dialog (and reads its text) as it comes up.
    atk_object_set_role(gtk_widget_get_accessible(GetGtkWindow()), ATK_ROLE_DIALOG);
    if (rc.IsRectEmpty())
        CenterWindow(parent);
    else
        SetWindowPos(nullptr, rc.left, rc.top, rc.Width(), rc.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
    // Escape cancels, after the application's filters had their look at the key.
    g_signal_connect(GetGtkWindow(), "key-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer self) -> gboolean {
                         if (e->keyval != GDK_KEY_Escape)
                             return FALSE;
                         static_cast<DMHDialog*>(self)->EndDialog(IDCANCEL);
                         return TRUE;
                     }),
                     this);
    ended_ = false;
    result_ = IDCANCEL;
    SendMessageW(WM_INITDIALOG, 0, 0);
    if (!ended_ && IsWindow())
        ShowWindow(SW_SHOW);
    // A nested loop because DoModal answers the clicked button synchronously, as the modal
    // dialog interface promises its callers. It keeps every other window alive (messages,
    // posted work, repaints); GTK's modality keeps the parent from taking input meanwhile.
    while (!ended_ && IsWindow())
        g_main_context_iteration(nullptr, TRUE);
    if (IsWindow())
        DestroyWindow();
    if (DMHWnd* owner = FromHandle(parent))
        owner->SetActiveWindow();
    return result_;
}

BOOL DMHDialog::EndDialog(INT_PTR result)
{
    if (!IsWindow() || ended_)
        return 0;
    result_ = result;
    ended_ = true;
    g_main_context_wakeup(nullptr);
    return 1;
}

DMCode DMHDialog::DMHandleEvent(DMEventArgs* pEvent)
{
    if (pEvent && pEvent->GetEventID() == DMEVT_CMD && pEvent->idFrom != 0) {
        EndDialog(pEvent->idFrom);
        return DM_ECODE_OK;
    }
    return DMHWnd::DMHandleEvent(pEvent);
}

LRESULT DMHDialog::DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    // Closing a dialog cancels it; DoModal then takes the window down.
    if (uMsg == WM_CLOSE || (uMsg == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE)) {
        EndDialog(IDCANCEL);
        return 0;
    }
    return DMHWnd::DefWindowProc(uMsg, wParam, lParam);
}

}  // namespace DM
