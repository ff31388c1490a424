// The request thread and the per-request transfer that lives on it.
//
// One request thread per process, started by the first request object and stopped at exit.
// It owns every libcurl handle of the asynchronous requests and runs a multi loop
// (perform, read finished transfers, poll); callers hand it work through a queue and wake the
// poll with curl_multi_wakeup. Internal to the request implementation; tests use the hooks.
// Failures are results: Send answers a libcurl code, Run false when the thread takes no work.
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

#include "http/CUrlHandles.h"
#include "http/CUrlPolicy.h"
#include "web/HttpReq.h"

class HttpReqImpl_Curl;

// Points where a test can stage a race; null outside tests. A test sets them while no request
// runs and clears them before it ends.
struct HttpReqTestHooks {
    // On the request thread, when a completion is about to be handed on (queued or run).
    static inline std::atomic<void (*)()> beforeDeliver{nullptr};
    // On a caller's thread, once its work is queued for the request thread.
    static inline std::atomic<void (*)()> workQueued{nullptr};
};

// A waiter's flag pair; written by the request thread under HttpReqThread's state lock.
struct HttpReqWaitState {
    bool finished = false;
    bool ran = false;
};

// The event sink of one request: its transfer and the link back to its owner. Created,
// used and destroyed on the request thread only, so none of its fields needs a lock.
class HttpReqObject : public std::enable_shared_from_this<HttpReqObject> {
public:
    HttpReqObject(HttpReqImpl_Curl* owner, HttpReqCallbackWnd callbackWnd, CURLM* multi);
    ~HttpReqObject();
    HttpReqObject(const HttpReqObject&) = delete;
    HttpReqObject& operator=(const HttpReqObject&) = delete;

    void Open(const char* method, const char* url, bool async);
    // Starts the transfer: CURLE_OK, or why it could not start.
    CURLcode Send(const char* body);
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

    void OnTransferDone(CURLcode result);

    // For tests: sinks alive in the process.
    static int LiveCount() { return s_live.load(); }
    // For tests: the next transfer cannot be created, as when libcurl is out of memory.
    static void FailNextTransferForTest() { s_failNextTransfer = true; }

private:
    static size_t HeaderThunk(char* data, size_t size, size_t count, void* self);
    static size_t WriteThunk(char* data, size_t size, size_t count, void* self);
    size_t OnHeader(std::string_view line);
    size_t OnData(const char* data, size_t length);

    void CancelTransfer();
    CURLcode StartTransfer(const char* body);
    void OnResponseStart();
    void CollectResponse();
    void Deliver();
    void FinishSyncWaiters();

    CURLM* multi_;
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
    CurlEasyPtr easy_;
    bool inMulti_ = false;
    bool responseStarted_ = false;
    char errorBuffer_[CURL_ERROR_SIZE] = {};
    std::string reason_;
    std::string headerBlock_;
    std::string body_;
    std::vector<HttpReqWaitState*> syncWaiters_;

    static std::atomic<int> s_live;
    static std::atomic<bool> s_failNextTransfer;
};

class HttpReqThread {
public:
    enum State { kNotStarted = 0, kRunning = 1, kStopped = 2, kStoppedForGood = 3 };

    // Created on first use; never destroyed (a loop that missed its stop limit may still run
    // while the process exits), but stopped at exit within kStopLimit.
    static HttpReqThread& Instance();
    static constexpr std::chrono::milliseconds kStopLimit{3000};

    HttpReqThread();

    // Serialises the public operations of all requests: held while an operation's work runs
    // on the request thread and until it has finished. Not taken on the request thread.
    std::recursive_mutex& OperationLock() { return operationLock_; }
    static bool IsCurrent();

    // Starts the thread unless it runs; with the operation lock held. False when it is not
    // available (stopped for good, or it could not start).
    bool EnsureStarted();
    bool IsRunning();
    State GetState();

    // Runs the work on the request thread and waits for it; inline on the request thread.
    // False when it did not run: the thread is not running, or it left before running it.
    bool Run(const std::function<void()>& work);
    // Waits until the request thread finishes the waiter (or leaves).
    void Wait(HttpReqWaitState& waiter);
    // From the request thread: marks a waiter finished and wakes it.
    void Finish(HttpReqWaitState& waiter, bool ran);

    // Ends the loop; waits up to `limit`. For good: no later start (process exit). A loop that
    // does not end within the limit is left to the process's end, and stops the thread for good.
    void Stop(std::chrono::milliseconds limit, bool forGood);

    // Request thread only.
    std::shared_ptr<HttpReqObject> FindSink(const HttpReqImpl_Curl* request);
    void AddSink(const HttpReqImpl_Curl* request, std::shared_ptr<HttpReqObject> sink);
    void EraseSink(const HttpReqImpl_Curl* request);
    CURLM* Multi() { return multi_; }

private:
    struct Work {
        const std::function<void()>* function;
        HttpReqWaitState* waiter;
    };

    void Main();
    void RunQueuedWork();
    void ReadFinishedTransfers();
    void Leave();

    std::recursive_mutex operationLock_;
    std::thread thread_;  // with operationLock_ held (or at exit)

    // Guards state_, ready_, ended_, accepting_, stopRequested_, work_, wakeMulti_ and every
    // HttpReqWaitState; wakeup_ goes with it.
    std::mutex stateLock_;
    std::condition_variable wakeup_;
    State state_ = kNotStarted;
    bool ready_ = false;
    bool ended_ = false;
    bool accepting_ = false;
    bool stopRequested_ = false;
    std::deque<Work> work_;
    CURLM* wakeMulti_ = nullptr;  // the multi while the loop runs, for curl_multi_wakeup

    // Request thread only.
    CURLM* multi_ = nullptr;
    std::map<const HttpReqImpl_Curl*, std::shared_ptr<HttpReqObject>> sinks_;
};
