#include "dm/web/DMWebEngine.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <utility>

#include "dm/DMApp.h"
#include "dm/IDMWebEvent.h"
#include "dm/IDUIWeb.h"
#include "dm/web/DMCookies.h"
#include "dm/web/DMGLib.h"
#include "dm/web/DMWebScript.h"

namespace DM {
namespace {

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

using web::GCharPtr;

constexpr int kMaxBridgeArgs = 64;
constexpr int kMaxBridgeNameLength = 256;
constexpr int kDefaultResultWaitMs = 10000;

}  // namespace

// bwrap must exist and be allowed to make its namespaces (a container may forbid them).
// Probed once.
bool WebProcessSandboxAvailable()
{
    static const bool available = [] {
        GCharPtr bwrap(g_find_program_in_path("bwrap"));
        gint status = -1;
        GError* error = nullptr;
        if (bwrap) {
            const char* argv[] = {bwrap.get(), "--ro-bind", "/", "/", "--unshare-all", "--die-with-parent", "--",
                                  "/bin/true", nullptr};
            g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                         static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                         nullptr, nullptr, nullptr, &status, &error);
            if (error != nullptr) {
                g_error_free(error);
                status = -1;
            }
        }
        const bool ok = bwrap && g_spawn_check_wait_status(status, nullptr);
        if (!ok) {
            g_warning("web: the web-process sandbox cannot start here (bubblewrap %s); pages run unconfined",
                      bwrap ? "is not allowed to create namespaces" : "is missing");
        }
        return ok;
    }();
    return available;
}

namespace {

// Engine contexts by data folder. Views that share a folder share one context (one network
// process, one cookie database): two contexts writing one cookies.sqlite would lose cookies.
// Entries are weak; a context dies with its last view.
class ContextRegistry {
public:
    static ContextRegistry& Get()
    {
        static ContextRegistry registry;
        return registry;
    }

    // New reference to the context of folder, created on first use.
    WebKitWebContext* Acquire(const std::string& folder)
    {
        auto it = contexts_.find(folder);
        if (it != contexts_.end()) {
            return WEBKIT_WEB_CONTEXT(g_object_ref(it->second));
        }
        g_mkdir_with_parents(folder.c_str(), 0700);
        GCharPtr cacheFolder(g_build_filename(folder.c_str(), "cache", nullptr));
        GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
            "base-data-directory", folder.c_str(), "base-cache-directory", cacheFolder.get(), nullptr));
        WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager.get());
        // Pages run with no view of the user's files, processes or network of their own;
        // must be set before the context starts its first web process.
        if (WebProcessSandboxAvailable()) {
            webkit_web_context_set_sandbox_enabled(context, TRUE);
        }
        // Without persistent storage the engine keeps cookies in memory only and a login would
        // not survive a restart.
        GCharPtr cookieFile(g_build_filename(folder.c_str(), "cookies.sqlite", nullptr));
        webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context), cookieFile.get(),
                                                     WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        // A response the view cannot show is refused by the navigation policy; whatever still
        // starts a download (a "download" link) is cancelled rather than written to disk
        // behind the user's back.
        g_signal_connect(context, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download) {
                             webkit_download_cancel(download);
                         }),
                         nullptr);
        ApplyProxy(context);
        contexts_[folder] = context;
        g_object_weak_ref(G_OBJECT(context), &ContextRegistry::Forget, this);
        return context;
    }

    // uri: the proxy every context uses from now on; empty follows the desktop's settings.
    void SetProxy(const std::string& uri)
    {
        proxy_ = uri;
        for (auto& [folder, context] : contexts_) {
            ApplyProxy(context);
        }
    }

    ~ContextRegistry()
    {
        for (auto& [folder, context] : contexts_) {
            g_object_weak_unref(G_OBJECT(context), &ContextRegistry::Forget, this);
        }
    }

private:
    static void Forget(gpointer self, GObject* gone)
    {
        auto& contexts = static_cast<ContextRegistry*>(self)->contexts_;
        for (auto it = contexts.begin(); it != contexts.end(); ++it) {
            if (G_OBJECT(it->second) == gone) {
                contexts.erase(it);
                return;
            }
        }
    }

    void ApplyProxy(WebKitWebContext* context) const
    {
        WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context);
        if (proxy_.empty()) {
            webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_DEFAULT, nullptr);
            return;
        }
        WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy_.c_str(), nullptr);
        webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
        webkit_network_proxy_settings_free(settings);
    }

    std::map<std::string, WebKitWebContext*> contexts_;  // weak
    std::string proxy_;  // empty: the desktop's proxy settings
};

