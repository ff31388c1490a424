// The top-level window: an undecorated GTK window whose whole face, title bar included,
// comes from a layout.
//
// Messages keep their Windows numbers and reach ProcessWindowMessage on the GTK main
// thread; what a window's map leaves unhandled goes to DefWindowProc (WM_CLOSE destroys the
// window, WM_SYSCOMMAND minimises, maximises, restores or closes it). The library sends:
// WM_CLOSE when the window manager asks to close the window, WM_DESTROY when it goes,
// WM_SIZE (SIZE_RESTORED, SIZE_MINIMIZED, SIZE_MAXIMIZED) when its size or state changes,
// WM_LBUTTONDBLCLK for a double click on the window's own face (not on a widget that takes
// clicks), WM_HOTKEY for its registered hot keys (posted). WM_INITDIALOG is sent by whoever
// creates the window (DMHDialog does it for dialogs).
//
// Window operations run on the main thread, except PostMessageW and IsWindow, which any
// thread may call. Operations on a window that does not exist do nothing and return 0/false.
#pragma once

#include "dm/DMExport.h"

#include <memory>
#include <string>

#include "dm/DMEvents.h"
#include "dm/DMMessages.h"
#include "dm/DMRefNum.h"
#include "dm/DMTypes.h"
#include "dm/DUIWindow.h"

namespace DM {

struct DMHWndPrivate;

class DM_API DMHWnd : public DMRefNum {
public:
    DMHWnd();

    // Builds the window from the layout layoutName of the resource pack. x, y, cx, cy all 0:
    // the layout's "initsize" at the origin (centre it afterwards). parent becomes the owner.
    // The last flag is accepted for compatibility. Returns the handle, null on failure (no
    // pack, unknown layout, malformed layout, unknown widget class, window already created).
    HWND DM_CreateWindow(const char16_t* layoutName, int x = 0, int y = 0, int cx = 0, int cy = 0,
                         HWND parent = nullptr, bool flag = false);
    // The same from layout text in memory (UTF-8, length bytes). windowName, when not null,
    // names the window instead of the layout's "title"; style and exStyle as GWL_STYLE and
    // GWL_EXSTYLE; owner as above; param is not read.
    HWND DM_CreateWindowEx(const char* layoutText, size_t length, const char16_t* windowName, DWORD style,
                           DWORD exStyle, int x, int y, int cx, int cy, HWND owner, void* param, bool flag);

    // The message map. Set handled (return TRUE) for what it handled and put the result in
    // result; FALSE lets DefWindowProc run. The base handles nothing.
    virtual BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                      DWORD msgMapId = 0);
    // Widget events (DMEVT_CMD when a widget is clicked). The base returns DM_ECODE_NOTIMPL.
    virtual DMCode DMHandleEvent(DMEventArgs* pEvent);
    // The library's default handling of a message.
    virtual LRESULT DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam);

    // Widgets.
    DUIWindow* GetRoot() const;
    DUIWindow* FindChildByName(const char16_t* name, bool panelFind = false);

    // Window operations.
    HWND GetSafeHwnd() const;
    BOOL IsWindow() const;
    BOOL IsWindowVisible() const;
    BOOL IsIconic() const;
    BOOL IsZoomed() const;
    // Centres on the reference window, else on the owner, else on the monitor.
    BOOL CenterWindow(HWND hWndCenter = nullptr);
    // Returns whether the window was visible before.
    BOOL ShowWindow(int nCmdShow);
    // Shows or hides the real windows of this window's widgets (IDUIRealWnd).
    BOOL ShowOwnedPopups(BOOL show = 1);
    // Thread-safe; delivered on the main thread, in posting order, after the filters.
    BOOL PostMessageW(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
    // Synchronous: runs the map before it returns. From another thread it waits for the
    // main thread to run it.
    LRESULT SendMessageW(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL SetWindowTextW(const char16_t* text);
    std::u16string GetWindowTextW() const;
    // Returns the previous icon of that kind (not owned by the caller).
    HICON SetIcon(HICON icon, BOOL bigIcon = 1);
    // Screen coordinates; flags SWP_*. insertAfter is not used. A window without
    // WS_THICKFRAME and WS_CAPTION placed exactly over its monitor also asks the window
    // manager for full screen; the next placement elsewhere leaves it.
    BOOL SetWindowPos(HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
    BOOL GetWindowRect(RECT* rc) const;
    BOOL GetClientRect(RECT* rc) const;
    BOOL ClientToScreen(POINT* pt) const;
    BOOL ScreenToClient(POINT* pt) const;
    LONG GetWindowLongW(int index) const;
    // Returns the previous value. WS_THICKFRAME in GWL_STYLE turns edge resizing on or off.
    LONG SetWindowLongW(int index, LONG value);
    BOOL DestroyWindow();
    HWND SetActiveWindow();

    // State helpers (what WM_SYSCOMMAND's defaults use).
    void Maximize();
    void Minimize();
    void Restore();
    // Full screen through the window manager (see SetWindowPos for the Windows way).
    void SetFullScreen(bool on);
    bool IsFullScreen() const;

    // The GTK window; null when there is none. Owned by this object.
    GtkWidget* GetGtkWindow() const;
    // The window object behind a handle; null when it is gone. Any thread may ask, but only
    // the main thread may use the object.
    static DMHWnd* FromHandle(HWND hWnd);

    // --- used by the library's widgets ---------------------------------------------------
    void DM_OnWidgetVisibilityChanged(DUIWindow* widget);
    void DM_ScheduleRealWndSync();
    DMCode DM_RaiseEvent(DMEventArgs* pEvent);
    // Tab reached an IDUIRealWnd widget of this window: the keyboard focus moves into its real
    // window (a GtkDirectionType); false when that window is hidden or has nothing to focus.
    bool DM_FocusRealWnd(DUIWindow* widget, int direction);

protected:
    ~DMHWnd() override;
    // After WM_DESTROY and the end of the GTK window; the object stays usable.
    virtual void OnFinalMessage(HWND hWnd) {}

private:
    friend struct DMHWndPrivate;
    HWND CreateFromText(const char* text, size_t length, const char16_t* windowName, DWORD style, DWORD exStyle, int x,
                        int y, int cx, int cy, HWND owner);
    BOOL DestroyImpl(bool notify);
    std::unique_ptr<DMHWndPrivate> p_;
};

// Handle-based forms of the window operations, for code that holds a handle only.
DM_API BOOL IsWindow(HWND hWnd);  // any thread
DM_API BOOL PostMessageW(HWND hWnd, UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);  // any thread
DM_API LRESULT SendMessageW(HWND hWnd, UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
DM_API BOOL ShowWindow(HWND hWnd, int nCmdShow);
DM_API BOOL IsWindowVisible(HWND hWnd);
DM_API BOOL SetWindowPos(HWND hWnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
DM_API BOOL GetWindowRect(HWND hWnd, RECT* rc);
DM_API BOOL GetClientRect(HWND hWnd, RECT* rc);
DM_API BOOL ClientToScreen(HWND hWnd, POINT* pt);
DM_API BOOL ScreenToClient(HWND hWnd, POINT* pt);
DM_API BOOL DestroyWindow(HWND hWnd);

}  // namespace DM
