// The asynchronous request against a real HTTP server on loopback.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <httplib.h>

#include "support/LoopbackServer.h"
#include "support/MainLoop.h"
#include "support/Ports.h"
#include "util/Log.h"
#include "http/HttpReqCallbackQueue.h"
#include "http/HttpReqImpl_Curl.h"
#include "http/HttpReqAdapter.h"
#include "http/TransferTestHooks.h"

namespace {

using namespace std::chrono_literals;
// Bounds every wait in these tests, and also how long a held /slow handler waits on the server, so
// a broken case fails after ten seconds instead of hanging.
constexpr auto kWaitLimit = 10s;

// One loopback server for the whole program.
class SharedServer {
public:
    // All routes are registered before server_.Start() at the end of the constructor, so the
    // server listens only once every handler is in place.
    SharedServer()
    {
        server_.Http().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("X-Kelp-Test", "value-1");
            // An empty header value lets HeaderLookupsThatDifferInCaseHitTheCache check that the
            // request reports an empty value as no value.
            res.set_header("X-Empty", "");
            res.set_content("hello", "text/plain");
        });
        // The status comes from the path: /status/404 answers 404 with the body "body of 404"; the
        // pattern admits only digits, so std::stoi sees only a number.
        server_.Http().Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            res.set_content("body of " + std::string(req.matches[1]), "text/plain");
        });
        // Answers once the test lets it (or after a bound): a test sees the request in flight
        // for as long as it needs to, without guessing how long that is.
        server_.Http().Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            {
                std::unique_lock<std::mutex> guard(slowLock_);
                // The generation read on arrival is what the wait compares against: ReleaseSlow
                // bumps it, so a release frees only handlers that had already arrived, and a later
                // arrival waits for the next release.
                const int generation = slowGeneration_;
                // The arrival is counted and announced under the lock; the same condition variable
                // carries arrivals and releases, so each waiter rechecks its own predicate.
                ++slowArrived_;
                slowChanged_.notify_all();
                // On timeout the handler answers anyway, so a test that never releases still lets
                // the request finish.
                slowChanged_.wait_for(guard, kWaitLimit, [&] { return slowGeneration_ != generation; });
            }
            // X-Second tells the /slow answer's headers apart from those of /hello, which a second
            // send on the same request must not keep.
            res.set_header("X-Second", "yes");
            res.set_content("slow", "text/plain");
        });
        // A 302 to /hello; the redirect cases check whether the client followed it by the final
        // URL and text.
        server_.Http().Get("/redirect",
                           [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
        server_.Http().Get("/gbk", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("\xD6\xD0\xCE\xC4", "text/plain");  // 中文 in GBK, no charset named
        });
        // Echoes the rest of the path as the body, so /echo/2-5 answers "2-5"; the two-thread test
        // uses it to match answers to requests.
        server_.Http().Get(R"(/echo/(.+))", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::string(req.matches[1]), "text/plain");
        });
        // Echoes method, X-Custom and body: the POST case expects "POST yes a=1&b=2", so the valid
        // header must arrive and the injected one must not replace it.
        server_.Http().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.method + " " + req.get_header_value("X-Custom") + " " + req.body, "text/plain");
        });
        // PUT echoes only method and body, so the PUT case checks that the body is sent with that
        // method.
        server_.Http().Put("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.method + " " + req.body, "text/plain");
        });
        server_.Start();
    }
    // A held answer would keep the server's stop waiting for its bound.
    ~SharedServer() { ReleaseSlow(); }

    // Used through the free Url(), which builds the server on first use.
    std::string Url(const std::string& path) const { return server_.Url(path); }

    // Lets every /slow request that has arrived so far answer.
    void ReleaseSlow()
    {
        std::lock_guard<std::mutex> guard(slowLock_);
        // A counter rather than a flag: every handler holding now sees a changed generation, and
        // handlers that arrive afterwards compare against the new value and hold again.
        ++slowGeneration_;
        slowChanged_.notify_all();
    }
    // Waits until this many /slow requests have arrived in all; false after the bound.
    bool WaitSlowArrived(int count)
    {
        std::unique_lock<std::mutex> guard(slowLock_);
        // slowArrived_ only grows, so callers pass the count seen before their request plus one;
        // with 3 arrivals before, the wait is for 4.
        return slowChanged_.wait_for(guard, kWaitLimit, [&] { return slowArrived_ >= count; });
    }
    int SlowArrived()
    {
        // Read under the lock because server threads increment it.
        std::lock_guard<std::mutex> guard(slowLock_);
        return slowArrived_;
    }

private:
    // slowLock_ guards the two counters (server threads and the test); slowChanged_ goes with it.
    std::mutex slowLock_;
    // Signalled both on an arrival and on a release.
    std::condition_variable slowChanged_;
    // Bumped only by ReleaseSlow.
    int slowGeneration_ = 0;
    // The total number of /slow requests that reached the handler since the server started.
    int slowArrived_ = 0;
    kelptest::LoopbackServer server_;  // last: stopped before the fields its routes use go
};

// Reset in ServerEnvironment::TearDown, so the server ends before static destruction.
std::unique_ptr<SharedServer> g_server;