std::string RandomToken()
{
    std::random_device device;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 32; ++i) {
        token += kHex[device() & 0xF];
    }
    return token;
}

// The page side of window.external, injected into the top frame before any page script.
// Everything it uses is captured before the page runs, so the page can neither replace
// window.external nor reach the token. Members are functions returning promises: calling one
// is a method call; awaiting one (its then) is a property read, which answers whether the
// client offers that member. Unknown names travel too: only the client knows its names.
constexpr const char* kBridgeScript = R"JS((function () {
    'use strict';
    var handlers = window.webkit && window.webkit.messageHandlers;
    var channel = handlers && handlers['@CHANNEL@'];
    if (!channel) { return; }
    var post = channel.postMessage.bind(channel);
    var token = '@TOKEN@';
    var loc = window.location;
    var hrefOf = Object.getOwnPropertyDescriptor(loc, 'href').get;
    var apply = Reflect.apply;
    var defineProperty = Object.defineProperty;
    function plain(value) {
        switch (typeof value) {
        case 'string': case 'number': case 'boolean': return value;
        default: return value === null ? null : undefined;
        }
    }
    function send(kind, name, args) {
        var list = [];
        for (var i = 0; i < args.length; i++) { defineProperty(list, i, { value: plain(args[i]), enumerable: true, writable: true }); }
        return post({ token: token, kind: kind, name: name, href: apply(hrefOf, loc, []), args: list });
    }
    function member(name) {
        var call = function () { return send('call', name, arguments); };
        call.then = function (resolve, reject) { return send('get', name, []).then(resolve, reject); };
        return call;
    }
    var external = new Proxy(Object.create(null), {
        get: function (target, name) { return typeof name === 'string' && name !== 'then' ? member(name) : undefined; },
        has: function (target, name) { return typeof name === 'string' && name !== 'then'; },
        set: function () { return false; },
        defineProperty: function () { return false; },
        deleteProperty: function () { return false; },
        setPrototypeOf: function () { return false; }
    });
    try {
        defineProperty(window, 'external', { value: external, writable: false, configurable: false, enumerable: false });
    } catch (e) { }
})();)JS";

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Runs the default main context until done() or timeoutMs passed. Why a nested loop: the
// interface hands results back synchronously, while the engine answers asynchronously.
bool IterateUntil(const std::function<bool()>& done, int timeoutMs)
{
    bool timedOut = false;
    guint timer = g_timeout_add(
        static_cast<guint>(timeoutMs < 0 ? 0 : timeoutMs),
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &timedOut);
    while (!done() && !timedOut) {
        g_main_context_iteration(nullptr, TRUE);
    }
    if (!timedOut) {
        g_source_remove(timer);
    }
    return done();
}

// scheme://host[:port] as a page's location.origin spells it; empty for non-http(s).
std::string OriginOf(const std::string& url)
{
    std::optional<DMOrigin> origin = DMOrigin::Parse(url);
    return origin && !origin->anySubdomain ? origin->ToString() : std::string();
}

}  // namespace

std::string DefaultIeDataFolder()
{
    return DMApp::GetDataFolder() + "ie/";
}

