// The WebKit view that a widget of the UI library or the web plug-in keeps somewhere among its
// GTK children, for tests that look at the page itself (its title, its script) rather than at
// what the widget reports; and a script run in a view's page with a bounded wait for its
// answer.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace kelptest {

// The first WebKitWebView at or below top (depth first), or nullptr. Owned by its GTK parent:
// valid until the widget tree changes.
WebKitWebView* FindWebView(GtkWidget* top);

// Runs script in view's page (as the test, not through any bridge) and waits, turning the
// thread's main loop, for its value as text; nothing when it failed or did not answer within
// timeoutMs. The answer comes back through the web process after everything the view sent
// it before, so it also marks that the page has handled those (a key, a navigation decision).
std::optional<std::string> RunInPage(WebKitWebView* view, const std::string& script, int timeoutMs = 10000);

}  // namespace kelptest