// Built lazily on first use with no lock; HttpReqTest::SetUp calls it on the main thread, so
// worker and stopper threads later find it already built.
SharedServer& Server()
{
    if (!g_server)
        g_server = std::make_unique<SharedServer>();
    return *g_server;
}

// Ends the server before static destruction, clients first: its keep-alive workers serve the
// connections that the transfer service keeps open, and must not outlive the library's statics.
class ServerEnvironment : public ::testing::Environment {
public:
    void TearDown() override
    {
        // Clients first: stopping the adapter lets the transfer service drop its kept-open
        // connections before the server's workers are stopped; false is the ordinary stop that
        // later work can restart, as RequestOfAStoppedThreadFailsInsteadOfHanging shows.
        HttpReqAdapter::Instance().Stop(HttpReqAdapter::kStopLimit, false);
        // Destroys the SharedServer, whose destructor releases held /slow handlers before the
        // server stops.
        g_server.reset();
    }
};
// Registered during static initialization, so the environment's TearDown runs once after the last
// test.
[[maybe_unused]] ::testing::Environment* const g_environment =
        ::testing::AddGlobalTestEnvironment(new ServerEnvironment);  // gtest takes ownership

// Builds the server if needed, then an address for path on it.
std::string Url(const std::string& path) { return Server().Url(path); }

// Iterates this thread's default context until `done` or the limit; true when done.
bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit)
{
    // PumpUntil takes its limit in milliseconds as an int; 10 s becomes 10000.
    return kelptest::PumpUntil(done, static_cast<int>(limit.count()));
}

// Waits without touching any main loop.
bool WaitWithoutLoop(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit)
{
    // A steady clock keeps the deadline independent of wall-clock changes.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Polls every 2 ms and never dispatches a source, so queued completions stay queued and
        // can be counted or proven absent.
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Called at SetUp and TearDown so a completion left by one test is dispatched before the next
// begins counting.
void DrainMainContext() { kelptest::PumpPending(); }

// Counts completions and remembers the thread of the last one.
struct Completion {
    // Atomic because the callback may run on a worker thread while the test reads it.
    std::atomic<int> count{0};
    // Written before count is incremented, so a reader that sees the new count also sees that
    // call's thread id.
    std::atomic<std::thread::id> thread{};
    // Captures this, so a Completion must stay where it was built; the tests keep them as locals
    // or in a fixed array.
    HttpReqFunctionCallback callback{[this] {
        thread = std::this_thread::get_id();
        ++count;
    }};
};

class HttpReqTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // NO_PROXY keeps a proxy set in the environment from intercepting requests to the loopback
        // server.
        setenv("NO_PROXY", "127.0.0.1,localhost", 1);
        // Builds the shared server here, on the main thread, before any test can start other
        // threads that use it.
        Server();
        DrainMainContext();
    }
    void TearDown() override
    {
        // Frees any /slow handler a failed test left holding, so it does not hold a server thread
        // until kWaitLimit.
        Server().ReleaseSlow();
        DrainMainContext();
    }
};

TEST_F(HttpReqTest, CompletesOnTheGtkMainThread)
{
    // GTK needs a display; without one the test fails with that hint rather than crashing.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (run under xvfb-run)";
    // The window belongs to this thread; asking again on the same thread gives the same value.
    const HttpReqCallbackWnd wnd = GetHttpReqCallbackWnd();
    ASSERT_NE(wnd, 0u);
    EXPECT_EQ(GetHttpReqCallbackWnd(), wnd) << "one window per thread";

    HttpReqPtr request = HttpReqImpl_Curl::Create(wnd);
    std::thread::id calledOn;
    int readyStateInCallback = -1;
    HttpReqFunctionCallback callback([&] {
        calledOn = std::this_thread::get_id();
        readyStateInCallback = request->GetReadyState();
        // Quitting from inside the callback ends the gtk_main below as soon as the completion
        // runs.
        gtk_main_quit();
    });
    request->SetCallback(&callback);
    EXPECT_EQ(request->GetReadyState(), kHttpReqUninitialized);
    request->Open("GET", Url("/hello").c_str(), 1);
    EXPECT_EQ(request->GetReadyState(), kHttpReqUninitialized) << "Open leaves the record alone";
    ASSERT_EQ(request->Send(nullptr), 0);

    // A ten-second timeout also quits gtk_main, so a lost completion fails the checks below
    // instead of hanging; it is removed once gtk_main returns.
    const guint limit = g_timeout_add_seconds(
            10,
            [](gpointer) {
                gtk_main_quit();
                return G_SOURCE_REMOVE;
            },
            nullptr);
    gtk_main();
    g_source_remove(limit);

    // The completion ran on the thread that runs the GTK loop, not on the transfer thread.
    EXPECT_EQ(calledOn, std::this_thread::get_id());
    EXPECT_EQ(readyStateInCallback, kHttpReqCompleted);
    EXPECT_EQ(request->GetStatus(), 200);
    EXPECT_EQ(request->GetStatusText(), "OK");
    EXPECT_EQ(std::string(request->GetResponseBody().GetData(), request->GetResponseBody().GetSize()), "hello");
    EXPECT_EQ(request->GetResponseText(), "hello");
    EXPECT_EQ(request->GetResponseURL(), Url("/hello"));
    const std::string headers = request->GetAllResponseHeaders();
    EXPECT_NE(headers.find("X-Kelp-Test: value-1\r\n"), std::string::npos) << headers;
    // Header lines each end with CRLF, and the status line is left out.
    EXPECT_EQ(headers.find("HTTP/"), std::string::npos) << "no status line";
}

