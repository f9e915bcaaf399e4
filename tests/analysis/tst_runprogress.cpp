// The progress estimate on made-up timelines: steps counted with the way
// back of a reverse sweep, the time left from the time per step and per
// pixel set-up, prompts left out, and nothing guessed before it can be known.
#include "util/RunProgress.h"

#include <QtTest>

namespace {

// A steady run: each pixel takes `setup` seconds to its first reading, then
// `step` seconds per reading; `gap` passes between a pixel's last reading and
// the next pixel's turn (switching off), and before the first pixel's first
// reading as well, so that every pixel costs the same. Calls `at` with the
// time after each reading.
template <class Check>
void runSteadily(RunProgress &progress, double setup, double step, double gap, Check at)
{
    double t = 0.0;
    for (int pixel = 1; pixel <= progress.pixelCount(); ++pixel) {
        if (pixel > 1)
            t += gap;
        progress.pixelStarted(t);
        t += setup + (pixel == 1 ? gap : 0.0);
        for (int point = 1; point <= progress.pointsPerPixel(); ++point) {
            if (point > 1)
                t += step;
            progress.pointsMeasured(point, t);
            at(t);
        }
    }
}

}  // namespace

class TestRunProgress : public QObject
{
    Q_OBJECT

private slots:
    void pointsPerPixelCountTheWayBack_data();
    void pointsPerPixelCountTheWayBack();
    void steadyRunIsEstimatedExactlyOnceKnown_data();
    void steadyRunIsEstimatedExactlyOnceKnown();
    void nothingIsGuessedBeforeASetUpAndAStep();
    void promptsToConnectAPixelDoNotCount();
    void stepsDoneFollowThePixels();
    void singlePointSweepNeedsNoStepTime();
    void laterSetUpsStandForTheRest();
};

void TestRunProgress::pointsPerPixelCountTheWayBack_data()
{
    QTest::addColumn<int>("sweep_points");
    QTest::addColumn<bool>("hysteresis");
    QTest::addColumn<int>("expected");
    QTest::newRow("0 to 1 V by 0.1") << 11 << false << 11;
    QTest::newRow("and back") << 11 << true << 21;  // the turning point once
    QTest::newRow("one point and back") << 1 << true << 1;
    QTest::newRow("rejected sweep") << 0 << true << 0;
}

void TestRunProgress::pointsPerPixelCountTheWayBack()
{
    QFETCH(int, sweep_points);
    QFETCH(bool, hysteresis);
    QFETCH(int, expected);
    QCOMPARE(RunProgress::pointsPerPixel(sweep_points, hysteresis), expected);
    QCOMPARE(RunProgress(12, expected).totalSteps(), 12 * expected);
}

void TestRunProgress::steadyRunIsEstimatedExactlyOnceKnown_data()
{
    QTest::addColumn<double>("gap");
    QTest::newRow("next pixel at once") << 0.0;
    QTest::newRow("switching off between pixels") << 0.3;
}

void TestRunProgress::steadyRunIsEstimatedExactlyOnceKnown()
{
    QFETCH(double, gap);
    const double setup = 1.5;
    const double step = 0.2;
    RunProgress progress(4, 11);
    const double total = 4 * (gap + setup + 10 * step);
    int checked = 0;
    runSteadily(progress, setup, step, gap, [&](double t) {
        if (progress.doneSteps() < 2)
            return;
        QVERIFY2(qAbs(progress.secondsLeft() - (total - t)) < 1e-9,
                 qPrintable(QString("at %1 s: %2 left").arg(t).arg(progress.secondsLeft())));
        ++checked;
    });
    QCOMPARE(checked, 43);
    QCOMPARE(progress.secondsLeft(), 0.0);
    QCOMPARE(progress.secondsPerStep(), step);
    QCOMPARE(progress.secondsPerSetUp(), gap + setup);
}

void TestRunProgress::nothingIsGuessedBeforeASetUpAndAStep()
{
    RunProgress progress(3, 5);
    QVERIFY(progress.secondsLeft() < 0.0);
    QCOMPARE(progress.pixelIndex(), 0);
    progress.pixelStarted(0.0);
    QVERIFY(progress.secondsLeft() < 0.0);
    progress.pointsMeasured(1, 2.0);  // the set-up is known, a step is not
    QVERIFY(progress.secondsLeft() < 0.0);
    progress.pointsMeasured(2, 2.5);
    // 3 steps of this pixel, then two pixels of 2 s set-up and 4 steps.
    QCOMPARE(progress.secondsLeft(), 3 * 0.5 + 2 * (2.0 + 4 * 0.5));
}

void TestRunProgress::promptsToConnectAPixelDoNotCount()
{
    RunProgress progress(2, 3);
    progress.pixelStarted(0.0);
    progress.waitStarted(0.0);
    progress.waitEnded(60.0);  // the user took a minute
    progress.pointsMeasured(1, 61.0);
    progress.pointsMeasured(2, 61.5);
    QCOMPARE(progress.secondsPerSetUp(), 1.0);
    QCOMPARE(progress.secondsLeft(), 0.5 + (1.0 + 2 * 0.5));
}

void TestRunProgress::stepsDoneFollowThePixels()
{
    RunProgress progress(3, 4);
    progress.pixelStarted(0.0);
    for (int p = 1; p <= 4; ++p)
        progress.pointsMeasured(p, p);
    QCOMPARE(progress.doneSteps(), 4);
    progress.pixelStarted(5.0);
    QCOMPARE(progress.pixelIndex(), 2);
    QCOMPARE(progress.doneSteps(), 4);
    progress.pointsMeasured(2, 7.0);  // one notification may stand for two readings
    QCOMPARE(progress.doneSteps(), 6);
    progress.pointsMeasured(2, 7.5);  // the same lists again change nothing
    QCOMPARE(progress.doneSteps(), 6);
    QCOMPARE(progress.totalSteps(), 12);
}

void TestRunProgress::singlePointSweepNeedsNoStepTime()
{
    RunProgress progress(3, 1);
    progress.pixelStarted(0.0);
    progress.pointsMeasured(1, 1.25);
    QCOMPARE(progress.secondsLeft(), 2 * 1.25);
}

void TestRunProgress::laterSetUpsStandForTheRest()
{
    // The first pixel has nothing to switch off before it: its set-up is
    // shorter than the others' and counts only until another is known.
    RunProgress progress(3, 2);
    progress.pixelStarted(0.0);
    progress.pointsMeasured(1, 1.0);
    progress.pointsMeasured(2, 1.5);
    QCOMPARE(progress.secondsPerSetUp(), 1.0);
    progress.pixelStarted(1.8);  // 0.3 s switching the first one off
    progress.pointsMeasured(1, 3.0);
    QCOMPARE(progress.secondsPerSetUp(), 1.5);
    QCOMPARE(progress.secondsLeft(), 0.5 + (1.5 + 0.5));
}

QTEST_GUILESS_MAIN(TestRunProgress)
#include "tst_runprogress.moc"
