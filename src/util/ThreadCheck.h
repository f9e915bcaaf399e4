// Hand-overs between threads that ThreadSanitizer cannot see by itself: Qt's
// event queue is guarded by locks inside Qt's own (uninstrumented) libraries,
// so a queued notification's data looks unsynchronised to it. Whoever hands
// data over through the queue calls handOver() before, the receiving thread
// takeOver() before it reads, with the same token. Nothing in other builds.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define MIRETH_THREAD_CHECK 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MIRETH_THREAD_CHECK 1
#endif
#endif

#ifdef MIRETH_THREAD_CHECK
#include <sanitizer/tsan_interface.h>
#endif

namespace ThreadCheck {

inline void handOver([[maybe_unused]] const void *token)
{
#ifdef MIRETH_THREAD_CHECK
    __tsan_release(const_cast<void *>(token));
#endif
}

inline void takeOver([[maybe_unused]] const void *token)
{
#ifdef MIRETH_THREAD_CHECK
    __tsan_acquire(const_cast<void *>(token));
#endif
}

constexpr bool enabled()
{
#ifdef MIRETH_THREAD_CHECK
    return true;
#else
    return false;
#endif
}

}  // namespace ThreadCheck