namespace {

bool StringProperty(JSCValue* object, const char* name, std::string& out)
{
    GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
    if (!value || !jsc_value_is_string(value.get())) {
        return false;
    }
    GCharPtr text(jsc_value_to_string(value.get()));
    out = text ? text.get() : "";
    return true;
}

DMVariant VariantFromScript(JSCValue* value)
{
    if (jsc_value_is_string(value)) {
        GCharPtr text(jsc_value_to_string(value));
        return DMVariant::FromString(ToUtf16(text ? text.get() : ""));
    }
    if (jsc_value_is_number(value)) {
        return DMVariant::FromNumber(jsc_value_to_double(value));
    }
    if (jsc_value_is_boolean(value)) {
        return DMVariant::FromBool(jsc_value_to_boolean(value));
    }
    if (jsc_value_is_null(value)) {
        return DMVariant::Null();
    }
    return DMVariant();
}

// Arguments in source order; false when the message does not hold a proper list.
bool ArgumentsOf(JSCValue* message, std::vector<DMVariant>& args)
{
    GObjectPtr<JSCValue> list(jsc_value_object_get_property(message, "args"));
    if (!list || !jsc_value_is_array(list.get())) {
        return false;
    }
    GObjectPtr<JSCValue> length(jsc_value_object_get_property(list.get(), "length"));
    double count = length && jsc_value_is_number(length.get()) ? jsc_value_to_double(length.get()) : -1;
    if (count < 0 || count > kMaxBridgeArgs) {
        return false;
    }
    for (unsigned i = 0; i < static_cast<unsigned>(count); ++i) {
        GObjectPtr<JSCValue> item(jsc_value_object_get_property_at_index(list.get(), i));
        args.push_back(item ? VariantFromScript(item.get()) : DMVariant());
    }
    return true;
}

// Live engines by the view they report as, so that the window showing a view can reach its
// engine whatever widget class built it. Main thread only.
// Main thread only, like every engine.
int& PageLoadTimeoutMs()
{
    static int timeoutMs = kDefaultPageLoadTimeoutMs;
    return timeoutMs;
}

std::map<IDUIWeb*, DMWebEngine*>& LiveEngines()
{
    static std::map<IDUIWeb*, DMWebEngine*> engines;
    return engines;
}

// One clearing in flight: it keeps the engine context alive until the engine has answered,
// because the clearing dies with its context.
struct PendingClear {
    GObjectPtr<WebKitWebContext> context;
    std::function<void(bool)> done;
};

void ClearFinished(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<PendingClear> pending(static_cast<PendingClear*>(data));
    GError* error = nullptr;
    gboolean cleared = webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
    if (error != nullptr) {
        g_error_free(error);
    }
    if (pending->done) {
        pending->done(cleared != FALSE);
    }
}

// Takes over the reference to context.
void ClearContext(WebKitWebContext* context, std::function<void(bool)> done)
{
    auto pending = std::make_unique<PendingClear>();
    pending->context.reset(context);
    pending->done = std::move(done);
    WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context);
    // Time span 0: everything, whenever it was stored.
    webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, &ClearFinished,
                                      pending.release());
}

}  // namespace

struct DMWebEngine::Handles {
    GObjectPtr<WebKitWebContext> context;
    GObjectPtr<WebKitUserContentManager> content;
    GObjectPtr<WebKitWebView> view;  // our own reference (ref-sunk), besides the container's
    GObjectPtr<GCancellable> cancellable;
};

