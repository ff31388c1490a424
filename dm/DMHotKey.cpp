// System-wide hot keys as passive key grabs on the X root window, or bindings of the desktop's
// global-shortcuts portal in a Wayland session.
#include "dm/DMHotKey.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dm/DMGlobalShortcuts.h"
#include "dm/DMHWnd.h"
#include "dm/DMInternal.h"

namespace DM {

namespace {

struct HotKey {
    HWND hwnd;
    int id;
    UINT modifiers;  // MOD_* as registered
    UINT vk;
    KeyCode keycode;
    unsigned int xmods;
    bool down = false;  // for MOD_NOREPEAT
};

std::vector<HotKey> g_hotKeys;  // main thread only
bool g_filterInstalled = false;

// The lock modifiers a user may have on; the grab is made for each combination.
const unsigned int kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

Display* XDisplayOrNull()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return nullptr;
    return GDK_DISPLAY_XDISPLAY(display);
}

KeySym KeySymFromVk(UINT vk)
{
    if (vk >= 'A' && vk <= 'Z')
        return XK_a + (vk - 'A');
    if (vk >= '0' && vk <= '9')
        return XK_0 + (vk - '0');
    if (vk >= VK_F1 && vk <= VK_F1 + 23)
        return XK_F1 + (vk - VK_F1);
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9)
        return XK_KP_0 + (vk - VK_NUMPAD0);
    switch (vk) {
    case VK_BACK:
        return XK_BackSpace;
    case VK_TAB:
        return XK_Tab;
    case VK_RETURN:
        return XK_Return;
    case VK_PAUSE:
        return XK_Pause;
    case VK_ESCAPE:
        return XK_Escape;
    case VK_SPACE:
        return XK_space;
    case VK_PRIOR:
        return XK_Page_Up;
    case VK_NEXT:
        return XK_Page_Down;
    case VK_END:
        return XK_End;
    case VK_HOME:
        return XK_Home;
    case VK_LEFT:
        return XK_Left;
    case VK_UP:
        return XK_Up;
    case VK_RIGHT:
        return XK_Right;
    case VK_DOWN:
        return XK_Down;
    case VK_INSERT:
        return XK_Insert;
    case VK_DELETE:
        return XK_Delete;
    default:
        return NoSymbol;
    }
}

unsigned int XModsFrom(UINT modifiers)
{
    unsigned int m = 0;
    if (modifiers & MOD_ALT)
        m |= Mod1Mask;
    if (modifiers & MOD_CONTROL)
        m |= ControlMask;
    if (modifiers & MOD_SHIFT)
        m |= ShiftMask;
    if (modifiers & MOD_WIN)
        m |= Mod4Mask;
    return m;
}

GdkFilterReturn FilterRootKeys(GdkXEvent* xevent, GdkEvent*, gpointer)
{
    XEvent* ev = static_cast<XEvent*>(xevent);
    if (ev->type != KeyPress && ev->type != KeyRelease)
        return GDK_FILTER_CONTINUE;
    Display* dpy = XDisplayOrNull();
    if (!dpy || ev->xkey.window != DefaultRootWindow(dpy))
        return GDK_FILTER_CONTINUE;
    const unsigned int relevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
    for (HotKey& key : g_hotKeys) {
        if (key.keycode != ev->xkey.keycode || (ev->xkey.state & relevant) != key.xmods)
            continue;
        if (ev->type == KeyRelease) {
            key.down = false;
            return GDK_FILTER_REMOVE;
        }
        bool repeat = key.down;
        key.down = true;
        if (!(repeat && (key.modifiers & MOD_NOREPEAT)))
            PostMessageW(key.hwnd, WM_HOTKEY, WPARAM(key.id), MAKELPARAM(key.modifiers & 0x0F, key.vk));
        return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
}

void Ungrab(Display* dpy, const HotKey& key)
{
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(display);
    for (unsigned int lock : kLockVariants)
        XUngrabKey(dpy, key.keycode, key.xmods | lock, DefaultRootWindow(dpy));
    // Synchronous, so that the key is free for other clients when this returns.
    if (gdk_x11_display_error_trap_pop(display) != 0) {
        // Nothing to undo: a variant that was never ours is simply not released.
    }
}

// The key in the desktop's shortcut notation: modifiers and the key's X keysym name, joined by
// "+" ("F10", "CTRL+ALT+a"). Empty for a key the library does not know.
std::string TriggerText(UINT modifiers, UINT vk)
{
    KeySym sym = KeySymFromVk(vk);
    const char* name = sym == NoSymbol ? nullptr : XKeysymToString(sym);  // static text of Xlib's
    if (!name)
        return {};
    std::string text;
    if (modifiers & MOD_CONTROL)
        text += "CTRL+";
    if (modifiers & MOD_ALT)
        text += "ALT+";
    if (modifiers & MOD_SHIFT)
        text += "SHIFT+";
    if (modifiers & MOD_WIN)
        text += "LOGO+";
    return text + name;
}

void RemoveAt(Display* dpy, std::vector<HotKey>::iterator it)
{
    if (dpy)
        Ungrab(dpy, *it);
    g_hotKeys.erase(it);
}

}  // namespace

