// The download task manager behind HttpFile.h: one worker thread, one transfer group and one
// recursive lock that guards the manager, the group, the task list and every task.
#pragma once

#include "download/CUrlEasy.h"
#include "download/CUrlMulti.h"
#include "download/HttpFile.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class HttpFileManager;

// Milliseconds from the steady clock, wrapping at 32 bits.
uint32_t GetTickCount();

class HttpFileImpl final : public IHttpFile, public CUrlEasyCallback {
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

    size_t OnWrite(char* data, size_t size, size_t count) override;
    int OnXferInfo(curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) override;

    // The worker's end of a transfer; ignored when the transfer was stopped meanwhile.
    void FinishTransfer(uint32_t transfer, int32_t code);
    uint32_t Transfer() const { return transfer_; }
    // Forgets the client callback; waits while another thread is inside OnFinished.
    void DetachCallback();
    // The worker's answer to the proxy lookup that Start queued (empty: direct); ignored when
    // the transfer was stopped meanwhile. Needs the manager's lock.
    void ApplyProxy(uint32_t transfer, const std::string& proxy);

    // Guarded by the manager's lock.
    int32_t refs = 0;

private:
    struct FileCloser {
        void operator()(FILE* file) const { fclose(file); }
    };
    struct HeaderListDeleter {
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    };

    void Finish(int32_t code);
    bool OpenTarget(bool restart);
    void ApplyTransferOptions();
    void CheckAnswer();
    bool Fits(size_t more) const;

    HttpFileManager& manager_;
    // Every field below is guarded by manager_'s lock.
    CUrlEasy easy_;
    IHttpFileCallback* callback_;  // not owned
    uint32_t lastReport_ = 0;
    HttpFileProgress progress_;
    std::unique_ptr<FILE, FileCloser> file_;
    int64_t resumeOffset_ = 0;
    uint32_t speedLimit_ = 0;
    uint32_t startTime_ = 0;
    uint32_t lastByteAt_ = 0;  // when dlnow last changed
    curl_off_t lastBytes_ = 0;
    const std::string url_;
    const std::string path_;
    // Counts Start and Stop, so that a completion collected before a Stop is dropped.
    uint32_t transfer_ = 0;
    bool statusChecked_ = false;
    IHttpFileSink* sink_ = nullptr;  // not owned
    HttpFileLimits limits_;
    std::string ifRange_;
    std::string validator_;  // of the last answer
    std::unique_ptr<curl_slist, HeaderListDeleter> requestHeaders_;
    uint64_t announced_ = 0;  // the whole file's size as the answer gave it; 0 unknown
    // Why the transfer broke off when this task, not libcurl, decided it; 0 otherwise.
    int32_t failure_ = 0;
    // The thread inside OnFinished without the lock, if any.
    std::thread::id finishingOn_;
};

class HttpFileManager {
public:
    enum State { kStopped = 0, kRunning = 1, kShutDown = 2 };

    static HttpFileManager& Instance();
    ~HttpFileManager();

    // The manager's lock as a client takes it: the worker waits in its poll while it holds the
    // lock, so a client first wakes it; the worker then lets waiting clients in.
    class Lock {
    public:
        explicit Lock(HttpFileManager& manager);
        ~Lock() { manager_.lock_.unlock(); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        HttpFileManager& manager_;
    };

    IHttpFile* Create(const char* url, const char* path, IHttpFileCallback* callback);
    void Release(HttpFileImpl* task);
    void Shutdown(bool final);
    // Asks the worker to look up the proxy of a transfer that was just attached; the group is
    // not performed until the answer is applied. Needs the lock.
    void QueueProxyLookup(HttpFileImpl* task, uint32_t transfer, const std::string& url);

    // The following need the lock.
    void AddRef(HttpFileImpl* task);
    void Drop(HttpFileImpl* task);
    CUrlMulti& Group() { return group_; }
    std::recursive_mutex& Mutex() { return lock_; }

private:
    HttpFileManager() = default;
    bool EnsureStarted();
    void Work();
    void LetClientsIn();
    void EndWorker();
    void ResolveProxies();
    void DropProxyLookups();

    // A transfer waiting for its proxy; holds one reference to the task.
    struct ProxyLookup {
        HttpFileImpl* task;
        uint32_t transfer;
        std::string url;
    };

    static constexpr int kPollMs = 10;
    static constexpr int kShutdownWaitMs = 3000;

    // lock_ guards every field below except the atomics and what the event lock guards; it
    // also guards every task's fields.
    std::recursive_mutex lock_;
    std::atomic<int> waiting_{0};    // clients blocked on lock_
    std::atomic<bool> stop_{false};  // the stop request
    std::thread worker_;
    State state_ = kStopped;
    CUrlMulti group_;
    std::list<HttpFileImpl*> tasks_;  // each element holds one reference
    std::unordered_map<HttpFileImpl*, std::unique_ptr<HttpFileImpl>> alive_;
    std::vector<ProxyLookup> proxyLookups_;

    // eventLock_ guards the two worker events.
    std::mutex eventLock_;
    std::condition_variable eventChanged_;
    bool started_ = false;
    bool ended_ = false;
    bool everStarted_ = false;
};

// Used by HttpFile's destructor: the task must not call into a freed holder.
void DetachHttpFileCallback(IHttpFile* file);
