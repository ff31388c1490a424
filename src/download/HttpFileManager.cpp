#include "download/HttpFileManager.h"

#include <chrono>
#include <new>
#include <system_error>

#include "util/Log.h"
#include "http/Proxy.h"

namespace {

// The manager whose worker this thread is (none on other threads): a worker never waits for
// itself. Per manager, so that a test's own manager and the client's keep apart.
thread_local const HttpFileManager* t_workerOf = nullptr;

}  // namespace

uint32_t GetTickCount()
{
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

HttpFileManager& HttpFileManager::Instance()
{
    // Never destroyed: a worker that has not ended within the shutdown's wait is left running
    // on this manager (no thread can be killed safely), and the process's end must not free
    // the manager under it. Built in place in static storage, so no destructor runs at exit.
    alignas(HttpFileManager) static unsigned char storage[sizeof(HttpFileManager)];
    static HttpFileManager* const manager = ::new (storage) HttpFileManager();
    // What a destructor would have done at exit, bounded like any shutdown. Made after the
    // manager, and so after libcurl's global state (set up in the manager's constructor),
    // this runs before that state is torn down.
    static const struct StopAtExit {
        ~StopAtExit() { manager->Shutdown(true); }
    } stopAtExit;
    return *manager;
}

HttpFileManager::HttpFileManager()
{
    // Inside the constructor (of the static, for the client's): libcurl's global state is torn
    // down after the manager, whose destructor still frees handles.
    EnsureCurlGlobal();
}

HttpFileManager::~HttpFileManager()
{
    Shutdown(true);
    // A worker left running by a shutdown still uses this manager: it is waited for, however
    // long. Only a test's own manager gets here; the client's is never destroyed.
    if (abandoned_.joinable() && !OnWorker())
        abandoned_.join();
    std::unordered_map<const HttpFileImpl*, std::shared_ptr<HttpFileImpl>> clients;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Still joinable only when the process ends from inside a callback, on the worker
        // itself: the thread cannot wait for itself, and it is ending the process anyway.
        if (worker_.joinable())
            worker_.detach();
        if (abandoned_.joinable())
            abandoned_.detach();
        clients.swap(clients_);
    }
    // The tasks go here, outside the lock; no worker runs, so none of them is in the group.
}

bool HttpFileManager::OnWorker() const { return t_workerOf == this; }

IHttpFile* HttpFileManager::Create(const char* url, const char* path, IHttpFileCallback* callback)
{
    if (!url || !*url || !path || !*path)
        return nullptr;
    std::unique_lock<std::mutex> lock(lock_);
    if (!EnsureStarted(lock))
        return nullptr;
    // The URL arrives in UTF-8, the OS code page on this platform: no conversion is needed.
    auto task = std::make_shared<HttpFileImpl>(*this, url, path, callback);
    HttpFileImpl* raw = task.get();
    clients_.emplace(raw, std::move(task));
    return raw;
}

void HttpFileManager::Release(HttpFileImpl* task)
{
    std::shared_ptr<HttpFileImpl> reference;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = clients_.find(task);
        if (found == clients_.end())
            return;
        reference = std::move(found->second);
        clients_.erase(found);
    }
    // A running transfer keeps the task alive on the worker; otherwise it ends here, outside
    // the manager's lock.
}

bool HttpFileManager::EnsureStarted(std::unique_lock<std::mutex>& lock)
{
    if (state_ == kShutDown)
        return false;
    if (state_ == kRunning)
        return true;
    // A worker that was asked to stop from its own callback is this very thread: it cannot
    // wait for itself to go, so no new worker can start here.
    if (OnWorker())
        return false;
    CollectWorker(lock);
    if (state_ != kStopped)
        return state_ == kRunning;  // another thread got here first
    if (abandoned_.joinable()) {
        // A worker left running still owns the transfer group: no second one may start on it.
        if (!workerEnded_)
            return false;
        abandoned_.join();  // it has only to return; it takes no lock on the way
    }
    if (!group_.Init())
        return false;
    stop_ = false;
    workerEnded_ = false;
    try {
        worker_ = std::thread(&HttpFileManager::Work, this);
    } catch (const std::system_error&) {
        return false;
    }
    state_ = kRunning;
    return true;
}

