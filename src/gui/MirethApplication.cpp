/*
 * Wraps event delivery so that an escaping exception becomes a report and an unhandled event
 * (false) instead of unwinding the event loop.
 */
#include "gui/MirethApplication.h"

#include "gui/Gui.h"

MirethApplication::MirethApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
}

bool MirethApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        gui::reportCurrentFailure(&e);
    } catch (...) {
        gui::reportCurrentFailure();
    }
    return false;
}