TEST_F(HttpReqTest, SeveralQueuedCompletionsRunInOneDeliver)
{
    const HttpReqCallbackWnd wnd = GetHttpReqCallbackWnd();
    HttpReqCallbackQueue& queue = HttpReqCallbackQueue::Instance();
    // The count of deliveries that found work, kept so the difference at the end counts only this
    // test's delivery.
    const std::size_t deliversBefore = queue.DeliverMessagesWithWork(wnd);

    Completion completions[3];
    std::vector<HttpReqPtr> requests;
    for (Completion& completion : completions) {
        requests.push_back(HttpReqImpl_Curl::Create(wnd));
        requests.back()->SetCallback(&completion.callback);
        requests.back()->Open("GET", Url("/hello").c_str(), 1);
        ASSERT_EQ(requests.back()->Send(nullptr), 0);
    }
    // The main thread stays away from its loop until all three are queued.
    ASSERT_TRUE(WaitWithoutLoop([&] { return queue.PendingCount(wnd) == 3; }));
    for (Completion& completion : completions)
        EXPECT_EQ(completion.count, 0);

    // One non-blocking iteration must run all three queued completions.
    g_main_context_iteration(nullptr, FALSE);

    for (Completion& completion : completions) {
        EXPECT_EQ(completion.count, 1);
        EXPECT_EQ(completion.thread.load(), std::this_thread::get_id());
    }
    // Three completions, one delivery: the difference in the counter is exactly 1.
    EXPECT_EQ(queue.DeliverMessagesWithWork(wnd) - deliversBefore, 1u);
    EXPECT_EQ(queue.PendingCount(wnd), 0u);
}

TEST_F(HttpReqTest, AbortDropsAQueuedCompletion)
{
    const HttpReqCallbackWnd wnd = GetHttpReqCallbackWnd();
    Completion completion;
    HttpReqPtr request = HttpReqImpl_Curl::Create(wnd);
    request->SetCallback(&completion.callback);
    request->Open("GET", Url("/hello").c_str(), 1);
    ASSERT_EQ(request->Send(nullptr), 0);
    // Nothing iterates the loop while waiting, so the completion is queued but not run, and the
    // ready state already reads Completed.
    ASSERT_TRUE(WaitWithoutLoop([&] { return HttpReqCallbackQueue::Instance().PendingCount(wnd) == 1; }));
    EXPECT_EQ(request->GetReadyState(), kHttpReqCompleted);

    request->Abort();

    // Abort takes the queued completion out at once, before any loop iteration.
    EXPECT_EQ(HttpReqCallbackQueue::Instance().PendingCount(wnd), 0u);
    // A barrier instead of a while: completions reach a window in the order they were queued,
    // so a later request's completion comes after any that the abort left behind.
    Completion later;
    HttpReqPtr next = HttpReqImpl_Curl::Create(wnd);
    next->SetCallback(&later.callback);
    next->Open("GET", Url("/hello").c_str(), 1);
    ASSERT_EQ(next->Send(nullptr), 0);
    // Running the loop until the later completion arrives also runs anything queued before it, so
    // a surviving completion of the aborted request would have raised completion.count.
    ASSERT_TRUE(RunUntil([&] { return later.count == 1; }));
    EXPECT_EQ(completion.count, 0);
    // After the abort the request reads as new: Uninitialized, status 0 and an empty body.
    EXPECT_EQ(request->GetReadyState(), kHttpReqUninitialized);
    EXPECT_EQ(request->GetStatus(), 0);
    EXPECT_EQ(request->GetResponseBody().GetSize(), 0u);
}

// The worker is about to hand a completion on when another thread releases or aborts
// the request. Whichever comes first, no completion of that request may stay queued (and run)
// once the release or abort has returned.
std::latch* g_handingOn = nullptr;  // counted down by the worker in the hook
// Lets the worker go on only once the ending thread has queued its work.
std::latch* g_endQueued = nullptr;  // counted down once the ending thread's work is queued
// Makes the hook hold only the first delivery; any other delivery passes straight through.
std::atomic<bool> g_heldOnce{false};
// Only the first queued work item counts endQueued down, so the latch is never counted below zero.
std::atomic<bool> g_queuedOnce{false};

