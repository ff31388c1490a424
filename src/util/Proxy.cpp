#include "util/Proxy.h"

#include <gio/gio.h>
#include <strings.h>

#include <memory>
#include <mutex>

#include "util/Log.h"

namespace {

// g_forcedLock guards g_forced: the client sets it at start, transfer threads read it.
std::mutex g_forcedLock;
std::string g_forced;  // guarded by g_forcedLock

struct GStrvDeleter {
    void operator()(gchar** list) const { g_strfreev(list); }
};
struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// GIO's answer in libcurl's words. GIO names a SOCKS proxy of unknown version "socks://",
// which libcurl does not know; version 5 is what such proxies speak today. Schemes libcurl
// cannot use give an empty text, so the caller tries the next entry.
std::string ToCurlProxy(std::string_view uri)
{
    if (StartsWithNoCase(uri, "socks://"))
        return "socks5://" + std::string(uri.substr(8));
    static constexpr std::string_view kUsable[] = {"http://",    "https://",  "socks4://",
                                                   "socks4a://", "socks5://", "socks5h://"};
    for (std::string_view scheme : kUsable) {
        if (StartsWithNoCase(uri, scheme))
            return std::string(uri);
    }
    return {};
}

std::string DesktopProxyFor(const std::string& url)
{
    GProxyResolver* resolver = g_proxy_resolver_get_default();  // not owned
    if (!resolver)
        return {};
    GError* rawError = nullptr;
    std::unique_ptr<gchar*, GStrvDeleter> answer(g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &rawError));
    std::unique_ptr<GError, GErrorDeleter> error(rawError);
    if (!answer) {
        LogDebug("proxy lookup for %s failed: %s", url.c_str(), error ? error->message : "?");
        return {};
    }
    for (gchar** entry = answer.get(); *entry; ++entry) {
        if (StartsWithNoCase(*entry, "direct://"))
            return {};
        std::string proxy = ToCurlProxy(*entry);
        if (!proxy.empty())
            return proxy;
    }
    return {};
}

}  // namespace

void SetForcedProxy(std::string_view uri)
{
    std::string value(uri);
    if (strcasecmp(value.c_str(), "direct") == 0 || StartsWithNoCase(value, "direct://"))
        value.clear();
    std::lock_guard<std::mutex> guard(g_forcedLock);
    g_forced = std::move(value);
}

std::string ForcedProxy()
{
    std::lock_guard<std::mutex> guard(g_forcedLock);
    return g_forced;
}

std::string ProxyForUrl(std::string_view url)
{
    std::string forced = ForcedProxy();
    if (!forced.empty())
        return forced;
    return DesktopProxyFor(std::string(url));
}