void HttpFileManager::CollectWorker(std::unique_lock<std::mutex>& lock)
{
    while (joining_ || worker_.joinable()) {
        if (joining_) {
            workerChanged_.wait(lock);
            continue;
        }
        std::thread worker = std::move(worker_);
        joining_ = true;
        lock.unlock();
        if (auto hook = HttpFileTestHooks::beforeJoin.load())
            hook();
        lock.lock();
        // Bounded: the worker can sit in a proxy lookup (a PAC script's server that never
        // answers) or in a client's callback. One that has not ended in time is left running,
        // kept in abandoned_: this manager outlives it (see Instance and the destructor).
        if (workerChanged_.wait_for(lock, kWorkerWait, [this] { return workerEnded_; })) {
            lock.unlock();
            worker.join();
            lock.lock();
        } else {
            LogWarning("download manager: the worker has not ended within %lld ms; it is left running",
                       static_cast<long long>(kWorkerWait.count()));
            abandoned_ = std::move(worker);
        }
        joining_ = false;
        workerChanged_.notify_all();
    }
}

bool HttpFileManager::Shutdown(bool final)
{
    std::unique_lock<std::mutex> lock(lock_);
    if (state_ == kRunning) {
        stop_ = true;
        state_ = kStopped;
        group_.Wakeup();
    }
    if (final)
        state_ = kShutDown;
    // Asked from inside a callback: the worker ends when that callback returns, and the next
    // Shutdown, the next start or the manager's destructor joins it.
    if (OnWorker())
        return false;
    CollectWorker(lock);
    // One that has ended its last use of the manager has left libcurl too; it has only to return.
    return !abandoned_.joinable() || workerEnded_;
}

uint64_t HttpFileManager::Queue(Command command)
{
    uint64_t number = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (state_ != kRunning)
            return 0;
        commands_.push_back(std::move(command));
        number = ++lastQueued_;
    }
    group_.Wakeup();
    return number;
}

bool HttpFileManager::QueueStart(std::shared_ptr<HttpFileImpl> task, uint32_t transfer)
{
    return Queue(Command{Command::kStart, std::move(task), transfer}) != 0;
}

void HttpFileManager::QueueSpeedLimit(std::shared_ptr<HttpFileImpl> task, uint32_t transfer)
{
    Queue(Command{Command::kSpeedLimit, std::move(task), transfer});
}

void HttpFileManager::Detach(std::shared_ptr<HttpFileImpl> task)
{
    const uint64_t number = Queue(Command{Command::kDetach, std::move(task), 0});
    // No worker: nothing is in the group. On the worker: it carries the command out after the
    // callback this call comes from.
    if (number == 0 || OnWorker())
        return;
    std::unique_lock<std::mutex> lock(lock_);
    commandsDone_.wait(lock, [&] { return lastDone_ >= number; });
}

void HttpFileManager::Work()
{
    t_workerOf = this;
    for (;;) {
        std::deque<Command> commands;
        uint64_t last = 0;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (stop_)
                break;
            commands.swap(commands_);
            last = lastQueued_;
        }
        for (const Command& command : commands)
            Carry(command);
        if (!commands.empty()) {
            {
                std::lock_guard<std::mutex> guard(lock_);
                lastDone_ = last;
            }
            commandsDone_.notify_all();
        }
        commands.clear();  // may end tasks that were released meanwhile

        group_.Perform();
        CollectFinished();

        {
            std::lock_guard<std::mutex> guard(lock_);
            if (stop_ || !commands_.empty())
                continue;
        }
        // Without any lock: a client that queues a command wakes the poll, also one that comes
        // between the check above and the poll (libcurl keeps the wake-up until then).
        group_.Poll(WaitMs());
    }
    EndWorker();
    if (auto hook = HttpFileTestHooks::workerExiting.load())
        hook();
    // The last use of the manager: a thread that waits for the worker may go on (and free
    // the manager once it has joined this thread).
    std::lock_guard<std::mutex> guard(lock_);
    workerEnded_ = true;
    workerChanged_.notify_all();
}

