// Sizes and places top-level windows inside the screen's available area
// (without the task bar), so that a window made for a large screen still
// shows every edge on a laptop. Used by the main, campaign and History
// windows.
#pragma once

#include <QRect>
#include <QSize>

class QWidget;

namespace ScreenFit {

// Room a window manager's frame and title bar take around a window before
// the window is shown and its frame can be measured.
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 40;

// The available area of the screen the window is on (the primary one
// before it is shown).
QRect availableArea(const QWidget *window);
// What the frame adds around the window: measured once shown, else the
// allowance above.
QSize frameSize(const QWidget *window);
// `wanted`, made small enough that it and `frame` fit in `available`.
QSize fitted(const QSize &wanted, const QRect &available, const QSize &frame);
// Resizes the window to `wanted` as fitted to its screen, and centres it
// there when `centre` (or when a part of it would be outside).
void fit(QWidget *window, const QSize &wanted, bool centre = true);
// Moves the window, as it is now, so that its frame lies inside the area.
void keepInside(QWidget *window, const QRect &available);

}  // namespace ScreenFit
