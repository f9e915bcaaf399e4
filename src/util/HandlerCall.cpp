/*
 * Wraps the handler in a temporary QObject and sends that object one event of a type registered
 * for this purpose; event() then calls the handler.
 */
#include "util/HandlerCall.h"

#include <QCoreApplication>
#include <QEvent>

namespace {

QEvent::Type handlerEventType()
{
    static const int type = QEvent::registerEventType();
    return static_cast<QEvent::Type>(type);
}

}  // namespace

HandlerCall::HandlerCall(const std::function<void()> &handler)
    : m_handler(handler)
{
}

void HandlerCall::run(const std::function<void()> &handler)
{
    if (!QCoreApplication::instance()) {
        handler();
        return;
    }
    // Holds only a reference to handler. That suffices because sendEvent returns after the handler
    // has run.
    HandlerCall call(handler);
    QEvent event(handlerEventType());
    QCoreApplication::sendEvent(&call, &event);
}

bool HandlerCall::event(QEvent *event)
{
    if (event->type() != handlerEventType())
        return QObject::event(event);
    m_handler();
    return true;
}