// Signal handlers. Each one takes a copy of alive_ before it calls the sink: a sink may
// destroy the widget (and this engine) from inside the call.
struct DMWebEngine::Signals {
    static gboolean DecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 DMWebEngine* self)
    {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            // Why: a response the view cannot show would become a silent download.
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || self->sink_ == nullptr) {
            // New-window actions go on to "create", which reports them once for links and
            // window.open alike.
            return FALSE;
        }
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        std::u16string url = ToUtf16(webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "");
        const char* frameName = webkit_navigation_action_get_frame_name(action);
        std::u16string frame = ToUtf16(frameName ? frameName : "");
        // The engine does not tell which frame navigates. Who started it does show: the
        // Referer names the starting document (a frame's own for a frame), and without one
        // (a page that sends none) the top page stands for it.
        SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
        const char* referer = headers != nullptr ? soup_message_headers_get_one(headers, "Referer") : nullptr;
        const bool fromTrusted = self->IsTrustedPage(referer != nullptr ? referer : self->CurrentUri());
        VARIANT_BOOL cancel = VARIANT_FALSE;
        self->sink_->OnBeforeNavigate(self->sender_, nullptr, url.c_str(), fromTrusted ? kNavigationFromTrustedPage : 0,
                                      frame.c_str(), nullptr, nullptr, &cancel);
        if (cancel != VARIANT_FALSE) {
            webkit_policy_decision_ignore(decision);
        } else {
            webkit_policy_decision_use(decision);
        }
        return TRUE;
    }

    static void LoadChanged(WebKitWebView* view, WebKitLoadEvent event, DMWebEngine* self)
    {
        if (event == WEBKIT_LOAD_STARTED) {
            self->lastLoadCancelled_ = false;
            self->WatchPageLoad();
        }
        if (event != WEBKIT_LOAD_FINISHED) {
            return;
        }
        // A failed load ends here as well, with the engine's own error page on show. The end
        // of a load that was cancelled (by a stop, or by the load that replaced it) may
        // arrive after the next load started; the watch goes on for that one.
        if (!std::exchange(self->lastLoadCancelled_, false)) {
            self->StopWatchingPageLoad();
        }
        if (self->sink_ == nullptr) {
            return;
        }
        const char* uri = webkit_web_view_get_uri(view);
        std::u16string url = ToUtf16(uri ? uri : "");
        self->sink_->OnPageLoaded(self->sender_, nullptr, url.c_str());
    }

    static gboolean LoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, DMWebEngine* self)
    {
        self->lastLoadCancelled_ = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
        return FALSE;  // the engine shows its own error page
    }

    static void WebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, DMWebEngine* self)
    {
        const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                  ? "crashed"
                          : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                                : "was ended";
        self->StopWatchingPageLoad();
        self->RecoverPage(std::string("the page's web process ") + why, true);
    }

    // A page whose load still moves on (a big game fetching its files one after another) is
    // slow, not hung: each step of the engine's load progress gives it the whole timeout
    // again. (The engine counts finished resources; bytes trickling into one do not move it.)
    static void LoadProgress(GObject*, GParamSpec*, DMWebEngine* self)
    {
        if (self->pageLoadTimer_ != 0) {
            self->WatchPageLoad();
        }
    }

    static gboolean PageLoadTimedOut(gpointer data)
    {
        auto* self = static_cast<DMWebEngine*>(data);
        self->pageLoadTimer_ = 0;
        self->RecoverPage("the page made no loading progress for " + std::to_string(PageLoadTimeoutMs()) + " ms",
                          false);
        return G_SOURCE_REMOVE;
    }

    // The engine never opens a window by itself: the sink hears the address and decides.
    static GtkWidget* Create(WebKitWebView* view, WebKitNavigationAction* action, DMWebEngine* self)
    {
        if (self->sink_ == nullptr) {
            return nullptr;
        }
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* target = request ? webkit_uri_request_get_uri(request) : nullptr;
        const char* opener = webkit_web_view_get_uri(view);
        std::u16string url = ToUtf16(target ? target : "");
        std::u16string openerUrl = ToUtf16(opener ? opener : "");
        void* newWindow = nullptr;
        VARIANT_BOOL cancel = VARIANT_FALSE;
        self->sink_->OnNewWindow(self->sender_, &newWindow, &cancel, 0, openerUrl.c_str(), url.c_str());
        return nullptr;
    }

    static gboolean ContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, DMWebEngine* self)
    {
        return self->options_.contextMenu ? FALSE : TRUE;
    }

    static gboolean KeyPress(GtkWidget*, GdkEventKey* event, DMWebEngine* self)
    {
        if (self->options_.reloadOnF5 && event->keyval == GDK_KEY_F5) {
            self->Reload(0);
            return TRUE;
        }
        return FALSE;
    }

    static gboolean ScriptMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  DMWebEngine* self)
    {
        DMVariant result;
        HRESULT hr = Serve(self, message, result);
        if (FAILED(hr)) {
            webkit_script_message_reply_return_error_message(reply, web::HResultText(hr).c_str());
            return TRUE;
        }
        JSCContext* context = jsc_value_get_context(message);
        GObjectPtr<JSCValue> value;
        switch (result.vt()) {
        case VT_BOOL:
            value.reset(jsc_value_new_boolean(context, result.boolVal() != VARIANT_FALSE));
            break;
        case VT_R8:
            value.reset(jsc_value_new_number(context, result.dblVal()));
            break;
        case VT_BSTR:
            value.reset(result.IsNullString() ? jsc_value_new_null(context)
                                              : jsc_value_new_string(context, ToUtf8(result.bstrVal()).c_str()));
            break;
        case VT_NULL:
            value.reset(jsc_value_new_null(context));
            break;
        default:
            value.reset(jsc_value_new_undefined(context));
            break;
        }
        webkit_script_message_reply_return_value(reply, value.get());
        return TRUE;
    }

    // One window.external call: checks who sent it, then asks the sink for the member's id
    // and invokes it. Anything the page cannot prove is refused before the sink sees it.
    static HRESULT Serve(DMWebEngine* self, JSCValue* message, DMVariant& result)
    {
        std::string token, kind, name, href;
        if (!jsc_value_is_object(message) || !StringProperty(message, "token", token) || token != self->token_) {
            return E_ACCESSDENIED;  // not our top-frame script: a sub-frame or the page itself
        }
        if (!StringProperty(message, "href", href) || !self->IsTrustedPage(href) ||
            !self->IsTrustedPage(self->CurrentUri())) {
            return E_ACCESSDENIED;
        }
        std::vector<DMVariant> args;
        if (!StringProperty(message, "kind", kind) || (kind != "call" && kind != "get") ||
            !StringProperty(message, "name", name) || name.empty() || name.size() > kMaxBridgeNameLength) {
            return E_INVALIDARG;
        }
        if (!ArgumentsOf(message, args)) {
            return DISP_E_BADPARAMCOUNT;
        }
        if (self->sink_ == nullptr) {
            return DISP_E_UNKNOWNNAME;
        }
        std::shared_ptr<bool> alive = self->alive_;
        std::u16string wideName = ToUtf16(name);
        const char16_t* names[] = {wideName.c_str()};
        DISPID id = DISPID_UNKNOWN;
        HRESULT hr = self->sink_->OnExternalGetIDsOfNames(self->sender_, IID_NULL, names, 1, 0, &id);
        if (FAILED(hr)) {
            return hr;
        }
        if (!*alive || self->sink_ == nullptr) {
            return E_ABORT;
        }
        DMDispParamsStore params(std::move(args));
        EXCEPINFO excepInfo;
        unsigned argErr = 0;
        uint16_t flags = kind == "get" ? DISPATCH_PROPERTYGET : DISPATCH_METHOD;
        return self->sink_->OnExternalInvoke(self->sender_, id, IID_NULL, 0, flags, params.Params(), &result,
                                             &excepInfo, &argErr);
    }
};

