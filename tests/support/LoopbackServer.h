// A real HTTP (or HTTPS) server for tests on 127.0.0.1, on a port the system picks: the
// caller sets its routes and options through Http(), Start() runs its accept loop on a thread
// of its own, and the destructor stops the loop and joins that thread.
//
// Error policy: Start() reports with its result; nothing here throws.
#pragma once

#include <httplib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace kelptest {

class LoopbackServer {
public:
    // Plain HTTP.
    LoopbackServer();
    // HTTPS with the certificate and key in these PEM files.
    struct Tls {
        std::string certPath;
        std::string keyPath;
    };
    explicit LoopbackServer(const Tls& tls);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Routes and options; a route added while the server runs serves the next request.
    httplib::Server& Http() { return *server_; }

    // Binds 127.0.0.1 on a free port and runs the accept loop; returns once the loop runs
    // (false when the port cannot be bound, the TLS files were unusable or the loop never
    // came up). Why wait for the loop: a connection would wait in the backlog anyway, but a
    // stop that comes before the loop runs is lost and would leave the thread in accept.
    bool Start();
    // Stops the loop and joins its thread; a second call does nothing.
    void Stop();

    bool Running() const { return thread_.joinable(); }
    int Port() const { return port_; }
    // scheme://host:port + path; host "localhost" names the same server under another host.
    std::string Url(const std::string& path, const std::string& host = "127.0.0.1") const;

private:
    std::unique_ptr<httplib::Server> server_;
    bool tls_ = false;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> loopEnded_{false};  // set by thread_ when the loop returns
};

}  // namespace kelptest
