// The exchange's short waits (the pause before a command, the silence that
// ends a TCP reply) are the link's floor, so a wait that ends late is pure
// overhead on every step. By default the system may end any timed wait of a
// thread up to 50 µs late to save wake-ups; the threads that talk to an
// instrument ask for their waits to end on time. Used by Device.
#pragma once

namespace vantrel {

class PreciseTimers
{
public:
    // For the calling thread, from now on; cheap once done. Nothing where
    // the system offers no such setting.
    static void useOnThisThread();
};

}  // namespace vantrel
