// Where failures were thrown. Every C++ throw on Linux records its call stack
// (addresses only, no allocation) in a small per-thread history, so a report
// made where the failure was caught can still say where it arose.
#pragma once

namespace ThrowStacks {

constexpr int kMaxFrames = 64;

// Copies into frames (innermost first) the stack of the newest recorded throw
// of `object` on this thread, or of the newest throw at all when object is
// null. Returns the number of frames; 0 when nothing was recorded.
int find(const void *object, const void *frames[kMaxFrames]);

}  // namespace ThrowStacks