TEST_F(HttpReqTest, NoCompletionSurvivesAReleaseOrAbortThatRacesIt)
{
    // The same race is run once with a release and once with an abort.
    for (const bool release : {true, false}) {
        const HttpReqCallbackWnd wnd = GetHttpReqCallbackWnd();
        Completion completion;
        HttpReqPtr request = HttpReqImpl_Curl::Create(wnd);
        request->SetCallback(&completion.callback);
        request->Open("GET", Url("/hello").c_str(), 1);

        // Fresh latches each round; the globals point at them only for this iteration.
        std::latch handingOn(1), endQueued(1);
        g_handingOn = &handingOn;
        g_endQueued = &endQueued;
        g_heldOnce = false;
        g_queuedOnce = false;
        // Installed before Send, so the worker stops at its first hand-off: it signals handingOn
        // and then waits for the ending's work to be queued.
        TransferTestHooks::beforeDeliver = [] {
            if (g_heldOnce.exchange(true))
                return;
            g_handingOn->count_down();
            g_endQueued->wait();  // the completion is handed on only once the ending is under way
        };
        ASSERT_EQ(request->Send(nullptr), 0);
        // Returns once the worker is parked in the hook, so the release or abort below is sure to
        // overlap the hand-off.
        handingOn.wait();
        // Installed only after the worker is parked, so the count-down comes from the ending
        // thread's work and not from the request's own send.
        TransferTestHooks::workQueued = [] {
            if (!g_queuedOnce.exchange(true))
                g_endQueued->count_down();
        };
        // The ending runs on another thread; its queued work frees the worker, which then hands
        // the completion on while the ending is still under way.
        std::thread ending([&] {
            if (release)
                request.reset();
            else
                request->Abort();
        });
        ending.join();
        // Hooks are cleared before the checks, so later tests run unhooked and nothing reaches the
        // latches after they die.
        TransferTestHooks::workQueued = nullptr;
        TransferTestHooks::beforeDeliver = nullptr;

        EXPECT_EQ(HttpReqCallbackQueue::Instance().PendingCount(wnd), 0u) << (release ? "release" : "abort");
        // Dispatches anything that did reach the loop, then the count shows the callback never
        // ran.
        DrainMainContext();
        EXPECT_EQ(completion.count, 0) << (release ? "release" : "abort");
    }
}

TEST_F(HttpReqTest, ReleaseInsideItsOwnCallbackIsDeferred)
{
    // No callback window: the completion runs on the worker, where the sink lives.
    HttpReqPtr request = HttpReqImpl_Curl::Create(0);
    // Taken with the request alive; once the deferred release has finished the count must be one
    // lower.
    const int liveWithRequest = HttpReqObject::LiveCount();
    std::promise<std::pair<int, int>> seen;  // sinks alive before and after the release
    HttpReqFunctionCallback callback([&] {
        const int before = HttpReqObject::LiveCount();
        // Releases the request from within its own callback, on the worker thread.
        request.reset();
        // The promise carries both counts out of the worker; equal counts mean the sink was not
        // destroyed during its own callback.
        seen.set_value({before, HttpReqObject::LiveCount()});
    });
    request->SetCallback(&callback);
    request->Open("GET", Url("/hello").c_str(), 1);
    ASSERT_EQ(request->Send(nullptr), 0);

    auto future = seen.get_future();
    // Bounded, so a callback that never runs fails the test instead of blocking it.
    ASSERT_EQ(future.wait_for(kWaitLimit), std::future_status::ready);
    const auto [before, after] = future.get();
    EXPECT_EQ(before, liveWithRequest);
    EXPECT_EQ(after, before) << "the sink outlives the release while its callback runs";
    // The deferred release finishes later on the worker, so the count is polled rather than read
    // once.
    EXPECT_TRUE(WaitWithoutLoop([&] { return HttpReqObject::LiveCount() == liveWithRequest - 1; }));
}

TEST_F(HttpReqTest, ReleaseInsideCallbackOnTheWindowThread)
{
    const int liveBefore = HttpReqObject::LiveCount();
    HttpReqPtr request = HttpReqImpl_Curl::Create(GetHttpReqCallbackWnd());
    bool called = false;
    HttpReqFunctionCallback callback([&] {
        called = true;
        // Released from its callback on this thread; by the time RunUntil returns the pointer is
        // null and the live count is back where it was before Create.
        request.reset();
    });
    request->SetCallback(&callback);
    request->Open("GET", Url("/hello").c_str(), 1);
    ASSERT_EQ(request->Send(nullptr), 0);
    ASSERT_TRUE(RunUntil([&] { return called; }));
    EXPECT_EQ(request, nullptr);
    EXPECT_EQ(HttpReqObject::LiveCount(), liveBefore);
}

// One asynchronous request and what its completion holds.
struct OneRequest {
    // Used as the test's name and in printed messages, so it holds only letters and digits.
    const char* name;
    const char* method;
    const char* path;  // on the test server; nullptr: a loopback port nobody listens on
    int redirectable;  // -1: left at the default
    const char* body;  // sent with the headers below; nullptr: a plain request
    int status;  // HTTP status, or libcurl's code when no answer came
    const char* statusText;  // nullptr: any, but not empty
    const char* text;  // the response as text; nullptr: not checked
    const char* finalPath;  // where the answer came from; nullptr: not checked
    int bodySize;  // -1: not checked
};

// Gives each instantiated case its own name, e.g. HoldsTheAnswer/Status404.
std::string PrintName(const ::testing::TestParamInfo<OneRequest>& info) { return info.param.name; }
// Prints a case by its name instead of the bytes of the struct.
void PrintTo(const OneRequest& c, std::ostream* os) { *os << c.name; }

class HttpReqCompletion : public HttpReqTest, public ::testing::WithParamInterface<OneRequest> {};

