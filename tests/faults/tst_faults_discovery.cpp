// The instrument fails while the application looks for it: during the
// search ("Refresh") over USB and the network, and during the riser lookup
// that follows the choice of an address. Each case checks what the user sees
// (the address list, "Start", the message box, the switching mode), how long
// the window was blocked, and that once the instrument answers again a search
// finds it and a run works.
#include "FaultRig.h"

#include "views/MenuBarView.h"
#include "presenters/MainPresenter.h"
#include "views/DeviceView.h"
#include "views/SystemView.h"

using namespace e2e;
using namespace faults;

namespace {

const QString kSimAddress = QStringLiteral("127.0.0.175");

// A search without faults: the serial port's probe (at most 0.1 s), the
// network probe's reply window (0.1 s after the last reply), three exchanges
// with the network instrument (at least 0.07 s each) and the riser lookups
// of the refilled address list.
constexpr double kSearchTime = 0.8;

// Commands of a search, counted from "Refresh": 1 "product id" on the USB
// port, 2-3 "serial" twice on it, then over the network 4-5 "serial" twice
// and 6 "product id", then the riser lookups.
smusim::FaultOptions faultAfter(int drop, int hang, int garbage, int hang_ms = 0)
{
    smusim::FaultOptions f;
    f.drop_after = drop;
    f.hang_after = hang;
    f.garbage_after = garbage;
    f.fault_count = drop >= 0 || garbage >= 0 ? 1 : 0;
    f.hang_ms = hang_ms;
    return f;
}

smusim::FaultOptions dropAt(int command) { return faultAfter(command - 1, -1, -1); }
smusim::FaultOptions hangFrom(int command, int hang_ms = 0) { return faultAfter(-1, command - 1, -1, hang_ms); }
smusim::FaultOptions garbageAt(int command) { return faultAfter(-1, -1, command - 1); }

}  // namespace

Q_DECLARE_METATYPE(smusim::FaultOptions)

class TestDiscoveryFaults : public QObject
{
    Q_OBJECT

private:
    QStringList filled(QStringList texts, const Instrument &instrument)
    {
        texts.replaceInStrings(QStringLiteral("{port}"), instrument.ptyLink());
        texts.replaceInStrings(QStringLiteral("{address}"), kSimAddress);
        return texts;
    }

    // Searches until the instrument is offered under both addresses again,
    // as a user would once it answers; then a run on the USB address.
    void nextSearchAndRunWork(MainWindow &window, Instrument &instrument, const QString &folder)
    {
        instrument.sim().clearFaults();
        SystemView *system = window.main_view->system_widget;
        const QStringList both{instrument.ptyLink(), kSimAddress};
        QElapsedTimer clock;
        clock.start();
        do {
            click(system->refresh_btn);
            if (entries(system->address_box) == both)
                break;
            QTest::qWait(200);
        } while (clock.elapsed() < kStartTimeoutMs);
        QCOMPARE(entries(system->address_box), both);
        QVERIFY(pick(system->address_box, instrument.ptyLink()));
        QVERIFY(window.main_view->control_widget->start_btn->isEnabled());
        instrument.sim().clearCommandLog();
        QVERIFY(runOnce(window) > 0);
        const QStringList lines = lastRunLines(window);
        QVERIFY2(lines.size() >= 3 && lines[lines.size() - 2] == QStringLiteral("Data saved to ") + folder,
                 qPrintable(lines.join('\n')));
        QVERIFY(instrument.outputsOff());
    }

private slots:
    void initTestCase() { useReplyTimeout(kShortReplyTimeout); }
    void cleanupTestCase() { useShippedTransports(); }
    void init() { forgetEverything(); }

