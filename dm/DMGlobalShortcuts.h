// System-wide hot keys through the desktop's global-shortcuts portal
// (org.freedesktop.portal.GlobalShortcuts), for Wayland sessions: there an X key grab only
// sees keys while one of the X (XWayland) windows has the focus. Library-internal: the
// interface is RegisterSystemHotKey in DMHotKey.h.
//
// A binding asks the desktop over the session bus, asynchronously on the main loop, and
// answers with WM_HOTKEYSTATE posted to its window; a granted key posts WM_HOTKEY on every
// activation. Nothing here blocks the main thread on the bus. Main thread only; results,
// never exceptions.
#pragma once

#include <string>

#include "dm/DMExport.h"
#include "dm/DMTypes.h"

namespace DM {

// Whether this is a Wayland session: XDG_SESSION_TYPE says so ("wayland"), or it names no
// graphical session type at all ("x11" wins) while WAYLAND_DISPLAY is set (a compositor started
// by hand sets only that).
bool DMIsWaylandSession();

// Starts binding (hWnd, id) as the shortcut shortcutId ("boss-key": the name under which the
// desktop remembers the user's choice) with its description and the preferred trigger in the
// desktop's shortcut notation ("F10", "CTRL+ALT+a"). A binding of the same (hWnd, id) is
// replaced. The outcome arrives as WM_HOTKEYSTATE; presses as WM_HOTKEY (wParam = id,
// lParam = MAKELPARAM(modifiers & 0x0F, virtKey)).
void DMPortalBind(HWND hWnd, int id, UINT modifiers, UINT virtKey, const std::string& shortcutId,
                  const std::string& description, const std::string& trigger);
// Ends a binding (closes its portal session); false when (hWnd, id) has none.
bool DMPortalUnbind(HWND hWnd, int id);
// Ends every binding of a window that goes away.
void DMPortalWindowDestroyed(HWND hWnd);
// Calls to the desktop whose answer (or cancellation) has not been handled yet, ended bindings'
// included: zero once nothing of a binding can run any more. Exported for the tests, which
// have no other point to wait for after a binding they dropped.
DM_API int DMPortalCallsInFlight();

}  // namespace DM