DMWebEngine::DMWebEngine(IDUIWeb* sender, const DMWebEngineOptions& options)
    : sender_(sender), options_(options), token_(RandomToken()), handles_(std::make_unique<Handles>()),
      alive_(std::make_shared<bool>(true))
{
    if (options_.dataFolder.empty()) {
        options_.dataFolder = DefaultIeDataFolder();
    }
    handles_->context.reset(ContextRegistry::Get().Acquire(options_.dataFolder));
    handles_->content.reset(webkit_user_content_manager_new());
    handles_->cancellable.reset(g_cancellable_new());
    WebKitUserContentManager* content = handles_->content.get();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeChannel, nullptr);
    std::string source = ReplaceAll(ReplaceAll(kBridgeScript, "@CHANNEL@", kBridgeChannel), "@TOKEN@", token_);
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    if (!options_.scrollBars) {
        WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
            "html, body { overflow: hidden !important; }", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
        webkit_user_content_manager_add_style_sheet(content, sheet);
        webkit_user_style_sheet_unref(sheet);
    }

    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    // Scripts may open windows only from a user action (and even then the sink decides).
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    // Plug-ins: this engine generation runs none, so there is nothing to switch off.
    // A related view runs in its partner's web process (and starts it, when the partner has
    // loaded nothing yet): one process for the whole group instead of one per view. It takes
    // the partner's context, which is this engine's: partners share their context.
    WebKitWebView* partner = ProcessPartner();
    GObject* object = partner != nullptr
                          ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", partner, "user-content-manager",
                                                  content, "settings", settings.get(), nullptr))
                          : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", handles_->context.get(),
                                                  "user-content-manager", content, "settings", settings.get(), nullptr));
    auto* view = WEBKIT_WEB_VIEW(object);
    handles_->view.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));
    Connect();
    LiveEngines()[sender_] = this;
}

DMWebEngine::~DMWebEngine()
{
    // Fixed order: stop what is in flight, cut the signals, then let the objects go.
    *alive_ = false;
    if (auto it = LiveEngines().find(sender_); it != LiveEngines().end() && it->second == this) {
        LiveEngines().erase(it);
    }
    g_cancellable_cancel(handles_->cancellable.get());
    StopWatchingPageLoad();
    webkit_web_view_stop_loading(handles_->view.get());
    Disconnect();
    webkit_user_content_manager_unregister_script_message_handler(handles_->content.get(), kBridgeChannel);
    gtk_widget_destroy(GTK_WIDGET(handles_->view.get()));
}

