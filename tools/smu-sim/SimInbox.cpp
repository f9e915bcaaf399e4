/*
 * Queues callables under a mutex and starts them in posting order, with one queued Qt event for
 * each.
 */
#include "SimInbox.h"

#include <utility>

namespace smusim {

void SimInbox::post(std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        posted_.push_back(std::move(work));
    }
    QMetaObject::invokeMethod(this, "runPosted", Qt::QueuedConnection);
}

void SimInbox::runPosted()
{
    std::function<void()> work;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (posted_.empty())
            return;
        work = std::move(posted_.front());
        posted_.pop_front();
    }
    // Called with the mutex released, so the work may itself call post().
    work();
}

} // namespace smusim
