/*
 * Window sizing runs as one chain: fit() takes the screen's available area, subtracts the frame
 * allowance, resizes within the window's own limits, then centres the window or hands it to
 * keepInside(). Areas describe the outer frame while resize() sets the inside, so frameSize() is
 * what converts between them. Without a screen the area is an invalid rectangle, and the window
 * then gets its wanted size and is not moved.
 */
#include "views/ScreenFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

QRect ScreenFit::availableArea(const QWidget *window)
{
    QScreen *screen = nullptr;
    if (window && window->windowHandle())
        screen = window->windowHandle()->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QSize ScreenFit::frameSize(const QWidget *window)
{
    if (window && window->isVisible()) {
        const QSize measured = window->frameGeometry().size() - window->geometry().size();
        if (measured.width() > 0 || measured.height() > 0)
            return measured;
    }
    return QSize(kFrameWidth, kFrameHeight);
}

QSize ScreenFit::fitted(const QSize &wanted, const QRect &available, const QSize &frame)
{
    if (!available.isValid())
        return wanted;
    // With 1366 x 728 available and a 16 x 40 frame, a wanted 1400 x 900 becomes 1350 x 688.
    return QSize(std::max(1, std::min(wanted.width(), available.width() - frame.width())),
                 std::max(1, std::min(wanted.height(), available.height() - frame.height())));
}

void ScreenFit::fit(QWidget *window, const QSize &wanted, bool centre)
{
    const QRect available = availableArea(window);
    const QSize size = fitted(wanted, available, frameSize(window));
    window->resize(size.expandedTo(window->minimumSize()).boundedTo(window->maximumSize()));
    if (!available.isValid())
        return;
    if (centre) {
        const QSize outer = window->size() + frameSize(window);
        window->move(available.x() + (available.width() - outer.width()) / 2,
                     available.y() + (available.height() - outer.height()) / 2);
    } else {
        keepInside(window, available);
    }
}

void ScreenFit::keepInside(QWidget *window, const QRect &available)
{
    if (!available.isValid())
        return;
    const QSize outer = window->size() + frameSize(window);
    const QPoint at = window->pos();
    // right() is x + width - 1, hence the + 1. The outer max makes the left edge win when the
    // window is wider than the area.
    const int x = std::max(available.left(), std::min(at.x(), available.right() + 1 - outer.width()));
    const int y = std::max(available.top(), std::min(at.y(), available.bottom() + 1 - outer.height()));
    if (QPoint(x, y) != at)
        window->move(x, y);
}
