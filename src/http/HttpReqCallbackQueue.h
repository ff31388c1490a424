// The callback queue: completions waiting for the thread of their callback window.
//
// A callback window is a message target bound to one thread's GLib main context. Queuing a
// completion appends it to the window's list and posts a deliver message (a one-shot source
// attached to that context); the first deliver message to run drains the whole list, so
// completions that piled up before the thread returned to its loop all run at once.
// Failures are results: Post answers false when the callback window is gone; nothing throws.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "http/HttpReq.h"

typedef struct _GMainContext GMainContext;

class HttpReqCallbackQueue {
public:
    struct Delivery {
        const IHttpReq* request;
        HttpReqCallback* callback;
    };

    // Set up on first use and never torn down: the worker may still queue a
    // completion while the process exits.
    static HttpReqCallbackQueue& Instance();

    HttpReqCallbackWnd CreateWindow(GMainContext* context);
    // Pending deliveries of a destroyed window are dropped: its thread has gone.
    void DestroyWindow(HttpReqCallbackWnd window);

    // Appends and posts the deliver message; false when the window does not exist (any more).
    bool Post(HttpReqCallbackWnd window, Delivery delivery);

    // Drops every pending delivery of the request. When one of its callbacks is running on
    // another thread, waits for it to return: after this, no callback of the request runs.
    void Purge(const IHttpReq* request);

    // The deliver message: runs every pending delivery of the window; returns how many.
    std::size_t DeliverPending(HttpReqCallbackWnd window);

    // For tests: deliveries waiting, and deliver messages that found work.
    std::size_t PendingCount(HttpReqCallbackWnd window);
    std::size_t DeliverMessagesWithWork(HttpReqCallbackWnd window);

private:
    struct Window {
        GMainContext* context = nullptr;  // one reference held
        std::deque<Delivery> pending;
        std::size_t deliverMessagesWithWork = 0;
    };
    struct Running {
        const IHttpReq* request;
        std::thread::id thread;
    };

    bool IsRunningElsewhere(const IHttpReq* request) const;

    // Guards windows_, running_ and nextWindow_; held for a push, a pop or a purge, never
    // while a callback runs.
    std::mutex lock_;
    std::condition_variable callbackReturned_;  // with lock_
    std::map<HttpReqCallbackWnd, Window> windows_;
    std::vector<Running> running_;
    HttpReqCallbackWnd nextWindow_ = 1;
};
