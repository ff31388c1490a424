// The engine contexts: one per website-data folder (its network process and cookie database),
// each started in the web-process sandbox where it can run, and the proxy they all use.
#include "dm/web/DMWebEngineInternal.h"

#include <future>
#include <map>
#include <mutex>

namespace DM {

namespace {

using namespace webengine;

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

}  // namespace

namespace {

// bwrap must exist and be allowed to make its namespaces (a container may forbid them).
bool ProbeSandbox(bool& bwrapFound)
{
    GCharPtr bwrap(g_find_program_in_path("bwrap"));
    bwrapFound = bwrap != nullptr;
    if (!bwrap) {
        return false;
    }
    gint status = -1;
    GError* error = nullptr;
    const char* argv[] = {bwrap.get(), "--ro-bind", "/", "/", "--unshare-all", "--die-with-parent", "--", "/bin/true",
                          nullptr};
    g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                 static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                 nullptr, nullptr, &status, &error);
    if (error != nullptr) {
        g_error_free(error);
        return false;
    }
    return g_spawn_check_wait_status(status, nullptr);
}

// The probe runs once, on a thread of its own: a fork, a namespace set-up and an exec cost
// tens of milliseconds that start-up need not spend on its main thread.
std::shared_future<bool>& SandboxProbe()
{
    static std::once_flag started;
    static std::shared_future<bool> probe;
    std::call_once(started, [] {
        probe = std::async(std::launch::async, [] {
                    bool bwrapFound = false;
                    const bool ok = ProbeSandbox(bwrapFound);
                    if (!ok) {
                        g_warning("web: the web-process sandbox cannot start here (bubblewrap %s); pages run unconfined",
                                  bwrapFound ? "is not allowed to create namespaces" : "is missing");
                    }
                    return ok;
                }).share();
    });
    return probe;
}

}  // namespace

void StartWebProcessSandboxProbe() { SandboxProbe(); }


bool WebProcessSandboxAvailable() { return SandboxProbe().get(); }

WebKitWebContext* webengine::AcquireContext(const std::string& folder)
{
    return ContextRegistry::Get().Acquire(folder);
}

void SetNetworkProxy(const std::u16string& uri)
{
    std::string proxy = ToUtf8(uri);
    if (g_ascii_strcasecmp(proxy.c_str(), "direct") == 0 || g_str_has_prefix(proxy.c_str(), "direct://")) {
        proxy.clear();
    }
    ContextRegistry::Get().SetProxy(proxy);
}

}  // namespace DM
