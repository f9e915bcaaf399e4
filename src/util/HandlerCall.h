// Runs a piece of work as Qt runs an event handler: through the application's
// event dispatch, at once. The application object reports a failure that
// escapes it and abandons only that handler. For the handlers that the main
// window and its presenters run themselves while the window is being built
// (the first search, loading "Last Used", the update check) and for their
// slots: the same failure then has the same effect at start-up as later.
#pragma once

#include <QObject>

#include <functional>

class HandlerCall : public QObject
{
public:
    // Runs handler now, on the calling thread, which must be the thread of
    // the application object. Without an application object it is called
    // directly.
    static void run(const std::function<void()> &handler);

    bool event(QEvent *event) override;

private:
    explicit HandlerCall(const std::function<void()> &handler);

    const std::function<void()> &m_handler;
};
