// A journaled run against the recording fake instrument: however it ends
// (completed, stopped, failed, refused, busy), the outcome says so, the
// journal is closed and left in place, it holds exactly the points of the
// result the run hands back, and the instrument is in use from the run's
// making to its end.
#include "ChangedRecord.h"
#include "FakeSmu.h"
#include "JournalHolds.h"

#include "models/MeasurementRun.h"
#include "util/InstrumentLock.h"
#include "util/RunJournal.h"
#include "vantrel/Errors.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>

Q_DECLARE_METATYPE(MeasurementRun::End)

namespace {

const QString kAddress = QStringLiteral("127.0.0.72");

enum class Scenario { Completes, StopMidSweep, LinkFailsMidSweep, ZeroIncrement, InstrumentHeld };

SettingsRecord record(Scenario scenario)
{
    QVector<Change> changes{{"SYSTEM", "i_range", 1},
                            {"MEASUREMENT", "end_v", 0.5},
                            {"DEVICE", "switching", 1},
                            {"DEVICE", "pixel_list", IntList{1, 2}}};
    if (scenario == Scenario::ZeroIncrement)
        changes << Change{"MEASUREMENT", "inc_v", 0.0};
    return changedRecord(kAddress, changes);
}

int pointsOf(const ResultRecord &result)
{
    int n = 0;
    for (int pixel : result.pixels())
        n += result.value(pixel).size();
    return n;
}

}  // namespace

class TestMeasurementRun : public QObject
{
    Q_OBJECT

private slots:
    void journalIsClosedAndHoldsTheResult_data();
    void journalIsClosedAndHoldsTheResult();
};

void TestMeasurementRun::journalIsClosedAndHoldsTheResult_data()
{
    QTest::addColumn<int>("scenario");
    QTest::addColumn<MeasurementRun::End>("end");
    QTest::addColumn<int>("points");
    QTest::addColumn<QString>("failure");

    using E = MeasurementRun::End;
    QTest::newRow("completed") << int(Scenario::Completes) << E::Completed << 12 << QString();
    QTest::newRow("stopped in the first pixel") << int(Scenario::StopMidSweep) << E::Stopped << 3 << QString();
    QTest::newRow("link fails in the second pixel")
        << int(Scenario::LinkFailsMidSweep) << E::Failed << 9 << "The instrument stopped answering.";
    QTest::newRow("refused") << int(Scenario::ZeroIncrement) << E::Refused << 0
                             << "Voltage increment cannot be zero.";
    QTest::newRow("instrument held by another run") << int(Scenario::InstrumentHeld) << E::Busy << 0 << QString();
}

void TestMeasurementRun::journalIsClosedAndHoldsTheResult()
{
    QFETCH(int, scenario);
    QFETCH(MeasurementRun::End, end);
    QFETCH(int, points);
    QFETCH(QString, failure);
    const Scenario what = Scenario(scenario);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    FakeSmu smu;
    IVMeasurement engine;
    smu.attach(engine);
    InstrumentLock other;
    if (what == Scenario::InstrumentHeld) {
        other = InstrumentLock(kAddress);
        QVERIFY(other.held());
    }

    MeasurementRun run(engine, record(what));
    // The instrument is the run's from its making, on the caller's thread.
    QCOMPARE(InstrumentLock::inUseHere().contains(kAddress), what != Scenario::ZeroIncrement);
    QCOMPARE(run.openJournal(folder.path()), QString());
    const std::shared_ptr<RunJournal> journal = run.journal();
    QVERIFY(journal && journal->isOpen());

    std::atomic<int> pixel{0};
    MeasurementRun::Callbacks callbacks;
    callbacks.engine.next_callback = [&](const QString &p) { pixel = p.toInt(); };
    callbacks.engine.switch_callback = [&](int) { run.confirmSwitch(); };
    callbacks.engine.data_callback = [&](const PointLists &p) {
        if (what == Scenario::StopMidSweep && p.size() == 3)
            run.stop();
        if (what == Scenario::LinkFailsMidSweep && pixel == 2 && p.size() == 3)
            smu.link->failNextWrite(
                std::make_exception_ptr(vantrel::SocketError("The instrument stopped answering.")), "smu1 oneshot");
    };
    const MeasurementRun::Outcome outcome = run.run(callbacks);

    QCOMPARE(outcome.end, end);
    // Let go once it has ended, before its caller hears of it.
    QCOMPARE(InstrumentLock::inUseHere().contains(kAddress), what == Scenario::InstrumentHeld);
    QCOMPARE(outcome.completed(), end == MeasurementRun::End::Completed);
    if (!failure.isEmpty())
        QCOMPARE(outcome.failure, failure);
    QCOMPARE(pointsOf(outcome.result), points);
    QVERIFY(outcome.switch_off_failure.isEmpty());
    if (end == MeasurementRun::End::Refused || end == MeasurementRun::End::Busy)
        QVERIFY(smu.commands().isEmpty());

    // Closed and in place, with every point of the result and nothing else.
    verifyJournalHolds(*journal, outcome.result, points);
}

QTEST_GUILESS_MAIN(TestMeasurementRun)
#include "tst_measurementrun.moc"
