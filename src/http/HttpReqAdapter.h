// The asynchronous requests on the transfer service: the per-request transfer and the adapter
// that carries the requests' operations to the service's worker.
//
// The adapter has no thread of its own. Every operation's work runs on the service's worker
// (http/TransferService.h), which owns each request's libcurl handle and runs its transfer in
// the one group; callers wait for that work. The adapter keeps the framework's own life: it is
// started by the first request, stopped at exit within kStopLimit, and may be stopped and
// started again (or stopped for good) without touching the rest of the service.
// Internal to the request implementation; tests use the hooks (http/TransferTestHooks.h).
// Failures are results: Send answers a libcurl code, Run false when the work does not run.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "http/CUrlEasy.h"
#include "http/CUrlHandles.h"
#include "http/CUrlPolicy.h"
#include "http/TransferService.h"
#include "http/HttpReq.h"

class HttpReqImpl_Curl;

// A waiter's flag pair; written on the worker under HttpReqAdapter's state lock.
struct HttpReqWaitState {
    bool finished = false;
    bool ran = false;
};

// The event sink of one request: its transfer and the link back to its owner. Created,
// used and destroyed on the service's worker only, so none of its fields needs a lock.
class HttpReqObject final : public Transfer, public std::enable_shared_from_this<HttpReqObject> {
public:
    HttpReqObject(HttpReqImpl_Curl* owner, HttpReqCallbackWnd callbackWnd);
    ~HttpReqObject();
    HttpReqObject(const HttpReqObject&) = delete;
    HttpReqObject& operator=(const HttpReqObject&) = delete;

    void Open(const char* method, const char* url, bool async);
    // Starts the transfer through the proxy given (empty: directly): CURLE_OK, or why it
    // could not start.
    CURLcode Send(const char* body, const std::string& proxy);
    // Opened for a synchronous send: the caller waits for the end of the transfer.
    bool IsSynchronous() const { return !async_; }
    void Abort();
    void SetRequestHeader(const char* name, const char* value);
    void SetRedirectable(bool enable) { followRedirects_ = enable; }
    std::optional<std::string> QueryHeader(const char* name);

    // A caller waiting for the end of the running transfer (synchronous send).
    void AddSyncWaiter(HttpReqWaitState* waiter) { syncWaiters_.push_back(waiter); }

    // The owner went away: nothing is collected or delivered for it any more.
    void ClearOwner() { owner_ = nullptr; }
    bool InCallback() const { return inCallback_; }
    void MarkReleased() { released_ = true; }

    CUrlEasy& Easy() override { return *easy_; }
    void OnTransferDone(CURLcode result) override;
    // The service's worker ended under the transfer: a waiting synchronous send wakes.
    void OnTransferAbandoned() override;

    // For tests: sinks alive in the process.
    static int LiveCount() { return s_live.load(); }

private:
    static size_t HeaderThunk(char* data, size_t size, size_t count, void* self);
    static size_t WriteThunk(char* data, size_t size, size_t count, void* self);
    size_t OnHeader(std::string_view line);
    size_t OnData(const char* data, size_t length);

    void CancelTransfer();
    CURLcode StartTransfer(const char* body, const std::string& proxy);
    void OnResponseStart();
    void CollectResponse();
    void Deliver();
    void FinishSyncWaiters();

    HttpReqImpl_Curl* owner_;
    const HttpReqCallbackWnd callbackWnd_;
    bool inCallback_ = false;
    bool released_ = false;

    // What Open, SetRequestHeader and SetRedirectable set up.
    std::string method_;
    std::string url_;
    CURLcode openResult_ = CURLE_URL_MALFORMAT;  // not opened yet
    bool async_ = true;
    bool followRedirects_ = true;
    CurlSlistPtr requestHeaders_;

    // The transfer; kept after it ends so that its headers can still be asked for.
    std::unique_ptr<CUrlEasy> easy_;
    bool inMulti_ = false;
    bool responseStarted_ = false;
    char errorBuffer_[CURL_ERROR_SIZE] = {};
    std::string reason_;
    std::string headerBlock_;
    std::string body_;
    std::vector<HttpReqWaitState*> syncWaiters_;

    static std::atomic<int> s_live;
};

class HttpReqAdapter {
public:
    enum State { kNotStarted = 0, kRunning = 1, kStopped = 2, kStoppedForGood = 3 };

    // Created on first use; never destroyed (work that missed its stop limit may still run
    // while the process exits), but stopped at exit within kStopLimit.
    static HttpReqAdapter& Instance();
    static constexpr std::chrono::milliseconds kStopLimit{3000};

    explicit HttpReqAdapter(TransferService& service);

    // Serialises the public operations of all requests: held while an operation's work runs
    // on the worker and until it has finished. Not taken on the worker.
    std::recursive_mutex& OperationLock() { return operationLock_; }
    // True on the service's worker, where the requests' work runs.
    bool IsCurrent() const { return service_.OnWorker(); }

    // Starts the adapter (and the service) unless it runs; with the operation lock held. False
    // when it is not available (stopped for good, or the service cannot run).
    bool EnsureStarted();
    bool IsRunning();
    State GetState();

    // Runs the work on the worker and waits for it; inline on the worker. False when it did
    // not run: the adapter is not running, or the worker ended before running it.
    bool Run(const std::function<void()>& work);
    // Waits until the worker finishes the waiter (or drops the transfer it waits for).
    void Wait(HttpReqWaitState& waiter);
    // From the worker: marks a waiter finished and wakes it.
    void Finish(HttpReqWaitState& waiter, bool ran);

    // Ends the adapter: every request's transfer is dropped (a waiting synchronous send wakes)
    // and later work is refused until the next start. Waits up to `limit` for the worker to do
    // it. For good: no later start (process exit). When the worker does not get to it within
    // the limit (it is stuck in a callback), the adapter is stopped for good.
    void Stop(std::chrono::milliseconds limit, bool forGood);

    // Worker only.
    std::shared_ptr<HttpReqObject> FindSink(const HttpReqImpl_Curl* request);
    void AddSink(const HttpReqImpl_Curl* request, std::shared_ptr<HttpReqObject> sink);
    void EraseSink(const HttpReqImpl_Curl* request);
    TransferService& Service() { return service_; }

private:
    // Worker: drops every sink, and with them their transfers.
    void Leave();

    TransferService& service_;
    std::recursive_mutex operationLock_;

    // Guards state_, accepting_, leaveRun_ and every HttpReqWaitState; wakeup_ goes with it.
    std::mutex stateLock_;
    std::condition_variable wakeup_;
    State state_ = kNotStarted;
    bool accepting_ = false;
    uint64_t leaveRun_ = 0;  // how many Leave calls have run, for a Stop that waits for one

    // Worker only.
    std::map<const HttpReqImpl_Curl*, std::shared_ptr<HttpReqObject>> sinks_;
};
