// A modal dialog built from a layout. Its buttons carry their result in the "id"
// attribute: a click on a widget with a non-zero id ends the dialog with that id. Closing
// it by the window manager (or WM_CLOSE) ends it with IDCANCEL (2).
// Failures are results: DoModal answers -1 (open already, or no window), ShowModal false,
// EndDialog FALSE; nothing throws.
#pragma once

#include "dm/DMExport.h"

#include "dm/DMHWnd.h"

#include <functional>

namespace DM {

class DM_API DMHDialog : public DMHWnd {
public:
    DMHDialog() = default;

    // Builds the dialog from layoutName, owned by and modal for parent, centred on parent
    // when rc is empty (else placed at rc, screen coordinates), sends WM_INITDIALOG, shows
    // it and runs a nested loop until it ends. Returns the id that ended it; -1 when the
    // dialog could not be built.
    INT_PTR DoModal(const char16_t* layoutName, HWND parent = nullptr, bool flag = true, const RECT& rc = RECT{});
    // Opens the dialog as DoModal does and returns at once, without a loop of its own: the
    // caller's flow goes on, and done(result) runs from the main loop once the dialog has
    // ended and its window is gone (the same results as DoModal's). The dialog keeps itself
    // alive until then. False when it could not be built (done never runs).
    bool ShowModal(const char16_t* layoutName, HWND parent, std::function<void(INT_PTR)> done, bool flag = true,
                   const RECT& rc = RECT{});
    // Takes an open dialog of ShowModal down without an answer: done never runs. For a caller
    // that goes away first.
    void Abandon();
    // Ends the running dialog with result.
    BOOL EndDialog(INT_PTR result);

    DMCode DMHandleEvent(DMEventArgs* pEvent) override;
    LRESULT DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    // A ShowModal dialog whose window someone else took down answers IDCANCEL.
    void OnFinalMessage(HWND hWnd) override;

protected:
    ~DMHDialog() override = default;

private:
    // Builds, places and shows the dialog; false when it could not be built.
    bool Open(const char16_t* layoutName, HWND parent, bool flag, const RECT& rc);
    // Takes the ended dialog's window down and gives the owner its activation back.
    void Close();
    static int FinishLater(void* self);  // a GSourceFunc

    INT_PTR result_ = IDCANCEL;
    bool ended_ = false;
    HWND parent_ = nullptr;
    // ShowModal's: the answer's receiver, the dialog's hold on itself until it has answered,
    // and the main-loop source that will answer (0 when none is pending).
    std::function<void(INT_PTR)> done_;
    DMSmartPtrT<DMHDialog> self_;
    unsigned finishSource_ = 0;
};

// One dialog at a time in slot: opens layoutName for parent with ShowModal unless slot holds
// an open one, and empties slot before answered(result) runs. False when none was opened.
DM_API bool ShowModalOnce(DMSmartPtrT<DMHDialog>& slot, const char16_t* layoutName, HWND parent,
                          std::function<void(INT_PTR)> answered);
// Takes slot's open dialog down without an answer and empties slot: for an owner that goes first.
DM_API void AbandonModal(DMSmartPtrT<DMHDialog>& slot);

}  // namespace DM
