#include "http/HttpSyncRequest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "ScriptedServer.h"
#include "util/Text.h"

namespace {

using namespace std::chrono_literals;

int Request(const std::string& url, std::string& response, const char16_t* headers = nullptr,
            const std::string* body = nullptr, const HttpSyncLimits& limits = HttpSyncLimits())
{
    std::u16string wideUrl = Utf8ToWide(url);
    return HttpSyncRequest(wideUrl.c_str(), headers, body ? body->data() : nullptr, body ? uint32_t(body->size()) : 0,
                           response, limits);
}

std::string Head(const std::string& request) { return request.substr(0, request.find("\r\n\r\n") + 4); }
std::string BodyOf(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

TEST(SplitHttpUrl, TakesSchemeHostPortAndTarget)
{
    struct Case {
        std::u16string url;
        std::string scheme, host;
        uint16_t port;
        std::string target;
    } cases[] = {
            {u"http://example.test/a/b?x=1&y=2", "http", "example.test", 80, "/a/b?x=1&y=2"},
            {u"HTTPS://example.test/", "https", "example.test", 443, "/"},
            {u"http://example.test:8080/p", "http", "example.test", 8080, "/p"},
            {u"http://example.test:/p", "http", "example.test", 80, "/p"},
            {u"http://example.test", "http", "example.test", 80, "/"},
            {u"http://example.test?q=1", "http", "example.test", 80, "/?q=1"},
            {u"http://example.test/p?q=1#frag", "http", "example.test", 80, "/p?q=1"},
            {u"http://user:secret@example.test/p", "http", "example.test", 80, "/p"},
            {u"http://[::1]:81/v6", "http", "[::1]", 81, "/v6"},
            {u"http://example.test/a/../b/./c", "http", "example.test", 80, "/a/../b/./c"},
            {u"http://example.test/\u00e4?n=\u00fc", "http", "example.test", 80, "/\xc3\xa4?n=\xc3\xbc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.url));
        HttpRequestUrl parts;
        ASSERT_TRUE(SplitHttpUrl(c.url, parts));
        EXPECT_EQ(parts.scheme, c.scheme);
        EXPECT_EQ(parts.host, c.host);
        EXPECT_EQ(parts.port, c.port);
        EXPECT_EQ(parts.target, c.target);
    }
}

TEST(SplitHttpUrl, RefusesWhatCannotBeSplit)
{
    const std::u16string longHost(256, u'h');
    const std::u16string cases[] = {
            u"",
            u"example.test/path",
            u"/relative/path?x=1",
            u"//example.test/path",
            u"http:/example.test/",
            u"ftp://example.test/file",
            u"http:///path",
            u"http://:80/path",
            u"http://example.test:http/",
            u"http://example.test:0/",
            u"http://example.test:65536/",
            u"http://[::1/",
            u"http://" + longHost + u"/",
    };
    for (const std::u16string& url : cases) {
        SCOPED_TRACE(WideToUtf8(url));
        HttpRequestUrl parts;
        EXPECT_FALSE(SplitHttpUrl(url, parts));
    }
    HttpRequestUrl parts;
    EXPECT_TRUE(SplitHttpUrl(u"http://" + std::u16string(255, u'h') + u"/", parts));
}

TEST(HttpSyncRequest, UnsplittableUrlGivesZeroWithoutTraffic)
{
    ScriptedServer server(ScriptedServer::Canned(ScriptedServer::Response(200, "body")));
    ASSERT_TRUE(server.Ok());
    const std::string port = std::to_string(server.Port());
    const std::string cases[] = {
            "127.0.0.1:" + port + "/x",
            "/x?y=1",
            "x",
            "ftp://127.0.0.1:" + port + "/x",
            "http://" + std::string(256, 'h') + ":" + port + "/x",
    };
    for (const std::string& url : cases) {
        SCOPED_TRACE(url);
        std::string response = "left over";
        EXPECT_EQ(Request(url, response), 0);
        EXPECT_EQ(response, "");
    }
    std::string response = "left over";
    EXPECT_EQ(HttpSyncRequest(nullptr, nullptr, nullptr, 0, response), 0);
    EXPECT_EQ(response, "");
    EXPECT_EQ(server.Connections(), 0);
}

TEST(HttpSyncRequest, GetSendsTargetAsWrittenAndNothingElse)
{
    ScriptedServer server(ScriptedServer::Canned(ScriptedServer::Response(200, "hello")));
    ASSERT_TRUE(server.Ok());
    std::string response;
    ASSERT_EQ(Request(server.Base() + "/a/../b/%41?x=1&y=a%20b&z=[|]", response), 1);
    EXPECT_EQ(response, "hello");
    ASSERT_EQ(server.Requests().size(), 1u);
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    EXPECT_EQ(server.Requests()[0],
              "GET /a/../b/%41?x=1&y=a%20b&z=[|] HTTP/1.1\r\nHost: " + host + "\r\nAccept: */*\r\n\r\n");
}

TEST(HttpSyncRequest, GetCarriesTheGivenHeaderLines)
{
    ScriptedServer server(ScriptedServer::Canned(ScriptedServer::Response(200, "{}")));
    ASSERT_TRUE(server.Ok());
    std::string response;
    ASSERT_EQ(Request(server.Base() + "/api?do=x", response,
                      u"Content-Type: application/x-www-form-urlencoded;\r\nX-Empty:\r\nX-Two: a b\r\n"),
              1);
    ASSERT_EQ(server.Requests().size(), 1u);
    const std::string request = server.Requests()[0];
    EXPECT_EQ(request.rfind("GET /api?do=x HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("\r\nContent-Type: application/x-www-form-urlencoded;\r\n"), std::string::npos);
    EXPECT_NE(request.find("\r\nX-Empty:\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("\r\nX-Two: a b\r\n"), std::string::npos);
    EXPECT_EQ(request.find("Content-Length"), std::string::npos);
    EXPECT_EQ(BodyOf(request), "");
}

TEST(HttpSyncRequest, PostSendsExactlyTheGivenBytes)
{
    const std::string bodies[] = {
            std::string(), std::string("a=1&b=2"), std::string("nul\0inside", 10),
            std::string(200000, 'z'),  // large enough for libcurl's own "Expect: 100-continue"
    };
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body.size());
        ScriptedServer server(ScriptedServer::Canned(ScriptedServer::Response(200, "done")));
        ASSERT_TRUE(server.Ok());
        std::string response;
        ASSERT_EQ(Request(server.Base() + "/post?q=1", response, nullptr, &body), 1);
        EXPECT_EQ(response, "done");
        ASSERT_EQ(server.Requests().size(), 1u);
        const std::string request = server.Requests()[0];
        const std::string host = "127.0.0.1:" + std::to_string(server.Port());
        EXPECT_EQ(Head(request), "POST /post?q=1 HTTP/1.1\r\nHost: " + host + "\r\nAccept: */*\r\nContent-Length: " +
                                         std::to_string(body.size()) + "\r\n\r\n");
        EXPECT_EQ(BodyOf(request), body);
    }
}

TEST(HttpSyncRequest, PostKeepsTheCallersContentType)
{
    ScriptedServer server(ScriptedServer::Canned(ScriptedServer::Response(200, "")));
    ASSERT_TRUE(server.Ok());
    const std::string body = "{\"a\":1}";
    std::string response;
    ASSERT_EQ(Request(server.Base() + "/j", response, u"Content-Type: application/json\r\n", &body), 1);
    const std::string request = server.Requests().at(0);
    EXPECT_NE(request.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << request;
    EXPECT_EQ(BodyOf(request), body);
}

TEST(HttpSyncRequest, DeliversAnyCompleteBodyWhateverTheStatus)
{
    struct Case {
        int status;
        std::string body;
    } cases[] = {{200, "plain"}, {404, "<h1>not here</h1>"},
                 {500, "oops"},  {200, ""},
                 {204, ""},      {200, std::string("\x00\xff\x01raw", 6)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        ScriptedServer server(ScriptedServer::Canned(ScriptedServer::Response(c.status, c.body)));
        ASSERT_TRUE(server.Ok());
        std::string response = "left over";
        EXPECT_EQ(Request(server.Base() + "/", response), 1);
        EXPECT_EQ(response, c.body);
    }
}

TEST(HttpSyncRequest, BodyEndedByClosingTheConnectionIsComplete)
{
    ScriptedServer server(ScriptedServer::Canned("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil close"));
    ASSERT_TRUE(server.Ok());
    std::string response;
    EXPECT_EQ(Request(server.Base() + "/", response), 1);
    EXPECT_EQ(response, "until close");
}

TEST(HttpSyncRequest, ConnectionDroppedMidBodyKeepsWhatArrived)
{
    const std::string cases[] = {
            "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(40, 'p'),
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n28\r\n" + std::string(40, 'p') + "\r\n64\r\nabc",
    };
    for (const std::string& reply : cases) {
        ScriptedServer server(ScriptedServer::Canned(reply));
        ASSERT_TRUE(server.Ok());
        std::string response;
        EXPECT_EQ(Request(server.Base() + "/", response), 0);
        EXPECT_EQ(response.substr(0, 40), std::string(40, 'p'));
        EXPECT_LE(response.size(), 43u);
    }
}

// How a request ended, in the service's result: who failed, the status, and a message that
// names the request's address without its credentials or query.
TEST(HttpSyncRequest, ResultNamesWhoFailedAndWhere)
{
    ScriptedServer answering(ScriptedServer::Canned(ScriptedServer::Response(404, "not here")));
    ScriptedServer dropping(ScriptedServer::Canned("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort"));
    ASSERT_TRUE(answering.Ok());
    ASSERT_TRUE(dropping.Ok());
    auto withSecrets = [](const std::string& base) {
        std::string url = base + "/api?sign=secret-sign";
        url.insert(url.find("://") + 3, "user:secret-password@");
        return url;
    };
    const std::string body = "name=x";
    struct Case {
        const char* what;
        std::string url;
        const std::string* post;
        TransferFailure failure;
        long status;
        std::string message;  // the whole message begins so
    };
    const Case cases[] = {
            {"an error status is an answer", withSecrets(answering.Base()), nullptr, TransferFailure::kNone, 404, ""},
            {"a body cut short", withSecrets(dropping.Base()), &body, TransferFailure::kNetwork, 200,
             "POST to " + dropping.Base() + "/api: "},
            {"another scheme", "ftp://user:secret-password@127.0.0.1/x?sign=secret-sign", nullptr,
             TransferFailure::kRefusedAddress, 0, "request to ftp://127.0.0.1/x: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::u16string url = Utf8ToWide(c.url);
        std::string response;
        const TransferResult result =
                SendBlockingRequest(url.c_str(), nullptr, c.post ? c.post->data() : nullptr,
                                    c.post ? uint32_t(c.post->size()) : 0, response, HttpSyncLimits());
        EXPECT_EQ(result.failure, c.failure);
        EXPECT_EQ(result.httpStatus, c.status);
        EXPECT_EQ(result.message.rfind(c.message, 0), 0u) << result.message;
        EXPECT_EQ(result.message.find("secret"), std::string::npos) << result.message;
    }
}

TEST(HttpSyncRequest, UnreachablePortFailsPromptly)
{
    uint16_t port = 0;
    {
        ScriptedServer closed(ScriptedServer::Canned(""));
        ASSERT_TRUE(closed.Ok());
        port = closed.Port();
    }  // nothing listens there any more
    auto start = std::chrono::steady_clock::now();
    std::string response = "left over";
    EXPECT_EQ(Request("http://127.0.0.1:" + std::to_string(port) + "/x", response), 0);
    EXPECT_EQ(response, "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(HttpSyncRequest, StalledTransferEndsAfterTheIdleLimit)
{
    struct Case {
        std::string sentBeforeStall;
        std::string expectedBody;
    } cases[] = {
            {"", ""},  // a server that takes the request and never answers
            {"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\npartial", "partial"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentBeforeStall);
        ScriptedServer server([&c](ScriptedServer& self, int fd, const std::string&) {
            ScriptedServer::Send(fd, c.sentBeforeStall);
            self.WaitForStop(60s);
        });
        ASSERT_TRUE(server.Ok());
        HttpSyncLimits limits;
        limits.idleSeconds = 1;
        auto start = std::chrono::steady_clock::now();
        std::string response;
        EXPECT_EQ(Request(server.Base() + "/", response, nullptr, nullptr, limits), 0);
        EXPECT_EQ(response, c.expectedBody);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    }
}

TEST(HttpSyncRequest, DefaultLimitsBoundEveryCall)
{
    HttpSyncLimits limits;
    EXPECT_EQ(limits.connectSeconds, 10);
    EXPECT_EQ(limits.idleSeconds, 30);
    EXPECT_EQ(limits.totalSeconds, 20);
    EXPECT_EQ(limits.maxResponseBytes, 64u * 1024u);
    EXPECT_TRUE(limits.caFile.empty());
    EXPECT_EQ(limits.cancel, nullptr);
}

TEST(HttpSyncRequest, BodyOverTheSizeLimitIsNoAnswer)
{
    constexpr size_t kLimit = 1000;
    const std::string fits(kLimit, 'f');
    const std::string over(kLimit + 1, 'o');
    const std::string big(kLimit * 50, 'b');  // many writes, well past the limit
    struct Case {
        const char* name;
        std::string reply;
        int result;
        std::string body;
    } cases[] = {
            {"exactly the limit", ScriptedServer::Response(200, fits), 1, fits},
            {"one byte over, announced", ScriptedServer::Response(200, over), 0, ""},
            {"far over, announced", ScriptedServer::Response(200, big), 0, ""},
            {"one byte over, ended by closing", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + over, 0, ""},
            {"far over, chunked",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2710\r\n" + std::string(10000, 'c') +
                     "\r\n0\r\n\r\n",
             0, ""},
            {"error page over the limit", ScriptedServer::Response(500, big), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(ScriptedServer::Canned(c.reply));
        ASSERT_TRUE(server.Ok());
        HttpSyncLimits limits;
        limits.maxResponseBytes = kLimit;
        std::string response = "left over";
        EXPECT_EQ(Request(server.Base() + "/", response, nullptr, nullptr, limits), c.result);
        EXPECT_EQ(response, c.body);
    }
}

TEST(HttpSyncRequest, OverallLimitEndsATricklingServer)
{
    // A byte every 200 ms: never idle for the idle limit, yet it would take minutes to end.
    ScriptedServer server([](ScriptedServer& self, int fd, const std::string&) {
        if (!ScriptedServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"))
            return;
        for (int i = 0; i < 1000; ++i) {
            if (!ScriptedServer::Send(fd, "t") || self.WaitForStop(200ms))
                return;
        }
    });
    ASSERT_TRUE(server.Ok());
    HttpSyncLimits limits;
    limits.idleSeconds = 1;
    limits.totalSeconds = 2;
    auto start = std::chrono::steady_clock::now();
    std::string response;
    EXPECT_EQ(Request(server.Base() + "/", response, nullptr, nullptr, limits), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    EXPECT_FALSE(response.empty()) << "bytes kept coming, so the idle limit never ended it";
    EXPECT_LT(response.size(), 1000u);
}

TEST(HttpSyncRequest, CancelFlagEndsACallThatWouldOtherwiseWait)
{
    // Takes the request and never answers: only the flag can end the call before its limits.
    // The server says when a request has arrived, so the cancel comes while the call waits
    // for the answer, not after a guessed while.
    std::mutex arrivedLock;
    std::condition_variable arrivedChanged;
    int arrived = 0;  // guarded by arrivedLock
    ScriptedServer server([&](ScriptedServer& self, int, const std::string&) {
        {
            std::lock_guard<std::mutex> guard(arrivedLock);
            ++arrived;
        }
        arrivedChanged.notify_all();
        self.WaitForStop(60s);
    });
    ASSERT_TRUE(server.Ok());
    struct Case {
        const char* name;
        bool setBeforeTheCall;
    } cases[] = {{"set while waiting", false}, {"set before the call", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> cancel{c.setBeforeTheCall};
        HttpSyncLimits limits;
        limits.idleSeconds = 60;
        limits.totalSeconds = 60;
        limits.cancel = &cancel;
        int arrivedBefore = 0;
        {
            std::lock_guard<std::mutex> guard(arrivedLock);
            arrivedBefore = arrived;
        }
        std::thread canceller([&, arrivedBefore] {
            if (!c.setBeforeTheCall) {
                std::unique_lock<std::mutex> guard(arrivedLock);
                arrivedChanged.wait_for(guard, 10s, [&] { return arrived > arrivedBefore; });
            }
            cancel = true;
        });
        auto start = std::chrono::steady_clock::now();
        std::string response;
        EXPECT_EQ(Request(server.Base() + "/", response, nullptr, nullptr, limits), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        canceller.join();
    }
}

TEST(HttpSyncRequest, FollowsRedirections)
{
    ScriptedServer server([](ScriptedServer&, int fd, const std::string& request) {
        if (request.rfind("GET /old", 0) == 0)
            ScriptedServer::Send(fd, ScriptedServer::Response(302, "moved", "Location: /new?k=v\r\n"));
        else
            ScriptedServer::Send(fd, ScriptedServer::Response(200, "arrived"));
    });
    ASSERT_TRUE(server.Ok());
    std::string response;
    EXPECT_EQ(Request(server.Base() + "/old", response), 1);
    EXPECT_EQ(response, "arrived");
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(server.Requests()[1].rfind("GET /new?k=v HTTP/1.1\r\n", 0), 0u);
}

TEST(HttpSyncRequest, IgnoresProxiesFromTheEnvironment)
{
    ScriptedServer server(ScriptedServer::Canned(ScriptedServer::Response(200, "direct")));
    ASSERT_TRUE(server.Ok());
    const char* names[] = {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"};
    for (const char* name : names)
        setenv(name, "http://127.0.0.1:9/", 1);
    std::string response;
    int result = Request(server.Base() + "/", response);
    for (const char* name : names)
        unsetenv(name);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(response, "direct");
}

TEST(HttpSyncRequest, EscapesOnlyWhatCannotStandInARequestLine)
{
    ScriptedServer server(ScriptedServer::Canned(ScriptedServer::Response(200, "")));
    ASSERT_TRUE(server.Ok());
    std::string response;
    ASSERT_EQ(Request(server.Base() + "/a b/\xc3\xa4?n=\xc3\xbc x&t=\t", response), 1);
    EXPECT_EQ(server.Requests().at(0).rfind("GET /a%20b/%C3%A4?n=%C3%BC%20x&t=%09 HTTP/1.1\r\n", 0), 0u)
            << server.Requests().at(0);
}

TEST(HttpSyncRequest, ExplicitPortIsUsedAndDefaultPortIsEighty)
{
    ScriptedServer explicitPort(ScriptedServer::Canned(ScriptedServer::Response(200, "explicit")));
    ASSERT_TRUE(explicitPort.Ok());
    std::string response;
    EXPECT_EQ(Request(explicitPort.Base() + "/p", response), 1);
    EXPECT_EQ(response, "explicit");

    ScriptedServer portEighty(ScriptedServer::Canned(ScriptedServer::Response(200, "default")), 80);
    if (!portEighty.Ok())
        GTEST_SKIP() << "port 80 cannot be bound here";
    EXPECT_EQ(Request("http://127.0.0.1/p", response), 1);
    EXPECT_EQ(response, "default");
    EXPECT_NE(portEighty.Requests().at(0).find("\r\nHost: 127.0.0.1\r\n"), std::string::npos);
}

}  // namespace
