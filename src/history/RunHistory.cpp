/*
 * Decides where a run is written and where it waits when that fails, using up to three stores
 * opened on first need: the local history, the lab's database and a queue file beside the local
 * one. record() drains the queue first, then places the new run; a lab run that fails goes to the
 * local file marked unsent, and failing that to the queue. A store that fails a write here is
 * usually dropped, so that the next use opens a new connection. Once hurried, a destination marked
 * as failed is passed over when runs are placed.
 */
#include "history/RunHistory.h"

#include "history/HistoryStore.h"

#include <QFileInfo>

#include <utility>

const QString RunHistory::kNotRecorded = QStringLiteral("Run not recorded in history: ");

RunHistory::RunHistory(const HistoryLocation &where, const QString &local_path, std::shared_ptr<LabWatchdog> watchdog)
    : m_where(where), m_local_path(local_path), m_watchdog(std::move(watchdog))
{
}

RunHistory::~RunHistory() = default;

void RunHistory::releaseMemory()
{
    // Only stores already open are asked; none is opened for this.
    for (HistoryStore *store : {m_local.get(), m_lab.get(), m_queue.get()}) {
        if (store)
            store->releaseMemory();
    }
}

// The pointer stays owned by m_local and is good until that is reset. A store that does not open
// is dropped after its error is copied out, so the next call tries again; `problem` must not be
// null.
HistoryStore *RunHistory::localStore(QString *problem)
{
    if (!m_local) {
        m_local = std::make_unique<HistoryStore>(HistoryLocation::local(m_local_path));
        if (!m_local->open()) {
            *problem = m_local->errorString();
            m_local.reset();
            return nullptr;
        }
    }
    return m_local.get();
}

HistoryStore *RunHistory::labStore(QString *problem)
{
    if (!m_lab) {
        // Only this store is given the shared watchdog, so hurrying the watchdog reaches
        // statements under way at the lab.
        m_lab = std::make_unique<HistoryStore>(m_where, m_watchdog);
        if (!m_lab->open()) {
            *problem = m_lab->errorString();
            m_lab.reset();
            return nullptr;
        }
    }
    return m_lab.get();
}

void RunHistory::setHurried(bool hurried)
{
    // A destination whose last try failed is not tried again from now on.
    m_hurried = hurried;
}

QString RunHistory::queuePath(const QString &local_path)
{
    return local_path + QStringLiteral("-queue");
}

HistoryStore *RunHistory::queueStore(QString *problem)
{
    if (!m_queue) {
        m_queue = std::make_unique<HistoryStore>(HistoryLocation::local(queuePath(m_local_path)));
        if (!m_queue->open()) {
            *problem = m_queue->errorString();
            m_queue.reset();
            return nullptr;
        }
    }
    return m_queue.get();
}

RunHistory::Outcome RunHistory::record(const RunRecord &run)
{
    Outcome outcome;
    // Older runs first. While the queue's first run finds no way in, this
    // one follows it there at once, without a second wait.
    if (QFileInfo::exists(queuePath(m_local_path))) {
        QString problem;
        bool blocked = false;
        // The count is kept even when the drain is blocked part way, since those runs have left
        // the queue.
        outcome.caught_up = drainQueue(&blocked, &problem);
        if (blocked) {
            keepQueued(run, outcome, problem);
            return outcome;
        }
    }
    place(run, outcome);
    return outcome;
}

