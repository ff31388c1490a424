// Pages that misbehave the way a real portal sometimes does, for the client's recovery:
//   /stall.html?ms=<n>[&once=<key>]  sends the start of a page and then nothing more for n ms
//                                    (at most 120000), so the page never finishes loading in
//                                    time; with once=<key> only the first request for that
//                                    key stalls and the later ones get a plain page at once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "portal/PortalState.h"

namespace portal {

namespace {

constexpr int kMaxStallMs = 120000;

const char kStallStart[] = "<!doctype html><html><head><meta charset=\"utf-8\"><title>stall</title></head><body>";
const char kPlainPage[] = "<!doctype html><html><head><meta charset=\"utf-8\"><title>ready</title></head>"
                          "<body><h1>ready</h1></body></html>";

// Keys of once=... that have stalled already, for every server of the process.
std::mutex g_stalledLock;  // guards g_stalled
std::set<std::string> g_stalled;

bool FirstStallOf(const std::string& key)
{
    std::lock_guard guard(g_stalledLock);
    return g_stalled.insert(key).second;
}

}  // namespace

void RegisterResiliencePageRoutes(PortalServer::State& state)
{
    state.server->Get("/stall.html", [](const httplib::Request& req, httplib::Response& res) {
        const std::string once = req.get_param_value("once");
        if (!once.empty() && !FirstStallOf(once)) {
            SetVerdict("stall_page_ready");
            res.set_content(kPlainPage, "text/html; charset=utf-8");
            return;
        }
        const int ms = std::clamp(std::atoi(req.get_param_value("ms").c_str()), 0, kMaxStallMs);
        SetVerdict("stall_page");
        auto provider = [ms, sent = false](size_t, httplib::DataSink& sink) mutable {
            if (!sent) {
                sent = true;
                return sink.write(kStallStart, sizeof kStallStart - 1);
            }
            // Holds the reply open in short steps, so a client that gives up frees the thread.
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            while (std::chrono::steady_clock::now() < end && sink.is_writable())
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            sink.done();
            return true;
        };
        res.set_chunked_content_provider("text/html; charset=utf-8", provider);
    });
}

}  // namespace portal