TEST_P(HttpReqCompletion, HoldsTheAnswer)
{
    const OneRequest& c = GetParam();
    Completion completion;
    HttpReqPtr request = HttpReqImpl_Curl::Create(GetHttpReqCallbackWnd());
    request->SetCallback(&completion.callback);
    // Without a path the address points at a port nobody listens on, so the connection is refused.
    const std::string url = c.path ? Url(c.path) : "http://127.0.0.1:" + std::to_string(kelptest::ClosedPort()) + "/";
    request->Open(c.method, url.c_str(), 1);
    // Only 0 or 1 is passed on; -1 checks the default, which the redirect cases show follows
    // redirects.
    if (c.redirectable >= 0)
        request->SetRedirectable(c.redirectable);
    if (c.body) {
        // Only cases with a body get headers: X-Custom is valid, X-Evil carries CRLF and "Bad
        // Name" has a space; the echoed X-Custom must stay "yes".
        request->SetRequestHeader("X-Custom", "yes");
        request->SetRequestHeader("X-Evil", "a\r\nX-Custom: injected");
        request->SetRequestHeader("Bad Name", "x");
    }
    // Send returns 0 even for a refused connection; the failure shows up as the completion's
    // status.
    ASSERT_EQ(request->Send(c.body), 0) << "a failure arrives as a completion";
    ASSERT_TRUE(RunUntil([&] { return completion.count == 1; }));
    EXPECT_EQ(request->GetReadyState(), kHttpReqCompleted);
    // For the refused case this is CURLE_COULDNT_CONNECT, not an HTTP status.
    EXPECT_EQ(request->GetStatus(), c.status);
    if (c.statusText) {
        EXPECT_EQ(request->GetStatusText(), c.statusText);
    } else {
        // With no expected text, any status text passes as long as it is not empty.
        EXPECT_FALSE(request->GetStatusText().empty());
    }
    if (c.text) {
        EXPECT_EQ(request->GetResponseText(), c.text);
    }
    if (c.finalPath) {
        EXPECT_EQ(request->GetResponseURL(), Url(c.finalPath));
    }
    if (c.bodySize >= 0) {
        EXPECT_EQ(request->GetResponseBody().GetSize(), static_cast<size_t>(c.bodySize));
    }
}

// E.g. RedirectNotFollowedWhenDisabled sets redirectable to 0 and expects 302 with the response
// URL still on /redirect.
INSTANTIATE_TEST_SUITE_P(HttpReqTest, HttpReqCompletion,
                         ::testing::Values(
                                 // HTTP error statuses are normal completions.
                                 OneRequest{"Status404", "GET", "/status/404", -1, nullptr, 404, "Not Found",
                                            "body of 404", nullptr, -1},
                                 OneRequest{"Status500", "GET", "/status/500", -1, nullptr, 500,
                                            "Internal Server Error", "body of 500", nullptr, -1},
                                 // A refused connection completes with libcurl's code and no body.
                                 OneRequest{"RefusedConnectionGivesTheCurlCode", "GET", nullptr, -1, nullptr,
                                            CURLE_COULDNT_CONNECT, nullptr, nullptr, nullptr, 0},
                                 // Redirects are followed unless disabled.
                                 OneRequest{"RedirectFollowedByDefault", "GET", "/redirect", -1, nullptr, 200, nullptr,
                                            "hello", "/hello", -1},
                                 OneRequest{"RedirectFollowedWhenEnabled", "GET", "/redirect", 1, nullptr, 200, nullptr,
                                            "hello", "/hello", -1},
                                 OneRequest{"RedirectNotFollowedWhenDisabled", "GET", "/redirect", 0, nullptr, 302,
                                            nullptr, nullptr, "/redirect", -1},
                                 // A body in a legacy encoding becomes UTF-8 text; the bytes stay as they came.
                                 OneRequest{"BodyInLegacyEncodingBecomesUtf8Text", "GET", "/gbk", -1, nullptr, 200,
                                            nullptr, "中文", nullptr, 4},
                                 // The body and valid headers are sent; a header that would inject another is refused.
                                 OneRequest{"PostSendsBodyAndHeadersAndRefusesInjection", "POST", "/echo", -1,
                                            "a=1&b=2", 200, nullptr, "POST yes a=1&b=2", nullptr, -1},
                                 OneRequest{"PutSendsBody", "PUT", "/echo", -1, "a=1&b=2", 200, nullptr, "PUT a=1&b=2",
                                            nullptr, -1}),
                         PrintName);

