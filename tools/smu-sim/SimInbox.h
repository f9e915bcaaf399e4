#pragma once
// Lives on the simulator's thread and runs the calls posted to it there, one
// by one. The call itself passes under a mutex of ours and Qt is only asked,
// by name, to come and fetch it: Qt's event queue hands a queued functor over
// under locks that thread checkers cannot see.

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

namespace smusim {

class SimInbox : public QObject
{
    Q_OBJECT
public:
    // From any thread.
    void post(std::function<void()> work);

private:
    Q_INVOKABLE void runPosted();

    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
};

} // namespace smusim
