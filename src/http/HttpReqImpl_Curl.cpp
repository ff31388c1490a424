#include "http/HttpReqImpl_Curl.h"

#include "http/HttpReqCallbackQueue.h"
#include "http/Proxy.h"
#include "http/HttpReqAdapter.h"

namespace {

// The operation lock, except on the worker itself: an operation called there (from a
// callback run on it) runs inline, and the lock may be held by a caller waiting for it.
class OperationGuard {
public:
    explicit OperationGuard(HttpReqAdapter& adapter)
    {
        if (!adapter.IsCurrent())
            lock_ = std::unique_lock<std::recursive_mutex>(adapter.OperationLock());
    }

private:
    std::unique_lock<std::recursive_mutex> lock_;
};

// Runs `work(sink)` on the worker when the adapter is available and the request has
// its sink there; false otherwise.
template <typename Work>
bool RunWithSink(const HttpReqImpl_Curl* request, HttpReqAdapter& adapter, Work&& work)
{
    if (!adapter.EnsureStarted())
        return false;
    bool found = false;
    const bool ran = adapter.Run([&] {
        if (auto sink = adapter.FindSink(request)) {
            found = true;
            work(*sink);
        }
    });
    return ran && found;
}

}  // namespace

HttpReqImpl_Curl::HttpReqImpl_Curl(HttpReqCallbackWnd callbackWnd)
{
    HttpReqAdapter& adapter = HttpReqAdapter::Instance();
    OperationGuard guard(adapter);
    if (!adapter.EnsureStarted())
        return;
    adapter.Run([&] {
        if (!adapter.FindSink(this))
            adapter.AddSink(this, std::make_shared<HttpReqObject>(this, callbackWnd));
    });
}

HttpReqImpl_Curl::~HttpReqImpl_Curl()
{
    HttpReqAdapter& adapter = HttpReqAdapter::Instance();
    {
        OperationGuard guard(adapter);
        if (adapter.IsCurrent() || adapter.IsRunning()) {
            adapter.Run([&] {
                auto sink = adapter.FindSink(this);
                if (!sink)
                    return;
                sink->ClearOwner();
                // While the sink delivers a completion, its caller holds it; the release
                // completes when the callback has returned.
                if (sink->InCallback())
                    sink->MarkReleased();
                adapter.EraseSink(this);
            });
        }
    }
    // Only now: until the worker has let go of this request it may still queue a
    // completion for it, and a purge before that point would leave that one to run. Without
    // the operation lock: the purge may wait for a callback that itself calls an operation.
    HttpReqCallbackQueue::Instance().Purge(this);
}

HttpReqPtr HttpReqImpl_Curl::Create(HttpReqCallbackWnd callbackWnd)
{
    return HttpReqPtr(std::make_unique<HttpReqImpl_Curl>(callbackWnd).release());
}

void HttpReqImpl_Curl::Release()
{
    // Adopts this object and ends it here.
    std::unique_ptr<HttpReqImpl_Curl> self(this);
}

void HttpReqImpl_Curl::Open(const char* method, const char* url, int async)
{
    HttpReqAdapter& adapter = HttpReqAdapter::Instance();
    OperationGuard guard(adapter);
    {
        std::lock_guard<std::mutex> opened(openedLock_);
        openedUrl_ = url ? url : "";
    }
    RunWithSink(this, adapter, [&](HttpReqObject& sink) { sink.Open(method, url, async != 0); });
}

int HttpReqImpl_Curl::Send(const char* body)
{
    HttpReqAdapter& adapter = HttpReqAdapter::Instance();
    OperationGuard guard(adapter);
    Rearm();
    int result = CURLE_FAILED_INIT;
    // A synchronous send from a callback run on the worker cannot wait for that very
    // thread; it goes on asynchronously.
    const bool mayWait = !adapter.IsCurrent();
    // The configured or the desktop's proxy, looked up before the work reaches the worker: a
    // lookup may take a while (a PAC script), and the worker carries every other transfer.
    std::string url;
    {
        std::lock_guard<std::mutex> opened(openedLock_);
        url = openedUrl_;
    }
    const std::string proxy = url.empty() ? std::string() : ProxyForUrl(url);
    bool sync = false;
    HttpReqWaitState completed;
    RunWithSink(this, adapter, [&](HttpReqObject& sink) {
        result = sink.Send(body, proxy);
        sync = result == CURLE_OK && sink.IsSynchronous() && mayWait;
        if (sync)
            sink.AddSyncWaiter(&completed);
    });
    if (sync)
        adapter.Wait(completed);
    return result;
}

void HttpReqImpl_Curl::Abort()
{
    HttpReqAdapter& adapter = HttpReqAdapter::Instance();
    {
        OperationGuard guard(adapter);
        RunWithSink(this, adapter, [&](HttpReqObject& sink) { sink.Abort(); });
    }
    // After the transfer is cancelled, for the same reason as in the destructor; without the
    // operation lock, as the purge may wait for a callback that itself calls an operation.
    HttpReqCallbackQueue::Instance().Purge(this);
    Rearm();
    SetReadyState(kHttpReqUninitialized);
}

void HttpReqImpl_Curl::SetRequestHeader(const char* name, const char* value)
{
    HttpReqAdapter& adapter = HttpReqAdapter::Instance();
    OperationGuard guard(adapter);
    RunWithSink(this, adapter, [&](HttpReqObject& sink) { sink.SetRequestHeader(name, value); });
}

void HttpReqImpl_Curl::SetRedirectable(int enable)
{
    HttpReqAdapter& adapter = HttpReqAdapter::Instance();
    OperationGuard guard(adapter);
    RunWithSink(this, adapter, [&](HttpReqObject& sink) { sink.SetRedirectable(enable != 0); });
}

std::optional<std::string> HttpReqImpl_Curl::GetResponseHeader(const char* name)
{
    if (!name)
        return std::nullopt;
    // The cache answers without the operation lock and without the worker.
    if (auto cached = CachedHeader(name))
        return cached;

    HttpReqAdapter& adapter = HttpReqAdapter::Instance();
    OperationGuard guard(adapter);
    std::optional<std::string> value;
    RunWithSink(this, adapter, [&](HttpReqObject& sink) { value = sink.QueryHeader(name); });
    if (!value || value->empty())
        return std::nullopt;
    CacheHeader(name, *value);
    return value;
}