TEST_F(HttpReqTest, SecondSendEmptiesThePreviousResponse)
{
    Completion completion;
    HttpReqPtr request = HttpReqImpl_Curl::Create(GetHttpReqCallbackWnd());
    request->SetCallback(&completion.callback);
    request->Open("GET", Url("/hello").c_str(), 1);
    ASSERT_EQ(request->Send(nullptr), 0);
    ASSERT_TRUE(RunUntil([&] { return completion.count == 1; }));
    ASSERT_EQ(request->GetResponseHeader("X-Kelp-Test"), "value-1");

    // Arrivals before the second send, so the wait below is for this request alone.
    const int slowBefore = Server().SlowArrived();
    // Opens and sends again on the same request right after the first answer was read.
    request->Open("GET", Url("/slow").c_str(), 1);
    ASSERT_EQ(request->Send(nullptr), 0);
    // The slow server holds its answer until released: everything of the first response is gone.
    EXPECT_EQ(request->GetReadyState(), kHttpReqRearmed);
    EXPECT_EQ(request->GetStatus(), 0);
    EXPECT_EQ(request->GetStatusText(), "");
    EXPECT_EQ(request->GetResponseBody().GetSize(), 0u);
    EXPECT_EQ(request->GetResponseText(), "");
    EXPECT_EQ(request->GetAllResponseHeaders(), "");
    EXPECT_EQ(request->GetResponseURL(), "");
    EXPECT_EQ(request->GetResponseHeader("X-Kelp-Test"), std::nullopt) << "the header cache is emptied too";

    // Released only once the request is seen at the server, so the release cannot come before the
    // handler reads its generation and leave it waiting for kWaitLimit.
    ASSERT_TRUE(Server().WaitSlowArrived(slowBefore + 1));
    Server().ReleaseSlow();
    ASSERT_TRUE(RunUntil([&] { return completion.count == 2; }));
    EXPECT_EQ(request->GetResponseText(), "slow");
    // Found in lowercase although the server sent X-Second.
    EXPECT_EQ(request->GetResponseHeader("x-second"), "yes");
    // The first answer's header must not come back after the second send.
    EXPECT_EQ(request->GetResponseHeader("X-Kelp-Test"), std::nullopt);
}

TEST_F(HttpReqTest, HeaderLookupsThatDifferInCaseHitTheCache)
{
    Completion completion;
    HttpReqPtr request = HttpReqImpl_Curl::Create(GetHttpReqCallbackWnd());
    request->SetCallback(&completion.callback);
    request->Open("GET", Url("/hello").c_str(), 1);
    ASSERT_EQ(request->Send(nullptr), 0);
    ASSERT_TRUE(RunUntil([&] { return completion.count == 1; }));

    EXPECT_EQ(request->GetResponseHeader("X-Kelp-Test"), "value-1");
    EXPECT_EQ(request->GetResponseHeader("X-Empty"), std::nullopt) << "an empty value is no value";
    EXPECT_EQ(request->GetResponseHeader("X-Missing"), std::nullopt);
    // A null name gives no value rather than a crash.
    EXPECT_EQ(request->GetResponseHeader(nullptr), std::nullopt);

    // Open forgets the transfer, so from here on only the cache can answer.
    request->Open("GET", Url("/hello").c_str(), 1);
    // Both case variants hit the entry cached by the lookup above, so names match without regard
    // to case.
    EXPECT_EQ(request->GetResponseHeader("x-kelp-test"), "value-1");
    EXPECT_EQ(request->GetResponseHeader("X-KELP-TEST"), "value-1");
    EXPECT_EQ(request->GetResponseHeader("Content-Type"), std::nullopt) << "never fetched, not cached";
}

TEST(RedirectProtocolsFor, NeverDowngradesFromHttps)
{
    // The scheme is matched without case; https allows redirects only to https, http allows both.
    EXPECT_STREQ(RedirectProtocolsFor("https://example.org/"), "https");
    EXPECT_STREQ(RedirectProtocolsFor("HTTPS://example.org/"), "https");
    EXPECT_STREQ(RedirectProtocolsFor("http://example.org/"), "http,https");
}

TEST_F(HttpReqTest, SynchronousSendReturnsAfterCompletion)
{
    Completion completion;
    HttpReqPtr request = HttpReqImpl_Curl::Create(GetHttpReqCallbackWnd());
    request->SetCallback(&completion.callback);
    // The last argument 0 makes Send block until the transfer is done; 1 elsewhere makes it return
    // at once.
    request->Open("GET", Url("/hello").c_str(), 0);
    ASSERT_EQ(request->Send(nullptr), 0);
    EXPECT_EQ(request->GetReadyState(), kHttpReqCompleted);
    EXPECT_EQ(request->GetResponseText(), "hello");
    EXPECT_EQ(completion.count, 0) << "the callback still comes through the loop";
    // The callback still arrives, once the loop is run.
    ASSERT_TRUE(RunUntil([&] { return completion.count == 1; }));
}

TEST_F(HttpReqTest, SendFailsWhenNoTransferCanBeMade)
{
    HttpReqPtr request = HttpReqImpl_Curl::Create(GetHttpReqCallbackWnd());
    EXPECT_NE(request->Send(nullptr), 0) << "never opened";

    // A method carrying spaces and CRLF is refused by Send, not sent.
    request->Open("GET /x HTTP/1.1\r\n", Url("/hello").c_str(), 1);
    EXPECT_NE(request->Send(nullptr), 0) << "a method that is not a token";

    request->Open("GET", "", 1);
    EXPECT_NE(request->Send(nullptr), 0) << "no address";

    request->Open("GET", Url("/hello").c_str(), 1);
    // The hook makes the next transfer fail to start, so Send returns CURLE_FAILED_INIT and the
    // request stays Uninitialized.
    TransferTestHooks::failNextRequest = true;
    EXPECT_EQ(request->Send(nullptr), CURLE_FAILED_INIT);
    EXPECT_EQ(request->GetReadyState(), kHttpReqUninitialized);
}

