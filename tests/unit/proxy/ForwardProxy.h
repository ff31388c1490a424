// A minimal HTTP forward proxy on loopback for the proxy tests: it takes absolute-form
// requests ("GET http://host:port/path HTTP/1.1"), records their targets, sends each to its
// origin with "Connection: close" and relays the answer back. One connection, one request.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace proxytest {

// Owns a loopback listening socket, an acceptor thread and one worker thread per accepted
// connection. Workers record each request target into targets_, which the test queries through
// Saw. Destruction stops the acceptor first, then joins every worker.
class ForwardProxy {
public:
    ForwardProxy()
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port is left at zero, so the kernel picks a free port. getsockname then reads back
        // the port it chose.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener_, 16) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            // On failure no thread is started and port_ stays 0, so Uri names port 0.
            return;
        }
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { AcceptLoop(); });
    }
    ~ForwardProxy()
    {
        // AcceptLoop checks stop_ after each poll of at most 50 ms, so the join below returns
        // promptly.
        stop_ = true;
        if (acceptor_.joinable()) {
            acceptor_.join();
        }
        // The listener is closed only after the acceptor has been joined, so accept never runs on
        // a closed descriptor.
        close(listener_);
        std::vector<std::thread> workers;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Workers are taken out under the lock but joined outside it. A worker still in Serve
            // needs lock_ to record its target, and joining while holding the lock would deadlock.
            // No new workers can appear, because the acceptor has stopped.
            workers.swap(workers_);
        }
        for (std::thread& worker : workers) {
            worker.join();
        }
    }
    ForwardProxy(const ForwardProxy&) = delete;
    ForwardProxy& operator=(const ForwardProxy&) = delete;

    int Port() const { return port_; }
    std::string Uri() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // True when a request whose target contains fragment came through.
    bool Saw(const std::string& fragment)
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Every target recorded counts, including requests that were answered with 400.
        return std::any_of(targets_.begin(), targets_.end(),
                           [&](const std::string& target) { return target.find(fragment) != std::string::npos; });
    }

private:
    void AcceptLoop()
    {
        while (!stop_) {
            pollfd waiting{listener_, POLLIN, 0};
            // Timeouts and poll errors both just retry, which keeps the loop checking stop_.
            if (poll(&waiting, 1, 50) <= 0) {
                continue;
            }
            int client = accept(listener_, nullptr, nullptr);
            if (client < 0) {
                continue;
            }
            // Workers are added under lock_, which matches the destructor's swap.
            std::lock_guard<std::mutex> guard(lock_);
            workers_.emplace_back([this, client] {
                Serve(client);
                // The client socket is closed on every path out of Serve.
                close(client);
            });
        }
    }

    // Every read and write on a connection gives up after five seconds, so a test never hangs
    // on a peer that keeps its side open.
    static void Bound(int fd)
    {
        timeval limit{5, 0};
        // A timed-out recv or send returns -1, which ends the loops that call them.
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }

    static bool SendAll(int fd, const std::string& data)
    {
        size_t sent = 0;
        while (sent < data.size()) {
            // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising
            // SIGPIPE.
            ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    static int ConnectTo(const std::string& host, const std::string& port)
    {
        addrinfo hints{};
        // Only IPv4 is resolved, and the first address returned is used.
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) {
            return -1;
        }
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        Bound(fd);
        if (connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
        freeaddrinfo(found);
        return fd;
    }

    void Serve(int client)
    {
        Bound(client);
        std::string head;
        char buffer[16384];
        // Reads until the blank line ending the header block, up to 64 KiB. Body bytes that arrive
        // in the same reads stay in head after headEnd.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            ssize_t n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return;
            }
            head.append(buffer, static_cast<size_t>(n));
        }
        const size_t headEnd = head.find("\r\n\r\n");
        if (headEnd == std::string::npos) {
            // A peer that sends no complete header is dropped without an answer.
            return;
        }
        std::istringstream lines(head.substr(0, headEnd));
        std::string requestLine;
        std::getline(lines, requestLine);
        std::istringstream parts(requestLine);
        std::string method, target, version;
        // getline leaves the trailing \r on the request line. Splitting on whitespace with >>
        // drops it from version.
        parts >> method >> target >> version;
        {
            std::lock_guard<std::mutex> guard(lock_);
            targets_.push_back(target);
        }
        if (target.rfind("http://", 0) != 0) {
            SendAll(client, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        const size_t hostStart = 7;
        const size_t pathStart = std::min(target.find('/', hostStart), target.size());
        const std::string authority = target.substr(hostStart, pathStart - hostStart);
        const std::string path = pathStart < target.size() ? target.substr(pathStart) : "/";
        const size_t colon = authority.rfind(':');
        const std::string host = colon == std::string::npos ? authority : authority.substr(0, colon);
        const std::string port = colon == std::string::npos ? "80" : authority.substr(colon + 1);

        std::string forwarded = method + " " + path + " HTTP/1.1\r\n";
        std::string header;
        while (std::getline(lines, header)) {
            if (!header.empty() && header.back() == '\r') {
                header.pop_back();
            }
            const std::string name = header.substr(0, header.find(':'));
            // Hop-by-hop headers are dropped, because the proxy sends its own Connection: close
            // below.
            if (strcasecmp(name.c_str(), "Connection") == 0 || strcasecmp(name.c_str(), "Proxy-Connection") == 0 ||
                strcasecmp(name.c_str(), "Keep-Alive") == 0) {
                continue;
            }
            forwarded += header + "\r\n";
        }
        // The origin is asked to close after its answer, which is what ends the relay loop. Any
        // body bytes already read with the header follow the headers.
        forwarded += "Connection: close\r\n\r\n" + head.substr(headEnd + 4);

        int origin = ConnectTo(host, port);
        if (origin < 0) {
            // 502 answers both a failed name lookup and a failed connect.
            SendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        if (SendAll(origin, forwarded)) {
            ssize_t n;
            // Relays until the origin closes, fails, or stays silent past the five-second bound.
            while ((n = recv(origin, buffer, sizeof buffer, 0)) > 0) {
                if (!SendAll(client, std::string(buffer, static_cast<size_t>(n)))) {
                    break;
                }
            }
        }
        close(origin);
    }

    int listener_ = -1;
    int port_ = 0;
    // Written by the destructor's thread and read by the acceptor thread.
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    // lock_ guards targets_ and workers_ (the proxy's threads write, the test reads).
    std::mutex lock_;
    // Targets are kept in arrival order and are never cleared while the proxy lives.
    std::vector<std::string> targets_;
    std::vector<std::thread> workers_;
};

}  // namespace proxytest
