#include "history/RunHistory.h"

#include "history/HistoryStore.h"

#include <QFileInfo>

const QString RunHistory::kNotRecorded = QStringLiteral("Run not recorded in history: ");

RunHistory::RunHistory(const HistoryLocation &where, const QString &local_path)
    : m_where(where), m_local_path(local_path)
{
}

RunHistory::~RunHistory() = default;

void RunHistory::releaseMemory()
{
    for (HistoryStore *store : {m_local.get(), m_lab.get()}) {
        if (store)
            store->releaseMemory();
    }
}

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
        m_lab = std::make_unique<HistoryStore>(m_where);
        if (!m_lab->open()) {
            *problem = m_lab->errorString();
            m_lab.reset();
            return nullptr;
        }
    }
    return m_lab.get();
}

RunHistory::Outcome RunHistory::record(const RunRecord &run)
{
    Outcome outcome;
    QString problem;
    if (!m_where.isLab()) {
        HistoryStore *local = localStore(&problem);
        const HistoryStore::Written written = local ? local->record(run) : HistoryStore::Written::Failed;
        if (written != HistoryStore::Written::Failed) {
            outcome.recorded = true;
            outcome.already = written == HistoryStore::Written::AlreadyThere;
            return outcome;
        }
        outcome.problem = kNotRecorded + (local ? local->errorString() : problem) + QLatin1Char('.');
        m_local.reset();  // opened afresh next time
        return outcome;
    }

    // A connection kept from an earlier run may have been dropped by the
    // server: one fresh try before the run is kept here.
    for (int attempt = 0; attempt < 2 && !outcome.recorded; ++attempt) {
        const bool kept = m_lab != nullptr;
        HistoryStore *lab = labStore(&problem);
        if (!lab)
            break;
        outcome.sent += sendUnsentTo(*lab, nullptr);
        const HistoryStore::Written written = lab->record(run);
        if (written != HistoryStore::Written::Failed) {
            outcome.recorded = true;
            outcome.already = written == HistoryStore::Written::AlreadyThere;
            return outcome;
        }
        problem = lab->errorString();
        m_lab.reset();
        if (!kept)
            break;
    }
    QString local_problem;
    HistoryStore *local = localStore(&local_problem);
    if (local && local->record(run, true) != HistoryStore::Written::Failed) {
        outcome.kept_unsent = true;
        outcome.problem = kNotRecorded + problem
                          + QStringLiteral("; it is kept on this computer and sent when the lab database takes it.");
        return outcome;
    }
    outcome.problem = kNotRecorded + problem + QStringLiteral("; ")
                      + (local ? local->errorString() : local_problem) + QLatin1Char('.');
    m_local.reset();
    return outcome;
}

bool RunHistory::knowsPoints(const QString &points_digest)
{
    QString problem;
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
            continue;
        }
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
