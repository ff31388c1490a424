#include "download/HttpFileManager.h"

#include <chrono>

#include "util/Proxy.h"

namespace {

// True on the worker thread, which never waits for itself.
thread_local bool t_onWorker = false;

}  // namespace

uint32_t GetTickCount() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

HttpFileManager& HttpFileManager::Instance() {
    static HttpFileManager manager;
    return manager;
}

HttpFileManager::~HttpFileManager() {
    Shutdown(true);
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (HttpFileImpl* task : tasks_)
        Drop(task);
    tasks_.clear();
    DropProxyLookups();
    group_.Cleanup();
    alive_.clear();
}

HttpFileManager::Lock::Lock(HttpFileManager& manager) : manager_(manager) {
    if (t_onWorker) {
        manager_.lock_.lock();
        return;
    }
    ++manager_.waiting_;
    manager_.group_.Wakeup();
    manager_.lock_.lock();
    --manager_.waiting_;
}

void HttpFileManager::AddRef(HttpFileImpl* task) {
    if (task->refs >= 0)
        ++task->refs;
}

void HttpFileManager::Drop(HttpFileImpl* task) {
    if (task->refs < 1)
        return;
    if (--task->refs == 0) {
        // No AddRef or Release from the destructor may count any more.
        task->refs = -100;
        alive_.erase(task);
    }
}

IHttpFile* HttpFileManager::Create(const char* url, const char* path, IHttpFileCallback* callback) {
    if (!url || !*url || !path || !*path)
        return nullptr;
    Lock lock(*this);
    if (!EnsureStarted())
        return nullptr;
    // The URL arrives in UTF-8, the OS code page on this platform: no conversion is needed.
    auto task = std::make_unique<HttpFileImpl>(*this, url, path, callback);
    HttpFileImpl* raw = task.get();
    alive_.emplace(raw, std::move(task));
    AddRef(raw);  // the caller's
    AddRef(raw);  // the task list's
    tasks_.push_back(raw);
    return raw;
}

void HttpFileManager::Release(HttpFileImpl* task) {
    Lock lock(*this);
    Drop(task);
}

bool HttpFileManager::EnsureStarted() {
    if (state_ == kShutDown)
        return false;
    if (state_ == kRunning)
        return true;
    {
        // A worker left behind by a shutdown that timed out still uses the group.
        std::lock_guard<std::mutex> events(eventLock_);
        if (everStarted_ && !ended_)
            return false;
    }
    if (!group_.Init())
        return false;
    {
        std::lock_guard<std::mutex> events(eventLock_);
        started_ = false;
        ended_ = false;
        everStarted_ = true;
    }
    stop_ = false;
    try {
        worker_ = std::thread(&HttpFileManager::Work, this);
    } catch (const std::system_error&) {
        return false;
    }
    // The worker signals before it first takes lock_, so waiting here under lock_ is safe.
    std::unique_lock<std::mutex> events(eventLock_);
    eventChanged_.wait(events, [this] { return started_; });
    state_ = kRunning;
    return true;
}

void HttpFileManager::LetClientsIn() {
    // The mutex is not fair: without this the worker, which takes it again at once, could
    // keep a client out for many passes.
    while (waiting_.load() > 0 && !stop_.load())
        std::this_thread::yield();
}

