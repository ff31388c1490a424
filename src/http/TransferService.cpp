#include "http/TransferService.h"

#include <new>
#include <system_error>

#include "http/TransferTestHooks.h"
#include "util/Log.h"

namespace {

// The service whose worker this thread is (none on other threads): a worker never waits for
// itself. Per service, so that a test's own service and the process's keep apart.
thread_local const TransferService* t_workerOf = nullptr;

}  // namespace

TransferService& TransferService::Instance()
{
    // Never destroyed: a worker that has not ended within the shutdown's wait is left running
    // on this service (no thread can be killed safely), and the process's end must not free
    // the service under it. Built in place in static storage, so no destructor runs at exit.
    alignas(TransferService) static unsigned char storage[sizeof(TransferService)];
    static TransferService* const service = ::new (storage) TransferService();
    // What a destructor would have done at exit, bounded like any shutdown. Made after the
    // service, and so after libcurl's global state (set up in the service's constructor),
    // this runs before that state is torn down.
    static const struct StopAtExit {
        ~StopAtExit() { service->Shutdown(true); }
    } stopAtExit;
    return *service;
}

TransferService::TransferService()
{
    // Inside the constructor (of the static, for the process's): libcurl's global state is torn
    // down after the service, whose destructor still frees handles.
    EnsureCurlGlobal();
}

TransferService::~TransferService()
{
    Shutdown(true);
    // A worker left running by a shutdown still uses this service: it is waited for, however
    // long. Only a test's own service gets here; the process's is never destroyed.
    if (abandoned_.joinable() && !OnWorker())
        abandoned_.join();
    std::lock_guard<std::mutex> guard(lock_);
    // Still joinable only when the process ends from inside a callback, on the worker itself:
    // the thread cannot wait for itself, and it is ending the process anyway.
    if (worker_.joinable())
        worker_.detach();
    if (abandoned_.joinable())
        abandoned_.detach();
}

bool TransferService::OnWorker() const { return t_workerOf == this; }

bool TransferService::Start()
{
    std::unique_lock<std::mutex> lock(lock_);
    return StartLocked(lock);
}

bool TransferService::IsRunning()
{
    std::lock_guard<std::mutex> guard(lock_);
    return state_ == kRunning;
}

bool TransferService::StartLocked(std::unique_lock<std::mutex>& lock)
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
        // A worker left running still owns the group: no second one may start on it.
        if (!workerEnded_)
            return false;
        abandoned_.join();  // it has only to return; it takes no lock on the way
    }
    if (!group_.Init())
        return false;
    stop_ = false;
    workerEnded_ = false;
    try {
        worker_ = std::thread(&TransferService::WorkerMain, this);
    } catch (const std::system_error&) {
        return false;
    }
    state_ = kRunning;
    ++generation_;
    return true;
}

uint64_t TransferService::Generation()
{
    std::lock_guard<std::mutex> guard(lock_);
    return state_ == kRunning ? generation_ : 0;
}

void TransferService::CollectWorker(std::unique_lock<std::mutex>& lock)
{
    while (joining_ || worker_.joinable()) {
        if (joining_) {
            workerChanged_.wait(lock);
            continue;
        }
        std::thread worker = std::move(worker_);
        joining_ = true;
        lock.unlock();
        if (auto hook = TransferTestHooks::beforeJoin.load())
            hook();
        lock.lock();
        // Bounded: the worker can sit in a proxy lookup (a PAC script's server that never
        // answers) or in a client's callback. One that has not ended in time is left running,
        // kept in abandoned_: this service outlives it (see Instance and the destructor).
        if (workerChanged_.wait_for(lock, kWorkerWait, [this] { return workerEnded_; })) {
            lock.unlock();
            worker.join();
            lock.lock();
        } else {
            LogWarning("transfer service: the worker has not ended within %lld ms; it is left running",
                       static_cast<long long>(kWorkerWait.count()));
            abandoned_ = std::move(worker);
        }
        joining_ = false;
        workerChanged_.notify_all();
    }
}

bool TransferService::Shutdown(bool final)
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
    // Shutdown, the next start or the destructor joins it.
    if (OnWorker())
        return false;
    CollectWorker(lock);
    // One that has ended its last use of the service has left libcurl too; it has only to return.
    return !abandoned_.joinable() || workerEnded_;
}

bool TransferService::Post(std::function<void(bool ran)> work, uint64_t generation)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (state_ != kRunning || (generation != 0 && generation != generation_))
            return false;
        queue_.push_back(std::move(work));
        ++lastQueued_;
    }
    group_.Wakeup();
    return true;
}