// True only when the run is in its proper history. False covers a run kept for the lab, one in the
// queue and one refused; the fields of `outcome` tell them apart.
bool RunHistory::place(const RunRecord &run, Outcome &outcome)
{
    QString problem;
    if (!m_where.isLab()) {
        // When the failed destination is skipped, `local` is null with `problem` still empty, and
        // the message of the last failure is used below.
        HistoryStore *local = m_hurried && m_local_failed ? nullptr : localStore(&problem);
        const HistoryStore::Written written = local ? local->record(run) : HistoryStore::Written::Failed;
        if (written != HistoryStore::Written::Failed) {
            outcome.recorded = true;
            outcome.already = written == HistoryStore::Written::AlreadyThere;
            m_local_failed = false;
            return true;
        }
        if (local && local->isReadOnly()) {
            // Refused for good (a newer program's history): nothing to wait for.
            outcome.problem = kNotRecorded + local->errorString() + QLatin1Char('.');
            return false;
        }
        if (local)
            problem = local->errorString();
        else if (problem.isEmpty())
            problem = m_local_problem;
        m_local_problem = problem;
        m_local_failed = true;
        m_local.reset();  // opened afresh next time
        return keepQueued(run, outcome, problem);
    }

    // A connection kept from an earlier run may have been dropped by the
    // server: one fresh try before the run is kept here.
    for (int attempt = 0; attempt < 2 && !outcome.recorded && !(m_hurried && m_lab_failed); ++attempt) {
        // Only a connection that was open before this attempt earns a second one. If a kept one
        // fails, it is dropped and attempt 1 opens a new one; if that fails too, `kept` is false
        // and the loop ends.
        const bool kept = m_lab != nullptr;
        HistoryStore *lab = labStore(&problem);
        if (!lab)
            break;
        // Runs kept earlier go ahead of the new one over the same connection. A failure among them
        // does not stop this run from being tried.
        outcome.sent += sendUnsentTo(*lab, nullptr);
        const HistoryStore::Written written = lab->record(run);
        if (written != HistoryStore::Written::Failed) {
            outcome.recorded = true;
            outcome.already = written == HistoryStore::Written::AlreadyThere;
            m_lab_failed = false;
            return true;
        }
        problem = lab->errorString();
        m_lab.reset();
        if (!kept)
            break;
    }
    // Empty when the loop was skipped because the program is closing; the last known reason is
    // given instead.
    if (problem.isEmpty())
        problem = m_lab_problem;
    m_lab_problem = problem;
    m_lab_failed = true;
    QString local_problem;
    HistoryStore *local = m_hurried && m_local_failed ? nullptr : localStore(&local_problem);
    // Marked unsent, so that sendUnsentTo() finds it later.
    if (local && local->record(run, true) != HistoryStore::Written::Failed) {
        m_local_failed = false;
        outcome.kept_unsent = true;
        outcome.problem = kNotRecorded + problem
                          + QStringLiteral("; it is kept on this computer and sent when the lab database takes it.");
        return false;
    }
    m_local_failed = true;
    m_local.reset();
    return keepQueued(run, outcome, problem);
}

bool RunHistory::keepQueued(const RunRecord &run, Outcome &outcome, const QString &problem)
{
    QString queue_problem;
    HistoryStore *queue = queueStore(&queue_problem);
    // The unsent mark is what drainQueue() lists by; without it the run would stay in the queue
    // file unnoticed.
    if (queue && queue->record(run, true) != HistoryStore::Written::Failed) {
        outcome.queued = true;
        outcome.problem = kNotRecorded + problem
                          + QStringLiteral("; it is kept on this computer and recorded when the history takes it.");
        return false;
    }
    outcome.problem = kNotRecorded + problem + QStringLiteral("; ")
                      + (queue ? queue->errorString() : queue_problem) + QLatin1Char('.');
    m_queue.reset();
    return false;
}

int RunHistory::retryQueued(QString *problem)
{
    // Tested first because opening a store would create the file; without one there is nothing to
    // retry.
    if (!QFileInfo::exists(queuePath(m_local_path)))
        return 0;
    bool blocked = false;
    return drainQueue(&blocked, problem);
}

int RunHistory::queuedCount()
{
    if (!QFileInfo::exists(queuePath(m_local_path)))
        return 0;
    QString why;
    HistoryStore *queue = queueStore(&why);
    return queue ? queue->unsentRunIds().size() : 0;
}

