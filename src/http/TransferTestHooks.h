// Points where a test can stage a race in the transfer service and the stacks on it; null (or
// false) outside tests. Tests set them before the transfers they stage and clear them before
// they end; product code only reads them.
#pragma once

#include <atomic>

struct TransferTestHooks {
    // The worker: the last thing it does.
    static inline std::atomic<void (*)()> workerExiting{nullptr};
    // The thread that joins the worker, just before the join.
    static inline std::atomic<void (*)()> beforeJoin{nullptr};
    // A caller's thread, once its work is queued for the worker and before it waits.
    static inline std::atomic<void (*)()> workQueued{nullptr};

    // Downloads, on the worker: between taking a finished transfer out of the group and
    // ending it.
    static inline std::atomic<void (*)()> beforeFinish{nullptr};
    // Asynchronous requests, on the worker: a completion is about to be handed on.
    static inline std::atomic<void (*)()> beforeDeliver{nullptr};
    // Asynchronous requests: the next transfer cannot be made, as when libcurl is out of memory.
    static inline std::atomic<bool> failNextRequest{false};
};