void DMWebEngine::Connect()
{
    GObject* view = G_OBJECT(handles_->view.get());
    g_signal_connect(view, "decide-policy", G_CALLBACK(&Signals::DecidePolicy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&Signals::LoadChanged), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(&Signals::LoadFailed), this);
    g_signal_connect(view, "notify::estimated-load-progress", G_CALLBACK(&Signals::LoadProgress), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&Signals::WebProcessTerminated), this);
    g_signal_connect(view, "create", G_CALLBACK(&Signals::Create), this);
    g_signal_connect(view, "context-menu", G_CALLBACK(&Signals::ContextMenu), this);
    g_signal_connect(view, "key-press-event", G_CALLBACK(&Signals::KeyPress), this);
    std::string detailed = std::string("script-message-with-reply-received::") + kBridgeChannel;
    g_signal_connect(handles_->content.get(), detailed.c_str(), G_CALLBACK(&Signals::ScriptMessage), this);
}

WebKitWebView* DMWebEngine::ProcessPartner() const
{
    if (!options_.shareProcess) {
        return nullptr;
    }
    for (const auto& [sender, engine] : LiveEngines()) {
        if (engine != this && engine->options_.shareProcess &&
            engine->handles_->context.get() == handles_->context.get()) {
            return engine->handles_->view.get();
        }
    }
    return nullptr;
}

void DMWebEngine::Disconnect()
{
    g_signal_handlers_disconnect_by_data(handles_->view.get(), this);
    g_signal_handlers_disconnect_by_data(handles_->content.get(), this);
}

GtkWidget* DMWebEngine::Widget() const { return GTK_WIDGET(handles_->view.get()); }

std::string DMWebEngine::CurrentUri() const
{
    const char* uri = webkit_web_view_get_uri(handles_->view.get());
    return uri ? uri : "";
}

void DMWebEngine::SetTrustedOrigins(const std::vector<std::u16string>& origins)
{
    trusted_ = DMOriginSet(origins);
    originsSetByOwner_ = true;
}

HRESULT DMWebEngine::Navigate(const char16_t* url, const char16_t* headers)
{
    if (url == nullptr) {
        return E_INVALIDARG;
    }
    std::string address = ToUtf8(url);
    if (!originsSetByOwner_) {
        trusted_.Add(address);
    }
    GObjectPtr<WebKitURIRequest> request(webkit_uri_request_new(address.c_str()));
    SoupMessageHeaders* requestHeaders = webkit_uri_request_get_http_headers(request.get());
    if (headers != nullptr && requestHeaders != nullptr) {
        GCharPtr text(g_strdup(ToUtf8(headers).c_str()));
        gchar** lines = g_strsplit(text.get(), "\n", -1);
        for (gchar** line = lines; *line != nullptr; ++line) {
            char* colon = std::strchr(*line, ':');
            if (colon == nullptr) {
                continue;
            }
            *colon = '\0';
            std::string name = g_strstrip(*line);
            std::string value = g_strstrip(colon + 1);
            if (!name.empty()) {
                soup_message_headers_append(requestHeaders, name.c_str(), value.c_str());
            }
        }
        g_strfreev(lines);
    }
    webkit_web_view_load_request(handles_->view.get(), request.get());
    return S_OK;
}

HRESULT DMWebEngine::Reload(int level)
{
    if (level >= 3) {
        webkit_web_view_reload_bypass_cache(handles_->view.get());
    } else {
        webkit_web_view_reload(handles_->view.get());
    }
    return S_OK;
}

void SetPageLoadTimeout(int timeoutMs) { PageLoadTimeoutMs() = timeoutMs < 0 ? 0 : timeoutMs; }

void DMWebEngine::WatchPageLoad()
{
    StopWatchingPageLoad();
    if (PageLoadTimeoutMs() > 0) {
        pageLoadTimer_ = g_timeout_add(static_cast<guint>(PageLoadTimeoutMs()), &Signals::PageLoadTimedOut, this);
    }
}

void DMWebEngine::StopWatchingPageLoad()
{
    if (pageLoadTimer_ != 0) {
        g_source_remove(pageLoadTimer_);
        pageLoadTimer_ = 0;
    }
}

