// The GTK faces of the hand-drawn widgets, with what a keyboard user and an assistive
// technology need from them. Library-internal: not part of the interface.
//
// A button face is an input-only event box that can take the keyboard focus and tells the
// accessibility bus that it is a push button (name, description, a "click" action). Its
// "activate" signal is what a click, Enter, Space and the action all end in.
//
// A progress face is a drawing area that tells the bus it is a progress bar and gives its
// value (AtkValue) from the numbers the widget hands it.
// Main thread only; nothing here can fail.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>

namespace DM {

GtkWidget* DMButtonFaceNew();
// Sets the accessible name and description; an empty description clears it.
void DMButtonFaceSetLabels(GtkWidget* face, const char* name, const char* description);

GtkWidget* DMProgressFaceNew();
void DMProgressFaceSetValue(GtkWidget* face, int64_t minValue, int64_t maxValue, int64_t value);

}  // namespace DM
