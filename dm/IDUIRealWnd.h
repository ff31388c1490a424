// Base of widgets whose content lives in a real window of its own: a separate, undecorated
// top-level window owned (transient) by the host window and kept over the widget's
// rectangle in screen coordinates.
//
// The library drives the real window; the widget never moves it by itself:
// - CreateRealWnd once the host window exists (right after its layout is built);
// - ShowRealWnd when the widget's or the host's visibility changes (SW_SHOWNOACTIVATE or
//   SW_HIDE), before any MoveRealWnd that follows it;
// - MoveRealWnd with the widget's rectangle (host client coordinates) after every relayout
//   and every move or resize of the host;
// - DestroyRealWnd when the host window is destroyed.
// All on the main thread.
// Operations answer DMCodes (0 = success), CreateRealWnd a null HWND when it fails; nothing throws.
#pragma once

#include "dm/DMExport.h"

#include "dm/DUIWindow.h"

namespace DM {

class DM_API IDUIRealWnd : public DUIWindow {
    DMDECLARE_CLASS_NAME(IDUIRealWnd, u"realwnd", DUIWindow, DMREG_Window)
public:
    // 1: creates the real window for host; returns its handle or null. The first argument
    // is reserved (null).
    virtual HWND CreateRealWnd(void* reserved, HWND hostWnd) = 0;
    // 2: destroys the real window when there is one; returns 0.
    virtual DMCode DestroyRealWnd() = 0;
    // 3: ShowWindow on the real window with the command; returns 0. First argument reserved.
    virtual DMCode ShowRealWnd(void* reserved, int nCmdShow) = 0;
    // 4: reserved for the widget; the library does not call it. Returns 0.
    virtual DMCode UpdateRealWnd() { return DM_ECODE_OK; }
    // 5: puts the real window over rc (host client coordinates); 0 when it moved the window,
    // non-zero when it did not (empty rectangle, no or hidden real window).
    virtual DMCode MoveRealWnd(const RECT& rc) = 0;

protected:
    ~IDUIRealWnd() override = default;
};

}  // namespace DM
