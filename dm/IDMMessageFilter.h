// Message filters: the application's chance to see (and swallow) a message before it is
// dispatched, as PreTranslateMessage is on Windows. Filters see key presses and releases
// of every library window (before the focused widget gets them) and every posted message.
// Sent messages do not pass the filters.
// Nothing here can fail: a filter answers TRUE to swallow the message, FALSE to let it through.
#pragma once

#include "dm/DMExport.h"

#include "dm/DMMessages.h"
#include "dm/DMTypes.h"

namespace DM {

struct MSG {
    HWND hwnd = nullptr;  // the window the message is for
    UINT message = 0;
    WPARAM wParam = 0;  // keys: the virtual-key code
    LPARAM lParam = 0;  // keys: repeat count 1, scan code in bits 16-23, bit 30 = repeat, bit 31 = release
    DWORD time = 0;  // milliseconds
    POINT pt;
};

class DM_API IDMMessageFilter {
public:
    // true swallows the message: no further filter and no widget sees it.
    virtual BOOL PreTranslateMessage(MSG* pMsg) = 0;

protected:
    ~IDMMessageFilter() = default;
};

// The state of a key as Windows reports it: the high bit (0x8000) set while it is down.
// During the filtering of a key message the modifier keys (VK_SHIFT, VK_CONTROL, VK_MENU)
// answer from that key event; otherwise from the keyboard's current modifier state.
DM_API SHORT GetKeyState(int virtKey);

}  // namespace DM
