// The download task manager behind HttpFile.h: the clients' references to their tasks, on the
// transfer service (http/TransferService.h), whose worker runs every transfer. A task is a
// transfer with a file sink.
//
// Locks: the manager's lock guards the clients' references; each task's lock guards that
// task's fields. Neither is held while the worker polls, performs transfers or runs a client's
// callback, and no thread takes the manager's lock while it holds a task's lock.
// Failures are results, as in HttpFile.h: a transfer that fails ends with its code; nothing throws.
#pragma once

#include "http/CUrlEasy.h"
#include "http/CUrlHandles.h"
#include "http/TransferResult.h"
#include "http/TransferService.h"
#include "http/HttpFile.h"

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class HttpFileManager;

// Milliseconds from the steady clock, wrapping at 32 bits.
uint32_t GetTickCount();

class HttpFileImpl final : public IHttpFile,
                           public CUrlEasyCallback,
                           public Transfer,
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
    TransferResult GetTransferResult() override;

    size_t OnWrite(char* data, size_t size, size_t count) override;
    int OnXferInfo(curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) override;

    // Forgets the client callback; waits while another thread is inside one of its calls.
    void DetachCallback();

    // The manager that made the task, and that its release goes back to.
    HttpFileManager& Manager() const { return manager_; }

    // The worker's side. The easy handle is the worker's from BeginTransfer until EndTransfer.
    const std::string& Url() const { return url_; }
    CUrlEasy& Easy() override { return easy_; }
    void OnTransferDone(CURLcode code) override;
    void OnTransferAbandoned() override;
    // Sets the transfer up with its proxy and puts it into the group; false (and the transfer
    // ended, or left alone when it is no longer current) when it does not run.
    bool BeginTransfer(uint32_t transfer, const std::string& proxy, TransferService& service);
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
    // The same with the result already spelt out (a failure on this side, with its errno).
    void FinishIfCurrent(std::unique_lock<std::mutex>& lock, uint32_t transfer, int32_t code,
                         TransferResult result);
    // Waits (with lock_ held) until no other thread is inside a callback of this task.
    void WaitForCallbacks(std::unique_lock<std::mutex>& lock);
    // Marks this thread as inside a callback while lock_ is released for it.
    void EnterCallback(std::unique_lock<std::mutex>& lock);
    void LeaveCallback(std::unique_lock<std::mutex>& lock);
    // False with errno set when the file cannot be opened.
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
    // errno of the file call that failed the transfer (a truncation); 0 when none did.
    int fileError_ = 0;
    TransferResult result_;  // of the last transfer that ended
    // Worker only: the transfer the easy handle carries in the group, for its completion.
    uint32_t inGroup_ = 0;
};

class HttpFileManager {
public:
    // The client's manager, behind CreateHttpFile, ReleaseHttpFile and ShutdownHttpFiles, on
    // the process's transfer service.
    static HttpFileManager& Instance();
    // Another manager on a transfer service of its own, for a test that shuts one down without
    // touching the process's. Its tasks must be released before it goes.
    HttpFileManager();
    ~HttpFileManager();
    HttpFileManager(const HttpFileManager&) = delete;
    HttpFileManager& operator=(const HttpFileManager&) = delete;

    IHttpFile* Create(const char* url, const char* path, IHttpFileCallback* callback);
    void Release(HttpFileImpl* task);
    // False when a worker is still running afterwards: one that did not end within the
    // service's wait, or the calling thread itself.
    bool Shutdown(bool final);

    // Has the worker set a started transfer up and run it, once the proxy for it is known;
    // false when no worker runs. A worker that ends before the answer comes abandons it.
    bool QueueStart(std::shared_ptr<HttpFileImpl> task, uint32_t transfer);
    // Has the worker take a stopped transfer out of the group. Waits until it has, except on
    // the worker itself (inside a callback, where libcurl's handles must not be touched): the
    // worker then does it once the callback has returned.
    void Detach(std::shared_ptr<HttpFileImpl> task);
    // Has the worker apply a changed speed limit to a running transfer.
    void QueueSpeedLimit(std::shared_ptr<HttpFileImpl> task, uint32_t transfer);
    // True on the worker thread.
    bool OnWorker() const { return service_.OnWorker(); }

private:
    explicit HttpFileManager(TransferService& service);
    // Worker: takes a task's transfer out of the group when a Stop has made it stale.
    void DetachIfStale(const std::shared_ptr<HttpFileImpl>& task);

    std::unique_ptr<TransferService> own_;  // a test's manager only
    TransferService& service_;
    // lock_ guards clients_ (the clients' references, one per created task, until
    // ReleaseHttpFile) and lookups_ (proxy lookups whose answer has yet to reach the service);
    // lookupsDone_ goes with it.
    std::mutex lock_;
    std::condition_variable lookupsDone_;
    std::unordered_map<const HttpFileImpl*, std::shared_ptr<HttpFileImpl>> clients_;
    int lookups_ = 0;
};

// Used by HttpFile's destructor: the task must not call into a freed holder.
void DetachHttpFileCallback(IHttpFile* file);
