// The stabilised power output from its window in the main window, against
// the simulator in-process: File → Stabilised Power Output… opens it, Start
// measures with the main window's panels (locked meanwhile) and saves the
// sweep, the readings and the figures, with every sweep point in a journal
// that goes once the result is saved; Stop ends the hold with the outputs off
// and saves what was measured.
#include "CampaignWindowRig.h"

#include "history/HistoryStore.h"
#include "history/HistoryWriter.h"
#include "models/StabilisedPowerFigures.h"
#include "models/StabilisedPowerFile.h"
#include "presenters/MainPresenter.h"
#include "presenters/MenuBarPresenter.h"
#include "presenters/RunRecorder.h"
#include "presenters/SpoPresenter.h"
#include "util/DataSaver.h"
#include "util/FilePathCheck.h"
#include "util/KestovaWidgets.h"
#include "util/RunJournal.h"
#include "views/MainView.h"
#include "views/MenuBarView.h"
#include "views/SaveView.h"
#include "views/SpoView.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QTableWidget>
#include <QTemporaryDir>

namespace {

QString figure(SpoView *view, const QString &heading)
{
    const int column = StabilisedPowerFigures::resultsHeadings().indexOf(heading) + 1;
    const QTableWidgetItem *item = view->figures_table->item(0, column);
    return item ? item->text() : QString();
}

int journals()
{
    return QDir(RunJournal::folder(QStringLiteral("Mireth")))
        .entryList({QLatin1String("*") + QLatin1String(RunJournal::kExtension)}, QDir::Files)
        .size();
}

}  // namespace

class TestSpoWindow : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QSettings().clear();
    }

    void measuresFromItsWindowAndSaves_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("stop");
        QTest::newRow("settled") << QStringLiteral("127.0.0.216") << false;
        QTest::newRow("stopped during the hold") << QStringLiteral("127.0.0.217") << true;
    }
    void measuresFromItsWindowAndSaves()
    {
        QFETCH(QString, address);
        QFETCH(bool, stop);
        QTemporaryDir root;
        CampaignWindowRig rig(address, root.path());
        QVERIFY(rig.startSim());
        rig.writeProfile({1}, 0, false);
        QVERIFY(QDir().mkpath(rig.folder));
        QVERIFY(rig.openWindow());
        SpoPresenter *presenter = rig.window->spo_presenter;
        SpoView *view = rig.window->spo_view;
        rig.window->menu_bar_presenter->view->spo_action->trigger();
        QVERIFY(view->isVisible());

        view->limit_box->setValue(1.0);
        QSignalSpy finished(presenter, &SpoPresenter::finished_signal);
        RunRecorder *recorder = rig.window->iv_presenter->run_recorder;
        QSignalSpy recorded(recorder, &RunRecorder::recorded_signal);
        QTest::mouseClick(view->start_button, Qt::LeftButton);
        QVERIFY(presenter->isRunning());
        QVERIFY(!view->start_button->isEnabled());
        QCOMPARE(journals(), 1);
        if (stop) {
            QVERIFY(QTest::qWaitFor([&] { return view->status_label->text().contains(QLatin1String("holding")); },
                                    CampaignWindowRig::kTimeoutMs));
            QTest::mouseClick(view->stop_button, Qt::LeftButton);
        }
        QVERIFY(QTest::qWaitFor([&] { return finished.count() == 1; }, CampaignWindowRig::kTimeoutMs));
        QVERIFY(!presenter->isRunning());
        QVERIFY(view->start_button->isEnabled());
        QVERIFY(!rig.sim->channelState(1).enabled);

        QCOMPARE(view->figures_table->rowCount(), 1);
        QCOMPARE(figure(view, QStringLiteral("Hold End")), stop ? QStringLiteral("Stopped") : QStringLiteral("Settled"));
        QCOMPARE(figure(view, QStringLiteral("Stabilised Pmax (W)")).isEmpty(), stop);
        const QByteArray readings = rig.file(StabilisedPowerFile::fileName(QStringLiteral("Cell"), 1));
        QVERIFY(readings.startsWith("Time (s),V (V),I (A),P (W)\r\n"));
        QVERIFY(readings.count("\r\n") >= (stop ? 2 : 50));  // the heading and the readings
        const QByteArray results = rig.file(DataSaver::resultsFileName(QStringLiteral("Cell")));
        QVERIFY(results.startsWith(
            (DataSaver::resultsHeadings() + StabilisedPowerFigures::resultsHeadings()).join(QLatin1Char(',')).toUtf8()));
        QVERIFY(!rig.file(DataSaver::dataFileName(QStringLiteral("Cell"), 1)).isEmpty());
        // Saved: the journal is done with.
        QCOMPARE(journals(), 0);
        // And in the run history, as any saved run.
        QVERIFY(recorder->writer()->waitIdle(CampaignWindowRig::kTimeoutMs));
        QTRY_COMPARE(recorded.size(), 1);
        HistoryStore store(HistoryLocation::local(HistoryLocation::localPath()));
        QVERIFY(store.open());
        const std::optional<RunRecord> run = store.load(recorded.first().first().toString());
        QVERIFY(run);
        QCOMPARE(run->device_label, QStringLiteral("Cell"));
        QCOMPARE(run->state, stop ? RunState::Stopped : RunState::Completed);
        QCOMPARE(run->pixels.size(), 1);
    }

    // A control character cannot be seen in the field, and the files could
    // not be named with it: refused as the main window's Start refuses it.
    void refusesALabelItCannotSaveUnder()
    {
        QTemporaryDir root;
        CampaignWindowRig rig(QStringLiteral("127.0.0.218"), root.path());
        QVERIFY(rig.startSim());
        rig.writeProfile({1}, 0, false);
        QVERIFY(QDir().mkpath(rig.folder));
        QVERIFY(rig.openWindow());
        const QString label = QStringLiteral("Cell\tA");
        rig.window->main_view->save_widget->device_line->setText(label);
        const int commands = rig.sim->commandCount();

        QVERIFY(!rig.window->spo_presenter->start());
        QVERIFY(!rig.window->spo_presenter->isRunning());
        QCOMPARE(rig.window->spo_view->status_label->text(), FilePathCheck::nameTextProblem(label));
        QCOMPARE(rig.sim->commandCount(), commands);
        QCOMPARE(journals(), 0);
    }
};

QTEST_MAIN(TestSpoWindow)
#include "tst_spowindow.moc"
