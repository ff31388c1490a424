#include "login/PortalAccountRequest.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>

#include "dm/DMHandOff.h"
#include "util/Log.h"

// What the owner and the worker share. The worker never sees done, answered or dropped; only
// stop and finished cross threads.
struct PortalAccountRequest::Shared {
    // Set on the owner's thread by the destructor, read by the worker and by libcurl's
    // progress callback inside its transfers. It is its own lock (std::atomic); nothing else
    // is ordered by it.
    std::atomic<bool> stop{false};
    // finishLock guards finished; ended goes with it. Set by the worker as its last act.
    std::mutex finishLock;
    std::condition_variable ended;
    bool finished = false;
    // Owner's thread only (Start, Cancel and the delivery all run there): no lock.
    Done done;
    bool answered = false;
    bool dropped = false;  // Cancel: the answer is not wanted any more
};

namespace {

struct ContextUnref {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
using ContextRef = std::unique_ptr<GMainContext, ContextUnref>;

struct SourceUnref {
    void operator()(GSource* source) const { g_source_unref(source); }
};

// One answer on its way to the owner's main context; the context's source owns it.
struct Delivery {
    std::shared_ptr<PortalAccountRequest::Shared> shared;
    bool ok = false;
    SavedCredentials account;
};

// Runs on the owner's thread. Cancel runs there too, so dropped cannot change under us.
gboolean Deliver(gpointer data)
{
    auto* delivery = static_cast<Delivery*>(data);
    DM::HandOffAcquire(delivery);
    PortalAccountRequest::Shared& shared = *delivery->shared;
    if (shared.dropped || !shared.done)
        return G_SOURCE_REMOVE;
    // Moved out first: the callback may start other work on this object's owner.
    PortalAccountRequest::Done done = std::move(shared.done);
    shared.done = nullptr;
    shared.answered = true;
    done(delivery->ok, std::move(delivery->account));
    return G_SOURCE_REMOVE;
}

// Runs on the owner's thread too, also for a delivery that was never dispatched.
void FreeDelivery(gpointer data)
{
    DM::HandOffAcquire(data);
    std::unique_ptr<Delivery> owned(static_cast<Delivery*>(data));
}

// Why an idle source and not g_main_context_invoke: invoke may run the function on the
// calling thread when it can acquire the context (before the owner's loop runs, the worker
// could), and the answer must arrive on the owner's thread only.
void Post(GMainContext* context, std::unique_ptr<Delivery> delivery)
{
    std::unique_ptr<GSource, SourceUnref> source(g_idle_source_new());
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    DM::HandOffRelease(delivery.get());
    g_source_set_callback(source.get(), &Deliver, delivery.release(), &FreeDelivery);
    g_source_attach(source.get(), context);
}

// Marks the worker's end however Work leaves.
class FinishMark {
public:
    explicit FinishMark(PortalAccountRequest::Shared& shared) : shared_(shared) {}
    FinishMark(const FinishMark&) = delete;
    FinishMark& operator=(const FinishMark&) = delete;
    ~FinishMark()
    {
        std::lock_guard guard(shared_.finishLock);
        shared_.finished = true;
        shared_.ended.notify_all();
    }

private:
    PortalAccountRequest::Shared& shared_;
};

void Work(std::shared_ptr<PortalAccountRequest::Shared> shared, ContextRef context, std::u16string gameId,
          PortalServiceSettings settings)
{
    FinishMark mark(*shared);
    settings.limits.cancel = &shared->stop;
    auto delivery = std::make_unique<Delivery>();
    delivery->shared = shared;
    LogDebug("portal: asking for the account");
    delivery->ok = PortalGetAccountInfo(delivery->account.name, delivery->account.password, gameId, settings);
    if (shared->stop.load())
        return;
    LogDebug("portal: account request %s", delivery->ok ? "answered" : "failed");
    const bool ok = delivery->ok;
    const std::u16string name = delivery->account.name;
    // Posted even when the owner has dropped the answer: only its thread may read that.
    Post(context.get(), std::move(delivery));
    // The record follows the account, and the page need not wait for it. A closed window
    // does not stop it: the portal counts the account it handed out either way.
    if (ok && !shared->stop.load()) {
        LogDebug("portal: sending the statistics record");
        PortalRecordFlashException(name, gameId, settings);
    }
}

}  // namespace

PortalAccountRequest::~PortalAccountRequest()
{
    Cancel();
    if (!worker_.joinable())
        return;
    {
        std::unique_lock guard(shared_->finishLock);
        shared_->ended.wait_for(guard, grace_, [this] { return shared_->finished; });
    }
    // Prompt from here: every transfer of the worker notices the flag within about a second.
    shared_->stop = true;
    worker_.join();
}

void PortalAccountRequest::Start(std::u16string gameId, PortalServiceSettings settings, Done done)
{
    if (shared_)
        return;
    shared_ = std::make_shared<Shared>();
    shared_->done = std::move(done);
    if (settings.limits.totalSeconds > 0)
        grace_ = std::min(std::chrono::seconds(settings.limits.totalSeconds), kLongestEndWait);
    try {
        worker_ = std::thread(&Work, shared_, ContextRef(g_main_context_ref_thread_default()), std::move(gameId),
                              std::move(settings));
    } catch (const std::system_error& error) {
        // No thread: the answer is a failure, still delivered later like any other.
        LogWarning("portal: cannot start the account request: %s", error.what());
        auto delivery = std::make_unique<Delivery>();
        delivery->shared = shared_;
        ContextRef context(g_main_context_ref_thread_default());
        Post(context.get(), std::move(delivery));
    }
}

void PortalAccountRequest::Cancel()
{
    if (!shared_)
        return;
    shared_->dropped = true;
    // Whatever the callback holds goes now, on this thread.
    shared_->done = nullptr;
}

bool PortalAccountRequest::Pending() const { return shared_ && !shared_->answered && !shared_->dropped; }
