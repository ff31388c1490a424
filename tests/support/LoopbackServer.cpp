#include "support/LoopbackServer.h"

#include <chrono>

namespace kelptest {

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) {}

LoopbackServer::LoopbackServer(const Tls& tls)
        : server_(std::make_unique<httplib::SSLServer>(tls.certPath.c_str(), tls.keyPath.c_str())), tls_(true)
{
}

LoopbackServer::~LoopbackServer() { Stop(); }

bool LoopbackServer::Start()
{
    if (thread_.joinable())
        return true;
    if (!server_->is_valid())
        return false;
    const int port = server_->bind_to_any_port("127.0.0.1");
    if (port <= 0)
        return false;
    port_ = port;
    loopEnded_ = false;
    thread_ = std::thread([this] {
        server_->listen_after_bind();
        loopEnded_ = true;
    });
    // Bounded, so that a server that never comes up fails its test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_->is_running()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void LoopbackServer::Stop()
{
    if (!thread_.joinable())
        return;
    // A loop that has not come up yet (Start gave up on it) would miss the stop and never
    // return from accept: wait until it runs, or has ended by itself.
    while (!server_->is_running() && !loopEnded_)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server_->stop();
    thread_.join();
}

std::string LoopbackServer::Url(const std::string& path, const std::string& host) const
{
    return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_) + path;
}

}  // namespace kelptest
