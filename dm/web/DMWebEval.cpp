// Script evaluation (page functions, document.cookie) and the cookie store. The interface hands
// a page function's result and document.cookie back synchronously, for callers outside the
// client that ask for them, so those two are waited for in a nested main loop with a bound;
// the client itself asks for neither. The cookie store is read asynchronously.
#include "dm/web/DMWebEngineInternal.h"

#include <optional>
#include <vector>

#include "dm/web/DMCookies.h"
#include "dm/web/DMOrigin.h"

namespace DM {

namespace {

using namespace webengine;

constexpr int kDefaultResultWaitMs = 10000;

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

// A read of the cookie store: whom to answer, and whether that one still exists.
struct CookieRead {
    std::string host;  // the cookies wanted are those of this host
    std::weak_ptr<bool> engineAlive;
    IDUIWebEngine::StoredCookiesDone done;
    // The engine's context must outlive the read: the cookie manager that answers it belongs
    // to the context, and the engine may end while the read is under way.
    WebKitWebContext* context;  // strong
};

// Drops the read's hold on the context once the store's task has let go of its cookie
// manager, which happens after the answer's callback has returned.
void ReleaseContextLater(WebKitWebContext* context)
{
    g_idle_add(
            [](gpointer context) -> gboolean {
                g_object_unref(context);
                return G_SOURCE_REMOVE;
            },
            context);
}

void CookiesArrived(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<CookieRead> read(static_cast<CookieRead*>(data));
    ReleaseContextLater(read->context);
    GError* error = nullptr;
    GList* cookies = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
    std::shared_ptr<bool> alive = read->engineAlive.lock();
    if (error != nullptr) {
        g_error_free(error);
        if (alive && *alive) {
            read->done(std::nullopt);
        }
        return;
    }
    std::string text;
    for (GList* item = cookies; item != nullptr; item = item->next) {
        auto* cookie = static_cast<SoupCookie*>(item->data);
        if (web::CookieDomainMatches(soup_cookie_get_domain(cookie), read->host)) {
            std::string line = web::SetCookieHeaderOf(cookie);
            if (!line.empty()) {
                text += (text.empty() ? "" : "\n") + line;
            }
        }
    }
    g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    if (alive && *alive) {
        read->done(ToUtf16(text));
    }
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

void DMWebEngine::ReadStoredCookies(const std::u16string& address, IDUIWebEngine::StoredCookiesDone done)
{
    std::optional<DMOrigin> origin = DMOrigin::Parse(ToUtf8(address));
    if (!origin || origin->anySubdomain) {
        done(std::nullopt);
        return;
    }
    // The store answers on the main thread from the main loop the caller returns to; the
    // engine's cancellable ends the read with the engine, whose death also silences done.
    auto read = std::make_unique<CookieRead>(CookieRead{origin->host, alive_, std::move(done),
                                                        WEBKIT_WEB_CONTEXT(g_object_ref(handles_->context.get()))});
    WebKitCookieManager* manager = webkit_web_context_get_cookie_manager(handles_->context.get());
    webkit_cookie_manager_get_all_cookies(manager, handles_->cancellable.get(), &CookiesArrived, read.release());
}

}  // namespace DM
