// Opening addresses outside the client, in the user's own browser.
//
// Only http and https addresses ever leave the client: anything else (file:, javascript:,
// a program name, a bare path) is refused and logged, because these addresses come from
// pages and configuration, and handing them to the desktop would let a page start programs.
// An address is read as a browser reads it (DM::NormalizeWebAddress) and handed on in that
// form; one with user information is refused. The address is always given to the browser as
// one argument, never through a shell.
//
// Order of tries for an address: the desktop's default handler for its scheme (GIO, what
// xdg-open does), then each command of $BROWSER, then x-www-browser. Main thread; nothing
// waits for the browser to start. When a page's address could not be opened by any of them,
// the player is shown it once in a message box (from the main loop, right after), with text
// that can be selected and copied into a browser by hand.
// Failures are results: ShellOpen answers false when nothing took the address; nothing throws.
#pragma once

#include <string_view>

#include "dm/DMTypes.h"
#include "dm/DMVariant.h"

// http:// or https:// (scheme compared ignoring case) followed by something.
bool IsOutsideAddress(std::u16string_view url);

// The shell's "open": file is an address, or "iexplore.exe" with the address as parameters
// (the browser fallback: $BROWSER, then x-www-browser, skipping the desktop handler). window
// (may be null) is the owner whose screen the browser should use; monitor is a hint only.
// False when nothing could be started or the address was refused.
bool ShellOpen(const char16_t* file, const char16_t* parameters, DM::HWND window, void* monitor);

// The login window's handling of a page's new-window request: shell open, then the browser
// fallback, then the message; the embedded pop-up is cancelled whatever happened (cancel may
// be null).
void OpenOutsideFromLogin(const char16_t* url, DM::HWND owner, DM::VARIANT_BOOL* cancel);

// The game window's handling of a page's new-window request: shell open, then the browser
// fallback, then the message. The embedded pop-up is cancelled only when a browser was
// started; when every way failed, cancel is left alone (the engine opens no window of its own).
void OpenOutsideFromGame(const char16_t* url, DM::HWND owner, DM::VARIANT_BOOL* cancel);
