// The handle-based window functions of the Windows API, each forwarded to the window of the
// handle; a handle that is no window answers 0.
#include "dm/DMHWnd.h"

namespace DM {

BOOL ShowWindow(HWND hWnd, int nCmdShow)
{
    DMHWnd* w = DMHWnd::FromHandle(hWnd);
    return w ? w->ShowWindow(nCmdShow) : 0;
}

BOOL IsWindowVisible(HWND hWnd)
{
    DMHWnd* w = DMHWnd::FromHandle(hWnd);
    return w ? w->IsWindowVisible() : 0;
}

BOOL SetWindowPos(HWND hWnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    DMHWnd* w = DMHWnd::FromHandle(hWnd);
    return w ? w->SetWindowPos(insertAfter, x, y, cx, cy, flags) : 0;
}

BOOL GetWindowRect(HWND hWnd, RECT* rc)
{
    DMHWnd* w = DMHWnd::FromHandle(hWnd);
    return w ? w->GetWindowRect(rc) : 0;
}

BOOL GetClientRect(HWND hWnd, RECT* rc)
{
    DMHWnd* w = DMHWnd::FromHandle(hWnd);
    return w ? w->GetClientRect(rc) : 0;
}

BOOL ClientToScreen(HWND hWnd, POINT* pt)
{
    DMHWnd* w = DMHWnd::FromHandle(hWnd);
    return w ? w->ClientToScreen(pt) : 0;
}

BOOL ScreenToClient(HWND hWnd, POINT* pt)
{
    DMHWnd* w = DMHWnd::FromHandle(hWnd);
    return w ? w->ScreenToClient(pt) : 0;
}

BOOL DestroyWindow(HWND hWnd)
{
    DMHWnd* w = DMHWnd::FromHandle(hWnd);
    return w ? w->DestroyWindow() : 0;
}

}  // namespace DM
