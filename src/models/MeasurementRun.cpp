/*
 * Runs one engine measurement under the instrument's lock and turns its end into an Outcome. The
 * constructor reads the settings and takes the lock; run() wraps the callbacks for the journal,
 * returns early on refused settings or a busy lock, and otherwise calls the engine and maps its
 * exceptions to an End. openJournal() has to come before run(), which picks up the journal when it
 * wraps the callbacks.
 */
#include "models/MeasurementRun.h"

#include "models/MeasurementFailure.h"

#include <stdexcept>

namespace {

const QString kSwitchOffFailed = QStringLiteral("Outputs could not be switched off: %1");

}  // namespace

MeasurementRun::MeasurementRun(IVMeasurement &engine, const SettingsRecord &record)
    : m_engine(engine), m_record(record)
{
    m_engine.clearStop();
    RunSettings::From read = RunSettings::from(record);
    m_settings = std::move(read.settings);
    m_refusal = read.refusal;
    // Refused settings give no address to lock; run() then returns before it asks m_lock anything.
    if (m_settings)
        m_lock = InstrumentLock(m_settings->address, InstrumentLock::kMeasurement);
}

MeasurementRun::~MeasurementRun() = default;

QString MeasurementRun::openJournal(const QString &folder)
{
    return m_journal.open(folder, m_record);
}

QString MeasurementRun::switchOffText(const QString &failure)
{
    return kSwitchOffFailed.arg(failure);
}

void MeasurementRun::stop()
{
    m_engine.setStop();
}

void MeasurementRun::confirmSwitch()
{
    m_engine.setSwitchClicked();
}

MeasurementRun::Outcome MeasurementRun::run(const Callbacks &callbacks)
{
    // A copy, because wrap() replaces the two callbacks it is given and the caller's are const.
    IVMeasurement::Callbacks engine = callbacks.engine;
    // Declared before the early returns, so that they close the journal too, and before
    // under_lock, so that the instrument is released first and the journal closed after it.
    const RunJournalFeed::Scope journaled =
        m_journal.wrap(engine.next_callback, engine.data_callback, callbacks.journal_failure_callback);

    Outcome outcome;
    if (!m_settings) {
        m_engine.setStop();
        outcome.end = End::Refused;
        outcome.failure = m_refusal;
        return outcome;
    }
    if (m_lock.busy()) {
        m_engine.setStop();
        outcome.end = End::Busy;
        outcome.failure = m_lock.error();
        return outcome;
    }
    // Under this run's lock; when the lock could not be used at all, the
    // engine tries its own and says that the instrument is not guarded.
    struct UnderLock
    {
        IVMeasurement &engine;
        InstrumentLock &lock;
        ~UnderLock()
        {
            engine.setCallerLock(QString());
            // Before the caller hears of the end: a search that follows may ask the instrument.
            lock.release();
        }
    } under_lock{m_engine, m_lock};
    m_engine.setCallerLock(m_lock.held() ? m_settings->address : QString(), m_lock.leftByCrash());
    try {
        const auto [result, completed] = m_engine.measure(*m_settings, engine);
        // A return without an exception but not completed counts as stopped; the points measured
        // so far are in the result either way.
        outcome.end = completed ? End::Completed : End::Stopped;
        outcome.result = result;
    } catch (const MeasurementFailure &failure) {
        // This handler has to stay ahead of the one for std::exception, which would match as well
        // and lose the partial result and the switch-off message.
        outcome.end = End::Failed;
        outcome.failure = failure.message();
        outcome.switch_off_failure = failure.switchOffMessage();
        outcome.result = failure.partialResult();
    } catch (const InstrumentBusy &busy) {
        outcome.end = End::Busy;
        outcome.failure = QString::fromUtf8(busy.what());
    } catch (const std::exception &failure) {
        outcome.end = End::Failed;
        outcome.failure = QString::fromUtf8(failure.what());
    }
    return outcome;
}
