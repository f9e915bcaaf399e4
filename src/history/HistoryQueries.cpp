/*
 * Answers questions to the run history one after another on a single worker thread. Each public
 * call packs its arguments into a function that post() numbers and queues on m_context; there it
 * fetches the open store through store(), does the work and emits its signal with the serial.
 * Since the queue keeps its order, a change of location holds for the questions asked after it and
 * not for those before. m_store and m_open_error need no lock because only queued functions touch
 * them, but m_serial is counted on the calling side, so the calls must come from one thread.
 */
#include "history/HistoryQueries.h"

#include "history/HistoryExport.h"
#include "history/HistoryStore.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QSemaphore>

#include <algorithm>

HistoryQueries::HistoryQueries(const HistoryLocation &where, QObject *parent)
    : QObject(parent), m_context(new QObject)
{
    // The signals are emitted on m_thread, so receivers on other threads get them queued, and Qt
    // can copy only registered argument types into its queue.
    qRegisterMetaType<RunSummary>();
    qRegisterMetaType<QVector<RunSummary>>();
    qRegisterMetaType<HistoryQueries::Curves>();
    qRegisterMetaType<QVector<HistoryQueries::Curves>>();
    qRegisterMetaType<HistoryQueries::Exported>();
    m_thread.setObjectName(QStringLiteral("history queries"));
    // m_context has no parent because a QObject with a parent cannot be moved to another thread.
    // It is deleted through finished instead.
    m_context->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread.start();
    setLocation(where);
}

// Must not run on m_thread, where the blocking call would wait for itself. It can take as long as
// the questions still queued.
HistoryQueries::~HistoryQueries()
{
    // The connection closes on the thread that opened it, after the
    // questions already asked (a queued call left behind at quit() would
    // close it here, on the wrong thread).
    QMetaObject::invokeMethod(m_context, [this] { m_store.reset(); }, Qt::BlockingQueuedConnection);
    // The thread must have ended before m_thread is destroyed; destroying a running QThread aborts
    // the program.
    m_thread.quit();
    m_thread.wait();
}

int HistoryQueries::post(const std::function<void(int)> &work)
{
    const int serial = ++m_serial;
    // The work runs after the caller has returned, so the functions passed in hold their arguments
    // by value; a captured reference to an argument would dangle.
    QMetaObject::invokeMethod(m_context, [work, serial] { work(serial); }, Qt::QueuedConnection);
    return serial;
}

void HistoryQueries::waitIdle()
{
    // The release is queued behind every earlier question, so acquire() returns once they are
    // done. Signals they queued to the calling thread may still await its event loop. Called on
    // m_thread itself, this would never return.
    QSemaphore done;
    QMetaObject::invokeMethod(m_context, [&done] { done.release(); }, Qt::QueuedConnection);
    done.acquire();
}

void HistoryQueries::openStore(int serial, const HistoryLocation &where)
{
    // The old history closes first, even if the new one then fails to open. In that case m_store
    // stays empty and m_open_error is repeated to the questions that follow.
    m_store.reset();
    auto store = std::make_unique<HistoryStore>(where);
    if (store->open()) {
        m_open_error.clear();
        m_store = std::move(store);
        emit opened_signal(serial, where.displayName(), m_store->isReadOnly(), m_store->notice(), QString());
    } else {
        m_open_error = store->errorString();
        emit opened_signal(serial, where.displayName(), false, QString(), m_open_error);
    }
}

// The pointer is borrowed and good only within the current question, since a later one may replace
// the store. *error is written only when null is returned.
HistoryStore *HistoryQueries::store(QString *error)
{
    if (!m_store)
        *error = m_open_error.isEmpty() ? QStringLiteral("the history is not open") : m_open_error;
    return m_store.get();
}

int HistoryQueries::setLocation(const HistoryLocation &where)
{
    return post([this, where](int serial) { openStore(serial, where); });
}

int HistoryQueries::listRuns(const HistoryFilter &filter, int offset, int limit)
{
    return post([this, filter, offset, limit](int serial) {
        QString error;
        HistoryStore *s = store(&error);
        if (!s) {
            emit runs_signal(serial, offset, {}, 0, error);
            return;
        }
        qint64 total = -2;  // not counted
        // Only the first page pays for the count. With 250 runs and a limit of 100, offset 0
        // reports 250 while offsets 100 and 200 report -2, so a caller keeps the total of the
        // first page.
        if (offset == 0) {
            total = s->count(filter);
            if (total < 0) {
                emit runs_signal(serial, offset, {}, 0, s->errorString());
                return;
            }
        }
        QVector<RunSummary> runs;
        if (!s->runs(filter, limit, offset, &runs))
            error = s->errorString();
        emit runs_signal(serial, offset, runs, total, error);
    });
}

int HistoryQueries::listInstruments()
{
    return post([this](int serial) {
        QString error;
        HistoryStore *s = store(&error);
        // This signal has no room for an error, so a history that is not open gives an empty list.
        emit instruments_signal(serial, s ? s->instruments() : QStringList());
    });
}

