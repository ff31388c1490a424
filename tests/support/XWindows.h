// Where this process's GTK windows stand with the X server: a round trip that makes what the
// server has sent so far arrive and be handled, whether a window's last configure has come
// through, and the server's clock. For the suites that drive real windows on a real X server,
// so that they wait for the server's word instead of for a while.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>

namespace kelptest {

// A round trip to the X server on GDK's default display, then the pending main-loop work: what
// the server sent before it has been handled after this.
void SyncWithX();

// Waits (up to timeoutMs) for a frame of widget's window to pass, then makes a round trip:
// GTK sends the moves and resizes asked of a window in its frame's layout phase, so what was
// asked before has reached the X server after this. False when no frame came.
bool FramePassed(GtkWidget* widget, int timeoutMs = 5000);

// Whether toplevel's window is mapped at the X server (under a window manager: framed and
// placed) and the server's size of it is the size GDK and GTK have taken, after a round trip:
// a configure the window manager sent has reached the window and its layout.
bool ConfigureSettled(GtkWidget* toplevel);

// The X server's time now (milliseconds, the clock of its events' time stamps), read through
// a property change on widget's window.
uint32_t XServerTime(GtkWidget* widget);

}  // namespace kelptest