    void searchFault_data()
    {
        QTest::addColumn<smusim::FaultOptions>("faults");
        QTest::addColumn<QString>("hits");           // the command the fault hits
        QTest::addColumn<QStringList>("offered");    // the address list after the search
        QTest::addColumn<bool>("start");             // "Start" usable after it
        QTest::addColumn<QStringList>("red");        // what the search adds in red
        QTest::addColumn<int>("silences");           // reply bounds the search waits out

        const QStringList usb{"{port}"};
        const QStringList network{"{address}"};
        const QStringList both{"{port}", "{address}"};
        const QStringList usb_failed{"Error communicating with: ['{port}']"};

        // Silent from the first probe on: nothing answers, nothing is told,
        // and the list keeps what the last search found.
        QTest::newRow("silent throughout") << hangFrom(1) << "product id" << both << false << QStringList{} << 0;
        QTest::newRow("USB silent after its probe")
            << hangFrom(2) << "serial" << both << false << usb_failed << 1;
        QTest::newRow("network silent after its probe")
            << hangFrom(4, 300) << "serial" << usb << true << QStringList{} << 1;
        QTest::newRow("USB probe garbled") << garbageAt(1) << "product id" << network << true << QStringList{} << 0;
        QTest::newRow("USB serial number garbled")
            << garbageAt(2) << "serial" << network << true << usb_failed << 0;
        QTest::newRow("network serial number garbled")
            << garbageAt(4) << "serial" << usb << true << QStringList{} << 0;
        QTest::newRow("network product garbled")
            << garbageAt(6) << "product id" << usb << true << QStringList{} << 0;
        QTest::newRow("USB port hung up") << dropAt(2) << "serial" << network << true << usb_failed << 0;
        QTest::newRow("network connection closed") << dropAt(4) << "serial" << usb << true << QStringList{} << 0;
    }

    void searchFault()
    {
        QFETCH(smusim::FaultOptions, faults);
        QFETCH(QString, hits);
        QFETCH(QStringList, offered);
        QFETCH(bool, start);
        QFETCH(QStringList, red);
        QFETCH(int, silences);

        Instrument instrument(kSimAddress);
        smusim::SimOptions options;
        options.board = false;
        QVERIFY(instrument.start(options));
        QTemporaryDir saved;
        User user;
        MainWindow window;
        SystemView *system = window.main_view->system_widget;
        QCOMPARE(entries(system->address_box), (QStringList{instrument.ptyLink(), kSimAddress}));
        setUpRun(window, {instrument.ptyLink(), saved.path(), QStringLiteral("0.1"), QStringLiteral("0.05"), false, {1}});
        if (QTest::currentTestFailed())
            return;

        instrument.sim().clearCommandLog();
        instrument.sim().setFaults(faults);
        const int lines_before = messageLines(window).size();
        QElapsedTimer clock;
        clock.start();
        click(system->refresh_btn);
        const double took = clock.elapsed() / 1000.0;

        const QVector<QJsonObject> log = instrument.log();
        const int at = firstFaulted(log);
        QVERIFY2(at >= 0 && command(log[at]) == hits, at >= 0 ? qPrintable(command(log[at])) : "no fault");
        const double bound = kSearchTime + silences * kShortReplyTimeout;
        QVERIFY2(took >= silences * kShortReplyTimeout && took <= bound + kSlack,
                 qPrintable(QStringLiteral("the search took %1 s, bound %2 s").arg(took).arg(bound)));
        QCOMPARE(entries(system->address_box), filled(offered, instrument));
        QCOMPARE(window.main_view->control_widget->start_btn->isEnabled(), start);
        QCOMPARE(messageLines(window).mid(lines_before), filled(red, instrument));
        QCOMPARE(errorLines(window), filled(red, instrument));

        nextSearchAndRunWork(window, instrument, saved.path());
        QCOMPARE(user.unexpected, QStringList());
        QVERIFY(window.close());
    }

    // The riser lookup that follows the choice of an address fails: the
    // application takes it as no board (manual switching), says nothing,
    // and waits no longer than one reply bound; a lookup that works again
    // brings the board's pixels back, and a run works.
    void riserLookupFault_data()
    {
        QTest::addColumn<bool>("over_usb");
        QTest::addColumn<smusim::FaultOptions>("faults");
        QTest::addColumn<int>("silences");

        QTest::newRow("silent over the network") << false << hangFrom(1, 300) << 1;
        QTest::newRow("garbled over the network") << false << garbageAt(1) << 0;
        QTest::newRow("USB port hung up") << true << dropAt(1) << 0;
    }

