// Bounded turns of this thread's default GLib main context (the one it pushed, else the
// global one), for tests whose events (GTK, WebKit,
// D-Bus replies, posted completions) arrive through it. Every wait has a bound, so a test that
// fails does not hang.
#pragma once

#include <functional>

namespace kelptest {

// Dispatches the default main context until done() holds or timeoutMs passes; done()'s last
// answer. Sleeps briefly (2 ms) only when nothing is pending.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs);
// Dispatches for ms milliseconds: lets X round trips and idle work finish. Not a way to show
// that something does not happen; wait for a later event that must come after it instead.
void PumpFor(int ms);
// Dispatches whatever is pending now, without waiting.
void PumpPending();
// One turn: dispatches one pending source, or sleeps briefly (2 ms) when none is; for callers
// that wait on something outside the loop (a helper process) while the loop keeps turning.
void PumpTurn();

}  // namespace kelptest
