// The download task manager behind HttpFile.h: one worker thread that owns the transfer group
// and every easy handle while it is in the group, a command queue through which clients reach
// the worker, and tasks shared between the client's handle, the queue and the worker.
//
// Locks: the manager's lock guards its lifecycle, the command queue and the clients'
// references; each task's lock guards that task's fields. Neither is held while the worker
// sleeps in its poll, performs transfers or runs a client's callback, and no thread takes the
// manager's lock while it holds a task's lock.
// Failures are results, as in HttpFile.h: a transfer that fails ends with its code; nothing throws.
#pragma once

#include "http/CUrlEasy.h"
#include "http/CUrlHandles.h"
#include "http/CUrlMulti.h"
#include "download/HttpFile.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class HttpFileManager;

// Points where a test can stage a race; null outside tests. A test sets them before the
// transfers it stages and clears them before it ends.
struct HttpFileTestHooks {
    // On the worker, between collecting a finished transfer and ending it.
    static inline std::atomic<void (*)()> beforeFinish{nullptr};
    // On the thread that joins the worker, just before the join.
    static inline std::atomic<void (*)()> beforeJoin{nullptr};
    // On the worker, the last thing it does.
    static inline std::atomic<void (*)()> workerExiting{nullptr};
};

// Milliseconds from the steady clock, wrapping at 32 bits.
uint32_t GetTickCount();