// One automatic reload per kRecoveryWindowMs: a page that breaks again right after it is
// not helped by reloading it forever, and the player must hear about it.
void DMWebEngine::RecoverPage(const std::string& reason, bool crashed)
{
    const gint64 now = g_get_monotonic_time();
    const bool recoveredLately =
        lastRecoveryUs_ >= 0 && now - lastRecoveryUs_ < static_cast<gint64>(kRecoveryWindowMs) * 1000;
    if (!recoveredLately) {
        lastRecoveryUs_ = now;
        g_message("web: %s; reloading it", reason.c_str());
        // A load still under way would swallow a reload: it is stopped and its address
        // loaded anew. After a crash nothing is loading and the reload starts a new process.
        const std::string uri = CurrentUri();
        if (!crashed && !uri.empty()) {
            webkit_web_view_stop_loading(handles_->view.get());
            webkit_web_view_load_uri(handles_->view.get(), uri.c_str());
        } else {
            webkit_web_view_reload(handles_->view.get());
        }
        return;
    }
    lastRecoveryUs_ = -1;
    g_message("web: %s again; giving up", reason.c_str());
    // A hung load is stopped so that the view shows what it has (and the load ends).
    StopWatchingPageLoad();
    webkit_web_view_stop_loading(handles_->view.get());
    if (pageFailureHandler_) {
        auto handler = pageFailureHandler_;  // the handler may destroy this engine
        handler(reason);
    }
}

DMWebEngine* DMWebEngine::FromView(IDUIWeb* view)
{
    if (view == nullptr) {
        return nullptr;  // engines made without a reporting view are nobody's
    }
    auto it = LiveEngines().find(view);
    return it == LiveEngines().end() ? nullptr : it->second;
}

void DMWebEngine::ApplySafetySettings()
{
    WebKitSettings* settings = webkit_web_view_get_settings(handles_->view.get());
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
}

bool DMWebEngine::OpensWindowsAutomatically() const
{
    return webkit_settings_get_javascript_can_open_windows_automatically(
               webkit_web_view_get_settings(handles_->view.get())) != FALSE;
}

void DMWebEngine::SetAudioMuted(bool muted) { webkit_web_view_set_is_muted(handles_->view.get(), muted); }

bool DMWebEngine::IsAudioMuted() const { return webkit_web_view_get_is_muted(handles_->view.get()) != FALSE; }

void DMWebEngine::ClearWebsiteData(std::function<void(bool)> done)
{
    ClearContext(WEBKIT_WEB_CONTEXT(g_object_ref(handles_->context.get())), std::move(done));
}

void SetNetworkProxy(const std::u16string& uri)
{
    std::string proxy = ToUtf8(uri);
    if (g_ascii_strcasecmp(proxy.c_str(), "direct") == 0 || g_str_has_prefix(proxy.c_str(), "direct://")) {
        proxy.clear();
    }
    ContextRegistry::Get().SetProxy(proxy);
}

void DMWebEngine::ClearWebsiteDataOf(const std::string& folder, std::function<void(bool)> done)
{
    ClearContext(ContextRegistry::Get().Acquire(folder.empty() ? DefaultIeDataFolder() : folder), std::move(done));
}

namespace {

// One asynchronous engine call that a caller may wait for. Its callback gets a share of its
// own (ShareForCallback), so it may still finish after a timed-out wait or a destroyed engine.
template <class Result>
struct PendingCall {
    bool done = false;
    bool ok = false;
    Result result{};
};

template <class Pending>
gpointer ShareForCallback(const std::shared_ptr<Pending>& pending)
{
    return std::make_unique<std::shared_ptr<Pending>>(pending).release();
}

template <class Pending>
std::shared_ptr<Pending> TakeCallbackShare(gpointer data)
{
    std::unique_ptr<std::shared_ptr<Pending>> holder(static_cast<std::shared_ptr<Pending>*>(data));
    return *holder;
}

// Runs the main loop until the call has answered, the engine died or timeoutMs passed; true
// when the call answered with success. alive is taken by value: the engine that owns the
// original may be destroyed inside the loop.
template <class Pending>
bool AwaitCall(const Pending& pending, std::shared_ptr<bool> alive, int timeoutMs)
{
    IterateUntil([&] { return pending.done || !*alive; }, timeoutMs);
    return *alive && pending.done && pending.ok;
}

using PendingScript = PendingCall<std::u16string>;

void ScriptFinished(GObject* source, GAsyncResult* result, gpointer data)
{
    std::shared_ptr<PendingScript> pending = TakeCallbackShare<PendingScript>(data);
    GError* error = nullptr;
    GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error));
    pending->done = true;
    if (error != nullptr) {
        g_error_free(error);
        return;
    }
    pending->ok = true;
    if (value && !jsc_value_is_undefined(value.get()) && !jsc_value_is_null(value.get())) {
        GCharPtr text(jsc_value_to_string(value.get()));
        pending->result = ToUtf16(text ? text.get() : "");
    }
}