TEST_F(HttpReqTest, DebugLinesGoToTheLog)
{
    std::mutex linesLock;
    std::vector<std::string> lines;
    // Debug level and a sink that collects lines under a lock, since lines may be written from the
    // transfer thread.
    SetLogThreshold(LogLevel::Debug);
    SetLogSink([&](LogLevel, std::string_view line) {
        std::lock_guard<std::mutex> guard(linesLock);
        lines.emplace_back(line);
    });

    // One address that answers and one that refuses, so both the success lines and the error line
    // appear.
    for (const std::string& url : {Url("/hello"), "http://127.0.0.1:" + std::to_string(kelptest::ClosedPort()) + "/"}) {
        Completion completion;
        HttpReqPtr request = HttpReqImpl_Curl::Create(GetHttpReqCallbackWnd());
        request->SetCallback(&completion.callback);
        request->Open("GET", url.c_str(), 1);
        ASSERT_EQ(request->Send(nullptr), 0);
        ASSERT_TRUE(RunUntil([&] { return completion.count == 1; }));
    }
    // Sink and threshold are reset before lines is read; the sink captures lines by reference, so
    // it must not outlive this test.
    SetLogSink({});
    SetLogThreshold(LogLevel::Info);

    auto has = [&](const std::string& prefix) {
        // rfind(prefix, 0) == 0 tests for the prefix only at position 0.
        for (const std::string& line : lines)
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(has("[H][HttpReqObject::OnResponseStart]status:200, content-type:text/plain\n"));
    EXPECT_TRUE(has("[H][HttpReqObject::OnResponseStart]enable_redirect:1\n"));
    EXPECT_TRUE(has("[H][HttpReqObject::OnResponseDataAvailable]5 byte(s)\n"));
    EXPECT_TRUE(has("[H][HttpReqObject::OnResponseFinished]\n"));
    // Matched up to "msg:" only, since the rest is libcurl's message; errno 7 is
    // CURLE_COULDNT_CONNECT from the refused address.
    EXPECT_TRUE(has("[H][HttpReqObject::OnError]errno:7(0x00000007), msg:"));
}

// Each thread with a loop of its own gets its completions there, whatever the other does.
TEST_F(HttpReqTest, RequestsFromTwoThreadsStayApart)
{
    auto worker = [](int id, std::vector<std::string>* failures) {
        // Each thread pushes a new context as its default, so it gets a window of its own and
        // RunUntil iterates that context.
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        const HttpReqCallbackWnd wnd = GetHttpReqCallbackWnd();
        for (int i = 0; i < 8; ++i) {
            // Tags like "2-5" are echoed back by /echo/2-5, so a completion that crossed threads
            // would show the wrong text.
            const std::string tag = std::to_string(id) + "-" + std::to_string(i);
            Completion completion;
            HttpReqPtr request = HttpReqImpl_Curl::Create(wnd);
            request->SetCallback(&completion.callback);
            request->Open("GET", Url("/echo/" + tag).c_str(), 1);
            request->SetRequestHeader("X-Tag", tag.c_str());
            // Any mismatch records the tag; each thread has its own failures vector, so no lock is
            // needed.
            if (request->Send(nullptr) != 0 || !RunUntil([&] { return completion.count == 1; }) ||
                completion.thread.load() != std::this_thread::get_id() || request->GetResponseText() != tag ||
                request->GetStatus() != 200 || request->GetResponseHeader("content-type") != "text/plain")
                failures->push_back(tag);
        }
        // Popped and released only after all eight requests have completed on it.
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    };
    std::vector<std::string> failures[2];
    std::thread first(worker, 1, &failures[0]);
    std::thread second(worker, 2, &failures[1]);
    first.join();
    second.join();
    // front() runs only when the expectation fails, and then the vector is not empty.
    EXPECT_TRUE(failures[0].empty()) << failures[0].front();
    EXPECT_TRUE(failures[1].empty()) << failures[1].front();
}

TEST_F(HttpReqTest, CompletionRunsOnTheRequestThreadWhenTheWindowsThreadHasGone)
{
    HttpReqCallbackWnd goneWnd = 0;
    // The thread gets a window for its own context and then ends, leaving goneWnd owned by no live
    // thread.
    std::thread([&] {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        goneWnd = GetHttpReqCallbackWnd();
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }).join();
    ASSERT_NE(goneWnd, 0u);

    Completion completion;
    HttpReqPtr request = HttpReqImpl_Curl::Create(goneWnd);
    request->SetCallback(&completion.callback);
    request->Open("GET", Url("/hello").c_str(), 1);
    ASSERT_EQ(request->Send(nullptr), 0);
    // Waited for without a loop: with the window's thread gone, the completion runs on another
    // thread, as the check below shows.
    ASSERT_TRUE(WaitWithoutLoop([&] { return completion.count == 1; }));
    EXPECT_NE(completion.thread.load(), std::this_thread::get_id());
}

TEST(GetHttpReqCallbackWnd, ThreadWithoutALoopGetsNone)
{
    // Preset to 1, so a 0 afterwards shows the call really returned none.
    HttpReqCallbackWnd wnd = 1;
    // A new thread pushes no context, so it has no loop.
    std::thread([&] { wnd = GetHttpReqCallbackWnd(); }).join();
    EXPECT_EQ(wnd, 0u);
}

TEST_F(HttpReqTest, RequestOfAStoppedThreadFailsInsteadOfHanging)
{
    HttpReqPtr old = HttpReqImpl_Curl::Create(GetHttpReqCallbackWnd());
    // Opened before the stop, so the request belongs to the thread that is about to end.
    old->Open("GET", Url("/slow").c_str(), 0);

    // With false the adapter stops but can start again, as the next Send shows.
    HttpReqAdapter::Instance().Stop(HttpReqAdapter::kStopLimit, false);
    EXPECT_EQ(HttpReqAdapter::Instance().GetState(), HttpReqAdapter::kStopped);

    // The next operation starts a new thread, which does not know the old request.
    EXPECT_EQ(old->Send(nullptr), CURLE_FAILED_INIT);
    // The failed Send left a new thread running.
    EXPECT_EQ(HttpReqAdapter::Instance().GetState(), HttpReqAdapter::kRunning);
    // The old request goes before the fresh one is made.
    old.reset();

    Completion completion;
    HttpReqPtr fresh = HttpReqImpl_Curl::Create(GetHttpReqCallbackWnd());
    fresh->SetCallback(&completion.callback);
    fresh->Open("GET", Url("/hello").c_str(), 1);
    ASSERT_EQ(fresh->Send(nullptr), 0);
    ASSERT_TRUE(RunUntil([&] { return completion.count == 1; }));
}

TEST_F(HttpReqTest, SynchronousSendWakesWhenTheThreadStops)
{
    HttpReqPtr request = HttpReqImpl_Curl::Create(GetHttpReqCallbackWnd());
    // Synchronous, against a server that holds its answer until released or kWaitLimit.
    request->Open("GET", Url("/slow").c_str(), 0);
    // Stops once the request has reached the server, which holds its answer meanwhile.
    const int slowBefore = Server().SlowArrived();
    // Stops the adapter only once the request has reached the server, so the stop finds Send
    // waiting.
    std::thread stopper([slowBefore] {
        Server().WaitSlowArrived(slowBefore + 1);
        HttpReqAdapter::Instance().Stop(HttpReqAdapter::kStopLimit, false);
    });
    const auto start = std::chrono::steady_clock::now();
    // Send must return because of the stop, well before the server's ten-second hold ends.
    request->Send(nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    stopper.join();
    // The answer was still held, so the request never reached Completed.
    EXPECT_NE(request->GetReadyState(), kHttpReqCompleted);
}

// Process exit, in child processes: the requests are stopped with bounded waits.
class HttpReqExitTest : public HttpReqTest {
protected:
    void SetUp() override
    {
        // The threadsafe style re-runs the test binary in the child, which this process needs
        // since it already runs server and transfer threads.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        HttpReqTest::SetUp();
    }
};

TEST_F(HttpReqExitTest, ExitStopsTheThreadWithATransferInFlight)
{
    // std::exit runs the process's exit handlers and static destructors with the transfer still in
    // flight; the child must still end with code 0.
    EXPECT_EXIT(
            {
                HttpReqPtr request = HttpReqImpl_Curl::Create(0);
                request->Open("GET", Url("/slow").c_str(), 1);
                request->Send(nullptr);
                (void)request.release();  // still in flight when the process ends
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "");
}

TEST_F(HttpReqExitTest, StoppedForGoodRefusesLaterRequests)
{
    // std::_Exit skips destructors so the exit code reports only the checks; 3 means the later
    // request was refused and the state is kStoppedForGood.
    EXPECT_EXIT(
            {
                HttpReqPtr first = HttpReqImpl_Curl::Create(0);
                HttpReqAdapter::Instance().Stop(HttpReqAdapter::kStopLimit, true);
                HttpReqPtr later = HttpReqImpl_Curl::Create(0);
                later->Open("GET", Url("/hello").c_str(), 1);
                const bool refused = later->Send(nullptr) == CURLE_FAILED_INIT &&
                                     HttpReqAdapter::Instance().GetState() == HttpReqAdapter::kStoppedForGood;
                std::_Exit(refused ? 3 : 1);
            },
            ::testing::ExitedWithCode(3), "");
}

TEST_F(HttpReqExitTest, StopGivesUpOnAThreadStuckInACallback)
{
    // The callback sleeps 3 s on the transfer thread; Stop with a 200 ms limit must return in
    // under 2 s, reported as exit code 4.
    EXPECT_EXIT(
            {
                std::atomic<bool> started{false};
                HttpReqFunctionCallback stuck([&] {
                    // Set first, so the test knows the transfer thread is inside the callback
                    // before it calls Stop.
                    started = true;
                    std::this_thread::sleep_for(3s);
                });
                HttpReqPtr request = HttpReqImpl_Curl::Create(0);
                request->SetCallback(&stuck);
                request->Open("GET", Url("/hello").c_str(), 1);
                request->Send(nullptr);
                WaitWithoutLoop([&] { return started.load(); });
                const auto start = std::chrono::steady_clock::now();
                HttpReqAdapter::Instance().Stop(200ms, true);
                const bool bounded = std::chrono::steady_clock::now() - start < 2s;
                std::_Exit(started && bounded ? 4 : 1);
            },
            ::testing::ExitedWithCode(4), "");
}

}  // namespace
