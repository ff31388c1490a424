// Message delivery: posted messages (any thread) wait in one queue for the main loop, sent ones
// run at once on the main thread or, from another thread, on the main thread while the
// sender waits.
#include "dm/DMHWnd.h"

#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "dm/DMApp.h"
#include "dm/DMHandOff.h"
#include "dm/DMInternal.h"

namespace DM {

namespace {

struct PostedMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
};

std::mutex g_queueLock;  // guards g_queue and g_drainScheduled
std::deque<PostedMessage> g_queue;
bool g_drainScheduled = false;

gboolean DrainOne(gpointer);

// Called with g_queueLock held. One idle source per message: a handler that runs a nested
// loop (a modal dialog) still lets the messages behind it through, in order.
void ScheduleDrainLocked()
{
    g_drainScheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, DrainOne, nullptr, nullptr);
}

gboolean DrainOne(gpointer)
{
    PostedMessage msg;
    {
        std::lock_guard<std::mutex> lock(g_queueLock);
        if (g_queue.empty()) {
            g_drainScheduled = false;
            return G_SOURCE_REMOVE;
        }
        msg = g_queue.front();
        g_queue.pop_front();
        if (!g_queue.empty())
            ScheduleDrainLocked();
        else
            g_drainScheduled = false;
    }
    MSG m;
    m.hwnd = msg.hwnd;
    m.message = msg.message;
    m.wParam = msg.wParam;
    m.lParam = msg.lParam;
    m.time = msg.time;
    DMApp* app = DMApp::getSingletonPtr();
    if (app && app->PreTranslateMessage(&m))
        return G_SOURCE_REMOVE;
    DMDispatchMessage(m.hwnd, m.message, m.wParam, m.lParam);
    return G_SOURCE_REMOVE;
}

}  // namespace

LRESULT DMDispatchMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    DMHWnd* wnd = DMHWnd::FromHandle(hWnd);
    if (!wnd)
        return 0;
    DMSmartPtrT<DMHWnd> hold(wnd);  // the handler may destroy the window
    LRESULT result = 0;
    if (!wnd->ProcessWindowMessage(hWnd, msg, wParam, lParam, result, 0))
        result = wnd->DefWindowProc(msg, wParam, lParam);
    return result;
}

DWORD DMTickCount()
{
    using namespace std::chrono;
    return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

BOOL PostMessageW(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (!IsWindow(hWnd))
        return 0;
    std::lock_guard<std::mutex> lock(g_queueLock);
    g_queue.push_back(PostedMessage{hWnd, uMsg, wParam, lParam, DMTickCount()});
    if (!g_drainScheduled)
        ScheduleDrainLocked();
    return 1;
}

LRESULT SendMessageW(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (DMIsMainThread())
        return DMDispatchMessage(hWnd, uMsg, wParam, lParam);
    // From another thread: the main thread runs it while this one waits.
    struct Call {
        HWND hWnd = nullptr;
        UINT msg = 0;
        WPARAM wParam = 0;
        LPARAM lParam = 0;
        LRESULT result = 0;
        bool done = false;
        std::mutex lock;  // guards result and done
        std::condition_variable cv;
    } call;
    call.hWnd = hWnd;
    call.msg = uMsg;
    call.wParam = wParam;
    call.lParam = lParam;
    if (!IsWindow(hWnd))
        return 0;
    // The call (its mutex too) reaches the main thread through the main loop's own lock.
    HandOffRelease(&call);
    // An idle source, not g_main_context_invoke: that runs the call on this thread whenever
    // the main loop happens to be idle, and the map must run on the main thread.
    g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* c = static_cast<Call*>(data);
                HandOffAcquire(c);
                LRESULT r = DMDispatchMessage(c->hWnd, c->msg, c->wParam, c->lParam);
                std::lock_guard<std::mutex> lock(c->lock);
                c->result = r;
                c->done = true;
                c->cv.notify_all();
                return G_SOURCE_REMOVE;
            },
            &call, nullptr);
    std::unique_lock<std::mutex> lock(call.lock);
    call.cv.wait(lock, [&] { return call.done; });
    return call.result;
}

}  // namespace DM
