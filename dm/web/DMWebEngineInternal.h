// The parts of DMWebEngine that its files share: the engine's GObject handles, its signal
// handlers (each file defines those of its job) and the helpers one job offers the others.
// Library-internal: not part of the interface. Main thread only, like every engine.
// Failures are results (an HRESULT, ClearContext's done(false)), as in DMWebEngine.h; nothing throws.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "dm/IDMWebEvent.h"
#include "dm/IDUIWeb.h"
#include "dm/web/DMGLib.h"
#include "dm/web/DMWebEngine.h"
#include "dm/web/DMWebScript.h"

namespace DM {

namespace webengine {

// What every part of the engine uses, named once for all of them.
using web::GCharPtr;
using web::ToUtf16;
using web::ToUtf8;

template <typename T>
struct GObjectUnref {
    void operator()(T* object) const
    {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

// The context registry (DMWebContexts.cpp): a new reference to the engine context of folder,
// made on first use; views of one folder share it.
WebKitWebContext* AcquireContext(const std::string& folder);

// The bridge (DMWebBridge.cpp): a fresh secret for one engine's injected script, and that
// script's source for the token.
std::string NewBridgeToken();
std::string BridgeScriptSource(const std::string& token);

// Website-data clearing (DMWebsiteData.cpp). Takes over the reference to context.
void ClearContext(WebKitWebContext* context, std::function<void(bool)> done);

}  // namespace webengine

struct DMWebEngine::Handles {
    webengine::GObjectPtr<WebKitWebContext> context;
    webengine::GObjectPtr<WebKitUserContentManager> content;
    webengine::GObjectPtr<WebKitWebView> view;  // our own reference (ref-sunk), besides the container's
    webengine::GObjectPtr<GCancellable> cancellable;
};

// Signal handlers. Each one takes a copy of alive_ before it calls the sink: a sink may
// destroy the widget (and this engine) from inside the call.
struct DMWebEngine::Signals {
    // Navigation, windows, menus and keys (DMWebEngine.cpp).
    static gboolean DecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 DMWebEngine* self);
    static void LoadChanged(WebKitWebView* view, WebKitLoadEvent event, DMWebEngine* self);
    static gboolean LoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, DMWebEngine* self);
    static void WebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, DMWebEngine* self);
    static GtkWidget* Create(WebKitWebView* view, WebKitNavigationAction* action, DMWebEngine* self);
    static gboolean ContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, DMWebEngine* self);
    static gboolean KeyPress(GtkWidget*, GdkEventKey* event, DMWebEngine* self);
    // The page-load watchdog (DMPageLoadWatchdog.cpp).
    static void LoadProgress(GObject*, GParamSpec*, DMWebEngine* self);
    static gboolean PageLoadTimedOut(gpointer data);
    // The window.external bridge (DMWebBridge.cpp).
    static gboolean ScriptMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  DMWebEngine* self);
    static HRESULT Serve(DMWebEngine* self, JSCValue* message, DMVariant& result);
};

}  // namespace DM