int HttpFileManager::WaitMs()
{
    if (running_.empty())
        return kIdleWaitMs;
    // libcurl's own timers (time-outs, the speed limit, retries) say when it wants to run.
    const long ms = group_.Timeout();
    if (ms < 0 || ms > kLongestWaitMs)
        return kLongestWaitMs;
    return static_cast<int>(ms);
}

void HttpFileManager::Carry(const Command& command)
{
    switch (command.kind) {
    case Command::kStart:
        StartTransfer(command);
        break;
    case Command::kDetach:
        DetachIfStale(command.task);
        break;
    case Command::kSpeedLimit:
        command.task->ApplySpeedLimit(command.transfer);
        break;
    }
}

void HttpFileManager::DetachIfStale(const std::shared_ptr<HttpFileImpl>& task)
{
    auto found = running_.find(task->Easy().Handle());
    if (found == running_.end() || !task->RunningTransferStale())
        return;
    group_.Remove(&task->Easy());
    task->EndTransfer();
    running_.erase(found);
}

void HttpFileManager::StartTransfer(const Command& command)
{
    // A Stop on another thread may not have queued its detach yet: the stale transfer leaves
    // the group before the handle is set up again.
    DetachIfStale(command.task);
    // Without any lock: a lookup may take a while (a PAC script), and clients must not wait.
    const std::string proxy = ProxyForUrl(command.task->Url());
    if (command.task->BeginTransfer(command.transfer, proxy, group_))
        running_[command.task->Easy().Handle()] = Running{command.task, command.transfer};
}

void HttpFileManager::CollectFinished()
{
    while (CUrlEasy* easy = group_.NextFinished(false)) {
        auto found = running_.find(easy->Handle());
        if (found == running_.end()) {
            group_.Remove(easy);
            continue;
        }
        // Held here while the completion is delivered: the owner may release the task, or
        // destroy its holder, inside OnFinished.
        const Running running = std::move(found->second);
        running_.erase(found);
        const int32_t code = easy->LastCode();
        group_.Remove(easy);
        running.task->EndTransfer();
        if (auto hook = HttpFileTestHooks::beforeFinish.load())
            hook();
        running.task->FinishTransfer(running.transfer, code);
    }
}

void HttpFileManager::EndWorker()
{
    // Transfers in flight end here, without any callback.
    std::unordered_map<CURL*, Running> running;
    running.swap(running_);
    for (auto& [handle, entry] : running) {
        group_.Remove(&entry.task->Easy());
        entry.task->EndTransfer();
        entry.task->Abandon(entry.transfer);
    }
    std::deque<Command> left;
    {
        std::lock_guard<std::mutex> guard(lock_);
        left.swap(commands_);
        lastDone_ = lastQueued_;
    }
    commandsDone_.notify_all();
    for (const Command& command : left) {
        if (command.kind == Command::kStart)
            command.task->Abandon(command.transfer);
    }
    group_.Cleanup();
}

void DetachHttpFileCallback(IHttpFile* file)
{
    if (file)
        static_cast<HttpFileImpl*>(file)->DetachCallback();
}

IHttpFile* CreateHttpFile(const char* url, const char* path, IHttpFileCallback* callback)
{
    return HttpFileManager::Instance().Create(url, path, callback);
}

void ReleaseHttpFile(IHttpFile* file)
{
    if (file)
        static_cast<HttpFileImpl*>(file)->Manager().Release(static_cast<HttpFileImpl*>(file));
}

bool ShutdownHttpFiles(bool final) { return HttpFileManager::Instance().Shutdown(final); }
