// The desktop's proxy lookups come from the downloads, the asynchronous requests and any other
// caller at once; GIO's resolvers are not made for that (libproxy's races). A resolver of the
// test's own, put in GIO's place, sees on which threads and how many at a time it is asked, and
// can hold a lookup for as long as a test needs a slow one.
#include "http/Proxy.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "http/HttpFile.h"
#include "http/HttpSyncRequest.h"
#include "support/LoopbackServer.h"
#include "util/Text.h"

namespace {

// What the resolver saw. g_seenLock guards g_threads.
std::mutex g_seenLock;
std::set<std::thread::id> g_threads;
std::atomic<int> g_inside{0};
std::atomic<int> g_mostInside{0};
std::atomic<int> g_lookups{0};
// When set, the next lookup counts g_entered down and waits for g_release: a PAC script whose
// server is slow to answer.
std::atomic<bool> g_holdNext{false};
std::latch* g_entered = nullptr;
std::latch* g_release = nullptr;

gchar** CountingLookup(GProxyResolver*, const gchar*, GCancellable*, GError**)
{
    if (g_holdNext.exchange(false)) {
        g_entered->count_down();
        g_release->wait();
    }
    {
        std::lock_guard<std::mutex> guard(g_seenLock);
        g_threads.insert(std::this_thread::get_id());
    }
    const int inside = ++g_inside;
    int most = g_mostInside.load();
    while (inside > most && !g_mostInside.compare_exchange_weak(most, inside)) {}
    std::this_thread::yield();  // room for another caller to come in, if one can
    ++g_lookups;
    --g_inside;
    gchar** answer = g_new0(gchar*, 2);
    answer[0] = g_strdup("direct://");
    return answer;
}

gboolean AlwaysSupported(GProxyResolver*) { return TRUE; }

void InitResolverInterface(gpointer iface, gpointer)
{
    auto* resolver = static_cast<GProxyResolverInterface*>(iface);
    resolver->is_supported = AlwaysSupported;
    resolver->lookup = CountingLookup;
}

// A GObject type that implements GProxyResolver with the lookup above.
GType CountingResolverType()
{
    static const GType type = [] {
        const GTypeInfo info = {sizeof(GObjectClass), nullptr, nullptr, nullptr, nullptr, nullptr,
                                sizeof(GObject),      0,       nullptr, nullptr};
        const GType made = g_type_register_static(G_TYPE_OBJECT, "KelpTestCountingResolver", &info, GTypeFlags(0));
        const GInterfaceInfo resolver = {InitResolverInterface, nullptr, nullptr};
        g_type_add_interface_static(made, G_TYPE_PROXY_RESOLVER, &resolver);
        return made;
    }();
    return type;
}

// Puts the counting resolver in GIO's place; false when GIO chose another.
bool InstallCountingResolver()
{
    // Before GIO picks its default resolver: the test's own is the one by name and priority.
    setenv("GIO_USE_PROXY_RESOLVER", "kelp-test-counting", 1);
    // GIO registers its extension points only when it first needs one; registering names an
    // existing point or makes the one GIO then finds.
    GIOExtensionPoint* point = g_io_extension_point_register(G_PROXY_RESOLVER_EXTENSION_POINT_NAME);
    g_io_extension_point_set_required_type(point, G_TYPE_PROXY_RESOLVER);
    return g_io_extension_point_implement(G_PROXY_RESOLVER_EXTENSION_POINT_NAME, CountingResolverType(),
                                          "kelp-test-counting", 1000000) != nullptr &&
           G_OBJECT_TYPE(g_proxy_resolver_get_default()) == CountingResolverType();
}

TEST(ProxyLookups, RunOneAtATimeOnOneThreadWhoeverAsks)
{
    ASSERT_TRUE(InstallCountingResolver());
    ASSERT_EQ(ForcedProxy(), "");

    constexpr int kCallers = 4;
    constexpr int kLookupsEach = 25;
    std::latch together(kCallers);
    std::vector<std::thread> callers;
    std::set<std::thread::id> callerIds;
    std::mutex callerLock;  // guards callerIds
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&] {
            {
                std::lock_guard<std::mutex> guard(callerLock);
                callerIds.insert(std::this_thread::get_id());
            }
            together.arrive_and_wait();
            for (int n = 0; n < kLookupsEach; ++n)
                EXPECT_EQ(ProxyForUrl("http://127.0.0.1:9/file"), "");
        });
    }
    for (std::thread& caller : callers)
        caller.join();

    EXPECT_EQ(g_lookups.load(), kCallers * kLookupsEach);
    EXPECT_EQ(g_mostInside.load(), 1) << "lookups overlapped";
    std::lock_guard<std::mutex> guard(g_seenLock);
    EXPECT_EQ(g_threads.size(), 1u) << "the resolver was asked on several threads";
    for (const std::thread::id& id : g_threads)
        EXPECT_EQ(callerIds.count(id), 0u) << "asked on a caller's thread";
}

// The one worker carries every transfer of the client: a download whose proxy lookup is slow
// must not hold up the portal's blocking request meanwhile, nor lose its own transfer.
class FinishedOnce : public IHttpFileCallback {
public:
    void OnFinished(int32_t code) override { finished_.set_value(code); }
    void OnProgress(const HttpFileProgress*) override {}
    std::future<int32_t> Code() { return finished_.get_future(); }

private:
    std::promise<int32_t> finished_;
};

TEST(ProxyLookups, ASlowLookupHoldsUpNoOtherTransfer)
{
    ASSERT_TRUE(InstallCountingResolver());
    ASSERT_EQ(ForcedProxy(), "");
    kelptest::LoopbackServer server;
    server.Http().Get("/file", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("the file", "application/octet-stream");
    });
    server.Http().Get("/answer", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("the answer", "text/plain");
    });
    ASSERT_TRUE(server.Start());
    const std::string path =
            (std::filesystem::temp_directory_path() / ("kelp-lookup-" + std::to_string(getpid()))).string();

    std::latch entered(1), release(1);
    g_entered = &entered;
    g_release = &release;
    g_holdNext = true;
    FinishedOnce callback;
    std::future<int32_t> code = callback.Code();
    IHttpFile* task = CreateHttpFile(server.Url("/file").c_str(), path.c_str(), &callback);
    ASSERT_NE(task, nullptr);
    task->Start(true);
    entered.wait();  // the download's lookup is held from here on

    std::string response;
    const std::u16string answer = Utf8ToWide(server.Url("/answer"));
    EXPECT_EQ(HttpSyncRequest(answer.c_str(), nullptr, nullptr, 0, response), 1);
    EXPECT_EQ(response, "the answer");

    release.count_down();
    ASSERT_EQ(code.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(code.get(), 0);
    ReleaseHttpFile(task);
    std::filesystem::remove(path);
}

}  // namespace
