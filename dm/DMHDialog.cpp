// Modal dialogs from layouts.
#include "dm/DMHDialog.h"

#include "dm/DMInternal.h"

namespace DM {

bool DMHDialog::Open(const char16_t* layoutName, HWND parent, bool flag, const RECT& rc)
{
    HWND hwnd = DM_CreateWindow(layoutName, 0, 0, 0, 0, parent, flag);
    if (!hwnd)
        return false;
    parent_ = parent;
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
    return true;
}

void DMHDialog::Close()
{
    if (IsWindow())
        DestroyWindow();
    if (DMHWnd* owner = FromHandle(parent_))
        owner->SetActiveWindow();
}

INT_PTR DMHDialog::DoModal(const char16_t* layoutName, HWND parent, bool flag, const RECT& rc)
{
    if (IsWindow() || self_)
        return -1;
    DMSmartPtrT<DMHDialog> hold(this);
    if (!Open(layoutName, parent, flag, rc))
        return -1;
    // A nested loop because DoModal answers the clicked button synchronously, as the modal
    // dialog interface promises its callers (ShowModal is the way without one). It keeps every
    // other window alive (messages, posted work, repaints); GTK's modality keeps the parent
    // from taking input meanwhile.
    while (!ended_ && IsWindow())
        g_main_context_iteration(nullptr, TRUE);
    Close();
    return result_;
}

bool DMHDialog::ShowModal(const char16_t* layoutName, HWND parent, std::function<void(INT_PTR)> done, bool flag,
                          const RECT& rc)
{
    if (IsWindow() || self_)
        return false;
    DMSmartPtrT<DMHDialog> hold(this);
    done_ = std::move(done);
    self_ = this;
    if (!Open(layoutName, parent, flag, rc)) {
        done_ = nullptr;
        self_.reset();
        return false;
    }
    return true;
}

int DMHDialog::FinishLater(void* self)
{
    auto* dialog = static_cast<DMHDialog*>(self);
    dialog->finishSource_ = 0;
    const DMSmartPtrT<DMHDialog> hold = std::move(dialog->self_);
    std::function<void(INT_PTR)> done = std::move(dialog->done_);
    dialog->done_ = nullptr;
    dialog->Close();
    if (done)
        done(dialog->result_);
    return G_SOURCE_REMOVE;
}

void DMHDialog::Abandon()
{
    if (!self_)
        return;
    if (finishSource_) {
        g_source_remove(finishSource_);
        finishSource_ = 0;
    }
    const DMSmartPtrT<DMHDialog> hold = std::move(self_);
    done_ = nullptr;
    ended_ = true;
    if (IsWindow())
        DestroyWindow();
}

BOOL DMHDialog::EndDialog(INT_PTR result)
{
    if (!IsWindow() || ended_)
        return 0;
    result_ = result;
    ended_ = true;
    // ShowModal's answer: from the loop, after the click or key that ended the dialog has
    // been handled (its window must not go inside its own handler).
    if (self_ && !finishSource_)
        finishSource_ = g_idle_add(&DMHDialog::FinishLater, this);
    g_main_context_wakeup(nullptr);
    return 1;
}

void DMHDialog::OnFinalMessage(HWND)
{
    if (!self_ || ended_)
        return;
    result_ = IDCANCEL;
    ended_ = true;
    if (!finishSource_)
        finishSource_ = g_idle_add(&DMHDialog::FinishLater, this);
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

bool ShowModalOnce(DMSmartPtrT<DMHDialog>& slot, const char16_t* layoutName, HWND parent,
                   std::function<void(INT_PTR)> answered)
{
    if (slot)
        return false;
    slot = DMNew<DMHDialog>();
    const bool shown = slot->ShowModal(layoutName, parent, [&slot, answered = std::move(answered)](INT_PTR result) {
        slot.reset();
        if (answered)
            answered(result);
    });
    if (!shown)
        slot.reset();
    return shown;
}

void AbandonModal(DMSmartPtrT<DMHDialog>& slot)
{
    if (slot)
        slot->Abandon();
    slot.reset();
}

}  // namespace DM
