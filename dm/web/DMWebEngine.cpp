// The web engine of the web widgets: one WebKitGTK view, its options, navigation and the
// events it reports to its sink. The engine contexts, the window.external bridge, the
// page-load watchdog, website-data clearing and the waited-for evaluations each have a file
// of their own.
#include "dm/web/DMWebEngineInternal.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace DM {

namespace {

using namespace webengine;

// Live engines by the view they report as, so that the window showing a view can reach its
// engine whatever widget class built it. Main thread only.
std::map<IDUIWeb*, DMWebEngine*>& LiveEngines()
{
    static std::map<IDUIWeb*, DMWebEngine*> engines;
    return engines;
}

// Engines started ahead of their widgets (DMWebEngine::Prepare), one of a kind. Main thread
// only. An application drops those nobody took before the toolkit goes (DropPrepared); one
// still here when the static destructors run is left to the process's end, since the toolkit
// it would need to end properly may be gone by then.
struct PreparedPool {
    std::vector<std::unique_ptr<DMWebEngine>> engines;
    ~PreparedPool()
    {
        for (std::unique_ptr<DMWebEngine>& engine : engines) {
            static_cast<void>(engine.release());
        }
    }
};

std::vector<std::unique_ptr<DMWebEngine>>& PreparedEngines()
{
    static PreparedPool pool;
    return pool.engines;
}

}  // namespace

DMWebEngine::DMWebEngine(IDUIWeb* sender, const DMWebEngineOptions& options)
        : sender_(sender), options_(options), token_(NewBridgeToken()), handles_(std::make_unique<Handles>()),
          alive_(std::make_shared<bool>(true))
{
    if (options_.dataFolder.empty()) {
        options_.dataFolder = DefaultIeDataFolder();
    }
    handles_->context.reset(AcquireContext(options_.dataFolder));
    handles_->content.reset(webkit_user_content_manager_new());
    handles_->cancellable.reset(g_cancellable_new());
    WebKitUserContentManager* content = handles_->content.get();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeChannel, nullptr);
    std::string source = BridgeScriptSource(token_);
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    ApplyScrollBars();

    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    // Scripts may open windows only from a user action (and even then the sink decides).
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    if (!options_.gpuDrawing) {
        webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    // Plug-ins: this engine generation runs none, so there is nothing to switch off.
    // A related view runs in its partner's web process (and starts it, when the partner has
    // loaded nothing yet): one process for the whole group instead of one per view. It takes
    // the partner's context, which is this engine's: partners share their context.
    WebKitWebView* partner = ProcessPartner();
    GObject* object =
            partner != nullptr
                    ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", partner, "user-content-manager",
                                            content, "settings", settings.get(), nullptr))
                    : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", handles_->context.get(),
                                            "user-content-manager", content, "settings", settings.get(), nullptr));
    auto* view = WEBKIT_WEB_VIEW(object);
    handles_->view.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));
    Connect();
    // A prepared engine reports as nobody until a widget takes it over.
    if (sender_ != nullptr) {
        LiveEngines()[sender_] = this;
    }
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