class HttpFileImpl final : public IHttpFile,
                           public CUrlEasyCallback,
                           public std::enable_shared_from_this<HttpFileImpl> {
public:
    HttpFileImpl(HttpFileManager& manager, std::string url, std::string path, IHttpFileCallback* callback);
    ~HttpFileImpl() override;

    bool GetProgress(HttpFileProgress* out) override;
    bool IsFinished() override;
    int32_t GetResult() override;
    const char* GetResultText() override;
    void SetSpeedLimit(uint32_t kib) override;
    void Start(bool restart) override;
    void Stop() override;
    void SetSink(IHttpFileSink* sink) override;
    void SetLimits(const HttpFileLimits& limits) override;
    void SetIfRange(const std::string& validator) override;
    std::string GetValidator() override;
    long GetHttpStatus() override;

    size_t OnWrite(char* data, size_t size, size_t count) override;
    int OnXferInfo(curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) override;

    // Forgets the client callback; waits while another thread is inside one of its calls.
    void DetachCallback();

    // The manager that made the task, and that its release goes back to.
    HttpFileManager& Manager() const { return manager_; }

    // The worker's side. The easy handle is the worker's from BeginTransfer until EndTransfer.
    const std::string& Url() const { return url_; }
    CUrlEasy& Easy() { return easy_; }
    // Sets the transfer up with its proxy and puts it into the group; false (and the transfer
    // ended, or left alone when it is no longer current) when it does not run.
    bool BeginTransfer(uint32_t transfer, const std::string& proxy, CUrlMulti& group);
    // The transfer left the group (finished, stopped or abandoned).
    void EndTransfer();
    // True when the transfer in the group is no longer the task's current one.
    bool RunningTransferStale();
    // Ends the transfer with OnFinished unless a Stop (or Stop and Start) came first.
    void FinishTransfer(uint32_t transfer, int32_t code);
    // The worker is going: the transfer ends without a callback, and Start works again.
    void Abandon(uint32_t transfer);
    // Applies a speed limit set while the transfer runs.
    void ApplySpeedLimit(uint32_t transfer);

private:
    // Only for a task destroyed with its file still open, which has nobody left to tell of a
    // failed close; every transfer's end closes through CloseTarget, which checks.
    struct FileCloser {
        void operator()(FILE* file) const { fclose(file); }
    };
    // What Start decided for one transfer; the worker sets the handle up from it.
    struct Plan {
        bool restart = false;
        HttpFileLimits limits;
        std::string ifRange;
        IHttpFileSink* sink = nullptr;  // not owned
    };

    // Ends a transfer that is still current: the state change and the check happen under
    // one hold of lock_; the callback runs after it is released.
    void FinishIfCurrent(std::unique_lock<std::mutex>& lock, uint32_t transfer, int32_t code);
    // Waits (with lock_ held) until no other thread is inside a callback of this task.
    void WaitForCallbacks(std::unique_lock<std::mutex>& lock);
    // Marks this thread as inside a callback while lock_ is released for it.
    void EnterCallback(std::unique_lock<std::mutex>& lock);
    void LeaveCallback(std::unique_lock<std::mutex>& lock);
    bool OpenTarget(bool restart);
    // Writes out what the stream still holds and closes the file; false when some of it did
    // not reach the disk (an earlier write's failure included). The sink has seen those bytes.
    bool CloseTarget();
    // After a stop or an abandoned transfer whose file could not be written out whole: no
    // callback comes, so the task's result tells the owner that the file is behind the sink.
    void RecordUnwrittenFile();
    CURLcode ApplyTransferOptions(const std::string& proxy);
    // Before the first byte of an answer; true when the file was emptied to begin again.
    bool CheckAnswer();
    bool Fits(size_t more) const;
    // True for the callbacks of the transfer in the group while it is the current one.
    bool Current() const { return runningTransfer_ != 0 && runningTransfer_ == transfer_; }

    HttpFileManager& manager_;
    const std::string url_;
    const std::string path_;
    // The worker's while the transfer is in the group; otherwise touched by nobody (it is set
    // up on the worker, in BeginTransfer).
    CUrlEasy easy_;

    // lock_ guards every field below; callbacksDone_ goes with it.
    std::mutex lock_;
    std::condition_variable callbacksDone_;
    IHttpFileCallback* callback_;  // not owned
    // Counts Start and Stop, so that whatever the worker holds of an earlier transfer (a queued
    // start, a collected completion, a callback in libcurl) is recognised as stale.
    uint32_t transfer_ = 0;
    // From Start until Stop (a completed transfer stays attached): Start is ignored meanwhile.
    bool attached_ = false;
    // The transfer the easy handle carries in the group; 0 when it is in none.
    uint32_t runningTransfer_ = 0;
    // The threads inside a callback of this task (OnProgress, OnFinished or the sink's), one
    // entry per call in progress.
    std::vector<std::thread::id> callbacksOn_;
    uint32_t lastReport_ = 0;
    HttpFileProgress progress_;
    // The file stream's buffer, which the stream writes out when it is closed: declared before it,
    // so that it outlives it.
    std::unique_ptr<char[]> fileBuffer_;
    std::unique_ptr<FILE, FileCloser> file_;
    int64_t resumeOffset_ = 0;
    uint32_t speedLimit_ = 0;
    uint32_t startTime_ = 0;
    uint32_t lastByteAt_ = 0;  // when dlnow last changed
    curl_off_t lastBytes_ = 0;
    bool statusChecked_ = false;
    IHttpFileSink* sink_ = nullptr;  // not owned; for the next Start
    HttpFileLimits limits_;  // for the next Start
    std::string ifRange_;  // for the next Start
    Plan plan_;  // of the current transfer
    std::string validator_;  // of the last answer
    long httpStatus_ = 0;  // of the last transfer, read when it ended
    CurlSlistPtr requestHeaders_;  // in use by the handle while the transfer runs
    uint64_t announced_ = 0;  // the whole file's size as the answer gave it; 0 unknown
    // Why the transfer broke off when this task, not libcurl, decided it; 0 otherwise.
    int32_t failure_ = 0;
};

class HttpFileManager {
public:
    enum State { kStopped = 0, kRunning = 1, kShutDown = 2 };

