// Key events of a top-level window: the physical key as a Windows virtual key, offered to the
// application's message filters before GTK hands it to the focused widget.
#include "dm/DMHWndPrivate.h"

#include <webkit2/webkit2.h>

#include <algorithm>

#include "dm/DMApp.h"

namespace DM {

namespace {

UINT VirtualKeyFromEvent(GdkEventKey* e)
{
    // The unshifted symbol of the physical key, so Shift+1 is still '1' as on Windows.
    guint keyval = e->keyval;
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(e->window));
    guint base = 0;
    if (gdk_keymap_translate_keyboard_state(keymap, e->hardware_keycode, GdkModifierType(0), 0, &base, nullptr, nullptr,
                                            nullptr))
        keyval = base;
    if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z)
        return UINT('A' + (keyval - GDK_KEY_a));
    if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z)
        return UINT('A' + (keyval - GDK_KEY_A));
    if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9)
        return UINT('0' + (keyval - GDK_KEY_0));
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24)
        return VK_F1 + (keyval - GDK_KEY_F1);
    if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9)
        return VK_NUMPAD0 + (keyval - GDK_KEY_KP_0);
    switch (keyval) {
    case GDK_KEY_BackSpace:
        return VK_BACK;
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
        return VK_TAB;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
        return VK_RETURN;
    case GDK_KEY_Shift_L:
    case GDK_KEY_Shift_R:
        return VK_SHIFT;
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R:
        return VK_CONTROL;
    case GDK_KEY_Alt_L:
    case GDK_KEY_Alt_R:
    case GDK_KEY_Meta_L:
    case GDK_KEY_Meta_R:
        return VK_MENU;
    case GDK_KEY_Pause:
        return VK_PAUSE;
    case GDK_KEY_Caps_Lock:
        return VK_CAPITAL;
    case GDK_KEY_Escape:
        return VK_ESCAPE;
    case GDK_KEY_space:
        return VK_SPACE;
    case GDK_KEY_Page_Up:
        return VK_PRIOR;
    case GDK_KEY_Page_Down:
        return VK_NEXT;
    case GDK_KEY_End:
        return VK_END;
    case GDK_KEY_Home:
        return VK_HOME;
    case GDK_KEY_Left:
        return VK_LEFT;
    case GDK_KEY_Up:
        return VK_UP;
    case GDK_KEY_Right:
        return VK_RIGHT;
    case GDK_KEY_Down:
        return VK_DOWN;
    case GDK_KEY_Insert:
        return VK_INSERT;
    case GDK_KEY_Delete:
        return VK_DELETE;
    case GDK_KEY_Super_L:
    case GDK_KEY_Super_R:
        return VK_LWIN;
    default:
        return 0;
    }
}

// A web view hands a Tab that its page did not use back to GTK after the press, as the same
// event once more; when the page has already moved the focus out with it (past its last or
// first element), the second delivery would move the focus one stop further.
bool IsTabReturnedByPage(GtkWidget* window, GdkEventKey* e)
{
    static guint32 s_time = 0;  // the last Tab press that went to a page (main thread)
    static guint16 s_keycode = 0;
    static GtkWidget* s_window = nullptr;
    if (e->type != GDK_KEY_PRESS || e->time == 0 ||
        (e->keyval != GDK_KEY_Tab && e->keyval != GDK_KEY_ISO_Left_Tab && e->keyval != GDK_KEY_KP_Tab))
        return false;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
    bool inPage = focus && WEBKIT_IS_WEB_VIEW(focus);
    bool again = e->time == s_time && e->hardware_keycode == s_keycode && window == s_window;
    if (inPage) {
        s_time = e->time;
        s_keycode = e->hardware_keycode;
        s_window = window;
        return false;
    }
    if (again)
        s_window = nullptr;  // once
    return again;
}

}  // namespace

gboolean DMHWndPrivate::OnKey(GtkWidget* window, GdkEventKey* e, gpointer data)
{
    if (IsTabReturnedByPage(window, e))
        return TRUE;
    // Runs before GTK hands the key to the focused widget: the application's filters see
    // it first, and a swallowed key goes no further.
    auto* p = static_cast<DMHWndPrivate*>(data);
    UINT vk = VirtualKeyFromEvent(e);
    DMApp* app = DMApp::getSingletonPtr();
    if (!vk || !app)
        return FALSE;
    bool down = e->type == GDK_KEY_PRESS;
    static std::vector<guint16> s_down;  // hardware keys held, for the repeat bit (main thread)
    bool repeat = false;
    auto it = std::find(s_down.begin(), s_down.end(), e->hardware_keycode);
    if (down) {
        repeat = it != s_down.end();
        if (!repeat)
            s_down.push_back(e->hardware_keycode);
    } else if (it != s_down.end()) {
        s_down.erase(it);
    }
    MSG msg;
    msg.hwnd = p->hwnd;
    msg.message = down ? WM_KEYDOWN : WM_KEYUP;
    msg.wParam = vk;
    uint32_t lp = 1u | ((uint32_t(e->hardware_keycode > 8 ? e->hardware_keycode - 8 : 0) & 0xFF) << 16);
    if (repeat || !down)
        lp |= 1u << 30;
    if (!down)
        lp |= 1u << 31;
    msg.lParam = static_cast<LPARAM>(static_cast<int32_t>(lp));
    msg.time = e->time;
    DMSetCurrentKeyState(int(e->state), vk, down);
    bool swallowed = app->PreTranslateMessage(&msg);
    DMClearCurrentKeyState();
    return swallowed ? TRUE : FALSE;
}

}  // namespace DM
