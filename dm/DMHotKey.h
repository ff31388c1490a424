// System-wide hot keys: an X passive grab of the key on the root window, for each
// combination of the lock modifiers (none, Caps Lock, Num Lock, both) so that the key works
// whatever their state. A key that another X client has grabbed fails the registration.
// A press posts WM_HOTKEY (wParam = id, lParam = MAKELPARAM(modifiers, virtual key)) to the
// window. MOD_NOREPEAT drops the presses that key repeat makes. Main thread.
#pragma once

#include "dm/DMExport.h"

#include "dm/DMMessages.h"
#include "dm/DMTypes.h"

namespace DM {

// modifiers: MOD_ALT, MOD_CONTROL, MOD_SHIFT, MOD_WIN, MOD_NOREPEAT. Registering the same
// (window, id) again replaces the earlier key. FALSE when the key is taken (by another
// client or by another registration of this process), unknown, or there is no X display.
DM_API BOOL RegisterHotKey(HWND hWnd, int id, UINT modifiers, UINT virtKey);
DM_API BOOL UnregisterHotKey(HWND hWnd, int id);

} // namespace DM
