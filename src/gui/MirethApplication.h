// The Qt application object. A failure that escapes an event handler or a
// slot is caught here, at the event dispatch, and reported through the
// unhandled-failure hook: only that handler is abandoned, the event loop and
// every window go on.
#pragma once

#include <QApplication>

class MirethApplication : public QApplication
{
    Q_OBJECT
public:
    MirethApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
};
