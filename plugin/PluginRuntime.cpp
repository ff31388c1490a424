#include "plugin/PluginRuntime.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>

#include "dm/DMApp.h"
#include "dm/web/DMGLib.h"
#include "dm/web/DMOrigin.h"
#include "dm/web/DMWebScript.h"

namespace kelp_plugin {
namespace {

using DM::web::ToUtf16;
using DM::web::ToUtf8;

using DM::web::GCharPtr;
using DM::web::UriPtr;

struct CookieDeleter {
    void operator()(SoupCookie* cookie) const { soup_cookie_free(cookie); }
};
using CookiePtr = std::unique_ptr<SoupCookie, CookieDeleter>;

// An http(s) address with a host: where cookies can be set from.
bool IsHttpAddress(const std::string& address)
{
    std::optional<DM::DMOrigin> origin = DM::DMOrigin::Parse(address);
    return origin && !origin->anySubdomain;
}

std::string Trim(const std::string& text)
{
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool HasControlCharacter(const std::string& text)
{
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

std::string WithTrailingSlash(std::string folder)
{
    if (!folder.empty() && folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

}  // namespace

std::vector<CookiePair> ParseCookieText(const std::string& text)
{
    std::vector<CookiePair> pairs;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string item = text.substr(start, end - start);
        size_t equals = item.find('=');
        if (equals != std::string::npos) {
            CookiePair pair{Trim(item.substr(0, equals)), Trim(item.substr(equals + 1))};
            if (!pair.name.empty() && !HasControlCharacter(pair.name) && !HasControlCharacter(pair.value)) {
                pairs.push_back(std::move(pair));
            }
        }
        start = end + 1;
    }
    return pairs;
}

PluginRuntime& PluginRuntime::Get()
{
    static PluginRuntime runtime;
    return runtime;
}

void PluginRuntime::RecordSwitch(const std::u16string& kind, const std::u16string& value)
{
    SwitchRecord record{kind, value, {}};
    if (kind == u"switchvaluecmdline") {
        size_t equals = value.find(u'=');
        if (equals != std::u16string::npos) {
            record.name = value.substr(0, equals);
            record.value = value.substr(equals + 1);
        }
    }
    switches_.push_back(std::move(record));
}

std::u16string PluginRuntime::SwitchValue(const std::u16string& name) const
{
    for (auto it = switches_.rbegin(); it != switches_.rend(); ++it) {
        if (it->kind == u"switchvaluecmdline" && it->name == name) {
            return it->value;
        }
    }
    return {};
}

bool PluginRuntime::HasSwitch(const std::u16string& name) const
{
    for (const SwitchRecord& record : switches_) {
        if (record.name == name) {
            return true;
        }
    }
    return false;
}

std::string PluginRuntime::DataFolder() const
{
    std::u16string configured = SwitchValue(u"dm_cache_path");
    if (!configured.empty()) {
        return WithTrailingSlash(ToUtf8(configured));
    }
    return DM::DMApp::GetDataFolder() + "cef/";
}

bool PluginRuntime::Init(const std::u16string& coreFolder, DM::IDMExternalHandler* handler)
{
    // Like a real runtime, the engine refuses to start from a folder that was never unpacked.
    std::string core = ToUtf8(coreFolder);
    if (core.empty() || !g_file_test(core.c_str(), G_FILE_TEST_IS_DIR)) {
        return false;
    }
    DM::DMApp* app = DM::DMApp::getSingletonPtr();
    if (app == nullptr || !app->IsInitialized()) {
        return false;  // no display: no web view can exist
    }
    std::string data = DataFolder();
    if (g_mkdir_with_parents(data.c_str(), 0700) != 0) {
        return false;
    }
    coreFolder_ = coreFolder;
    handler_ = handler;
    initialized_ = true;
    const DM::DMWebEngineOptions options = EngineOptions();
    GtkWidget* view = DM::DMWebEngine::Prepare(options, u"about:blank");
    AttachContext(webkit_web_view_get_context(WEBKIT_WEB_VIEW(view)), options.dataFolder);
    return true;
}

DM::DMWebEngineOptions PluginRuntime::EngineOptions() const
{
    DM::DMWebEngineOptions options;
    options.dataFolder = DataFolder();
    // Without enable-gpu the pages are drawn in software, as a runtime started without GPU
    // support would.
    options.gpuDrawing = GpuEnabled();
    return options;
}

bool PluginRuntime::SetCookie(const std::u16string& address, const std::u16string& cookieText)
{
    const std::string origin = ToUtf8(address);
    if (!IsHttpAddress(origin)) {
        return false;
    }
    std::vector<CookiePair> pairs = ParseCookieText(ToUtf8(cookieText));
    if (pairs.empty()) {
        return false;
    }
    // A session cookie of exactly this host, as the page's own document.cookie held it.
    for (const CookiePair& pair : pairs) {
        QueueCookie({origin, pair.name + "=" + pair.value + "; Path=/"});
    }
    return true;
}

bool PluginRuntime::SetCookieLines(const std::u16string& address, const std::u16string& lines)
{
    const std::string origin = ToUtf8(address);
    if (!IsHttpAddress(origin)) {
        return false;
    }
    bool any = false;
    const std::string text = ToUtf8(lines);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = Trim(text.substr(start, end - start));
        if (!line.empty() && !HasControlCharacter(line)) {
            QueueCookie({origin, std::move(line)});
            any = true;
        }
        start = end + 1;
    }
    return any;
}

void PluginRuntime::QueueCookie(PendingCookie cookie)
{
    if (context_ != nullptr && contextFolder_ == DataFolder()) {
        StoreCookie(cookie);
    } else {
        pendingCookies_.push_back(std::move(cookie));
    }
}

void PluginRuntime::AttachContext(WebKitWebContext* context, const std::string& folder)
{
    if (context == nullptr || context == context_) {
        return;
    }
    // A new context means a new data folder (the switches changed): cookies go there now.
    // The old one stays referenced: cookies may still be on their way into it, and the
    // engine does not survive a cookie store that outlives its context.
    if (context_ != nullptr) {
        retiredContexts_.push_back(context_);
    }
    context_ = WEBKIT_WEB_CONTEXT(g_object_ref(context));
    contextFolder_ = folder;
    std::vector<PendingCookie> pending = std::move(pendingCookies_);
    pendingCookies_.clear();
    for (const PendingCookie& cookie : pending) {
        StoreCookie(cookie);
    }
}

// The completion of one add_cookie; the runtime lives until exit, so a plain pointer is safe.
struct CookieCompletion {
    static void Done(GObject* source, GAsyncResult* result, gpointer data)
    {
        GError* error = nullptr;
        webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
        if (error != nullptr) {
            g_error_free(error);  // a refused cookie is simply not sent; the page decides
        }
        static_cast<PluginRuntime*>(data)->CookieArrived();
    }
};

void PluginRuntime::StoreCookie(const PendingCookie& cookie)
{
    UriPtr origin(g_uri_parse(cookie.origin.c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!origin) {
        return;
    }
    // The parser refuses a Domain that does not cover the origin's host, as a store would.
    CookiePtr soupCookie(soup_cookie_parse(cookie.header.c_str(), origin.get()));
    if (!soupCookie) {
        return;
    }
    ++cookiesInFlight_;
    webkit_cookie_manager_add_cookie(webkit_web_context_get_cookie_manager(context_), soupCookie.get(), nullptr,
                                     &CookieCompletion::Done, this);
}

void PluginRuntime::CookieArrived()
{
    if (--cookiesInFlight_ > 0) {
        return;
    }
    cookiesInFlight_ = 0;
    std::vector<std::function<void()>> waiters = std::move(cookieWaiters_);
    cookieWaiters_.clear();
    for (auto& done : waiters) {
        done();
    }
}

void PluginRuntime::WhenCookiesStored(std::function<void()> done)
{
    if (cookiesInFlight_ == 0) {
        done();
        return;
    }
    cookieWaiters_.push_back(std::move(done));
}

}  // namespace kelp_plugin
