// The History window: the table of recorded runs with its filter (label
// text, date range, instrument), the curves of the selected runs and pixels
// overlaid on one graph (linear or log |I|) with their figures of merit
// below, and the actions on the selection: "Export…", "Show Files", "Delete
// from History", and "Lab Database…" to choose where the history lives. It
// shows what it is given; HistoryPresenter connects to its widgets.
#pragma once

#include "views/DoubleYPlot.h"
#include "views/ResultsTableView.h"

#include <QColor>
#include <QDate>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

class BlueButton;
class HistoryRunModel;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QTableView;
class QTableWidget;
class RedButton;

class HistoryView : public QWidget
{
    Q_OBJECT
public:
    // One overlaid curve: a pixel of a run.
    struct Curve
    {
        QString name;  // the legend's text
        QColor colour;
        Qt::PenStyle style = Qt::SolidLine;
        QVector<double> voltage;
        QVector<double> current;
        QVector<double> secondary;  // empty when the run did not measure it
    };
    // A line of the figures table: the run it belongs to, then the results
    // table's columns.
    struct FiguresLine
    {
        QString run;
        ResultsTableView::Line line;
    };

    // A legend entry for a group of curves: every run's pixel 3, or a run.
    struct LegendEntry
    {
        QString name;
        QColor colour;
        Qt::PenStyle style = Qt::SolidLine;
    };

    // Up to this many curves the legend names each; more are named by group
    // (LegendEntry), a column of the legend holding at most this many.
    static constexpr int kMaxLegendEntries = 12;

    explicit HistoryView(QWidget *parent = nullptr);

    // The filter as entered; an unticked date is no bound (invalid).
    QString labelText() const;
    QDate since() const;
    QDate until() const;
    QString instrumentText() const;
    // The instruments offered in the filter's list; the text entered stays.
    void setInstruments(const QStringList &instruments);

    // The selected runs, top to bottom.
    QStringList selectedRunIds() const;
    // The pixels the selected runs have, each with a tick box (ticked when
    // new); the ticked ones.
    void setPixels(const QVector<int> &pixels);
    QVector<int> checkedPixels() const;
    QVector<int> offeredPixels() const;

    // With `groups`, the legend names them instead of each curve.
    void showCurves(const QVector<Curve> &curves, const QVector<LegendEntry> &groups = {});
    void showFigures(const QVector<FiguresLine> &lines);

    // One line under the buttons; red for an error.
    void setMessage(const QString &text, bool error = false);
    QString message() const;
    // Where the history lives, beside "Lab Database…".
    void setLocationText(const QString &text);
    // The count of runs the filter lets through, or that they are loading.
    void setCountText(const QString &text);
    // "Export…", "Show Files" and "Delete from History" want a selection.
    void setSelectionActionsEnabled(bool runs_selected, bool one_run, bool writable);

    // Yes or No, No the default; dismissing it answers No.
    bool confirmDelete(int runs);
    // The folder for "Export…"; empty when cancelled.
    QString chooseExportFolder();

    QLineEdit *label_edit = nullptr;
    QCheckBox *since_check = nullptr;
    QDateEdit *since_edit = nullptr;
    QCheckBox *until_check = nullptr;
    QDateEdit *until_edit = nullptr;
    QComboBox *instrument_box = nullptr;
    QLabel *count_label = nullptr;
    QTableView *runs_table = nullptr;
    HistoryRunModel *run_model = nullptr;
    QListWidget *pixel_list = nullptr;
    DoubleYPlot *graph = nullptr;
    QCheckBox *log_check = nullptr;
    QTableWidget *figures_table = nullptr;
    BlueButton *lab_btn = nullptr;
    QLabel *location_label = nullptr;
    BlueButton *export_btn = nullptr;
    BlueButton *show_files_btn = nullptr;
    RedButton *delete_btn = nullptr;
    QLabel *message_label = nullptr;

private:
    QString m_export_folder;
};
