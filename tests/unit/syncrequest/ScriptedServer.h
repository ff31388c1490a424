// A loopback HTTP server that records every request byte for byte and answers with a script
// of its test: canned bytes, a reply cut short, a stall. One connection at a time, each
// closed after its reply, so the recorded requests are exactly what arrived.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ScriptedServer {
public:
    // Called on the server's thread with the connection and the request as received.
    using Reply = std::function<void(ScriptedServer& server, int fd, const std::string& request)>;

    explicit ScriptedServer(Reply reply, uint16_t port = 0) : reply_(std::move(reply))
    {
        if (pipe(stopPipe_) != 0)
            return;
        listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listenFd_, 16) != 0)
            return;
        socklen_t length = sizeof address;
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }

    ~ScriptedServer()
    {
        if (stopPipe_[1] >= 0)
            (void)!write(stopPipe_[1], "x", 1);
        if (thread_.joinable())
            thread_.join();
        for (int fd : {listenFd_, stopPipe_[0], stopPipe_[1]}) {
            if (fd >= 0)
                close(fd);
        }
    }

    bool Ok() const { return port_ != 0; }
    uint16_t Port() const { return port_; }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    std::vector<std::string> Requests() const
    {
        std::lock_guard guard(lock_);
        return requests_;
    }
    int Connections() const { return connections_; }

    // For stalling and trickling replies: waits until the server is being destroyed (true)
    // or the time is up (false).
    bool WaitForStop(std::chrono::milliseconds limit) const
    {
        pollfd stop{stopPipe_[0], POLLIN, 0};
        return poll(&stop, 1, int(limit.count())) > 0;
    }

    // False when the peer is gone.
    static bool Send(int fd, const std::string& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += size_t(n);
        }
        return true;
    }

    // A reply that sends these bytes and closes the connection.
    static Reply Canned(std::string bytes)
    {
        return [bytes](ScriptedServer&, int fd, const std::string&) { Send(fd, bytes); };
    }

    // A complete response with a body, closing the connection after it.
    static std::string Response(int status, const std::string& body, const std::string& extraHeaders = "")
    {
        return "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
    }

private:
    void Serve()
    {
        for (;;) {
            pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN))
                return;
            int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++connections_;
            std::string request = ReadRequest(fd);
            {
                std::lock_guard guard(lock_);
                requests_.push_back(request);
            }
            reply_(*this, fd, request);
            close(fd);
        }
    }

    // Reads the head and as many body bytes as its Content-Length names; anything that is
    // not HTTP (a TLS handshake) is taken as its first chunk.
    std::string ReadRequest(int fd)
    {
        std::string data;
        size_t wanted = std::string::npos;
        char buffer[16384];
        while (data.size() < wanted) {
            pollfd in{fd, POLLIN, 0};
            if (poll(&in, 1, 5000) <= 0)
                break;
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            data.append(buffer, size_t(n));
            if (!data.empty() && !isalpha(static_cast<unsigned char>(data[0])))
                break;
            size_t headEnd = data.find("\r\n\r\n");
            if (headEnd != std::string::npos && wanted == std::string::npos)
                wanted = headEnd + 4 + ContentLength(data.substr(0, headEnd));
        }
        return data;
    }

    static size_t ContentLength(const std::string& head)
    {
        std::string lower;
        for (char c : head)
            lower += char(tolower(static_cast<unsigned char>(c)));
        size_t at = lower.find("\r\ncontent-length:");
        return at == std::string::npos ? 0 : std::stoul(head.substr(at + 17));
    }

    Reply reply_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<int> connections_{0};
    mutable std::mutex lock_;  // guards requests_
    std::vector<std::string> requests_;
};
