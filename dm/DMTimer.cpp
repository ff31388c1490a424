#include "dm/DMTimer.h"

#include <glib.h>

#include <utility>

namespace DM {

DMOneShotTimer::~DMOneShotTimer() { Stop(); }

void DMOneShotTimer::Start(uint32_t ms, std::function<void()> done)
{
    Stop();
    done_ = std::move(done);
    source_ = g_timeout_add(ms, &DMOneShotTimer::Fire, this);
}

void DMOneShotTimer::Stop()
{
    if (source_ != 0)
        g_source_remove(std::exchange(source_, 0));
    done_ = nullptr;
}

int DMOneShotTimer::Fire(void* data)
{
    auto* self = static_cast<DMOneShotTimer*>(data);
    self->source_ = 0;
    // Moved out first: the callback may start the timer again, or end its owner.
    std::function<void()> done = std::move(self->done_);
    self->done_ = nullptr;
    if (done)
        done();
    return G_SOURCE_REMOVE;
}

}  // namespace DM
