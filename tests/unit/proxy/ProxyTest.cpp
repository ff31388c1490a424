// The proxy of the client's libcurl transfers: a forced proxy carries downloads and the
// asynchronous requests; without one the desktop's answer (here the proxy environment, read
// through GIO) decides; the blocking portal request stays direct unless a proxy is forced.
// Real parts: a loopback origin (cpp-httplib) and a loopback forward proxy.
#include <curl/curl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ForwardProxy.h"
#include "http/HttpFile.h"
#include "support/LoopbackServer.h"
#include "support/Process.h"
#include "http/Proxy.h"
#include "util/Text.h"
#include "http/HttpReqImpl_Curl.h"
#include "http/HttpSyncRequest.h"

namespace {

using proxytest::ForwardProxy;

const std::string kFileBody(200000, 'k');

class Origin {
public:
    Origin()
    {
        server_.Http().set_keep_alive_timeout(1);
        for (const char* path : {"/file", "/async", "/sync"}) {
            server_.Http().Get(path, [](const httplib::Request& request, httplib::Response& response) {
                response.set_content(request.path == "/file" ? kFileBody : std::string("answer"), "text/plain");
            });
        }
        server_.Start();
    }
    std::string Url(const std::string& path) const { return server_.Url(path); }

private:
    kelptest::LoopbackServer server_;
};

struct NoCallback final : IHttpFileCallback {
    void OnFinished(int32_t) override {}
    void OnProgress(const HttpFileProgress*) override {}
};

// Downloads url into a fresh file; the download result, or -100 when it did not end in time.
int32_t Download(const std::string& url, std::string* body = nullptr)
{
    const std::string path =
            (std::filesystem::temp_directory_path() / ("kelp-proxy-" + std::to_string(getpid()) + ".bin")).string();
    static NoCallback callback;
    std::unique_ptr<IHttpFile, void (*)(IHttpFile*)> task(CreateHttpFile(url.c_str(), path.c_str(), &callback),
                                                          &ReleaseHttpFile);
    if (!task) {
        return -101;
    }
    task->Start(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!task->IsFinished() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int32_t result = task->IsFinished() ? task->GetResult() : -100;
    task->Stop();
    if (body) {
        std::ifstream in(path, std::ios::binary);
        body->assign(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::remove(path);
    return result;
}

// Status of a synchronous request of the asynchronous framework; 0 when it failed.
int AsyncFrameworkGet(const std::string& url)
{
    HttpReqPtr request = HttpReqImpl_Curl::Create(0);
    request->Open("GET", url.c_str(), 0);
    if (request->Send(nullptr) != 0) {
        return 0;
    }
    return request->GetStatus();
}

bool BlockingGet(const std::string& url)
{
    std::string response;
    const std::u16string wide = Utf8ToWide(url);
    return HttpSyncRequest(wide.c_str(), nullptr, nullptr, 0, response) == 1 && response == "answer";
}

// Clears the forced proxy when a test ends, whatever it asserted.
struct ForcedProxyScope {
    explicit ForcedProxyScope(const std::string& uri) { SetForcedProxy(uri); }
    ~ForcedProxyScope() { SetForcedProxy(""); }
};

}  // namespace

TEST(ForcedProxy, DirectAndEmptyForceNothing)
{
    for (const char* value : {"", "direct", "DIRECT", "direct://"}) {
        SetForcedProxy(value);
        EXPECT_EQ(ForcedProxy(), "") << value;
    }
    SetForcedProxy("socks5://127.0.0.1:1080");
    EXPECT_EQ(ForcedProxy(), "socks5://127.0.0.1:1080");
    EXPECT_EQ(ProxyForUrl("http://example.invalid/"), "socks5://127.0.0.1:1080");
    SetForcedProxy("");
}

TEST(ForcedProxy, CarriesEveryTransferOfTheClient)
{
    Origin origin;
    ForwardProxy proxy;
    ASSERT_NE(proxy.Port(), 0);
    ForcedProxyScope forced(proxy.Uri());

    std::string body;
    EXPECT_EQ(Download(origin.Url("/file"), &body), 0);
    EXPECT_EQ(body, kFileBody);
    EXPECT_TRUE(proxy.Saw(origin.Url("/file"))) << "the download went around the proxy";

    EXPECT_EQ(AsyncFrameworkGet(origin.Url("/async")), 200);
    EXPECT_TRUE(proxy.Saw(origin.Url("/async"))) << "the asynchronous request went around the proxy";

    EXPECT_TRUE(BlockingGet(origin.Url("/sync")));
    EXPECT_TRUE(proxy.Saw(origin.Url("/sync"))) << "a forced proxy applies to the blocking request too";
}

TEST(ForcedProxy, AnUnreachableProxyFailsTheDownloadRatherThanGoingAround)
{
    Origin origin;
    int closedPort = 0;
    {
        ForwardProxy gone;  // a port that was just free and is closed again
        closedPort = gone.Port();
    }
    ForcedProxyScope forced("http://127.0.0.1:" + std::to_string(closedPort));
    EXPECT_EQ(Download(origin.Url("/file")), CURLE_COULDNT_CONNECT);
}

// Runs in a child process that the test below starts with a proxy environment: GIO and
// libcurl read the environment of the process they run in. Skipped when run on its own.
TEST(ProxyEnvironmentChild, Transfers)
{
    const char* base = std::getenv("KELP_PROXY_CHILD_ORIGIN");
    if (!base) {
        GTEST_SKIP() << "runs only as the child of DesktopProxy tests";
    }
    const std::string origin = base;
    // The desktop's answer itself, not libcurl's own reading of the environment.
    const char* expected = std::getenv("KELP_PROXY_CHILD_EXPECT");
    EXPECT_EQ(ProxyForUrl(origin + "/file"), expected ? expected : "");
    EXPECT_EQ(Download(origin + "/file"), 0);
    EXPECT_EQ(AsyncFrameworkGet(origin + "/async"), 200);
    EXPECT_TRUE(BlockingGet(origin + "/sync"));
}

namespace {

// Runs the child test with the given proxy variables; its exit status (-1 when it could not be
// started or did not end in time).
int RunChild(const std::string& originBase, const std::vector<std::string>& variables)
{
    // Only the variables under test may decide; a desktop resolver chosen by hand would not
    // read them. An empty value removes a variable from the child's environment.
    std::map<std::string, std::string> environment;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY",
                             "GIO_USE_PROXY_RESOLVER"})
        environment[name] = "";
    environment["KELP_PROXY_CHILD_ORIGIN"] = originBase;
    for (const std::string& variable : variables) {
        const size_t equals = variable.find('=');
        environment[variable.substr(0, equals)] = variable.substr(equals + 1);
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    kelptest::ChildProcess child;
    std::string error;
    if (!child.Start({self, "--gtest_filter=ProxyEnvironmentChild.Transfers"}, environment, "", "", error))
        return -1;
    // Bounded: the child's transfers each give up within 20 s.
    const std::optional<int> status = child.Wait(std::chrono::seconds(90));
    return status.value_or(-1);
}

bool DesktopResolverReadsTheEnvironment()
{
    // GIO's fallback resolver answers "direct" for everything; the libproxy and GNOME modules
    // of glib-networking read the environment (GNOME only outside a GNOME session).
    return std::string(G_OBJECT_TYPE_NAME(g_proxy_resolver_get_default())) != "GDummyProxyResolver";
}

}  // namespace

TEST(DesktopProxy, EnvironmentReachesDownloadsAndAsyncRequestsButNotTheBlockingRequest)
{
    if (!DesktopResolverReadsTheEnvironment()) {
        GTEST_SKIP() << "GIO has no proxy resolver module here (glib-networking)";
    }
    Origin origin;
    struct Case {
        const char* name;
        const char* noProxy;  // null: not set
        bool viaProxy;
    };
    const Case cases[] = {
            {"http_proxy", nullptr, true},
            {"http_proxy with the origin in no_proxy", "127.0.0.1", false},
    };
    for (const Case& c : cases) {
        ForwardProxy proxy;
        ASSERT_NE(proxy.Port(), 0);
        std::vector<std::string> variables = {"http_proxy=" + proxy.Uri()};
        if (c.noProxy) {
            variables.push_back(std::string("no_proxy=") + c.noProxy);
        }
        variables.push_back("KELP_PROXY_CHILD_EXPECT=" + (c.viaProxy ? proxy.Uri() : std::string()));
        EXPECT_EQ(RunChild(origin.Url(""), variables), 0) << c.name << ": a transfer failed";
        EXPECT_EQ(proxy.Saw(origin.Url("/file")), c.viaProxy) << c.name << ": download";
        EXPECT_EQ(proxy.Saw(origin.Url("/async")), c.viaProxy) << c.name << ": asynchronous request";
        EXPECT_FALSE(proxy.Saw(origin.Url("/sync"))) << c.name << ": the blocking request connects directly";
    }
}
