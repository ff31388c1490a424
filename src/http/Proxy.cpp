#include "http/Proxy.h"

#include <gio/gio.h>
#include <strings.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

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

// The desktop's lookups, one at a time on one thread of their own. GIO's resolvers are not
// safe to call from several threads at once (libproxy's is not), and the transfer service's
// worker is not the only thread that asks. The thread lives until the process ends: a lookup that hangs
// (a PAC script's server that never answers) must not hold up the process's end, so nothing
// waits for it there, and what it uses is never destroyed under it.
class LookupThread {
public:
    static LookupThread& Instance()
    {
        // Never destroyed, see above; built in place so that no destructor runs at exit.
        alignas(LookupThread) static unsigned char storage[sizeof(LookupThread)];
        static LookupThread* const instance = ::new (storage) LookupThread();
        return *instance;
    }

    // The answer for url, looked up on the thread; direct when that thread cannot start.
    std::string Lookup(const std::string& url)
    {
        auto promise = std::make_shared<std::promise<std::string>>();
        std::future<std::string> answer = promise->get_future();
        LookupThen(url, [promise](std::string proxy) { promise->set_value(std::move(proxy)); });
        return answer.get();
    }

    // Hands the answer on from the thread; at once, direct, when that thread cannot start.
    void LookupThen(const std::string& url, std::function<void(std::string)> answer)
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (running_) {
                queue_.push_back(Request{url, std::move(answer)});
                wake_.notify_one();
                return;
            }
        }
        answer({});
    }

private:
    struct Request {
        std::string url;
        std::function<void(std::string)> answer;
    };

    LookupThread()
    {
        try {
            std::thread(&LookupThread::Run, this).detach();
            running_ = true;
        } catch (const std::system_error& error) {
            LogWarning("no thread for proxy lookups (%s): transfers connect directly", error.what());
        }
    }

    void Run()
    {
        for (;;) {
            std::unique_lock<std::mutex> lock(lock_);
            wake_.wait(lock, [this] { return !queue_.empty(); });
            Request request = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            request.answer(DesktopProxyFor(request.url));
        }
    }

    // lock_ guards queue_ and running_; wake_ goes with it.
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Request> queue_;
    bool running_ = false;
};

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
    return LookupThread::Instance().Lookup(std::string(url));
}

void ProxyForUrlThen(std::string_view url, std::function<void(std::string)> answer)
{
    std::string forced = ForcedProxy();
    if (!forced.empty()) {
        answer(std::move(forced));
        return;
    }
    LookupThread::Instance().LookupThen(std::string(url), std::move(answer));
}
