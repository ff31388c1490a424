// What the demo portal's route groups share: the server, its options and the logs. Private to
// the portal library; each route group lives in its own file and registers itself here.
#pragma once

#include <httplib.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "portal/PortalServer.h"

namespace portal {

struct PortalServer::State {
    explicit State(PortalOptions opts) : options(std::move(opts)) {}

    const PortalOptions options;
    // Made by Start: an SSLServer when options.tlsDir is set. The route groups register on it
    // before the accept loop runs.
    std::unique_ptr<httplib::Server> server;
    bool tls = false;  // set by Start with server, constant afterwards
    std::thread serveThread;  // runs the accept loop; joined by Stop
    int port = 0;  // set by Start before the loop runs, constant afterwards
    // Set by Stop before the server is told to stop: a handler that waits on purpose (a
    // stalled transfer) gives up, so the worker threads can be joined.
    std::atomic<bool> stopping{false};

    // `lock` guards every field below it: handlers run on the server's worker threads.
    mutable std::mutex lock;
    std::optional<std::string> accountReply;
    std::vector<RequestRecord> requests;
    std::vector<FlashRecord> flashRecords;
    std::ofstream logFile;
    // Login state, as a web framework keeps it on the server: pre-session id -> the CSRF token
    // issued with the login page, and session token -> account name. Tokens are random and
    // per server, so two portals of one process never accept each other's.
    std::map<std::string, std::string> preSessions;
    std::map<std::string, std::string> sessions;
    // The core route's memory across requests: its requests, which drops and whether the
    // stall have happened, and the ETag's generation.
    std::vector<CoreRequest> coreRequests;
    std::vector<bool> coreDropsDone;
    bool coreStallDone = false;
    unsigned long coreGeneration = 0;
};

// Route groups. Each adds its handlers to state.server; false with error filled when the
// group cannot serve with the options given.
void RegisterApiRoutes(PortalServer::State& state);
bool RegisterStaticRoutes(PortalServer::State& state, std::string& error);
bool RegisterCoreRoutes(PortalServer::State& state, std::string& error);
// The login page, the game page and the pages around them (LoginPages.cpp).
void RegisterLoginPageRoutes(PortalServer::State& state);
// Pages that stall or break, for the client's recovery (ResiliencePages.cpp).
void RegisterResiliencePageRoutes(PortalServer::State& state);
// Pages that try to pick the game address from outside the portal (TrustPages.cpp).
void RegisterTrustPageRoutes(PortalServer::State& state);
// A game's frame load for the frame-rate benchmark (BenchPages.cpp).
void RegisterBenchPageRoutes(PortalServer::State& state);

// Page helpers of the route groups (LoginPages.cpp): a JavaScript string literal that is safe
// inside a <script> element, and a page answered with 200, never cached.
std::string JsString(const std::string& text);
void ReplyHtml(httplib::Response& res, const std::string& body);

// A handler names what it made of the request it is serving; the request log picks it up
// after the reply. The request runs start to end on one worker thread, so the note is kept
// per thread.
void SetVerdict(std::string verdict);
std::string TakeVerdict();

}  // namespace portal
