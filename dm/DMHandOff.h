// Tells ThreadSanitizer about a hand-off that GLib's main context makes between threads.
//
// A worker that attaches a source to another thread's context hands that thread the source's
// data under the context's own lock. GLib is not built with TSan and locks with futexes, so
// TSan sees the worker's writes and the dispatching thread's reads and no order between them.
// HandOffRelease goes just before the attach, HandOffAcquire first thing in the source's
// callback, both with the data's address: the order GLib gives becomes one TSan sees. They
// compile to nothing in other builds. In the UI library because its own cross-thread calls
// need them as much as the client's do. Nothing throws.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define KELP_TSAN_HANDOFF 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KELP_TSAN_HANDOFF 1
#endif
#endif

#ifdef KELP_TSAN_HANDOFF
#include <sanitizer/tsan_interface.h>
#endif

namespace DM {

inline void HandOffRelease([[maybe_unused]] const void* data)
{
#ifdef KELP_TSAN_HANDOFF
    __tsan_release(const_cast<void*>(data));
#endif
}

inline void HandOffAcquire([[maybe_unused]] const void* data)
{
#ifdef KELP_TSAN_HANDOFF
    __tsan_acquire(const_cast<void*>(data));
#endif
}

}  // namespace DM
