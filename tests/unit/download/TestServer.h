// A loopback HTTP server for the download tests: one file served in the ways the tests need.
//   /file      with length, honours Range
//   /ignore    with length, answers every request with the whole file (200)
//   /nolength  chunked, no length
//   /slow      with length, honours Range, about 100 KiB a second; ends when the server stops
//   /paced     with length, honours Range, 16 KiB every 10 ms
//   /drop      the first request breaks off mid-body, later ones behave as /file
//   /redirect  302 to /file; /loop redirects to itself
//   /etag      with length and a strong ETag; honours Range only when If-Range (if sent)
//              matches the ETag; /etag-changing bumps the ETag before every answer
//   /stall     with length, sends half the file, then nothing until the server stops
//   /offrange  answers every range request with 206 and the file from byte 0
//   /overlong  206 for "bytes 0-" that announces half the file as the whole, then sends it all
//   anything else: 404 with an HTML page
#pragma once

#include "support/LoopbackServer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TestServer {
public:
    explicit TestServer(size_t size = 300000) : content_(MakeContent(size))
    {
        server_.Http().Get("/file", [this](const httplib::Request& req, httplib::Response& res) {
            Record(req);
            res.set_content(content_, "application/octet-stream");
        });
        server_.Http().Get("/ignore", [this](const httplib::Request& req, httplib::Response& res) {
            Record(req);
            // The server would apply the range while writing; this one pretends not to know it.
            const_cast<httplib::Request&>(req).ranges.clear();
            res.set_content(content_, "application/octet-stream");
        });
        server_.Http().Get("/nolength", [this](const httplib::Request& req, httplib::Response& res) {
            Record(req);
            res.set_chunked_content_provider("application/octet-stream",
                                             [this](size_t offset, httplib::DataSink& sink) {
                                                 const size_t n = std::min<size_t>(8192, content_.size() - offset);
                                                 sink.write(content_.data() + offset, n);
                                                 if (offset + n == content_.size())
                                                     sink.done();
                                                 return true;
                                             });
        });
        server_.Http().Get("/slow", [this](const httplib::Request& req, httplib::Response& res) {
            Record(req);
            res.set_content_provider(
                    content_.size(), "application/octet-stream",
                    [this](size_t offset, size_t length, httplib::DataSink& sink) {
                        if (stopping_)
                            return false;
                        std::this_thread::sleep_for(std::chrono::milliseconds(40));
                        const size_t n = std::min<size_t>(4096, length);
                        sink.write(content_.data() + offset, n);
                        return true;
                    },
                    [this](bool) { AnswerEnded("/slow"); });
        });
        server_.Http().Get("/paced", [this](const httplib::Request& req, httplib::Response& res) {
            Record(req);
            res.set_content_provider(content_.size(), "application/octet-stream",
                                     [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                         std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                         sink.write(content_.data() + offset, std::min<size_t>(16384, length));
                                         return !stopping_;
                                     });
        });
        server_.Http().Get("/drop", [this](const httplib::Request& req, httplib::Response& res) {
            Record(req);
            const bool breakOff = dropped_++ == 0;
            res.set_content_provider(content_.size(), "application/octet-stream",
                                     [this, breakOff](size_t offset, size_t length, httplib::DataSink& sink) {
                                         if (breakOff && offset >= content_.size() / 2)
                                             return false;  // the connection is closed mid-body
                                         const size_t n = std::min<size_t>(8192, length);
                                         sink.write(content_.data() + offset, n);
                                         return true;
                                     });
        });
        auto etag = [this](bool changing) {
            return [this, changing](const httplib::Request& req, httplib::Response& res) {
                Record(req);
                const int generation = changing ? ++generation_ : generation_.load();
                const std::string current = "\"v" + std::to_string(generation) + "\"";
                res.set_header("ETag", current);
                if (req.has_header("If-Range") && req.get_header_value("If-Range") != current)
                    const_cast<httplib::Request&>(req).ranges.clear();
                res.set_content(content_, "application/octet-stream");
            };
        };
        server_.Http().Get("/etag", etag(false));
        server_.Http().Get("/etag-changing", etag(true));
        server_.Http().Get("/stall", [this](const httplib::Request& req, httplib::Response& res) {
            Record(req);
            res.set_content_provider(content_.size(), "application/octet-stream",
                                     [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                         if (offset >= content_.size() / 2) {
                                             while (!stopping_)
                                                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                             return false;
                                         }
                                         sink.write(content_.data() + offset,
                                                    std::min<size_t>(content_.size() / 2 - offset, length));
                                         return true;
                                     });
        });
        server_.Http().Get("/offrange", [this](const httplib::Request& req, httplib::Response& res) {
            Record(req);
            const_cast<httplib::Request&>(req).ranges.clear();
            res.status = 206;
            res.set_header("Content-Range",
                           "bytes 0-" + std::to_string(content_.size() - 1) + "/" + std::to_string(content_.size()));
            res.set_content(content_, "application/octet-stream");
        });
        server_.Http().Get("/overlong", [this](const httplib::Request& req, httplib::Response& res) {
            Record(req);
            const_cast<httplib::Request&>(req).ranges.clear();
            const size_t half = content_.size() / 2;
            res.status = 206;
            res.set_header("Content-Range", "bytes 0-" + std::to_string(half - 1) + "/" + std::to_string(half));
            res.set_content(content_, "application/octet-stream");
        });
        server_.Http().Get("/redirect", [this](const httplib::Request& req, httplib::Response& res) {
            Record(req);
            res.set_redirect("/file");
        });
        server_.Http().Get("/loop", [this](const httplib::Request& req, httplib::Response& res) {
            Record(req);
            res.set_redirect("/loop");
        });
        server_.Http().set_error_handler([](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body>not here</body></html>", "text/html");
        });
        // One request a connection: a client's idle connection must not hold up stop().
        server_.Http().set_keep_alive_max_count(1);
        server_.Start();
    }

    ~TestServer()
    {
        stopping_ = true;
        server_.Stop();
    }

    std::string Url(const std::string& path) const { return server_.Url(path); }
    const std::string& Content() const { return content_; }

    // Waits until an answer on path has ended (sent whole or broken off); false after the bound.
    bool WaitAnswerEnded(const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds(15))
    {
        std::unique_lock<std::mutex> guard(lock_);
        return ended_.wait_for(guard, limit, [&] {
            for (const std::string& p : endedPaths_)
                if (p == path)
                    return true;
            return false;
        });
    }

    // The Range header of every request so far ("" for none), in order.
    std::vector<std::string> Ranges()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return ranges_;
    }
    // The If-Range header of every request so far ("" for none), in order.
    std::vector<std::string> IfRanges()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return ifRanges_;
    }

private:
    static std::string MakeContent(size_t size)
    {
        std::string content(size, '\0');
        uint32_t x = 2463534242u;
        for (char& c : content) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x);
        }
        return content;
    }

    void AnswerEnded(const std::string& path)
    {
        std::lock_guard<std::mutex> guard(lock_);
        endedPaths_.push_back(path);
        ended_.notify_all();
    }

    void Record(const httplib::Request& req)
    {
        std::lock_guard<std::mutex> guard(lock_);
        ranges_.push_back(req.get_header_value("Range"));
        ifRanges_.push_back(req.get_header_value("If-Range"));
    }

    const std::string content_;
    kelptest::LoopbackServer server_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> dropped_{0};
    std::atomic<int> generation_{1};
    // lock_ guards ranges_, ifRanges_ and endedPaths_, written by the server's threads;
    // ended_ goes with it.
    std::mutex lock_;
    std::condition_variable ended_;
    std::vector<std::string> ranges_;
    std::vector<std::string> ifRanges_;
    std::vector<std::string> endedPaths_;
};
