// Message boxes: modal GTK dialogs with a title, a text and buttons by MB_* kind.
// MessageBoxW answers the button chosen (IDOK, ...), or 0 when no display opens; ShowMessageBox
// answers false then; nothing throws.
#pragma once

#include "dm/DMExport.h"

#include <functional>
#include <string>

#include "dm/DMMessages.h"
#include "dm/DMTypes.h"

namespace DM {

// Shows the box (owned by and modal for owner when given) and returns the button chosen
// (IDOK, IDCANCEL, IDYES, IDNO, IDRETRY); closing the box counts as IDCANCEL, or IDOK for MB_OK
// and MB_OKRETRY.
// Starts GTK when nobody has yet; returns 0 when there is no display. Main thread.
DM_API int MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, UINT type = MB_OK);

// The same box without a loop of its own: returns at once (false when there is no display),
// and done, when given, hears the button chosen from the main loop once the box is gone (a box
// that goes with its owner answers as a closed one). With a hook set, the hook answers at once.
DM_API bool ShowMessageBox(HWND owner, const char16_t* text, const char16_t* caption, UINT type = MB_OK,
                           std::function<void(int)> done = {});

// Test seam: while a hook is set, every message box goes to it instead of the screen and
// its result is the box's result. An empty function removes the hook.
using DMMessageBoxHook =
        std::function<int(HWND owner, const std::u16string& text, const std::u16string& caption, UINT type)>;
DM_API void SetMessageBoxHook(DMMessageBoxHook hook);

}  // namespace DM
