/*
 * Routes completion callbacks to the GLib main context of the thread that asked for them. Each
 * thread gets a numbered window bound to a referenced context: the thread-default one, or the
 * global default on the main thread. Post queues a Delivery on the window and attaches an idle
 * source to its context, which there calls DeliverPending to drain the queue. running_ records
 * which thread is inside which request's callback, so Purge can drop queued deliveries and wait
 * for callbacks on other threads to return. A thread's window is destroyed with the thread.
 */
#include "http/HttpReqCallbackQueue.h"

#include <algorithm>
#include <memory>

#include <glib.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

gboolean OnDeliverMessage(gpointer data)
{
    HttpReqCallbackQueue::Instance().DeliverPending(static_cast<HttpReqCallbackWnd>(GPOINTER_TO_SIZE(data)));
    // Each source fires once. One DeliverPending can drain the deliveries of several Posts, so the
    // later sources find an empty queue and deliver nothing.
    return G_SOURCE_REMOVE;
}

// The calling thread's callback window; destroyed with the thread.
struct ThreadCallbackWnd {
    // 0 means no window; GetHttpReqCallbackWnd also answers 0 when the thread has no usable
    // context.
    HttpReqCallbackWnd window = 0;
    ~ThreadCallbackWnd()
    {
        if (window)
            HttpReqCallbackQueue::Instance().DestroyWindow(window);
    }
};
thread_local ThreadCallbackWnd t_callbackWnd;

// On Linux only the process's first thread has a thread id equal to the process id.
bool IsMainThread() { return gettid() == getpid(); }

}  // namespace

HttpReqCallbackQueue& HttpReqCallbackQueue::Instance()
{
    // Deliberately never destroyed, see the header.
    static HttpReqCallbackQueue* const instance = std::make_unique<HttpReqCallbackQueue>().release();
    return *instance;
}

HttpReqCallbackWnd HttpReqCallbackQueue::CreateWindow(GMainContext* context)
{
    if (!context)
        return 0;
    std::lock_guard<std::mutex> guard(lock_);
    const HttpReqCallbackWnd window = nextWindow_++;
    // The reference keeps the context alive for sources attached by Post until DestroyWindow drops
    // it.
    windows_[window].context = g_main_context_ref(context);
    return window;
}

void HttpReqCallbackQueue::DestroyWindow(HttpReqCallbackWnd window)
{
    GMainContext* context = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = windows_.find(window);
        if (found == windows_.end())
            return;
        context = found->second.context;
        windows_.erase(found);
    }
    // Deliver messages still attached to the context find no window and do nothing.
    g_main_context_unref(context);
}

bool HttpReqCallbackQueue::Post(HttpReqCallbackWnd window, Delivery delivery)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto found = windows_.find(window);
    // With no such window the caller gets false; the adapter then runs the callback on the posting
    // thread.
    if (found == windows_.end())
        return false;
    found->second.pending.push_back(delivery);

    // An explicit source, not g_main_context_invoke: that would run the delivery here, on the
    // posting thread, whenever the target context happens to be free.
    GSource* message = g_idle_source_new();
    g_source_set_priority(message, G_PRIORITY_DEFAULT);
    g_source_set_name(message, "HttpReqCallbackWnd deliver");
    g_source_set_callback(message, OnDeliverMessage, GSIZE_TO_POINTER(window), nullptr);
    g_source_attach(message, found->second.context);
    g_source_unref(message);
    return true;
}

// Reads running_ without locking: it is only called from Purge's wait predicate, where lock_ is
// held.
bool HttpReqCallbackQueue::IsRunningElsewhere(const IHttpReq* request) const
{
    const auto self = std::this_thread::get_id();
    return std::any_of(running_.begin(), running_.end(),
                       [&](const Running& running) { return running.request == request && running.thread != self; });
}

void HttpReqCallbackQueue::Purge(const IHttpReq* request)
{
    std::unique_lock<std::mutex> guard(lock_);
    for (auto& [window, record] : windows_) {
        auto& pending = record.pending;
        pending.erase(
                std::remove_if(pending.begin(), pending.end(), [&](const Delivery& d) { return d.request == request; }),
                pending.end());
    }
    // Without this wait a request destroyed on one thread could still be inside its callback
    // on another. A callback that purges its own request (Abort or Release inside the
    // callback) is on this thread and does not wait for itself.
    callbackReturned_.wait(guard, [&] { return !IsRunningElsewhere(request); });
}

std::size_t HttpReqCallbackQueue::DeliverPending(HttpReqCallbackWnd window)
{
    std::size_t delivered = 0;
    const auto self = std::this_thread::get_id();
    for (;;) {
        Delivery delivery{};
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto found = windows_.find(window);
            if (found == windows_.end() || found->second.pending.empty())
                break;
            delivery = found->second.pending.front();
            found->second.pending.pop_front();
            // Counts source firings that found work: once per call, on its first delivery.
            if (delivered == 0)
                ++found->second.deliverMessagesWithWork;
            // Registered under the same lock as the pop, so a Purge can never fall between taking
            // a delivery and marking it running.
            running_.push_back({delivery.request, self});
        }
        // Runs without lock_, so the callback may Post or Purge (Abort or Release) without
        // deadlocking.
        delivery.callback->Run();
        ++delivered;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Removes only this thread's entry for that request, leaving entries for other
            // requests and threads in place.
            auto mine = std::find_if(running_.begin(), running_.end(), [&](const Running& r) {
                return r.request == delivery.request && r.thread == self;
            });
            if (mine != running_.end())
                running_.erase(mine);
        }
        // Wakes every Purge so that each one checks again whether its request is still running
        // elsewhere.
        callbackReturned_.notify_all();
    }
    return delivered;
}

std::size_t HttpReqCallbackQueue::PendingCount(HttpReqCallbackWnd window)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto found = windows_.find(window);
    return found == windows_.end() ? 0 : found->second.pending.size();
}

std::size_t HttpReqCallbackQueue::DeliverMessagesWithWork(HttpReqCallbackWnd window)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto found = windows_.find(window);
    return found == windows_.end() ? 0 : found->second.deliverMessagesWithWork;
}

HttpReqCallbackWnd GetHttpReqCallbackWnd()
{
    if (t_callbackWnd.window)
        return t_callbackWnd.window;
    GMainContext* context = g_main_context_get_thread_default();
    // Only the main thread falls back to the global default context. Another thread without a
    // thread-default context gets 0, and its completions run on the worker.
    if (!context) {
        if (!IsMainThread())
            return 0;
        context = g_main_context_default();
    }
    t_callbackWnd.window = HttpReqCallbackQueue::Instance().CreateWindow(context);
    return t_callbackWnd.window;
}
