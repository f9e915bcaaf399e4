// The History window's questions to the run history, answered on a thread of
// its own: a filter over a hundred thousand runs, a run's points or an export
// may take longer than a frame, and a lab server may keep a connection
// waiting for seconds. Every call returns at once with a serial number; the
// answer comes back as a signal carrying it, so that a caller can drop the
// answers to questions it has asked again since. Used by HistoryPresenter.
#pragma once

#include "history/HistoryFilter.h"
#include "history/HistoryLocation.h"
#include "history/RunRecord.h"
#include "history/RunSummary.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>

#include <functional>
#include <memory>

class HistoryStore;

class HistoryQueries : public QObject
{
    Q_OBJECT

public:
    // The points and figures of one run, for the overlay.
    struct Curves
    {
        QString run_id;
        QString device_label;
        QDateTime started;
        DataSaver::ResultColumns points;  // the pixels asked for, in measuring order
        QVector<RunRecord::Figures> figures;
    };

    struct Exported
    {
        QStringList written;
        QStringList problems;
    };

    // Opens `where` on the thread; opened_signal tells how it went.
    explicit HistoryQueries(const HistoryLocation &where, QObject *parent = nullptr);
    ~HistoryQueries() override;  // waits for the questions already asked

    // Closes the history in use and opens `where`.
    int setLocation(const HistoryLocation &where);
    // A page of the runs the filter lets through, newest first; with the
    // count of them all when `offset` is 0.
    int listRuns(const HistoryFilter &filter, int offset, int limit);
    int listInstruments();
    // The runs' points (only these pixels unless empty) and figures.
    int loadCurves(const QStringList &run_ids, const QVector<int> &pixels);
    // The runs' files written again into `folder`; only the data files of
    // these pixels unless empty.
    int exportRuns(const QStringList &run_ids, const QVector<int> &pixels, const QString &folder);
    // The folder the run's files were saved in.
    int findFolder(const QString &run_id);
    int remove(const QStringList &run_ids);
    // Connects to `where` apart from the history in use, and closes again.
    int testLocation(const HistoryLocation &where);

    // Blocks until every question asked so far is answered (tests, benchmarks).
    void waitIdle();

signals:
    void opened_signal(int serial, const QString &name, bool read_only, const QString &notice, const QString &error);
    void runs_signal(int serial, int offset, const QVector<RunSummary> &runs, qint64 total, const QString &error);
    void instruments_signal(int serial, const QStringList &instruments);
    void curves_signal(int serial, const QVector<HistoryQueries::Curves> &curves, const QString &error);
    void exported_signal(int serial, const HistoryQueries::Exported &outcome);
    void folder_signal(int serial, const QString &folder, const QString &error);
    void removed_signal(int serial, bool removed, const QString &error);
    void tested_signal(int serial, bool connected, const QString &text);

private:
    int post(const std::function<void(int)> &work);
    HistoryStore *store(QString *error);
    void openStore(int serial, const HistoryLocation &where);

    QThread m_thread;
    QObject *m_context;  // lives on m_thread: the questions' queue
    int m_serial = 0;
    // Used on m_thread only.
    std::unique_ptr<HistoryStore> m_store;
    QString m_open_error;
};

Q_DECLARE_METATYPE(HistoryQueries::Curves)
Q_DECLARE_METATYPE(HistoryQueries::Exported)