struct PendingCookies : PendingCall<std::vector<std::string>> {
    std::string host;  // the cookies wanted are those of this host
};

void CookiesArrived(GObject* source, GAsyncResult* result, gpointer data)
{
    std::shared_ptr<PendingCookies> pending = TakeCallbackShare<PendingCookies>(data);
    GError* error = nullptr;
    GList* cookies = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
    pending->done = true;
    if (error != nullptr) {
        g_error_free(error);
        return;
    }
    pending->ok = true;
    for (GList* item = cookies; item != nullptr; item = item->next) {
        auto* cookie = static_cast<SoupCookie*>(item->data);
        if (web::CookieDomainMatches(soup_cookie_get_domain(cookie), pending->host)) {
            std::string line = web::SetCookieHeaderOf(cookie);
            if (!line.empty()) {
                pending->result.push_back(std::move(line));
            }
        }
    }
    g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
}

}  // namespace

bool DMWebEngine::EvaluateAndWait(const std::string& script, std::u16string* text, int timeoutMs)
{
    auto pending = std::make_shared<PendingScript>();
    webkit_web_view_evaluate_javascript(handles_->view.get(), script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, handles_->cancellable.get(), &ScriptFinished,
                                        ShareForCallback(pending));
    if (text == nullptr) {
        return true;
    }
    if (!AwaitCall(*pending, alive_, timeoutMs)) {
        return false;
    }
    *text = pending->result;
    return true;
}

HRESULT DMWebEngine::CallPageFunction(const char16_t* name, const std::vector<const char16_t*>& args,
                                      std::u16string* result, int timeoutMs)
{
    if (name == nullptr || !web::IsScriptIdentifier(name)) {
        return E_INVALIDARG;
    }
    // Arguments may be secrets (credentials): they go only to a trusted page, and only if the
    // page that runs the call is still the one checked here.
    std::string uri = CurrentUri();
    std::string origin = OriginOf(uri);
    if (!IsTrustedPage(uri) || origin.empty()) {
        return E_ACCESSDENIED;
    }
    std::string call = ToUtf8(name) + "(";
    for (size_t i = 0; i < args.size(); ++i) {
        call += (i ? ", " : "") + web::JsStringLiteral(args[i] ? std::u16string_view(args[i]) : std::u16string_view());
    }
    call += ")";
    std::string script = "(function () { if (window.location.origin !== " + web::JsStringLiteral(ToUtf16(origin)) +
                         ") { return; } return " + call + "; })()";
    if (result == nullptr) {
        EvaluateAndWait(script, nullptr, 0);
        return S_OK;
    }
    return EvaluateAndWait(script, result, timeoutMs < 0 ? kDefaultResultWaitMs : timeoutMs) ? S_OK : E_ABORT;
}

bool DMWebEngine::GetCookieText(std::u16string& cookie, int timeoutMs)
{
    std::u16string text;
    if (!EvaluateAndWait("document.cookie", &text, timeoutMs)) {
        return false;
    }
    cookie = text;
    return true;
}

bool DMWebEngine::GetStoredCookies(const std::u16string& address, std::u16string& cookies, int timeoutMs)
{
    std::optional<DMOrigin> origin = DMOrigin::Parse(ToUtf8(address));
    if (!origin || origin->anySubdomain) {
        return false;
    }
    auto pending = std::make_shared<PendingCookies>();
    pending->host = origin->host;
    WebKitCookieManager* manager = webkit_web_context_get_cookie_manager(handles_->context.get());
    webkit_cookie_manager_get_all_cookies(manager, handles_->cancellable.get(), &CookiesArrived,
                                          ShareForCallback(pending));
    if (!AwaitCall(*pending, alive_, timeoutMs)) {
        return false;
    }
    std::string text;
    for (const std::string& line : pending->result) {
        text += (text.empty() ? "" : "\n") + line;
    }
    cookies = ToUtf16(text);
    return true;
}

}  // namespace DM