int HistoryQueries::loadCurves(const QStringList &run_ids, const QVector<int> &pixels)
{
    return post([this, run_ids, pixels](int serial) {
        QString error;
        HistoryStore *s = store(&error);
        QVector<Curves> out;
        if (s) {
            for (const QString &run_id : run_ids) {
                // The summary for the legend; the page the window shows may
                // not be the one the run is on.
                const std::optional<RunRecord> run = s->load(run_id);
                // A run that cannot be loaded is skipped and the others still go out, so curves
                // and an error can arrive together; the error is that of the last run that failed.
                if (!run) {
                    error = s->errorString();
                    continue;
                }
                Curves curves;
                curves.run_id = run->run_id;
                curves.device_label = run->device_label;
                curves.started = run->started;
                // The run's own order is kept, not that of the request: asking for pixels 5 and 2
                // of a run measured 1, 2, 5 gives 2, then 5.
                for (const DataSaver::PixelColumns &pixel : run->pixels) {
                    if (pixels.isEmpty() || pixels.contains(pixel.pixel))
                        curves.points << pixel;
                }
                for (const RunRecord::Figures &figures : run->figures) {
                    if (pixels.isEmpty() || pixels.contains(figures.pixel))
                        curves.figures << figures;
                }
                out << curves;
            }
        }
        emit curves_signal(serial, out, error);
    });
}

int HistoryQueries::exportRuns(const QStringList &run_ids, const QVector<int> &pixels, const QString &folder)
{
    return post([this, run_ids, pixels, folder](int serial) {
        Exported outcome;
        QString error;
        HistoryStore *s = store(&error);
        if (!s) {
            outcome.problems << error;
            emit exported_signal(serial, outcome);
            return;
        }
        for (const QString &run_id : run_ids) {
            std::optional<RunRecord> run = s->load(run_id);
            // One failed run adds a problem and the export goes on, so written and problems can
            // both be filled.
            if (!run) {
                outcome.problems << QStringLiteral("run %1: %2").arg(run_id, s->errorString());
                continue;
            }
            if (!pixels.isEmpty()) {
                // Only the chosen pixels' data files; the results and
                // settings files belong to the run as a whole.
                run->files.erase(std::remove_if(run->files.begin(), run->files.end(),
                                                [&pixels](const RunRecord::File &file) {
                                                    return file.kind == RunRecord::FileKind::Data
                                                           && !pixels.contains(file.pixel);
                                                }),
                                 run->files.end());
                // With no file left to carry the choice, the points themselves are cut down to the
                // chosen pixels before the export. While any file remains, run->pixels stays
                // whole.
                if (run->files.isEmpty()) {
                    DataSaver::ResultColumns kept;
                    for (const DataSaver::PixelColumns &pixel : run->pixels) {
                        if (pixels.contains(pixel.pixel))
                            kept << pixel;
                    }
                    run->pixels = kept;
                }
            }
            const HistoryExport::Report report = HistoryExport::exportRun(*run, folder);
            outcome.written << report.written;
            outcome.problems << report.problems;
        }
        emit exported_signal(serial, outcome);
    });
}

int HistoryQueries::findFolder(const QString &run_id)
{
    return post([this, run_id](int serial) {
        QString error;
        HistoryStore *s = store(&error);
        const std::optional<RunRecord> run = s ? s->load(run_id) : std::nullopt;
        if (!run) {
            emit folder_signal(serial, QString(), s ? s->errorString() : error);
            return;
        }
        // The data files' folder; the settings file sits one below it.
        QString folder;
        // The first file that is not a settings file decides: "/data/A/X Pixel 1.csv" gives
        // "/data/A". A run with settings files alone goes up twice below, from "/data/A/Settings/X
        // Settings.csv" to "/data/A". The folder is not checked to exist.
        for (const RunRecord::File &file : run->files) {
            if (file.kind != RunRecord::FileKind::Settings) {
                folder = QFileInfo(file.path).absolutePath();
                break;
            }
        }
        if (folder.isEmpty() && !run->files.isEmpty())
            folder = QFileInfo(QFileInfo(run->files.first().path).absolutePath()).absolutePath();
        emit folder_signal(serial, folder, folder.isEmpty() ? QStringLiteral("the run has no files") : QString());
    });
}

int HistoryQueries::remove(const QStringList &run_ids)
{
    return post([this, run_ids](int serial) {
        QString error;
        HistoryStore *s = store(&error);
        // The whole list goes to the store in one call and gets one answer; the error text comes
        // from the store, or from the failed opening when there is none.
        const bool removed = s && s->remove(run_ids);
        emit removed_signal(serial, removed, removed ? QString() : (s ? s->errorString() : error));
    });
}

int HistoryQueries::testLocation(const HistoryLocation &where)
{
    return post([this, where](int serial) {
        // A location that lab() refused is answered with its own problem, before any connection is
        // tried.
        if (!where.problem().isEmpty()) {
            emit tested_signal(serial, false, where.problem());
            return;
        }
        // A store of its own, opened and closed within this question, so m_store and m_open_error
        // stay as they are whatever the outcome.
        HistoryStore probe(where);
        if (!probe.open()) {
            emit tested_signal(serial, false, probe.errorString());
            return;
        }
        const qint64 runs = probe.count(HistoryFilter());
        QString text = QStringLiteral("Connected to %1: %2 runs recorded").arg(where.displayName()).arg(runs);
        if (probe.isReadOnly())
            text += QStringLiteral("; ") + probe.notice();
        emit tested_signal(serial, true, text + QLatin1Char('.'));
    });
}