    void riserLookupFault()
    {
        QFETCH(bool, over_usb);
        QFETCH(smusim::FaultOptions, faults);
        QFETCH(int, silences);

        Instrument instrument(kSimAddress);
        QVERIFY(instrument.start());
        QTemporaryDir saved;
        User user;
        MainWindow window;
        SystemView *system = window.main_view->system_widget;
        DeviceView *device = window.main_view->device_widget;
        const QString faulty = over_usb ? instrument.ptyLink() : kSimAddress;
        const QString other = over_usb ? kSimAddress : instrument.ptyLink();
        QVERIFY(pick(system->address_box, other));
        QCOMPARE(device->switch_box->currentText(), QStringLiteral("Automated"));

        instrument.sim().clearCommandLog();
        instrument.sim().setFaults(faults);
        const int lines_before = messageLines(window).size();
        QElapsedTimer clock;
        clock.start();
        QVERIFY(pick(system->address_box, faulty));
        const double took = clock.elapsed() / 1000.0;

        const QVector<QJsonObject> log = instrument.log();
        const int at = firstFaulted(log);
        QVERIFY(at >= 0);
        QCOMPARE(command(log[at]), QStringLiteral("pixgateio get rbid"));
        const double bound = silences * kShortReplyTimeout;
        QVERIFY2(took >= bound && took <= bound + kSlack,
                 qPrintable(QStringLiteral("the lookup took %1 s, bound %2 s").arg(took).arg(bound)));
        QCOMPARE(device->switch_box->currentText(), QStringLiteral("Manual"));
        QVERIFY(device->pixel_spin->isVisible());
        QCOMPARE(messageLines(window).size(), lines_before);
        QVERIFY(window.main_view->control_widget->start_btn->isEnabled());

        // Answering again: the board is back with the next lookup.
        instrument.sim().clearFaults();
        QVERIFY(pick(system->address_box, other));
        QCOMPARE(device->switch_box->currentText(), QStringLiteral("Automated"));
        setUpRun(window, {faulty, saved.path(), QStringLiteral("0.1"), QStringLiteral("0.05"), false, {1}});
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(device->switch_box->currentText(), QStringLiteral("Automated"));
        QVERIFY(runOnce(window) > 0);
        QCOMPARE(lastRunLines(window), (QStringList{"Starting measurement", "Measuring pixel 1",
                                                    "Data saved to " + saved.path(), "Measurement finished"}));
        QVERIFY(instrument.outputsOff());
        QCOMPARE(user.unexpected, QStringList());
        QVERIFY(window.close());
    }

    // Searches from the menu while a run measures over USB: the run's port,
    // which the run opens again for every step, is not touched by them; the
    // run goes on undisturbed and the searches keep offering its port.
    void searchDuringAUsbRunLeavesItsPortAlone()
    {
        Instrument instrument(kSimAddress);
        smusim::SimOptions options;
        options.board = false;
        options.sample_rate = 40960;   // a reading takes 0.1 s: the run lasts a few seconds
        QVERIFY(instrument.start(options));
        QTemporaryDir saved;
        User user;
        MainWindow window;
        setUpRun(window, {instrument.ptyLink(), saved.path(), QStringLiteral("0.5"), QStringLiteral("0.05"), false, {1}});
        if (QTest::currentTestFailed())
            return;
        SystemView *system = window.main_view->system_widget;
        instrument.sim().clearCommandLog();
        const int before = lineCount(window, QStringLiteral("Measurement finished"));
        click(window.main_view->control_widget->start_btn);
        int searches = 0;
        QElapsedTimer clock;
        clock.start();
        while (lineCount(window, QStringLiteral("Measurement finished")) == before && clock.elapsed() < kRunTimeoutMs) {
            if (window.iv_presenter->isRunning() && !instrument.log().isEmpty()) {
                window.menu_bar->search_action->trigger();
                ++searches;
                QCOMPARE(system->address_box->currentText(), instrument.ptyLink());
            }
            QTest::qWait(50);
        }
        QVERIFY2(searches >= 2, qPrintable(QString::number(searches)));
        QCOMPARE(lastRunLines(window), (QStringList{"Starting measurement", "Measuring pixel 1",
                                                    "Data saved to " + saved.path(), "Measurement finished"}));
        QCOMPARE(errorLines(window), QStringList());
        // Over USB the instrument heard the run and nothing else until the
        // run's last command (the search after the run may probe it).
        const QVector<QJsonObject> log = instrument.log();
        int last = -1;
        for (int i = 0; i < log.size(); ++i) {
            if (command(log[i]) == QLatin1String("smu2 set voltage 0"))
                last = i;
        }
        QVERIFY(last > 0);
        for (int i = 0; i < last; ++i) {
            if (log[i].value(QStringLiteral("transport")).toString() == QLatin1String("serial"))
                QVERIFY2(command(log[i]).startsWith(QLatin1String("smu")), qPrintable(command(log[i])));
        }
        QVERIFY(instrument.outputsOff());
        QCOMPARE(user.unexpected, QStringList());
        QVERIFY(window.close());
    }
};

E2E_MAIN(TestDiscoveryFaults)

#include "tst_faults_discovery.moc"