bool TransferService::Call(const std::function<void()>& work)
{
    if (OnWorker()) {
        work();
        return true;
    }
    bool ran = false;
    uint64_t number = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (state_ != kRunning)
            return false;
        // Written on the worker before lastDone_ moves past it, read here after: lock_ orders both.
        queue_.push_back([&work, &ran](bool run) {
            if (run)
                work();
            ran = run;
        });
        number = ++lastQueued_;
    }
    group_.Wakeup();
    if (auto hook = TransferTestHooks::workQueued.load())
        hook();
    std::unique_lock<std::mutex> lock(lock_);
    workDone_.wait(lock, [&] { return lastDone_ >= number; });
    return ran;
}

bool TransferService::Add(std::shared_ptr<Transfer> transfer)
{
    if (!transfer || !group_.Add(&transfer->Easy()))
        return false;
    CURL* handle = transfer->Easy().Handle();
    running_[handle] = std::move(transfer);
    return true;
}

bool TransferService::Remove(Transfer& transfer)
{
    auto found = running_.find(transfer.Easy().Handle());
    if (found == running_.end() || found->second.get() != &transfer)
        return false;
    // Held until it has left the group: the service's may be the last reference.
    std::shared_ptr<Transfer> held = std::move(found->second);
    running_.erase(found);
    group_.Remove(&transfer.Easy());
    return true;
}

void TransferService::WorkerMain()
{
    t_workerOf = this;
    for (;;) {
        std::deque<std::function<void(bool)>> work;
        uint64_t last = 0;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (stop_)
                break;
            work.swap(queue_);
            last = lastQueued_;
        }
        for (auto& item : work)
            item(true);
        if (!work.empty()) {
            // Whatever the work held (transfers released meanwhile) goes before its waiters wake.
            work.clear();
            {
                std::lock_guard<std::mutex> guard(lock_);
                lastDone_ = last;
            }
            workDone_.notify_all();
        }

        group_.Perform();
        CollectFinished();

        {
            std::lock_guard<std::mutex> guard(lock_);
            if (stop_ || !queue_.empty())
                continue;
        }
        // Without any lock: a client that posts work wakes the poll, also one that comes
        // between the check above and the poll (libcurl keeps the wake-up until then).
        group_.Poll(WaitMs());
    }
    EndWorker();
    if (auto hook = TransferTestHooks::workerExiting.load())
        hook();
    // The last use of the service: a thread that waits for the worker may go on (and free
    // the service once it has joined this thread).
    std::lock_guard<std::mutex> guard(lock_);
    workerEnded_ = true;
    workerChanged_.notify_all();
}

int TransferService::WaitMs()
{
    if (running_.empty())
        return kIdleWaitMs;
    // libcurl's own timers (time-outs, the speed limit, retries) say when it wants to run.
    const long ms = group_.Timeout();
    if (ms < 0 || ms > kLongestWaitMs)
        return kLongestWaitMs;
    return static_cast<int>(ms);
}

void TransferService::CollectFinished()
{
    while (CUrlEasy* easy = group_.NextFinished(false)) {
        auto found = running_.find(easy->Handle());
        if (found == running_.end()) {
            group_.Remove(easy);
            continue;
        }
        // Held here while the completion is delivered: its owner may let go of it in there.
        const std::shared_ptr<Transfer> transfer = std::move(found->second);
        running_.erase(found);
        const CURLcode code = static_cast<CURLcode>(easy->LastCode());
        group_.Remove(easy);
        transfer->OnTransferDone(code);
    }
}

void TransferService::EndWorker()
{
    // Transfers in flight end here, without a completion.
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> running;
    running.swap(running_);
    for (auto& [handle, transfer] : running) {
        group_.Remove(&transfer->Easy());
        transfer->OnTransferAbandoned();
    }
    running.clear();
    // Work that comes in meanwhile (from the abandoned transfers' owners) is dropped too.
    for (;;) {
        std::deque<std::function<void(bool)>> left;
        uint64_t last = 0;
        {
            std::lock_guard<std::mutex> guard(lock_);
            left.swap(queue_);
            last = lastQueued_;
        }
        if (left.empty())
            break;
        for (auto& item : left)
            item(false);
        left.clear();
        {
            std::lock_guard<std::mutex> guard(lock_);
            lastDone_ = last;
        }
        workDone_.notify_all();
    }
    // Transfers that dropped work put into the group are abandoned as well.
    running.swap(running_);
    for (auto& [handle, transfer] : running) {
        group_.Remove(&transfer->Easy());
        transfer->OnTransferAbandoned();
    }
    group_.Cleanup();
}
