// "Export Plot…": a plot as a file, drawn as it shows with its axis titles
// and legend: PNG at a chosen resolution, SVG or PDF, the format chosen by
// the file's suffix. The main window, the History window and the campaign's
// trend plot use it, from a menu entry or the plot's context menu.
#pragma once

#include <QSize>
#include <QString>

#include <functional>
#include <optional>

class QCustomPlot;
class QWidget;

namespace PlotExport {

enum class Format { Png, Svg, Pdf };

// By the suffix, letter case ignored; none for another suffix.
std::optional<Format> formatOf(const QString &path);

// Largest side of a PNG in pixels (width or height times the scale).
constexpr int kMaxPngSide = 20000;
constexpr double kMaxScale = 8.0;

// Draws the plot into `path`: `size` in the plot's own units (empty: the
// size it has on screen), PNG pixels `size` times `scale`. False with
// `error` when it cannot be written.
bool save(QCustomPlot *plot, const QString &path, QSize size, double scale, QString *error);

// What the dialogs decided, when the user did not cancel.
struct Choice
{
    QString path;
    QSize size;
    double scale = 1.0;
};
// The file chooser, then for a PNG the resolution; a missing suffix takes
// the chosen filter's.
std::optional<Choice> ask(QCustomPlot *plot, QWidget *parent);

// The PNG's resolution dialog, starting at `shown` (the plot's size on
// screen) and a scale of 2: the size and scale chosen, none when cancelled.
struct PngResolution
{
    QSize size;
    double scale = 1.0;
};
std::optional<PngResolution> askPngResolution(const QSize &shown, QWidget *parent);

// Asks and writes; `report` gets one line for the user, and whether it is
// an error. Nothing when cancelled.
void exportWithDialogs(QCustomPlot *plot, QWidget *parent,
                       const std::function<void(const QString &text, bool error)> &report);

// A context menu on the plot with "Export Plot…" (the plot's other
// right-click handling is left as it is).
void addContextMenu(QCustomPlot *plot, const std::function<void(const QString &text, bool error)> &report);

}  // namespace PlotExport
