// The "Stabilised Power Output" window: the hold's time limit and the
// tracking time after it, Start and Stop, a status line with the latest
// reading, and one line of figures per pixel measured. The sweep itself
// shows in the main window's plot; the voltages, pixels and saving come from
// the main window's panels. SpoPresenter drives it.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QTableWidget;

class SpoView : public QWidget
{
    Q_OBJECT
public:
    explicit SpoView(QWidget *parent = nullptr);

    void setRunning(bool running);
    void setStatus(const QString &text);
    void clearFigures();
    // The pixel's line, added or replaced; `values` in the order of `headings`.
    void setFigures(int pixel, const QStringList &values);
    void setHeadings(const QStringList &headings);

    QDoubleSpinBox *limit_box = nullptr;  // minutes
    QDoubleSpinBox *track_box = nullptr;  // minutes; 0: no tracking
    QPushButton *start_button = nullptr;
    QPushButton *stop_button = nullptr;
    QLabel *status_label = nullptr;
    QTableWidget *figures_table = nullptr;
};