BOOL RegisterHotKey(HWND hWnd, int id, UINT modifiers, UINT virtKey)
{
    Display* dpy = XDisplayOrNull();
    if (!dpy || !IsWindow(hWnd))
        return 0;
    KeySym sym = KeySymFromVk(virtKey);
    KeyCode keycode = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
    if (!keycode)
        return 0;
    unsigned int xmods = XModsFrom(modifiers);

    auto same = std::find_if(g_hotKeys.begin(), g_hotKeys.end(),
                             [&](const HotKey& k) { return k.hwnd == hWnd && k.id == id; });
    if (same != g_hotKeys.end())
        RemoveAt(dpy, same);
    for (const HotKey& k : g_hotKeys) {
        if (k.keycode == keycode && k.xmods == xmods)
            return 0;  // already ours under another registration, as Windows refuses it too
    }

    // Another client's grab of the same key shows up as BadAccess, reported asynchronously:
    // trap X errors around the grabs and wait for the server's answer before judging.
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(display);
    for (unsigned int lock : kLockVariants)
        XGrabKey(dpy, keycode, xmods | lock, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync);
    int error = gdk_x11_display_error_trap_pop(display);  // syncs with the server
    HotKey key{hWnd, id, modifiers, virtKey, keycode, xmods};
    if (error != 0) {
        Ungrab(dpy, key);  // releases only the variants that were ours
        return 0;
    }
    if (!g_filterInstalled) {
        // Detectable auto-repeat: a held key repeats presses without releases, which is
        // what MOD_NOREPEAT needs to tell a repeat from a new press.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(dpy, True, &supported);
        gdk_window_add_filter(nullptr, FilterRootKeys, nullptr);
        g_filterInstalled = true;
    }
    g_hotKeys.push_back(key);
    return 1;
}

BOOL UnregisterHotKey(HWND hWnd, int id)
{
    if (DMPortalUnbind(hWnd, id))
        return 1;
    auto it = std::find_if(g_hotKeys.begin(), g_hotKeys.end(),
                           [&](const HotKey& k) { return k.hwnd == hWnd && k.id == id; });
    if (it == g_hotKeys.end())
        return 0;
    RemoveAt(XDisplayOrNull(), it);
    return 1;
}

UINT RegisterSystemHotKey(HWND hWnd, int id, UINT modifiers, UINT virtKey, const char* shortcutId,
                          const char16_t* description)
{
    if (!DMIsWaylandSession())
        return RegisterHotKey(hWnd, id, modifiers, virtKey) ? HOTKEY_REGISTERED : HOTKEY_TAKEN;
    // Why no X grab as a fallback here: it would work only while one of our own windows has
    // the focus, so a window it hid could not be brought back from another program.
    const std::string trigger = TriggerText(modifiers, virtKey);
    if (!IsWindow(hWnd) || trigger.empty() || !shortcutId || !*shortcutId)
        return HOTKEY_UNAVAILABLE;
    UnregisterHotKey(hWnd, id);  // replaces an earlier key of either kind
    DMPortalBind(hWnd, id, modifiers, virtKey, shortcutId, ToUtf8(description), trigger);
    return HOTKEY_PENDING;
}

void DMHotKeyWindowDestroyed(HWND hWnd)
{
    DMPortalWindowDestroyed(hWnd);
    Display* dpy = XDisplayOrNull();
    for (auto it = g_hotKeys.begin(); it != g_hotKeys.end();) {
        if (it->hwnd == hWnd) {
            if (dpy)
                Ungrab(dpy, *it);
            it = g_hotKeys.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace DM
