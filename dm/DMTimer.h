// A one-shot timer of the main loop, for waits that must end even when what they wait for
// never answers. The callback runs on the main thread, from the loop, never inside Start; it
// does not run after Stop or the timer's destruction. Main thread only; nothing throws.
#pragma once

#include "dm/DMExport.h"

#include <cstdint>
#include <functional>

namespace DM {

class DM_API DMOneShotTimer {
public:
    DMOneShotTimer() = default;
    ~DMOneShotTimer();
    DMOneShotTimer(const DMOneShotTimer&) = delete;
    DMOneShotTimer& operator=(const DMOneShotTimer&) = delete;

    // Runs done once, ms from now; a timer still pending is replaced.
    void Start(uint32_t ms, std::function<void()> done);
    void Stop();
    bool Pending() const { return source_ != 0; }

private:
    static int Fire(void* self);

    unsigned source_ = 0;  // the loop's source while pending
    std::function<void()> done_;
};

}  // namespace DM
