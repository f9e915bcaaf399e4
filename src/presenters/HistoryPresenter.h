// The History window's presenter: turns the filter into queries, fills the
// table of runs a page at a time, overlays the selected runs' curves with
// their figures, carries out "Export…", "Show Files" and "Delete from
// History", and runs "Lab Database…". Every query goes to HistoryQueries'
// thread, so the window stays responsive however large the history is; an
// answer to a question asked again since is dropped. The main window shows
// the window and hands a change of database on to the run recorder.
#pragma once

#include "history/HistoryFilter.h"
#include "history/HistoryLocation.h"
#include "history/HistoryQueries.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

class HistoryView;
class LabDatabaseDialog;
class QTimer;

class HistoryPresenter : public QObject
{
    Q_OBJECT
public:
    // Runs fetched at a time as the table scrolls.
    static constexpr int kPage = 200;
    // Runs overlaid at most; more selected are listed but not drawn.
    static constexpr int kMaxOverlayRuns = 20;
    // An overlay too big for a legend entry per curve tells up to this many
    // runs apart by line style (and their pixels by colour).
    inline static const QVector<Qt::PenStyle> kRunLineStyles{Qt::SolidLine, Qt::DashLine, Qt::DotLine,
                                                             Qt::DashDotLine};
    // Typing in the filter waits this long for the next key.
    static constexpr int kFilterDelayMs = 250;

    HistoryPresenter(HistoryView *view, const HistoryLocation &where = HistoryLocation::configured(),
                     const QString &local_path = HistoryLocation::localPath(), QObject *parent = nullptr);
    ~HistoryPresenter() override;

    // Shows the window (brought to the front when open); lists the runs the
    // first time and after runs were recorded while it was closed.
    void show();
    // Lists again with the filter as it is: a run was recorded.
    void refresh();
    HistoryFilter filter() const;
    void applyFilter();

    // Asks for a folder, then exportSelectionTo.
    void exportSelection();
    // The selected runs' files into `folder`: only the ticked pixels' data
    // files when some are unticked.
    void exportSelectionTo(const QString &folder);
    void showFiles();
    void deleteSelection();
    void showLabDatabase();

    const HistoryLocation &location() const { return m_where; }
    HistoryQueries *queries() const { return m_queries; }
    LabDatabaseDialog *labDialog() const;
    HistoryView *view() const { return m_view; }

signals:
    // The history now lives at `where` (with the session's password, which
    // only memory holds).
    void location_signal(const HistoryLocation &where);
    // A new list is shown: `total` runs let through by the filter.
    void listed_signal(qint64 total);
    // The overlay shows the curves of the selection.
    void overlaid_signal(int curves);
    // An export, a deletion or a folder lookup has been answered.
    void done_signal();

private:
    void connectSignals();
    void selectionChanged();
    void drawSelection();
    // The run's name in the table (a campaign round's names its round).
    QString displayLabel(const QString &run_id, const QString &label) const;
    void openLocation(const HistoryLocation &where);
    void testConnection();
    void useLab();
    void useLocal();
    HistoryLocation dialogLocation() const;
    bool askPassword(const HistoryLocation &where);

    void onOpened(int serial, const QString &name, bool read_only, const QString &notice, const QString &error);
    void onRuns(int serial, int offset, const QVector<RunSummary> &runs, qint64 total, const QString &error);
    void onCurves(int serial, const QVector<HistoryQueries::Curves> &curves, const QString &error);
    void onTested(int serial, bool connected, const QString &text);

    HistoryView *m_view;
    HistoryLocation m_where;
    QString m_local_path;
    HistoryQueries *m_queries;
    QPointer<LabDatabaseDialog> m_lab_dialog;  // a child of the view, which may go first
    QTimer *m_filter_timer;
    HistoryFilter m_filter;
    QVector<HistoryQueries::Curves> m_curves;
    HistoryLocation m_tested;  // the lab database being tested
    QString m_pending_password;  // given for the lab database being chosen
    bool m_listed = false;
    bool m_stale = false;
    bool m_read_only = false;
    bool m_open_failed = false;
    bool m_curves_pending = false;
    bool m_instruments_stale = true;
    bool m_password_asked = false;
    int m_open_serial = 0;
    int m_list_serial = 0;
    int m_page_serial = 0;
    int m_curves_serial = 0;
    int m_instruments_serial = 0;
    int m_test_serial = 0;
    int m_action_serial = 0;
};
