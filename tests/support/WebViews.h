// The WebKit view that a widget of the UI library or the web plug-in keeps somewhere among its
// GTK children, for tests that look at the page itself (its title, its script) rather than at
// what the widget reports.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kelptest {

// The first WebKitWebView at or below top (depth first), or nullptr. Owned by its GTK parent:
// valid until the widget tree changes.
WebKitWebView* FindWebView(GtkWidget* top);

}  // namespace kelptest