// Moves runs from the queue to their destination, oldest first, and returns how many left it. A
// run counts as well when it only got as far as the local file, kept there for the lab. `problem`
// may be null and receives the last error met, or an empty text.
int RunHistory::drainQueue(bool *blocked, QString *problem)
{
    QString why;
    HistoryStore *queue = queueStore(&why);
    if (!queue) {
        if (problem)
            *problem = why;
        return 0;
    }
    int recorded = 0;
    for (const QString &run_id : queue->unsentRunIds()) {
        const std::optional<RunRecord> run = queue->load(run_id);
        // A run that cannot be read stays in the queue and does not hold up those after it.
        if (!run) {
            why = queue->errorString();
            continue;
        }
        Outcome placed;
        // Written where it belongs (or kept here for the lab) before it
        // leaves the queue; a run found there already is not written twice.
        const bool lab_or_kept = placeOutOfQueue(*run, placed);
        // Stops at the first run that no destination takes; with ten queued and the third refused,
        // two have left and eight stay, in order.
        if (!lab_or_kept) {
            *blocked = true;
            why = placed.problem;
            break;
        }
        // The run is written by now. If removing it fails, the next drain finds its id at the
        // destination and only has to remove it.
        if (!queue->remove({run_id})) {
            why = queue->errorString();
            break;
        }
        ++recorded;
    }
    if (problem)
        *problem = why;
    return recorded;
}

// Like place(), but with a single try at the lab and no fallback to the queue, where the run
// already is.
bool RunHistory::placeOutOfQueue(const RunRecord &run, Outcome &outcome)
{
    QString problem;
    if (m_where.isLab()) {
        HistoryStore *lab = m_hurried && m_lab_failed ? nullptr : labStore(&problem);
        if (lab && lab->record(run) != HistoryStore::Written::Failed) {
            m_lab_failed = false;
            return true;
        }
        if (lab) {
            m_lab.reset();
        }
        m_lab_failed = true;
    }
    HistoryStore *local = m_hurried && m_local_failed ? nullptr : localStore(&problem);
    // With a lab configured the local copy is marked unsent; in a local history this is the run's
    // final place and it carries no mark.
    if (local && local->record(run, m_where.isLab()) != HistoryStore::Written::Failed) {
        m_local_failed = false;
        return true;
    }
    outcome.problem = local ? local->errorString() : problem;
    m_local_failed = true;
    m_local.reset();
    return false;
}

bool RunHistory::knowsPoints(const QString &points_digest)
{
    QString problem;
    // A lab that cannot be reached does not end the search: the local file is still asked, so
    // false can also mean that the lab could not be checked.
    HistoryStore *store = m_where.isLab() ? labStore(&problem) : nullptr;
    if (store && store->containsPoints(points_digest))
        return true;
    // Runs kept here for the lab count too.
    if (!m_local && !QFileInfo::exists(m_local_path))
        return false;
    HistoryStore *local = localStore(&problem);
    return local && local->containsPoints(points_digest);
}

int RunHistory::sendUnsent(QString *problem)
{
    // Asked before the lab is opened, so that nothing to send costs no connection.
    if (!m_where.isLab() || !hasUnsent())
        return 0;
    QString why;
    HistoryStore *lab = labStore(&why);
    if (!lab) {
        if (problem)
            *problem = why;
        return 0;
    }
    return sendUnsentTo(*lab, problem);
}

bool RunHistory::hasUnsent()
{
    // Nothing was ever kept when there is no local file: do not make one.
    if (!m_local && !QFileInfo::exists(m_local_path))
        return false;
    QString why;
    HistoryStore *local = localStore(&why);
    return local && !local->unsentRunIds().isEmpty();
}

int RunHistory::sendUnsentTo(HistoryStore &lab, QString *problem)
{
    if (!hasUnsent())
        return 0;
    QString why;
    // Not null here: hasUnsent() returned true only after opening this same store, which m_local
    // still holds.
    HistoryStore *local = localStore(&why);
    const QStringList unsent = local->unsentRunIds();
    int sent = 0;
    for (const QString &run_id : unsent) {
        const std::optional<RunRecord> run = local->load(run_id);
        if (!run) {
            why = local->errorString();
            continue;
        }
        // A run sent before, whose mark did not reach the local file, is
        // found by its id and not sent again.
        if (lab.record(*run) == HistoryStore::Written::Failed) {
            why = lab.errorString();
            // One failure leaves that run unsent and goes on with the next, so the number sent can
            // be lower than the number kept.
            continue;
        }
        // Marked only after the lab has the run; the other order could lose it from the lab if the
        // program stopped in between.
        if (!local->markSent(run_id)) {
            why = local->errorString();
            continue;
        }
        ++sent;
    }
    if (problem)
        *problem = why;
    return sent;
}
