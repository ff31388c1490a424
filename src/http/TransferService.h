// The transfer service: the one worker thread of the process that owns the one libcurl transfer
// group (CUrlMulti) and runs every transfer of the client in it: downloads into files, the
// blocking requests of the portal services, the asynchronous requests.
//
// Clients reach the worker by posting work to it (a queue, and libcurl's wake-up to end the
// worker's poll); only work that runs on the worker touches the group or a handle in it. A
// transfer joins the group from such work and is called back on the worker when libcurl is done
// with it, or when the worker ends with it still in the group.
//
// Life: started by the first use, ended by Shutdown, whose wait is bounded (a proxy lookup or a
// client's callback that does not end): a worker that has not ended in time is left running,
// and the service is never freed under it (the process's own service is never destroyed).
//
// Locks: lock_ guards the lifecycle and the queue; nothing else of the service is shared (the
// group and the running transfers are the worker's). lock_ is never held while the worker
// polls, performs, or runs posted work or a transfer's callback.
// Failures are results: nothing throws across this interface.
#pragma once

#include "http/CUrlEasy.h"
#include "http/CUrlMulti.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

// One transfer in the group. Its owner sets its easy handle up (on the worker) before Add.
class Transfer {
public:
    virtual ~Transfer() = default;
    virtual CUrlEasy& Easy() = 0;
    // Worker: libcurl is done with the transfer, which has left the group.
    virtual void OnTransferDone(CURLcode code) = 0;
    // Worker: the worker ends with the transfer in the group; it has left the group and no
    // OnTransferDone comes.
    virtual void OnTransferAbandoned() = 0;
};

class TransferService {
public:
    enum State { kStopped = 0, kRunning = 1, kShutDown = 2 };

    // The process's service, behind every stack of the client. Never destroyed; shut down at
    // exit (and before, by the client's bounded shutdown).
    static TransferService& Instance();
    // Another service with a worker of its own, for a test that shuts one down without touching
    // the process's. Whatever it carries must be gone before it is.
    TransferService();
    ~TransferService();
    TransferService(const TransferService&) = delete;
    TransferService& operator=(const TransferService&) = delete;

    // Starts the worker unless it runs; false when none can run (shut down for good, a worker
    // left running by an earlier shutdown, no thread, no libcurl), or on the worker of a
    // shutdown asked for from inside its own callback.
    bool Start();
    bool IsRunning();

    // The running worker's number (each start makes a new one); 0 when none runs.
    uint64_t Generation();
    // Queues work for the worker, which runs it with true. Work still queued when the worker
    // ends runs there with false, so that whoever waits for it learns it will not happen.
    // False (and the work dropped) when no worker runs, or when generation is given and the
    // worker running is another: work meant for a worker that was stopped does not go to its
    // successor.
    bool Post(std::function<void(bool ran)> work, uint64_t generation = 0);
    // Runs work on the worker and waits until it has run: inline on the worker itself. False
    // when it did not run (no worker, or the worker ended first).
    bool Call(const std::function<void()>& work);

    // Stops the worker; transfers in the group are abandoned (OnTransferAbandoned). Returns once
    // the worker has ended, or after kWorkerWait with the worker left running: false then, as
    // long as it runs. From the worker itself it only asks the worker to stop and answers false.
    // With final set, the service never starts again.
    bool Shutdown(bool final);

    // True on this service's worker thread.
    bool OnWorker() const;

    // Worker only. Puts the transfer into the group; the service holds it until it leaves.
    bool Add(std::shared_ptr<Transfer> transfer);
    // Takes the transfer out of the group without any callback; false when it was not in it.
    bool Remove(Transfer& transfer);

    static constexpr std::chrono::milliseconds kWorkerWait{3000};

private:

    bool StartLocked(std::unique_lock<std::mutex>& lock);
    // Joins a worker that was asked to stop, unless another thread is already doing it; returns
    // once no such worker is left. Waits at most kWorkerWait for it to end; one that has not
    // ended by then is left running in abandoned_. Not on the worker.
    void CollectWorker(std::unique_lock<std::mutex>& lock);
    void WorkerMain();
    void CollectFinished();
    int WaitMs();
    void EndWorker();

    static constexpr int kIdleWaitMs = 30000;  // nothing runs: only posted work ends the wait
    static constexpr int kLongestWaitMs = 1000;

    // lock_ guards every field below up to the worker-only ones; workerChanged_ and workDone_
    // go with it.
    std::mutex lock_;
    std::condition_variable workerChanged_;
    std::condition_variable workDone_;
    State state_ = kStopped;
    // The worker thread; it stays here after a stop was asked for until a thread joins it.
    std::thread worker_;
    bool joining_ = false;  // a thread has taken worker_ out to join it
    bool stop_ = false;  // the running worker is asked to end
    // The worker has done its last use of the service; it has only to return.
    bool workerEnded_ = false;
    // A worker that did not end within kWorkerWait of a stop. It still owns the group, so no
    // new worker starts until it has ended.
    std::thread abandoned_;
    std::deque<std::function<void(bool)>> queue_;
    uint64_t lastQueued_ = 0;
    uint64_t lastDone_ = 0;  // queued work up to this number has run (or been dropped)
    uint64_t generation_ = 0;  // of the worker last started

    // The group: the worker's while it runs (Wakeup excepted, which any thread may call).
    CUrlMulti group_;
    // Worker only: the transfers in the group.
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> running_;
};