void HttpFileManager::Work() {
    t_onWorker = true;
    {
        std::lock_guard<std::mutex> events(eventLock_);
        started_ = true;
    }
    eventChanged_.notify_all();

    bool perform = true;
    while (!stop_.load()) {
        ResolveProxies();
        HttpFileImpl* task = nullptr;
        uint32_t transfer = 0;
        int32_t code = 0;
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            // A transfer started since the lookups above must not run before its proxy is set.
            if (!proxyLookups_.empty())
                continue;
            if (CUrlEasy* easy = group_.NextFinished(perform)) {
                task = static_cast<HttpFileImpl*>(easy->UserPointer());
                AddRef(task);
                transfer = task->Transfer();
                code = easy->LastCode();
                // Collect the other finished transfers before performing again.
                perform = false;
            } else {
                perform = true;
                // Waiting here rather than sleeping: the sockets or a wake-up end the wait at
                // once, and an idle manager costs nothing.
                if (!stop_.load())
                    group_.Poll(kPollMs);
            }
        }
        LetClientsIn();
        if (task) {
            task->FinishTransfer(transfer, code);
            std::lock_guard<std::recursive_mutex> guard(lock_);
            for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
                if (*it == task) {
                    tasks_.erase(it);
                    Drop(task);
                    break;
                }
            }
            Drop(task);
        }
    }
    EndWorker();
}

void HttpFileManager::EndWorker() {
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // Transfers in flight end here, without any callback.
        group_.Cleanup();
        std::list<HttpFileImpl*> tasks;
        tasks.swap(tasks_);
        for (HttpFileImpl* task : tasks)
            Drop(task);
        DropProxyLookups();
    }
    {
        std::lock_guard<std::mutex> events(eventLock_);
        started_ = false;
        ended_ = true;
    }
    eventChanged_.notify_all();
}

void HttpFileManager::QueueProxyLookup(HttpFileImpl* task, uint32_t transfer, const std::string& url) {
    AddRef(task);
    proxyLookups_.push_back(ProxyLookup{task, transfer, url});
}

void HttpFileManager::ResolveProxies() {
    std::vector<ProxyLookup> lookups;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        lookups.swap(proxyLookups_);
    }
    if (lookups.empty())
        return;
    // Without the lock: a lookup may take a while, and clients must not wait for it.
    std::vector<std::string> proxies;
    proxies.reserve(lookups.size());
    for (const ProxyLookup& lookup : lookups)
        proxies.push_back(ProxyForUrl(lookup.url));
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (size_t i = 0; i < lookups.size(); ++i) {
        lookups[i].task->ApplyProxy(lookups[i].transfer, proxies[i]);
        Drop(lookups[i].task);
    }
}

void HttpFileManager::DropProxyLookups() {
    std::vector<ProxyLookup> lookups;
    lookups.swap(proxyLookups_);
    for (const ProxyLookup& lookup : lookups)
        Drop(lookup.task);
}

void HttpFileManager::Shutdown(bool final) {
    std::thread worker;
    {
        Lock lock(*this);
        if (state_ != kRunning) {
            if (final)
                state_ = kShutDown;
            return;
        }
        worker = std::move(worker_);
        state_ = final ? kShutDown : kStopped;
    }
    stop_ = true;
    group_.Wakeup();
    if (!worker.joinable())
        return;
    if (t_onWorker) {
        // Asked from inside a callback: the worker ends when that callback returns.
        worker.detach();
        return;
    }
    std::unique_lock<std::mutex> events(eventLock_);
    const bool ended =
        eventChanged_.wait_for(events, std::chrono::milliseconds(kShutdownWaitMs), [this] { return ended_; });
    events.unlock();
    // A thread cannot be killed safely here. The worker itself never blocks for long (libcurl
    // runs non-blocking, the poll is 10 ms); only a client's callback can hold it, and then it
    // ends on its own when that callback returns.
    if (ended)
        worker.join();
    else
        worker.detach();
}

void DetachHttpFileCallback(IHttpFile* file) {
    if (file)
        static_cast<HttpFileImpl*>(file)->DetachCallback();
}

IHttpFile* CreateHttpFile(const char* url, const char* path, IHttpFileCallback* callback) {
    return HttpFileManager::Instance().Create(url, path, callback);
}

void ReleaseHttpFile(IHttpFile* file) {
    if (file)
        HttpFileManager::Instance().Release(static_cast<HttpFileImpl*>(file));
}

void ShutdownHttpFiles(bool final) { HttpFileManager::Instance().Shutdown(final); }
