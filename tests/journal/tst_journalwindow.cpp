// The main window's part in the journal: it recovers the newest journal once
// it is built and wired, an accepted "Unsaved Data" close gives the journal
// up, and a close during a run keeps it for the next start. The simulator
// runs in-process on 127.0.0.191, where the window's search finds it.
#include "SmuSimulator.h"
#include "gui/MainWindow.h"
#include "models/IVMeasurement.h"
#include "presenters/MainPresenter.h"
#include "util/FileFunctions.h"
#include "util/Identity.h"
#include "util/KestovaRC.h"
#include "util/KestovaWidgets.h"
#include "util/RunJournal.h"
#include "views/ControlView.h"
#include "views/MainView.h"
#include "views/SaveView.h"
#include "views/SettingsView.h"
#include "views/SystemView.h"

#include <QtTest>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QMessageBox>
#include <QRadioButton>
#include <QSettings>
#include <QTimer>

#include <memory>

namespace {

// No test types this address in; the second one checks that a new window has already selected it.
const QString kSimAddress = QStringLiteral("127.0.0.191");
const QString kCleanTitle = QStringLiteral("Kestova Mireth 4.0.4");
const QString kMarkedTitle = QStringLiteral("*Kestova Mireth 4.0.4");

QString journalFolder()
{
    return RunJournal::folder(QStringLiteral("Mireth"));
}

// Answers every question box with `answer` and remembers its title.
class Answerer : public QObject
{
public:
    // `answer` must be one of the box's own buttons, because `button()` returns null for any other
    // and the result is clicked unchecked.
    explicit Answerer(QMessageBox::StandardButton answer)
    {
        // `close()` does not return while its question box is open, so the answer has to come from
        // a timer that fires inside the box's own event loop.
        connect(&m_timer, &QTimer::timeout, this, [this, answer] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // A box already answered but not yet destroyed is hidden, so its title is not recorded
            // a second time.
            if (!box || !box->isVisible())
                return;
            titles << box->windowTitle();
            box->button(answer)->click();
        });
        m_timer.start(10);
    }
    QStringList titles;

private:
    QTimer m_timer;
};

// Returns the closed journal's path, or an empty string if it could not be opened. All points go
// to pixel 1; k = 2 gives 0.2 V and -0.0008 A.
QString leaveJournal(int points)
{
    RunJournal journal(journalFolder());
    if (!journal.open(SettingsRecord::firstRun()))
        return QString();
    for (int k = 0; k < points; ++k)
        journal.append(1, 0.1 * k, -1e-3 + 1e-4 * k);
    // Closing releases the lock; recovery passes over a journal that its writer still holds.
    journal.close();
    return journal.path();
}

}  // namespace

class TestJournalWindow : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and each data row. The "No" row leaves its
    // journal on disk, which would spoil the clean title the next test expects.
    void init()
    {
        QSettings().clear();
        QDir(FileFunctions::configFolder(QStringLiteral("Mireth"))).removeRecursively();
    }

    void unsavedCloseDecidesTheJournal_data()
    {
        QTest::addColumn<int>("answer");
        // Holds for the journal file and the window alike: both survive the answer or neither
        // does.
        QTest::addColumn<bool>("kept");
        QTest::newRow("Yes gives the data up") << int(QMessageBox::Yes) << false;
        QTest::newRow("No keeps window and data") << int(QMessageBox::No) << true;
    }

    void unsavedCloseDecidesTheJournal()
    {
        QFETCH(int, answer);
        QFETCH(bool, kept);
        const QString path = leaveJournal(3);
        QVERIFY(!path.isEmpty());

        // No event loop runs between here and the checks below, so recovery must be complete when
        // the constructor returns.
        MainWindow window;
        QCOMPARE(window.windowTitle(), kMarkedTitle);
        QVERIFY2(window.main_view->message_box->toPlainText().contains(
                     QLatin1String("Recovered unsaved data of the measurement started")),
                 qPrintable(window.main_view->message_box->toPlainText()));
        QCOMPARE(window.iv_presenter->result.value(1).size(), 3);

        // Must exist before `close()`, which would otherwise wait for an answer forever.
        Answerer answerer{QMessageBox::StandardButton(answer)};
        window.close();
        QCOMPARE(answerer.titles, QStringList{QStringLiteral("Unsaved Data")});
        QCOMPARE(QFile::exists(path), kept);
        QCOMPARE(window.isVisible(), kept);
    }

    // Closing during a run stops it; its points were never offered for
    // saving, so its journal stays and the next start offers them.
    void closeDuringRunKeepsTheJournalForTheNextStart()
    {
        smusim::SimOptions options;
        options.address = kSimAddress;
        options.pty = false;
        smusim::SmuSimulator sim(options);
        QString why;
        // The simulator must be answering before the window is built, since the address is checked
        // right after construction.
        QVERIFY2(sim.start(&why), qPrintable(why));

        QString path;
        {
            // The inner scope destroys this window before `next` is built, so the two never
            // compete for the journal.
            MainWindow window;
            QCOMPARE(window.windowTitle(), kCleanTitle);
            QCOMPARE(window.main_view->system_widget->address_box->currentText(), kSimAddress);
            window.main_view->settings_widget->start_v_spin->setValue(0.0);
            window.main_view->settings_widget->end_v_spin->setValue(2.0);
            // 0 to 2 V in 0.01 V steps makes about 200 steps a sweep, so the run is still going
            // when three points are in.
            window.main_view->settings_widget->inc_v_spin->setValue(0.01);
            window.main_view->save_widget->auto_no->setChecked(true);
            window.main_view->control_widget->start_btn->click();
            QVERIFY(window.iv_presenter->isRunning());
            path = window.iv_presenter->journalPath();
            // Waiting here processes events, which lets the run advance while the file is read
            // back.
            QTRY_VERIFY_WITH_TIMEOUT(RunJournal::read(path).points >= 3, 60000);

            Answerer answerer(QMessageBox::Yes);
            window.close();
            // Exactly one question: the stopped run's points raise no "Unsaved Data" box
            // afterwards.
            QCOMPARE(answerer.titles, QStringList{QStringLiteral("Close?")});
            QVERIFY(!window.isVisible());
        }
        QVERIFY(QFile::exists(path));
        // Counted again because the run may have added points between the wait above and its stop.
        const int points = RunJournal::read(path).points;
        QVERIFY(points >= 3);

        MainWindow next;
        QCOMPARE(next.windowTitle(), kMarkedTitle);
        QCOMPARE(next.iv_presenter->journalPath(), path);
        // Summed over all pixels, so the check does not depend on how far the run got.
        int held = 0;
        for (int pixel : next.iv_presenter->result.pixels())
            held += next.iv_presenter->result.value(pixel).size();
        QCOMPARE(held, points);
    }
};

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    applyIdentity(app);
    KestovaRC::qInitResources();
    // The tests close windows repeatedly; by default closing the last one would ask the
    // application to quit.
    app.setQuitOnLastWindowClosed(false);
    TestJournalWindow test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_journalwindow.moc"
