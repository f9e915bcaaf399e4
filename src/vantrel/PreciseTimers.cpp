#include "vantrel/PreciseTimers.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace vantrel {

void PreciseTimers::useOnThisThread()
{
#ifdef __linux__
    thread_local bool done = false;
    if (done)
        return;
    done = true;
    // The smallest slack the system takes: a wait ends as soon as it can.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

}  // namespace vantrel
