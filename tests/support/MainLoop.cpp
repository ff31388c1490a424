/*
 * Non-blocking turns of this thread's default GLib main context, each wait ended by a deadline.
 */
#include "support/MainLoop.h"

#include <glib.h>

#include <chrono>

namespace kelptest {

void PumpTurn()
{
    if (!g_main_context_iteration(g_main_context_get_thread_default(), FALSE))
        g_usleep(2000);
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        // At the deadline done() is asked once more, so a condition met during the last turn still
        // counts.
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        PumpTurn();
    }
    return true;
}

void PumpFor(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The extra second keeps PumpUntil's own deadline behind end.
    PumpUntil([&] { return std::chrono::steady_clock::now() >= end; }, ms + 1000);
}

void PumpPending()
{
    while (g_main_context_iteration(g_main_context_get_thread_default(), FALSE)) {}
}

}  // namespace kelptest