    // The client's manager, behind CreateHttpFile, ReleaseHttpFile and ShutdownHttpFiles.
    static HttpFileManager& Instance();
    // Another manager with a worker of its own, for a test that shuts one down without
    // touching the client's. Its tasks must be released before it goes.
    HttpFileManager();
    ~HttpFileManager();
    HttpFileManager(const HttpFileManager&) = delete;
    HttpFileManager& operator=(const HttpFileManager&) = delete;

    IHttpFile* Create(const char* url, const char* path, IHttpFileCallback* callback);
    void Release(HttpFileImpl* task);
    // False when a worker is still running afterwards: one that did not end within kWorkerWait,
    // or the calling thread itself.
    bool Shutdown(bool final);

    // Asks the worker to set a started transfer up and run it; false when no worker runs.
    bool QueueStart(std::shared_ptr<HttpFileImpl> task, uint32_t transfer);
    // Has the worker take a stopped transfer out of the group. Waits until it has, except on
    // the worker itself (inside a callback, where libcurl's handles must not be touched): the
    // worker then does it once the callback has returned.
    void Detach(std::shared_ptr<HttpFileImpl> task);
    // Has the worker apply a changed speed limit to a running transfer.
    void QueueSpeedLimit(std::shared_ptr<HttpFileImpl> task, uint32_t transfer);
    // True on this manager's worker thread.
    bool OnWorker() const;

private:
    struct Command {
        enum Kind { kStart, kDetach, kSpeedLimit } kind;
        std::shared_ptr<HttpFileImpl> task;
        uint32_t transfer;
    };
    // A task in the group, held by the worker until it leaves the group.
    struct Running {
        std::shared_ptr<HttpFileImpl> task;
        uint32_t transfer;
    };

    bool EnsureStarted(std::unique_lock<std::mutex>& lock);
    // Joins a worker that was asked to stop, unless another thread is already doing it;
    // returns once no such worker is left. Waits at most kWorkerWait for it to end; one that
    // has not ended by then is left running in abandoned_. Not on the worker.
    void CollectWorker(std::unique_lock<std::mutex>& lock);
    // Queues a command; its number, or 0 when no worker runs to carry it out.
    uint64_t Queue(Command command);
    void Work();
    void Carry(const Command& command);
    void StartTransfer(const Command& command);
    // Takes a task's transfer out of the group when a Stop has made it stale.
    void DetachIfStale(const std::shared_ptr<HttpFileImpl>& task);
    void CollectFinished();
    int WaitMs();
    void EndWorker();

    static constexpr int kIdleWaitMs = 30000;  // nothing runs: only a command ends the wait
    static constexpr std::chrono::milliseconds kWorkerWait{3000};  // for the worker to end
    static constexpr int kLongestWaitMs = 1000;

    // lock_ guards every field below up to the worker-only ones; workerChanged_ and
    // commandsDone_ go with it.
    std::mutex lock_;
    std::condition_variable workerChanged_;
    std::condition_variable commandsDone_;
    State state_ = kStopped;
    // The worker thread; it stays here after a stop was asked for until a thread joins it.
    std::thread worker_;
    bool joining_ = false;  // a thread has taken worker_ out to join it
    bool stop_ = false;  // the running worker is asked to end
    // The worker has done its last use of the manager; it has only to return.
    bool workerEnded_ = false;
    // A worker that did not end within kWorkerWait of a stop. It still owns the transfer group,
    // so no new worker starts until it has ended.
    std::thread abandoned_;
    std::deque<Command> commands_;
    uint64_t lastQueued_ = 0;
    uint64_t lastDone_ = 0;
    // The clients' references, one per created task, until ReleaseHttpFile.
    std::unordered_map<const HttpFileImpl*, std::shared_ptr<HttpFileImpl>> clients_;

    // The group: the worker's while it runs (Wakeup excepted, which any thread may call).
    CUrlMulti group_;
    // Worker only: the tasks whose transfers are in the group.
    std::unordered_map<CURL*, Running> running_;
};

// Used by HttpFile's destructor: the task must not call into a freed holder.
void DetachHttpFileCallback(IHttpFile* file);