void DMWebEngine::ApplyScrollBars()
{
    // The sheet is the only one an engine ever adds.
    WebKitUserContentManager* content = handles_->content.get();
    webkit_user_content_manager_remove_all_style_sheets(content);
    if (!options_.scrollBars) {
        WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new("html, body { overflow: hidden !important; }",
                                                                  WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                  WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
        webkit_user_content_manager_add_style_sheet(content, sheet);
        webkit_user_style_sheet_unref(sheet);
    }
}

GtkWidget* DMWebEngine::Prepare(const DMWebEngineOptions& options, const std::u16string& url)
{
    // One prepared engine of a kind: asked again, it goes to the new page (or stays on the
    // load under way when that is the one asked for).
    for (const std::unique_ptr<DMWebEngine>& made : PreparedEngines()) {
        if (made->TakesOverFrom(options)) {
            if (made->preparedUrl_ != url || made->preparedLoadEnded_) {
                made->preparedUrl_.clear();
                made->Navigate(url.c_str(), nullptr);
                made->preparedUrl_ = url;
                made->preparedLoadEnded_ = false;
            }
            return made->Widget();
        }
    }
    auto engine = std::make_unique<DMWebEngine>(nullptr, options);
    engine->Navigate(url.c_str(), nullptr);
    engine->preparedUrl_ = url;
    PreparedEngines().push_back(std::move(engine));
    return PreparedEngines().back()->Widget();
}

bool DMWebEngine::TakesOverFrom(const DMWebEngineOptions& options) const
{
    const std::string folder = options.dataFolder.empty() ? DefaultIeDataFolder() : options.dataFolder;
    return options_.dataFolder == folder && options_.shareProcess == options.shareProcess &&
           options_.gpuDrawing == options.gpuDrawing;
}

std::unique_ptr<DMWebEngine> DMWebEngine::TakePrepared(IDUIWeb* sender, const DMWebEngineOptions& options)
{
    auto& prepared = PreparedEngines();
    auto match = std::find_if(prepared.begin(), prepared.end(),
                              [&](const std::unique_ptr<DMWebEngine>& engine) { return engine->TakesOverFrom(options); });
    if (match == prepared.end()) {
        return nullptr;
    }
    std::unique_ptr<DMWebEngine> engine = std::move(*match);
    prepared.erase(match);
    engine->sender_ = sender;
    engine->options_.contextMenu = options.contextMenu;
    engine->options_.reloadOnF5 = options.reloadOnF5;
    if (engine->options_.scrollBars != options.scrollBars) {
        engine->options_.scrollBars = options.scrollBars;
        engine->ApplyScrollBars();
    }
    if (sender != nullptr) {
        LiveEngines()[sender] = engine.get();
    }
    return engine;
}

void DMWebEngine::DropPrepared() { PreparedEngines().clear(); }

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
    if (!preparedUrl_.empty()) {
        if (!preparedLoadEnded_) {
            if (preparedUrl_ == url && (headers == nullptr || *headers == u'\0')) {
                preparedUrl_.clear();  // the load under way is this one: its events are the sink's
                return S_OK;
            }
            // Another page: it goes once the prepared one has ended, whose end the sink must
            // not take for this page's.
            deferredNavigation_ = {url, headers != nullptr ? headers : u""};
            return S_OK;
        }
        preparedUrl_.clear();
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

gboolean DMWebEngine::Signals::DecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType type, DMWebEngine* self)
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
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || self->Reporting() == nullptr) {
        // New-window actions go on to "create", which reports them once for links and
        // window.open alike.
        return FALSE;
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::u16string url = ToUtf16(webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "");
    const char* frameName = webkit_navigation_action_get_frame_name(action);
    std::u16string frame = ToUtf16(frameName ? frameName : "");
    // Who started the navigation. A Referer, when there is one, names the starting document:
    // the engine writes it (a frame's own for a frame; a page cannot set it, only withhold it
    // or cut it to its origin), and a redirect keeps the Referer of the navigation it continues.
    // Without one (a no-referrer or same-origin policy, an https page towards http), the
    // document last committed in the main frame stands in for it: the page on show, never the
    // view's address, which already names the pending page while a navigation is under way.
    // Which frame navigates is told neither here nor to a web-process extension, so a frame
    // that withholds its Referer counts as its top page: the sink's own rules (the address must
    // be of a trusted origin) bound what such a frame can reach.
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const char* referer = headers != nullptr ? soup_message_headers_get_one(headers, "Referer") : nullptr;
    const bool fromTrusted = referer != nullptr ? self->IsTrustedPage(referer)
                                                : !self->committedUri_.empty() && self->IsTrustedPage(self->committedUri_);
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

void DMWebEngine::Signals::LoadChanged(WebKitWebView* view, WebKitLoadEvent event, DMWebEngine* self)
{
    if (event == WEBKIT_LOAD_STARTED) {
        self->lastLoadCancelled_ = false;
        self->WatchPageLoad();
    }
    if (event == WEBKIT_LOAD_COMMITTED) {
        const char* committed = webkit_web_view_get_uri(view);
        self->committedUri_ = committed ? committed : "";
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
    if (!self->preparedUrl_.empty()) {
        self->EndPreparedLoad();
        return;
    }
    if (self->sink_ == nullptr) {
        return;
    }
    const char* uri = webkit_web_view_get_uri(view);
    std::u16string url = ToUtf16(uri ? uri : "");
    self->sink_->OnPageLoaded(self->sender_, nullptr, url.c_str());
}

void DMWebEngine::EndPreparedLoad()
{
    preparedLoadEnded_ = true;
    if (!deferredNavigation_) {
        return;
    }
    const std::pair<std::u16string, std::u16string> next = std::move(*deferredNavigation_);
    deferredNavigation_.reset();
    preparedUrl_.clear();
    Navigate(next.first.c_str(), next.second.empty() ? nullptr : next.second.c_str());
}

gboolean DMWebEngine::Signals::LoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, DMWebEngine* self)
{
    self->lastLoadCancelled_ = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
    return FALSE;  // the engine shows its own error page
}

void DMWebEngine::Signals::WebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                                DMWebEngine* self)
{
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                           : "was ended";
    self->StopWatchingPageLoad();
    if (!self->preparedUrl_.empty()) {
        // Nobody waits for a prepared page: it is not reloaded, and a navigation that waits
        // for its end goes now, in a process of its own.
        self->EndPreparedLoad();
        return;
    }
    self->RecoverPage(std::string("the page's web process ") + why, true);
}

// The engine never opens a window by itself: the sink hears the address and decides.
GtkWidget* DMWebEngine::Signals::Create(WebKitWebView* view, WebKitNavigationAction* action, DMWebEngine* self)
{
    if (self->Reporting() == nullptr) {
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

gboolean DMWebEngine::Signals::ContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                           DMWebEngine* self)
{
    return self->options_.contextMenu ? FALSE : TRUE;
}

gboolean DMWebEngine::Signals::KeyPress(GtkWidget*, GdkEventKey* event, DMWebEngine* self)
{
    if (self->options_.reloadOnF5 && event->keyval == GDK_KEY_F5) {
        self->Reload(0);
        return TRUE;
    }
    return FALSE;
}

}  // namespace DM
