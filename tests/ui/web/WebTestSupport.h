// Helpers of the web view tests: a loopback HTTP server, bounded main-loop waits and a sink
// that records what the engine reports.
#pragma once

#include <gtk/gtk.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dm/DMApp.h"
#include "dm/IDMWebEvent.h"
#include "support/LoopbackServer.h"
#include "support/MainLoop.h"

namespace webtest {

// The one application object of a test process (starts GTK, registers the built-in classes).
inline DM::DMApp& App()
{
    static DM::DMApp app;
    return app;
}

// Iterates the GTK main loop until done() or the time is up; returns done().
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 15000)
{
    return kelptest::PumpUntil(done, timeoutMs);
}

// Keeps the loop turning for a while. Left for the proxy suite's one use; wait for an event
// instead.
inline void Spin(int ms) { kelptest::PumpFor(ms); }

// What an engine's asynchronous read of its cookie store answered (engine: anything with
// ReadStoredCookies), waited for on the main loop; nothing when it failed or never answered.
template <class Engine>
std::optional<std::u16string> ReadStoredCookiesNow(Engine& engine, const std::u16string& address)
{
    bool answered = false;
    std::optional<std::u16string> cookies;
    engine.ReadStoredCookies(address, [&](std::optional<std::u16string> lines) {
        cookies = std::move(lines);
        answered = true;
    });
    WaitFor([&] { return answered; }, 5000);
    return cookies;
}

// A real HTTP server on 127.0.0.1, serving fixed pages; counts requests per path.
class LoopbackServer {
public:
    LoopbackServer()
    {
        // Short keep-alive: stopping the server waits for open connections to time out.
        server_.Http().set_keep_alive_timeout(1);
        server_.Http().set_logger([this](const httplib::Request& req, const httplib::Response&) {
            std::lock_guard<std::mutex> lock(hitsLock_);
            ++hits_[req.path];
        });
        // One route for every path, set before the server runs: httplib's route table is not
        // safe to change while its thread serves, and tests add pages to a running server.
        server_.Http().Get(".*", [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); });
        server_.Start();
    }

    void Page(const std::string& path, const std::string& html, const std::string& setCookie = {})
    {
        std::lock_guard<std::mutex> lock(pagesLock_);
        pages_[path] = StoredPage{html, setCookie};
    }

    // A page whose answer comes only after delayMs.
    void SlowPage(const std::string& path, const std::string& html, int delayMs)
    {
        std::lock_guard<std::mutex> lock(pagesLock_);
        pages_[path] = StoredPage{html, {}, delayMs};
    }

    // host: "127.0.0.1" or "localhost" (the same server under another host name).
    std::string Url(const std::string& path, const std::string& host = "127.0.0.1") const
    {
        return server_.Url(path, host);
    }

    int Port() const { return server_.Port(); }

    int Hits(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(hitsLock_);
        return hits_[path];
    }

private:
    struct StoredPage {
        std::string html;
        std::string setCookie;  // one Set-Cookie header a line
        int delayMs = 0;  // before the answer
    };

    // On the server's thread.
    void Serve(const httplib::Request& req, httplib::Response& res)
    {
        StoredPage page;
        {
            std::lock_guard<std::mutex> lock(pagesLock_);
            auto found = pages_.find(req.path);
            if (found == pages_.end()) {
                res.status = 404;
                return;
            }
            page = found->second;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(page.delayMs));
        size_t start = 0;
        while (start < page.setCookie.size()) {
            size_t end = page.setCookie.find('\n', start);
            end = end == std::string::npos ? page.setCookie.size() : end;
            res.set_header("Set-Cookie", page.setCookie.substr(start, end - start));
            start = end + 1;
        }
        res.set_header("Cache-Control", "max-age=3600");
        res.set_content(page.html, "text/html; charset=utf-8");
    }

    std::mutex hitsLock_;  // guards hits_ (the server thread writes, the test reads)
    std::map<std::string, int> hits_;
    std::mutex pagesLock_;  // guards pages_ (the test writes, the server thread reads)
    std::map<std::string, StoredPage> pages_;
    kelptest::LoopbackServer server_;  // last: stopped before the fields its logger writes go
};

struct Invocation {
    DM::DISPID id = 0;
    uint16_t flags = 0;
    std::vector<DM::DMVariant> args;  // source order
};

// Serves window.external like the client's login window: a name map and a handler per id.
class RecordingSink : public DM::IDMWebEvent {
public:
    std::map<std::u16string, DM::DISPID> names{{u"LoginSuccess", 0x400101}, {u"OpenGameWindowNew", 0x400102}};
    std::u16string cancelMarker;  // navigations whose address contains it are cancelled

    std::vector<std::u16string> navigations;
    std::vector<uint32_t> navigationFlags;  // one for each of navigations
    std::vector<std::u16string> loaded;
    std::vector<std::pair<std::u16string, std::u16string>> newWindows;  // opener, url
    std::vector<std::u16string> lookedUp;
    std::vector<Invocation> invocations;

    DM::HRESULT OnBeforeNavigate(DM::IDUIWeb*, void*, const char16_t* url, uint32_t flags, const char16_t*, const void*,
                                 const char16_t*, DM::VARIANT_BOOL* cancel) override
    {
        navigations.emplace_back(url);
        navigationFlags.push_back(flags);
        if (!cancelMarker.empty() && std::u16string(url).find(cancelMarker) != std::u16string::npos) {
            *cancel = DM::VARIANT_TRUE;
        }
        return DM::S_OK;
    }
    DM::HRESULT OnPageLoaded(DM::IDUIWeb*, void*, const char16_t* url) override
    {
        loaded.emplace_back(url);
        return DM::S_OK;
    }
    DM::HRESULT OnNewWindow(DM::IDUIWeb*, void**, DM::VARIANT_BOOL* cancel, uint32_t, const char16_t* opener,
                            const char16_t* url) override
    {
        newWindows.emplace_back(opener, url);
        *cancel = DM::VARIANT_TRUE;
        return DM::S_OK;
    }
    DM::HRESULT OnExternalGetIDsOfNames(DM::IDUIWeb*, DM::REFIID, const char16_t** nameList, unsigned count, DM::LCID,
                                        DM::DISPID* ids) override
    {
        if (count == 0) {
            return DM::DISP_E_UNKNOWNNAME;
        }
        lookedUp.emplace_back(nameList[0]);
        auto it = names.find(nameList[0]);
        ids[0] = it == names.end() ? DM::DISPID_UNKNOWN : it->second;
        return it == names.end() ? DM::DISP_E_UNKNOWNNAME : DM::S_OK;
    }
    DM::HRESULT OnExternalInvoke(DM::IDUIWeb*, DM::DISPID id, DM::REFIID, DM::LCID, uint16_t flags,
                                 DM::DISPPARAMS* params, DM::DMVariant* result, DM::EXCEPINFO*, unsigned*) override
    {
        invocations.push_back({id, flags, DM::ArgsInSourceOrder(params)});
        if (flags & DM::DISPATCH_PROPERTYGET) {
            result->Clear();
            *result = DM::DMVariant::FromBool(true);
        }
        return DM::S_OK;
    }
};

}  // namespace webtest
