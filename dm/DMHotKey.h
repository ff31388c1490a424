// System-wide hot keys: an X passive grab of the key on the root window, for each
// combination of the lock modifiers (none, Caps Lock, Num Lock, both) so that the key works
// whatever their state. A key that another X client has grabbed fails the registration.
// A press posts WM_HOTKEY (wParam = id, lParam = MAKELPARAM(modifiers, virtual key)) to the
// window. MOD_NOREPEAT drops the presses that key repeat makes. Main thread.
//
// RegisterSystemHotKey picks the desktop's own means: the X grab above in an X11 session; in a
// Wayland session, where that grab sees keys only while an X window has the focus, the desktop's
// global-shortcuts portal (DMGlobalShortcuts.h). The portal answers later, so its outcome comes
// as a posted WM_HOTKEYSTATE. Results, never exceptions.
#pragma once

#include "dm/DMExport.h"

#include "dm/DMMessages.h"
#include "dm/DMTypes.h"

namespace DM {

// modifiers: MOD_ALT, MOD_CONTROL, MOD_SHIFT, MOD_WIN, MOD_NOREPEAT. Registering the same
// (window, id) again replaces the earlier key. FALSE when the key is taken (by another
// client or by another registration of this process), unknown, or there is no X display.
DM_API BOOL RegisterHotKey(HWND hWnd, int id, UINT modifiers, UINT virtKey);
// Removes a registration of either kind (an X grab, or a portal binding whatever its state: a
// pending request is withdrawn, a granted session closed). FALSE when (hWnd, id) has none.
DM_API BOOL UnregisterHotKey(HWND hWnd, int id);

// What became of a system-wide hot key: RegisterSystemHotKey's result, and WM_HOTKEYSTATE's
// lParam.
enum : UINT {
    HOTKEY_REGISTERED = 1,  // works system-wide; presses post WM_HOTKEY
    HOTKEY_PENDING = 2,  // the desktop is being asked; WM_HOTKEYSTATE brings the answer
    HOTKEY_TAKEN = 3,  // the X grab failed: another client holds the key, or no such key or X display
    HOTKEY_REFUSED = 4,  // the desktop did not grant the key (the user declined, it bound nothing) or withdrew it
    HOTKEY_UNAVAILABLE = 5,  // a Wayland desktop without the global-shortcuts portal (or whose portal failed)
};

// Posted to the window of a RegisterSystemHotKey registration when its state is decided or
// changes later: wParam = id, lParam = HOTKEY_REGISTERED, HOTKEY_REFUSED or HOTKEY_UNAVAILABLE.
// (In the application range, so it meets none of the client's own messages.)
inline constexpr UINT WM_HOTKEYSTATE = 0xBF00;

// Registers a system-wide hot key by the session's means. On X11 it is RegisterHotKey and the
// answer is immediate (HOTKEY_REGISTERED or HOTKEY_TAKEN, nothing posted). In a Wayland session
// it returns HOTKEY_PENDING (or HOTKEY_UNAVAILABLE for an invalid window or key) and asks the
// desktop's global-shortcuts portal to bind shortcutId (a stable name, such as "boss-key", under
// which the desktop remembers the user's choice), showing description (what the key does) and
// proposing the key as its trigger; WM_HOTKEYSTATE brings the outcome. Either way a press posts
// WM_HOTKEY as above. Registering the same (window, id) again replaces the earlier key.
DM_API UINT RegisterSystemHotKey(HWND hWnd, int id, UINT modifiers, UINT virtKey, const char* shortcutId,
                                 const char16_t* description);

}  // namespace DM
