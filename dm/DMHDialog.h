// A modal dialog built from a layout. Its buttons carry their result in the "id"
// attribute: a click on a widget with a non-zero id ends the dialog with that id. Closing
// it by the window manager (or WM_CLOSE) ends it with IDCANCEL (2).
// Failures are results: DoModal answers -1 (open already, or no window), EndDialog FALSE; nothing throws.
#pragma once

#include "dm/DMExport.h"

#include "dm/DMHWnd.h"

namespace DM {

class DM_API DMHDialog : public DMHWnd {
public:
    DMHDialog() = default;

    // Builds the dialog from layoutName, owned by and modal for parent, centred on parent
    // when rc is empty (else placed at rc, screen coordinates), sends WM_INITDIALOG, shows
    // it and runs a nested loop until it ends. Returns the id that ended it; -1 when the
    // dialog could not be built.
    INT_PTR DoModal(const char16_t* layoutName, HWND parent = nullptr, bool flag = true, const RECT& rc = RECT{});
    // Ends the running dialog with result.
    BOOL EndDialog(INT_PTR result);

    DMCode DMHandleEvent(DMEventArgs* pEvent) override;
    LRESULT DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

protected:
    ~DMHDialog() override = default;

private:
    INT_PTR result_ = IDCANCEL;
    bool ended_ = false;
};

}  // namespace DM
