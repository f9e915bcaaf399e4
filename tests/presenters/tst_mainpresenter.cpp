// The main presenter with the real views (offscreen), the real engine and the
// simulator in-process on 127.0.0.90; a small harness stands in for the main
// window's reactions to the presenter's signals.
#include "SmuSimulator.h"
#include "StandInWindow.h"
#include "models/IVMeasurement.h"
#include "presenters/AnalysisPresenter.h"
#include "presenters/MainPresenter.h"
#include "presenters/PlotPresenter.h"
#include "presenters/ProfilesPresenter.h"
#include "util/FileFunctions.h"
#include "util/FindDevices.h"
#include "util/KestovaWidgets.h"
#include "vantrel/TextForm.h"
#include "views/ControlView.h"
#include "views/DeviceView.h"
#include "views/MainView.h"
#include "views/PlotView.h"
#include "views/ResultsTableView.h"
#include "views/SaveView.h"
#include "views/SecondaryView.h"
#include "views/SettingsView.h"
#include "views/SystemView.h"

#include <QtTest>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QThreadPool>
#include <QTimer>

#include <functional>
#include <future>
#include <memory>

namespace {

// The simulator listens here and the harness gives the same address as its search result, so both
// sides must use this one constant for a run to reach the simulator.
const QString kSimAddress = QStringLiteral("127.0.0.90");
// Compared word for word with the message box. Control characters such as NUL, tab and line feed
// are refused with this same text, although it does not list them.
const QString kForbidden = QStringLiteral("File name not valid, cannot contain \\ / : * ? \" < > |");
// Milliseconds. The waiting macros return as soon as their condition holds, so this large limit
// costs time only when a run hangs or fails.
constexpr int kRunTimeout = 60000;

using Entry = StandInWindow::Entry;

// Gives the bytes as stored, with no line-end translation, so that the cases can check "\r\n". A
// file that cannot be opened yields "<missing>" rather than an empty array, which keeps it
// distinct from an empty file and makes a failed comparison readable.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The stand-in main window, with the panels' set-ups this file's cases use.
class Harness : public StandInWindow
{
public:
    Harness() : StandInWindow({kSimAddress}) {}

    // The panels for a short run against the simulator.
    void setSweep(double start, double end, double inc, double settle = 0.0)
    {
        // The end value is itself measured: 0.0 to 1.0 by 0.5 gives 0.0, 0.5 and 1.0, three
        // points, and 0.0 to 1.0 by 0.01 gives 101. The cases below count on this.
        view.settings_widget->start_v_spin->setValue(start);
        view.settings_widget->end_v_spin->setValue(end);
        view.settings_widget->inc_v_spin->setValue(inc);
        view.settings_widget->settle_spin->setValue(settle);
    }
    void setPixels(const QList<int> &pixels)
    {
        // The pixel number is read from the box's own text. Boxes outside the list are unchecked,
        // so a call replaces the selection instead of adding to it.
        for (QCheckBox *box : view.device_widget->pixelBoxes())
            box->setChecked(pixels.contains(box->text().toInt()));
    }
    void setSaving(bool auto_save, const QString &directory, const QString &label)
    {
        (auto_save ? view.save_widget->auto_yes : view.save_widget->auto_no)->setChecked(true);
        // Directory and label are set by code and not typed, so a case can put in text that the
        // field would not take from the keyboard.
        view.save_widget->setDirectory(directory);
        view.save_widget->device_line->setText(label);
    }
    bool panelsLocked() const
    {
        // True only when Start and the four panels are all disabled and Stop is enabled. The
        // negation is weaker: one part left open is enough to make it false, so !panelsLocked()
        // does not prove that everything is unlocked again.
        return !view.control_widget->start_btn->isEnabled() && !view.system_widget->isEnabled()
            && !view.settings_widget->isEnabled() && !view.save_widget->isEnabled()
            && !view.plot_widget->isEnabled() && view.control_widget->stop_btn->isEnabled();
    }

};

// Acts on the next modal dialog of type T once it shows.
template <class T>
void whenModal(QObject *context, std::function<void(T *)> act)
{
    // Must be called before the action that opens the dialog, because that action does not return
    // until the dialog closes. The timer fires inside the dialog's own event loop. It belongs to
    // the context and keeps polling until a matching dialog shows, so arm it only when one is sure
    // to follow, or it will answer a dialog of a later case.
    auto *timer = new QTimer(context);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, context, [timer, act] {
        // The cast gives null for a modal window of another type, and the poll goes on. Watchers
        // for two different types can therefore be armed together, each waiting for its own
        // dialog.
        T *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped before acting, since acting may run the event loop again and the timer would
        // then fire a second time on the same dialog. Deletion is deferred because this code is
        // running from the timer's own signal.
        timer->stop();
        timer->deleteLater();
        act(dialog);
    });
    timer->start();
}

void answerProfileName(QObject *context, const QString &name)
{
    // The name is accepted as given, even when empty or holding control characters, so the
    // presenter's own check has to deal with it.
    whenModal<QInputDialog>(context, [name](QInputDialog *dialog) {
        dialog->setTextValue(name);
        dialog->accept();
    });
}

void answerQuestion(QObject *context, QMessageBox::StandardButton answer, QString *seen_text = nullptr)
{
    // The answer must be one of the buttons the box offers, as the button is looked up and clicked
    // directly. A string passed in for the text must outlive the dialog, because it is written to
    // only when the box shows.
    whenModal<QMessageBox>(context, [answer, seen_text](QMessageBox *box) {
        if (seen_text)
            *seen_text = box->windowTitle() + " | " + box->text();
        box->button(answer)->click();
    });
}

QString profileFolder()
{
    // The same application name is used for the folder, for the paths and for the list of
    // profiles. If one differed, the cases would look in a folder the presenter does not write to.
    return FileFunctions::configFolder(QStringLiteral("Mireth"));
}

QString profilePath(const QString &name)
{
    return FileFunctions::configFilePath(QStringLiteral("Mireth"), name);
}

QStringList boxEntries(QComboBox *box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

}  // namespace

// Qt Test runs initTestCase once, then init and cleanup around each case and each data row. The
// simulator is thus shared by all cases, while the window, the save folder and the profiles are
// new each time. Anything a case changes in the simulator, such as faults or its command log,
// lasts until init or a later case resets it.
class TestMainPresenter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        smusim::SimOptions options;
        options.address = kSimAddress;
        options.udp = false;
        options.pty = false;
        sim = std::make_unique<smusim::SmuSimulator>(options);
        QString why;
        // A failure here makes Qt Test skip all the cases, so they do not each wait for an
        // instrument that is not there.
        QVERIFY2(sim->start(&why), qPrintable(why));
    }

    void init()
    {
        // The order matters: building the harness writes the "Last Used" profile and runs the
        // first search. The old profiles must be gone and the faults of the previous case cleared
        // before that, or the new window would start with another case's state.
        QDir(profileFolder()).removeRecursively();
        sim->clearFaults();
        save_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(save_dir->isValid());
        h = std::make_unique<Harness>();
        // The first search selected the simulator, whose riser offers twelve pixels.
        QCOMPARE(h->view.system_widget->address_box->currentText(), kSimAddress);
    }

    void cleanup()
    {
        // Runs after a failed case too. The window goes while the simulator is still up and before
        // the next init replaces the save folder.
        h.reset();
    }

    // ---- Start refused --------------------------------------------------------

    void startRefusedBySaveFieldCheck_data()
    {
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("error");
        // Rows are built before init runs, when this case's temporary folder does not exist yet.
        // "<dir>" stands in for its path and is replaced in the test itself.
        QTest::newRow("both empty") << "" << "" << "No save directory or device label entered";
        QTest::newRow("directory empty") << "" << "Device 1" << "No save directory entered";
        QTest::newRow("label empty") << "<dir>" << "" << "No device label entered";
        // Not to be seen in the field, and no file could be named with them.
        QTest::newRow("NUL in label") << "<dir>" << QStringLiteral("Dev%1ice").arg(QChar(0)) << kForbidden;
        QTest::newRow("line feed in label") << "<dir>" << "Dev\nice" << kForbidden;
        QTest::newRow("tab in label") << "<dir>" << "Dev\tice" << kForbidden;
        QTest::newRow("tab in directory") << "<dir>\t" << "Device 1" << kForbidden;
        // The NUL is inserted with arg() because one written inside a plain literal would end the
        // text when it is converted to a QString.
        QTest::newRow("NUL in directory") << QStringLiteral("<dir>%1x").arg(QChar(0)) << "Device 1" << kForbidden;
    }
    void startRefusedBySaveFieldCheck()
    {
        QFETCH(QString, directory);
        QFETCH(QString, label);
        QFETCH(QString, error);
        directory.replace("<dir>", save_dir->path());

        // Curves of an earlier run stay on the plot.
        h->presenter->plot_presenter->resetPlot({1}, false);
        // One curve is put on the plot so that the count at the end can show whether a refused
        // Start cleared it.
        h->presenter->plot_presenter->addCurve("1");
        h->setSaving(true, directory, label);
        // Written when the harness was built. Checking that the removal works proves the file was
        // there, so its absence after the click shows that a refused Start does not write it.
        QVERIFY(QFile::remove(profilePath("Last Used")));
        const int searches = h->searches;

        h->view.control_widget->start_btn->click();

        // The click runs the check directly, so there is nothing to wait for. A single entry also
        // proves that "Starting measurement" was not shown.
        QCOMPARE(h->entries().size(), 1);
        QCOMPARE(h->entries().first().text, error);
        QCOMPARE(h->entries().first().colour, QString("AC1B2C"));
        QVERIFY(!QFile::exists(profilePath("Last Used")));
        QVERIFY(!h->presenter->isRunning());
        QVERIFY(h->view.control_widget->start_btn->isEnabled());
        QVERIFY(h->view.settings_widget->isEnabled());
        QVERIFY(h->view.save_widget->isEnabled());
        // The refusal unlocks the panels, and unlocking runs one search.
        QCOMPARE(h->searches, searches + 1);
        QCOMPARE(h->presenter->plot_presenter->primary_curve_list.size(), 1);
    }

    // A rejected sweep: the engine's text in red, then the end of the run after
    // the search's own messages; nothing held, so nothing to save.
    void rejectedSweepHoldsNothing()
    {
        // Equal start and end pass the presenter and are refused by the engine, so the run does
        // start, locks the panels and has to end properly.
        h->setSweep(1.0, 1.0, 0.1);
        h->setSaving(false, QString(), QString());  // fields only matter when saving
        // The search made when the run unlocks the panels reports these ports. That places its
        // error line between the engine's text and "Measurement finished".
        h->failed_ports = QStringList{"COM3", "COM7"};
        // A stale record for a pixel this run does not measure. If Start did not drop it, the
        // check for an empty result below would fail.
        h->presenter->result.set(9, PointLists());
        h->title_marked = true;

        h->view.control_widget->start_btn->click();
        QVERIFY(!h->title_marked);  // the previous result is given up
        QVERIFY(h->panelsLocked());
        QTRY_VERIFY_WITH_TIMEOUT(h->hasMessage("Measurement finished"), kRunTimeout);

        const QVector<Entry> entries = h->entries();
        QCOMPARE(h->messages(), QStringList({"Starting measurement", "Start and end voltage cannot be equal.",
                                             "Error communicating with: ['COM3', 'COM7']",
                                             "Measurement finished"}));
        // Entries and messages share their positions: 1 is the engine's error, 2 the failed ports,
        // 3 the end of the run, which is black even though the run failed.
        QCOMPARE(entries.at(1).colour, QString("AC1B2C"));
        QCOMPARE(entries.at(2).colour, QString("AC1B2C"));
        QCOMPARE(entries.at(3).colour, QString("000000"));
        QVERIFY(h->presenter->result.isEmpty());
        QVERIFY(!h->title_marked);
        QVERIFY(h->view.control_widget->start_btn->isEnabled());

        h->view.save_widget->save_data_btn->click();
        QCOMPARE(h->messages().last(), QString("No data to save"));
    }

    // ---- Runs against the simulator ---------------------------------------------

    void completedRunIsSavedAutomatically()
    {
        // Three points per pixel, at 0.0, 0.5 and 1.0 V. Hence the four lines per file, header
        // included, and the three points per curve checked below.
        h->setSweep(0.0, 1.0, 0.5);
        h->setPixels({1, 2});
        h->setSaving(true, save_dir->path(), "Device 1");

        h->view.control_widget->start_btn->click();
        QVERIFY(h->panelsLocked());
        QVERIFY(h->presenter->isRunning());
        // A search that finishes during the run does not offer Start again.
        h->presenter->setDeviceAddresses({kSimAddress}, {});
        QVERIFY(!h->view.control_widget->start_btn->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(h->hasMessage("Measurement finished"), kRunTimeout);

        // The whole list is compared, so this also proves that the save is reported before the end
        // of the run and that the search result handed in during the run added no line.
        QCOMPARE(h->messages(), QStringList({"Starting measurement", "Measuring pixel 1", "Measuring pixel 2",
                                             "Data saved to " + save_dir->path(), "Measurement finished"}));
        QVERIFY(!h->title_marked);
        QVERIFY(h->view.control_widget->start_btn->isEnabled());
        QVERIFY(!h->panelsLocked());
        // "Last Used" holds the run's settings.
        QVERIFY(readAll(profilePath("Last Used")).contains("inc_v = 0.5\r\n"));

        // The data files, the results file and the settings folder of the run.
        QDir dir(save_dir->path());
        QCOMPARE(dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
                 QStringList({"Device 1 Pixel 1.csv", "Device 1 Pixel 2.csv", "Device 1 Results.csv", "Settings"}));
        const ResultRecord result = h->presenter->result;
        QCOMPARE(result.pixels(), QVector<int>({1, 2}));
        for (int pixel : {1, 2}) {
            const QByteArray content = readAll(dir.filePath(QString("Device 1 Pixel %1.csv").arg(pixel)));
            QVERIFY(content.endsWith("\r\n"));
            // Cutting the final "\r\n" before splitting avoids an empty last element. It also
            // leaves the last line without the "\r" that the earlier ones still carry.
            const QList<QByteArray> lines = content.chopped(2).split('\n');
            QCOMPARE(lines.size(), 4);
            QCOMPARE(lines.at(0), QByteArray("V (V),I (A)\r"));
            const PointLists points = result.value(pixel);
            QCOMPARE(points.size(), 3);
            for (int i = 0; i < 3; ++i) {
                // Built from the held points with the program's own number format, so the file has
                // to match the result exactly without any measured value being written into the
                // test.
                const QByteArray expected = (vantrel::textForm(points.voltage().at(i)) + ","
                                             + vantrel::textForm(points.primaryCurrent().at(i)))
                                                .toUtf8();
                QCOMPARE(lines.at(i + 1).chopped(i + 1 < 3 ? 1 : 0), expected);
            }
            // The plot shows the whole pixel.
            QCOMPARE(h->presenter->plot_presenter->primary_curve_list.at(pixel - 1)->data()->size(), 3);
        }
        // Fifteen lines in a fixed order. The pixel list is quoted because it contains a comma,
        // which would otherwise split it into two fields.
        QCOMPARE(readAll(dir.filePath("Settings/Device 1 Settings.csv")),
                 QByteArray("Voltage Source,SMU 1\r\n"
                            "Current Range,0\r\n"
                            "Sampling Rate,4096\r\n"
                            "Start Voltage (V),0.0\r\n"
                            "End Voltage (V),1.0\r\n"
                            "Voltage Increment (V),0.5\r\n"
                            "Settle Time (s),0.0\r\n"
                            "Hysteresis I-V,False\r\n"
                            "Second Voltage Source,False\r\n"
                            "Secondary Voltage (V),0.0\r\n"
                            "Secondary Current Range,1\r\n"
                            "Secondary Sampling Rate,4096\r\n"
                            "Measure Current,False\r\n"
                            "Pixel Switching,Automated\r\n"
                            "Pixels to Measure,\"[1, 2]\"\r\n"));
        // Kept before the second save, so that both the numbered copy and the untouched original
        // can be compared with it.
        const QByteArray first_file = readAll(dir.filePath("Device 1 Pixel 1.csv"));

        // Saving again numbers all three files.
        h->view.save_widget->save_data_btn->click();
        QCOMPARE(h->messages().last(), "Data saved to " + save_dir->path());
        QVERIFY(QFile::exists(dir.filePath("Device 1 Pixel 1 (2).csv")));
        QVERIFY(QFile::exists(dir.filePath("Device 1 Pixel 2 (2).csv")));
        QVERIFY(QFile::exists(dir.filePath("Settings/Device 1 Settings (2).csv")));
        QCOMPARE(readAll(dir.filePath("Device 1 Pixel 1 (2).csv")), first_file);
        QCOMPARE(readAll(dir.filePath("Device 1 Pixel 1.csv")), first_file);

        // Both outputs off and at 0 V at the end.
        QVERIFY(!sim->channelState(1).enabled);
        QVERIFY(!sim->channelState(2).enabled);

        // One line of figures per pixel, and the progress gone.
        QCOMPARE(h->presenter->analysis_presenter->rows().size(), 2);
        QCOMPARE(h->view.results_widget->table->rowCount(), 2);
        // isVisibleTo asks whether the bar itself is hidden inside the view. isVisible would also
        // be false when the window is not shown, and would prove nothing.
        QVERIFY(!h->view.control_widget->progress_bar->isVisibleTo(&h->view));
    }

    void resultsFileUsesThePanelsArea()
    {
        // Starts below 0 V so that the sweep passes through zero, where the short-circuit current
        // is found: -0.2 plus four steps of 0.05 is 0.
        h->setSweep(-0.2, 1.0, 0.05);
        h->setPixels({1});
        // Auto-save is off, so the one results file comes from the button, after the area and
        // irradiance have been entered.
        h->setSaving(false, save_dir->path(), "Cell");
        h->view.control_widget->start_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(h->hasMessage("Measurement finished"), kRunTimeout);

        // Entered after the run: the saved results follow the panel.
        h->view.results_widget->area_spin->setValue(0.25);
        h->view.results_widget->irradiance_spin->setValue(50.0);
        h->view.save_widget->save_data_btn->click();
        const QList<QByteArray> lines = readAll(save_dir->filePath("Cell Results.csv")).trimmed().split('\n');
        // The header and one row, since a sweep without hysteresis gives only a forward line for
        // its single pixel.
        QCOMPARE(lines.size(), 2);
        const QList<QByteArray> fields = lines.at(1).trimmed().split(',');
        QCOMPARE(fields.size(), 14);
        QCOMPARE(fields.mid(0, 2), QList<QByteArray>({"1", "Forward"}));
        QCOMPARE(fields.mid(12), QList<QByteArray>({"0.25", "50.0"}));
        // Jsc (mA/cm²) from Isc (A) over the entered area.
        const double isc = fields.at(2).toDouble();
        QVERIFY(isc != 0.0);
        // Amperes times 1000 gives milliamperes, divided by the area in cm². An Isc of 0.002 A
        // over 0.25 cm² would give 8 mA/cm². The check for a current other than zero comes first,
        // because 0 would satisfy this for any area.
        QCOMPARE(fields.at(10).toDouble(), isc * 1000.0 / 0.25);
        QVERIFY(!fields.at(11).isEmpty());
        // The run's own settings file is not touched by the analysis inputs.
        QCOMPARE(readAll(save_dir->filePath("Settings/Cell Settings.csv")).count('\n'), 15);
    }

    void abortedRunIsHeldUnsaved()
    {
        h->riser_lookup = [](const QString &) { return 0; };  // Manual: quicker set-up
        // The new lookup takes effect only through a search, so one is run here. An answer of 0
        // puts the switch box on Manual.
        h->presenter->getDeviceAddresses();
        h->view.device_widget->pixel_spin->setValue(1);
        // 101 points with 0.2 s each take about 20 s, which leaves ample time to press Stop while
        // the sweep is under way.
        h->setSweep(0.0, 1.0, 0.01, 0.2);
        h->setSaving(true, save_dir->path(), "Device 1");

        h->view.control_widget->start_btn->click();
        // There is no active curve until the pixel has begun, so the pointer is tested before its
        // data. Waiting for two points makes sure that the abort leaves something to hold.
        QTRY_VERIFY_WITH_TIMEOUT(h->presenter->plot_presenter->active_primary_curve
                                     && h->presenter->plot_presenter->active_primary_curve->data()->size() >= 2,
                                 kRunTimeout);
        h->view.control_widget->stop_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(h->hasMessage("Measurement finished"), kRunTimeout);

        QVERIFY(h->title_marked);
        const PointLists points = h->presenter->result.value(1);
        QVERIFY(points.size() >= 2);
        // 101 would be the full sweep, so fewer points prove that the abort cut it short.
        QVERIFY(points.size() < 101);
        QVERIFY(QDir(save_dir->path()).isEmpty());  // never saved automatically
        QVERIFY(!sim->channelState(1).enabled);

        h->view.save_widget->save_data_btn->click();
        QVERIFY(!h->title_marked);
        const QByteArray content = readAll(save_dir->filePath("Device 1 Pixel 1.csv"));
        // One line per point and one for the header, each ending in a line feed.
        QCOMPARE(content.count('\n'), points.size() + 1);

        // A new Start gives up the held result without a question.
        h->setSweep(1.0, 1.0, 0.1);
        h->view.control_widget->start_btn->click();
        QVERIFY(h->presenter->result.isEmpty());
        // The first run's message is still in the box, so hasMessage would be true at once.
        // Counting to two waits for the second run.
        QTRY_VERIFY_WITH_TIMEOUT(h->messages().count("Measurement finished") == 2, kRunTimeout);
    }

    // "Abort" pressed after Start but before the pool's thread takes the run:
    // the run ends at its first look at the stop request, nothing measured.
    void abortBeforeTheWorkerBeginsEndsTheRunAtOnce()
    {
        h->riser_lookup = [](const QString &) { return 0; };  // Manual: no board
        h->presenter->getDeviceAddresses();
        h->view.device_widget->pixel_spin->setValue(1);
        h->setSweep(0.0, 1.0, 0.01, 0.2);  // about 20 s when measured
        h->setSaving(false, save_dir->path(), "Device 1");
        // Empties the log so that the commands checked below come from the aborted run and not
        // from the searches before it.
        sim->clearCommandLog();

        // The pool's only thread is busy until the Abort has been pressed.
        std::promise<void> release;
        // A shared future is used because the pool's task must be copyable, which a plain
        // std::future is not.
        std::shared_future<void> released = release.get_future().share();
        h->pool.start([released] { released.wait(); });
        h->view.control_widget->start_btn->click();
        // Should a check fail here, the early return destroys the promise. That also makes the
        // future ready, so the blocked thread is let go and the harness can shut down.
        QVERIFY(h->presenter->isRunning());
        h->view.control_widget->stop_btn->click();
        QElapsedTimer clock;
        clock.start();
        // Released only after Stop has been pressed, so the worker is certain to find the request
        // when it begins. The clock starts just before this, to time the ending alone.
        release.set_value();
        QTRY_VERIFY_WITH_TIMEOUT(h->hasMessage("Measurement finished"), kRunTimeout);

        // The full sweep would take about 20 s, so 5 s separates a run that ended at once from one
        // that measured, with room for a slow machine.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(h->presenter->result.isEmpty());
        QVERIFY(!h->hasMessage("Measuring pixel 1"));
        // The log must hold no measuring command. Commands that set up or switch off the outputs
        // are allowed.
        for (const QString &command : sim->commandTexts())
            QVERIFY2(!command.contains("oneshot"), qPrintable(command));
        QVERIFY(!sim->channelState(1).enabled);

        // The next run is not stopped by the last one's request.
        h->setSweep(0.0, 0.1, 0.1);
        h->view.control_widget->start_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(h->messages().count("Measurement finished") == 2, kRunTimeout);
        QCOMPARE(h->presenter->result.value(1).size(), 2);
    }

    void failedRunKeepsItsPartialData()
    {
        h->riser_lookup = [](const QString &) { return 0; };  // no board: Manual
        h->presenter->getDeviceAddresses();
        // Index 1 is Manual and 0 is Automated. This confirms that the lookup's 0 reached the
        // panel before the run depends on it.
        QCOMPARE(h->view.device_widget->switch_box->currentIndex(), 1);
        h->view.device_widget->pixel_spin->setValue(1);
        h->view.system_widget->range_box->setCurrentIndex(1);  // fixed range: no range search
        h->setSweep(0.0, 1.0, 0.1);
        h->setSaving(true, save_dir->path(), "Device 1");

        // Set-up takes five commands; the connection drops part way through the sweep.
        smusim::FaultOptions faults;
        // With five commands used for set-up, seven are left for a sweep of 11 points, so the
        // connection breaks after it has begun and before it can end. If set-up takes more
        // commands, this number has to grow with it.
        faults.drop_after = 12;
        sim->setFaults(faults);
        h->view.control_widget->start_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(h->hasMessage("Measurement finished"), kRunTimeout);

        const QVector<Entry> entries = h->entries();
        const int started = h->messages().indexOf("Starting measurement");
        const int finished = h->messages().indexOf("Measurement finished");
        bool error_shown = false;
        // Looks for any red, non-empty line between the start and the end of the run. The wording
        // is left open, because it depends on the point at which the connection is lost.
        for (int i = started + 1; i < finished; ++i)
            error_shown = error_shown || (entries.at(i).colour == "AC1B2C" && !entries.at(i).text.isEmpty());
        QVERIFY2(error_shown, qPrintable(h->messages().join(" | ")));

        QVERIFY(h->title_marked);
        const PointLists points = h->presenter->result.value(1);
        QVERIFY(points.size() >= 1);
        // The full sweep has 11 points. How many arrive before the drop is not fixed, only that
        // there is at least one and that some are missing.
        QVERIFY(points.size() < 11);
        QVERIFY(QDir(save_dir->path()).isEmpty());
        // The run tried to leave the instrument safe once it answered again.
        QVERIFY(!sim->channelState(1).enabled);

        h->view.save_widget->save_data_btn->click();
        QVERIFY(!h->title_marked);
        QCOMPARE(readAll(save_dir->filePath("Device 1 Pixel 1.csv")).count('\n'), points.size() + 1);
        QVERIFY(QFile::exists(save_dir->filePath("Settings/Device 1 Settings.csv")));
    }

    void manualSwitchingPromptsBeforeEachPixel()
    {
        h->riser_lookup = [](const QString &) { return 0; };
        h->presenter->getDeviceAddresses();
        QCOMPARE(h->view.device_widget->switch_box->currentIndex(), 1);
        h->view.device_widget->pixel_spin->setValue(3);
        h->setSweep(0.0, 1.0, 1.0);
        h->setSaving(false, save_dir->path(), "Device 1");
        // The count of output commands at each prompt must start from zero for this run.
        sim->clearCommandLog();

        QStringList prompts;
        QList<int> outputs_on_before;
        // A repeating timer and not whenModal, which stops after one dialog: three prompts are
        // expected, and the view reuses one dialog for them. The lists are declared before the
        // timer, so it is gone before the data it fills.
        QTimer closer;
        closer.setInterval(10);
        QMessageBox *dialog = h->view.pixel_switch_dialog;
        connect(&closer, &QTimer::timeout, this, [&] {
            if (!dialog->isVisible())
                return;
            prompts << dialog->text();
            // Counts how often the output had been switched on when each prompt appeared. The
            // expected 0, 1, 2 shows that it is switched on once per pixel, and only after that
            // pixel's prompt has been closed.
            outputs_on_before << sim->commandTexts().filter("smu1 set enabled 1").size();
            // Any way of closing the prompt confirms the pixel.
            if (prompts.size() == 2)
                dialog->reject();
            else
                dialog->button(QMessageBox::Ok)->click();
        });
        closer.start();

        h->view.control_widget->start_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(h->hasMessage("Measurement finished"), kRunTimeout);

        QCOMPARE(prompts, QStringList({"Connect to pixel 1", "Connect to pixel 2", "Connect to pixel 3"}));
        QCOMPARE(outputs_on_before, QList<int>({0, 1, 2}));
        QCOMPARE(h->presenter->result.pixels(), QVector<int>({1, 2, 3}));
        QVERIFY(h->title_marked);  // auto-save Off
        QCOMPARE(h->view.plot_widget->getLegend()->itemCount(), 3);
    }

    // ---- Saving a held result -----------------------------------------------------

    void failedAutomaticSaveLeavesDataMarkedUnsaved()
    {
        h->setSaving(true, save_dir->filePath("missing"), "Device 1");
        // No run takes place here, so the settings that Start would have collected are filled in
        // by hand before the result is handed over.
        h->presenter->setting_dict = h->presenter->collectSettings();
        ResultRecord result;
        PointLists points;
        points.append(0.0, 1e-6);
        result.set(1, points);

        // Delivers the result as a completed run does; the flag says that it was not cut short,
        // which is what allows the automatic save.
        h->presenter->getResult(QVariant::fromValue(result), true);
        QCOMPARE(h->messages(), QStringList{"Save directory does not exist"});
        QVERIFY(h->title_marked);
        QVERIFY(QDir(save_dir->path()).isEmpty());

        QVERIFY(QDir(save_dir->path()).mkdir("missing"));
        // The failed save kept the data. Once the folder exists, the same held result can be saved
        // without measuring again.
        h->view.save_widget->save_data_btn->click();
        QVERIFY(!h->title_marked);
        QVERIFY(QFile::exists(save_dir->filePath("missing/Device 1 Pixel 1.csv")));
    }

    void emptyCompletedResult_data()
    {
        QTest::addColumn<bool>("auto_save");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<bool>("marked");
        // An empty result from a completed run is treated by the auto-save choice alone. With it
        // on, the save reports that there is nothing to save and no mark is set; with it off,
        // nothing is reported and the title is marked even though no data is held.
        QTest::newRow("auto-save on") << true << QStringList{"No data to save"} << false;
        QTest::newRow("auto-save off") << false << QStringList() << true;
    }
    void emptyCompletedResult()
    {
        QFETCH(bool, auto_save);
        QFETCH(QStringList, messages);
        QFETCH(bool, marked);
        h->setSaving(auto_save, save_dir->path(), "Device 1");
        h->presenter->setting_dict = h->presenter->collectSettings();
        h->presenter->getResult(QVariant::fromValue(ResultRecord()), true);
        QCOMPARE(h->messages(), messages);
        QCOMPARE(h->title_marked, marked);
    }

    void settingsNameTakenByAFile()
    {
        // A plain file called "Settings" in the save folder prevents a folder of that name from
        // being made, so only the settings part of the save can fail.
        QFile blocker(save_dir->filePath("Settings"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        h->setSaving(false, save_dir->path(), "Device 1");
        h->presenter->setting_dict = h->presenter->collectSettings();
        ResultRecord result;
        // A pixel without points still counts as held data: the record is not empty, and a file is
        // written for it.
        result.set(1, PointLists());
        h->presenter->result = result;
        h->title_marked = true;

        h->view.save_widget->save_data_btn->click();
        const QVector<Entry> entries = h->entries();
        // The settings error comes first and does not stop the save. The data is still written,
        // reported in black and no longer marked as unsaved.
        QCOMPARE(h->messages(), QStringList({"Error saving settings file.", "Data saved to " + save_dir->path()}));
        QCOMPARE(entries.at(0).colour, QString("AC1B2C"));
        QCOMPARE(entries.at(1).colour, QString("000000"));
        QVERIFY(!h->title_marked);
        QVERIFY(QFile::exists(save_dir->filePath("Device 1 Pixel 1.csv")));
    }

    // A label with a control character, typed into the panel (as a program
    // or a paste around the field's check could) or loaded from a profile:
    // shown as it is, but never used to name a file.
    void controlCharacterInLabelIsRefused_data()
    {
        QTest::addColumn<bool>("from_profile");
        QTest::addColumn<QString>("label");
        QTest::newRow("panel NUL") << false << QStringLiteral("D%1").arg(QChar(0));
        QTest::newRow("panel line feed") << false << "D\nevice";
        QTest::newRow("panel tab") << false << "D\tevice";
        // A line break cannot be a profile's value: such a file is refused whole.
        QTest::newRow("profile NUL") << true << QStringLiteral("D%1").arg(QChar(0));
        QTest::newRow("profile tab") << true << "D\tevice";
    }
    void controlCharacterInLabelIsRefused()
    {
        QFETCH(bool, from_profile);
        QFETCH(QString, label);
        h->setSaving(true, save_dir->path(), label);
        if (from_profile) {
            h->presenter->profiles->saveSettings("Odd");
            // The panel gets another label after the profile was saved, so finding the odd label
            // again below can only come from loading the profile.
            h->view.save_widget->device_line->setText("Device 1");
            // The signal is emitted by hand because setting the box's text from code does not send
            // it. It stands for the user picking an entry.
            emit h->view.control_widget->profile_box->textActivated("Odd");
            QCOMPARE(h->messages(), QStringList());
        }
        QCOMPARE(h->view.save_widget->device_line->text(), label);

        ResultRecord held;
        PointLists points;
        points.append(0.0, 1e-3, 0.0);
        held.set(1, points);
        held.set(2, points);
        h->presenter->setting_dict = h->presenter->collectSettings();
        h->presenter->result = held;
        h->view.save_widget->save_data_btn->click();
        QCOMPARE(h->messages(), QStringList{kForbidden});
        QCOMPARE(h->entries().last().colour, QString("AC1B2C"));

        h->view.control_widget->start_btn->click();
        // The second refusal comes from Start, which checks the label on its own and does not rely
        // on the failed save before it.
        QCOMPARE(h->messages(), (QStringList{kForbidden, kForbidden}));
        QVERIFY(!h->presenter->isRunning());
        // Nothing written under the name cut at the NUL, nor anywhere else.
        QVERIFY(QDir(save_dir->path()).isEmpty());
    }

    void saveRefusedByEmptyLabelUnlocksAndSearches()
    {
        // A record is held, so the refusal can only be about the label and not about missing data.
        h->presenter->result.set(1, PointLists());
        h->setSaving(false, save_dir->path(), "");
        const int searches = h->searches;
        h->view.save_widget->save_data_btn->click();
        QCOMPARE(h->messages(), QStringList{"No device label entered"});
        QCOMPARE(h->searches, searches + 1);
        QVERIFY(QDir(save_dir->path()).isEmpty());
    }

    void chooseSaveDirectory_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("result");
        QTest::newRow("chosen") << "<dir>" << true << "<dir>" << "<dir>/chosen";
        QTest::newRow("cancelled") << "<dir>" << false << "<dir>" << "<dir>";
        QTest::newRow("empty line starts at home") << "" << false << QDir::homePath() << "";
    }
    void chooseSaveDirectory()
    {
        QFETCH(QString, line);
        QFETCH(bool, accept);
        QFETCH(QString, start);
        QFETCH(QString, result);
        // All three texts may contain the placeholder. The row with an empty line has none and
        // stays as it is.
        for (QString *text : {&line, &start, &result})
            text->replace("<dir>", save_dir->path());
        QVERIFY(QDir(save_dir->path()).mkdir("chosen"));
        h->view.save_widget->setDirectory(line);

        QString started_in;
        // Capturing by reference is sound here because trigger() below does not return until the
        // dialog has closed, so the locals are still alive when this runs.
        whenModal<QFileDialog>(this, [&](QFileDialog *dialog) {
            started_in = dialog->directory().absolutePath();
            if (accept) {
                dialog->setDirectory(save_dir->path());
                dialog->selectFile(save_dir->filePath("chosen"));
                // QFileDialog makes accept() protected while QDialog's is public. Calling through
                // the base class still reaches the file dialog's own version, since the function
                // is virtual.
                static_cast<QDialog *>(dialog)->accept();
            } else {
                dialog->reject();
            }
        });
        h->view.save_widget->directory_line->open->trigger();
        // Both sides are made absolute, so that a different spelling of the same folder does not
        // count as a difference.
        QCOMPARE(started_in, QDir(start).absolutePath());
        QCOMPARE(h->view.save_widget->getDirectory(), result);
    }

    // Outside text (here a folder name) is shown as text, never as markup.
    void markupInOutsideTextShowsAsText()
    {
        // The slashes in the closing tags are path separators, so this is three nested folders and
        // needs mkpath. The save below succeeds, which also shows that characters such as "<" are
        // refused in names but not in the directory.
        const QString folder = save_dir->filePath("<b>bold</b> &amp; <a href='x'>link</a>");
        QVERIFY(QDir().mkpath(folder));
        h->setSaving(false, folder, "Device 1");
        h->presenter->setting_dict = h->presenter->collectSettings();
        h->presenter->result.set(1, PointLists());

        h->view.save_widget->save_data_btn->click();
        QCOMPARE(h->messages(), QStringList{"Data saved to " + folder});
        const QString html = h->view.message_box->toHtml();
        QVERIFY(!html.contains("<b>"));
        QVERIFY(!html.contains("<a "));
        // Qt may write bold text as a style and not as a tag, so the HTML search alone is not
        // enough. The only message is the first block, and each of its fragments must be neither a
        // link nor heavier than normal.
        const QTextBlock block = h->view.message_box->document()->begin();
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            QVERIFY(!it.fragment().charFormat().isAnchor());
            QVERIFY(it.fragment().charFormat().fontWeight() <= QFont::Normal);
        }
    }

    // ---- Instruments and switching ----------------------------------------------------

    void failedPortsAndAnEmptySearch()
    {
        h->addresses = QStringList{kSimAddress, "127.0.0.91"};
        h->presenter->getDeviceAddresses();
        QCOMPARE(boxEntries(h->view.system_widget->address_box), QStringList({kSimAddress, "127.0.0.91"}));
        QVERIFY(h->view.control_widget->start_btn->isEnabled());

        h->presenter->setDeviceAddresses({}, {"COM3", "COM7"});
        QCOMPARE(h->entries().last().text, QString("Error communicating with: ['COM3', 'COM7']"));
        QCOMPARE(h->entries().last().colour, QString("AC1B2C"));
        // A search that finds nothing leaves the earlier addresses in the box and only disables
        // Start.
        QCOMPARE(boxEntries(h->view.system_widget->address_box), QStringList({kSimAddress, "127.0.0.91"}));
        QVERIFY(!h->view.control_widget->start_btn->isEnabled());
    }

    void instrumentsInUseAreNamedAfterASearch_data()
    {
        QTest::addColumn<QStringList>("busy");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<QStringList>("found");
        QTest::addColumn<QStringList>("messages");  // the new lines, in order
        QTest::addColumn<bool>("start_enabled");
        // All the instruments in use are named in one line, joined by commas. When ports have
        // failed as well, their error follows as a second line.
        const QString skipped = QStringLiteral("Skipped %1: in use by another measurement.");
        QTest::newRow("none in use") << QStringList() << QStringList() << QStringList{kSimAddress} << QStringList()
                                     << true;
        QTest::newRow("one port, another instrument found")
            << QStringList{"COM3"} << QStringList() << QStringList{kSimAddress} << QStringList{skipped.arg("COM3")}
            << true;
        QTest::newRow("port and network instrument, nothing else")
            << QStringList{"COM3", "127.0.0.92"} << QStringList() << QStringList()
            << QStringList{skipped.arg("COM3, 127.0.0.92")} << false;
        QTest::newRow("with a failed port")
            << QStringList{"COM4"} << QStringList{"COM7"} << QStringList{kSimAddress}
            << QStringList{skipped.arg("COM4"), "Error communicating with: ['COM7']"} << true;
    }

    void instrumentsInUseAreNamedAfterASearch()
    {
        QFETCH(QStringList, busy);
        QFETCH(QStringList, errors);
        QFETCH(QStringList, found);
        QFETCH(QStringList, messages);
        QFETCH(bool, start_enabled);
        FindDevices::FindResult result;
        for (const QString &address : found)
            result.devices.append({address, QString()});
        result.errors = errors;
        result.busy = busy;
        // Building the window may already have written lines, so only those added from here on are
        // compared.
        const int before = h->entries().size();
        h->presenter->setDeviceAddresses(result);
        const QVector<Entry> entries = h->entries().mid(before);
        // Checked first because the loop indexes both lists with the same counter; a different
        // size ends the case here.
        QCOMPARE(entries.size(), messages.size());
        for (int i = 0; i < entries.size(); ++i) {
            QCOMPARE(entries.at(i).text, messages.at(i));
            // Being in use is no failure of the search: only failed ports are red.
            QCOMPARE(entries.at(i).colour, QString(messages.at(i).startsWith("Skipped") ? "000000" : "AC1B2C"));
        }
        QCOMPARE(h->view.control_widget->start_btn->isEnabled(), start_enabled);
    }

    void addressRememberedAtUnlock()
    {
        h->addresses = QStringList{kSimAddress, "127.0.0.91"};
        h->riser_lookup = [](const QString &) { return 70; };
        h->presenter->getDeviceAddresses();
        h->view.system_widget->address_box->setCurrentIndex(1);
        h->presenter->getDeviceAddresses();  // refresh button: remembered text is still empty
        QCOMPARE(h->view.system_widget->address_box->currentText(), kSimAddress);

        h->view.system_widget->address_box->setCurrentIndex(1);
        // Locking and unlocking in turn stand in for a run. Unlike the refresh above, unlocking
        // stores the current address before it searches, so the second instrument stays selected.
        h->presenter->setEnabled(false);
        h->presenter->setEnabled(true);  // unlock remembers the choice, then searches
        QCOMPARE(h->presenter->addr_current_text, QString("127.0.0.91"));
        QCOMPARE(h->view.system_widget->address_box->currentText(), QString("127.0.0.91"));
    }

    void switchingModeAdaptsSecondChannel()
    {
        DeviceView *device = h->view.device_widget;
        SecondaryView *secondary = h->view.secondary_widget;
        device->switch_box->setCurrentIndex(1);
        QVERIFY(secondary->isEnabled());
        // Both switches are turned on so that the change to Automated has something to undo. They
        // must be off afterwards, and going back to Manual enables the panel without turning them
        // on again.
        secondary->smu_2_on->setChecked(true);
        secondary->measure_2_on->setChecked(true);

        device->switch_box->setCurrentIndex(0);
        QVERIFY(secondary->smu_2_off->isChecked());
        QVERIFY(secondary->measure_2_off->isChecked());
        QVERIFY(!secondary->isEnabled());

        device->switch_box->setCurrentIndex(1);
        QVERIFY(secondary->isEnabled());
        QVERIFY(secondary->smu_2_off->isChecked());
        QVERIFY(secondary->measure_2_off->isChecked());
    }

    void riserDecidesSwitchingAfterALoad()
    {
        // A profile saved with Manual switching ...
        h->view.device_widget->switch_box->setCurrentIndex(1);
        h->presenter->profiles->saveSettings("Manual");
        QVERIFY(readAll(profilePath("Manual")).contains("switching = 1\r\n"));
        // ... loaded while the instrument carries a riser board.
        h->view.system_widget->address_box->clear();
        const int searches = h->searches;
        h->presenter->profiles->loadSettings("Manual");
        QCOMPARE(h->searches, searches + 1);
        QCOMPARE(h->view.system_widget->address_box->currentText(), kSimAddress);
        // The profile said 1, Manual. The search that follows the load finds the riser board and
        // sets 0, so the instrument has the last word over the stored choice, and without an
        // error.
        QCOMPARE(h->view.device_widget->switch_box->currentIndex(), 0);
        QVERIFY(!h->view.secondary_widget->isEnabled());
        QCOMPARE(h->messages(), QStringList());
    }

    // ---- Profiles -------------------------------------------------------------------------

    void firstStartWritesLastUsed()
    {
        QCOMPARE(FileFunctions::getConfigList("Mireth"), QStringList{"Last Used"});
        QCOMPARE(boxEntries(h->view.control_widget->profile_box), QStringList{"Last Used"});
        // The stored address is blank although the box shows the simulator by the time this is
        // read.
        QVERIFY(readAll(profilePath("Last Used")).startsWith("[SYSTEM]\r\naddress = \r\n"));
    }

    void saveNewProfile()
    {
        // Armed before the click, which blocks until the name dialog has been answered.
        answerProfileName(this, "Cell A");
        h->view.control_widget->save_settings_btn->click();
        QVERIFY(QFile::exists(profilePath("Cell A")));
        // The new profile comes after "Last Used" and is selected at once, although its name sorts
        // before it.
        QCOMPARE(boxEntries(h->view.control_widget->profile_box), QStringList({"Last Used", "Cell A"}));
        QCOMPARE(h->view.control_widget->getProfile(), QString("Cell A"));
        QCOMPARE(h->messages(), QStringList());
    }

    void overwriteProfile_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("No") << int(QMessageBox::No) << false;
        QTest::newRow("Yes") << int(QMessageBox::Yes) << true;
    }
    void overwriteProfile()
    {
        QFETCH(int, answer);
        QFETCH(bool, replaced);
        h->presenter->profiles->saveSettings("Cell A");
        const QByteArray before = readAll(profilePath("Cell A"));
        // Changed after the first save, so the file holds 0.25 only if it was really overwritten.
        h->view.settings_widget->start_v_spin->setValue(0.25);

        QString question;
        answerProfileName(this, "Cell A");
        // Armed together with the watcher for the name. Each reacts to its own type of dialog, so
        // the name is given first and the question answered after it.
        whenModal<QMessageBox>(this, [answer, &question](QMessageBox *box) {
            question = box->windowTitle() + " | " + box->text();
            QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
            box->button(QMessageBox::StandardButton(answer))->click();
        });
        h->view.control_widget->save_settings_btn->click();

        QCOMPARE(question, QString("Overwrite Profile? | Settings profile with this name already exist, do you "
                                   "want to overwrite the existing profile?"));
        QCOMPARE(readAll(profilePath("Cell A")).contains("start_v = 0.25\r\n"), replaced);
        if (!replaced)
            QCOMPARE(readAll(profilePath("Cell A")), before);
        QCOMPARE(h->messages(), QStringList());
    }

    void refusedProfileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << "" << "No profile name given.";
        QTest::newRow("slash") << "a/b" << kForbidden;
        QTest::newRow("NUL") << QStringLiteral("a%1b").arg(QChar(0)) << kForbidden;
        QTest::newRow("line feed") << "a\nb" << kForbidden;
        QTest::newRow("tab") << "a\tb" << kForbidden;
    }
    void refusedProfileNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        answerProfileName(this, name);
        h->view.control_widget->save_settings_btn->click();
        QCOMPARE(h->messages(), QStringList{message});
        // Black here, while the same text is red when a save directory or label is refused.
        QCOMPARE(h->entries().first().colour, QString("000000"));
        QCOMPARE(FileFunctions::getConfigList("Mireth"), QStringList{"Last Used"});
    }

    void deleteProfile_data()
    {
        QTest::addColumn<QStringList>("others");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("with others") << QStringList{"Cell A", "Cell B"} << QStringList{"Cell A", "Cell B"} << "Cell A";
        QTest::newRow("alone") << QStringList() << QStringList{"Last Used"} << "Last Used";
    }
    void deleteProfile()
    {
        QFETCH(QStringList, others);
        QFETCH(QStringList, listed);
        QFETCH(QString, shown);
        for (const QString &name : others)
            h->presenter->profiles->saveSettings(name);
        // Saving a profile selects it, so the list is rebuilt with the default selected; otherwise
        // the deletion would hit the last profile saved.
        h->presenter->profiles->findSettingsProfiles(h->presenter->default_profile);
        QCOMPARE(h->view.control_widget->getProfile(), QString("Last Used"));
        // A value that is in no profile. Deleting shows another profile's name, and this staying
        // in the panel proves that the profile was not loaded as well.
        h->view.settings_widget->start_v_spin->setValue(0.75);

        QString question;
        answerQuestion(this, QMessageBox::Yes, &question);
        h->view.control_widget->delete_btn->click();

        QCOMPARE(question, QString("Delete Profile? | Are you sure you want to delete the settings profile: Last Used"));
        QCOMPARE(boxEntries(h->view.control_widget->profile_box), listed);
        QCOMPARE(h->view.control_widget->getProfile(), shown);
        QCOMPARE(h->view.settings_widget->start_v_spin->value(), 0.75);  // nothing loaded
        QCOMPARE(h->messages(), QStringList());
        // Alone, "Last Used" is written again at once from the panels.
        QCOMPARE(QFile::exists(profilePath("Last Used")), others.isEmpty());
        if (others.isEmpty())
            QVERIFY(readAll(profilePath("Last Used")).contains("start_v = 0.75\r\n"));
    }

    void deleteDeclinedOrVanished()
    {
        h->presenter->profiles->saveSettings("Cell A");
        QCOMPARE(h->view.control_widget->getProfile(), QString("Cell A"));
        answerQuestion(this, QMessageBox::No);
        h->view.control_widget->delete_btn->click();
        QVERIFY(QFile::exists(profilePath("Cell A")));
        QCOMPARE(h->messages(), QStringList());

        // Removed behind the program's back, so the list still offers a name that has no file.
        QVERIFY(QFile::remove(profilePath("Cell A")));
        h->view.control_widget->profile_box->setCurrentText("Cell A");
        answerQuestion(this, QMessageBox::Yes);
        h->view.control_widget->delete_btn->click();
        QCOMPARE(h->messages(), QStringList{"Settings profile not found."});
        QCOMPARE(boxEntries(h->view.control_widget->profile_box), QStringList{"Last Used"});
    }

    void loadVanishedProfile()
    {
        h->presenter->profiles->saveSettings("Cell B");
        QVERIFY(QFile::remove(profilePath("Cell B")));
        const int searches = h->searches;

        h->presenter->profiles->loadSettings("Cell B");
        QCOMPARE(h->messages(), QStringList{"Settings profile not found."});
        QCOMPARE(h->entries().first().colour, QString("AC1B2C"));
        // A failed load rebuilds the list from the folder, which drops the vanished name and falls
        // back to "Last Used".
        QCOMPARE(boxEntries(h->view.control_widget->profile_box), QStringList{"Last Used"});
        QCOMPARE(h->view.control_widget->getProfile(), QString("Last Used"));
        QCOMPARE(h->searches, searches + 1);
    }

    void loadWithoutDeviceSection()
    {
        QVERIFY(QDir().mkpath(profileFolder()));
        QFile file(profilePath("Broken"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Written by hand with no device section. The sections before the gap are applied and the
        // later ones are not: osr, start_v and hysteresis change, while secondary_smu and
        // device_name keep what the panels had. The load reports one error and still runs its
        // search.
        file.write("[SYSTEM]\r\nosr = 7\r\n\r\n"
                   "[MEASUREMENT]\r\nstart_v = 0.25\r\nend_v = 2\r\nhysteresis = 1\r\n\r\n"
                   "[SECONDARY]\r\nsecondary_smu = True\r\n\r\n"
                   "[SAVING]\r\ndevice_name = Other\r\n\r\n");
        file.close();
        const int searches = h->searches;

        h->presenter->profiles->loadSettings("Broken");
        QCOMPARE(h->messages(), QStringList{"Error loading settings."});
        QCOMPARE(h->view.system_widget->osr_box->currentIndex(), 7);
        QCOMPARE(h->view.settings_widget->start_v_spin->value(), 0.25);
        QVERIFY(h->view.settings_widget->hysteresis_yes->isChecked());
        QVERIFY(h->view.secondary_widget->smu_2_off->isChecked());
        QCOMPARE(h->view.save_widget->device_line->text(), QString("Device 1"));
        QCOMPARE(h->searches, searches + 1);
    }

    void analysisInputsLiveInProfiles()
    {
        h->view.results_widget->area_spin->setValue(0.16);
        h->view.results_widget->irradiance_spin->setValue(80.0);
        h->presenter->profiles->saveSettings("Cell A");
        const QByteArray text = readAll(profilePath("Cell A"));
        // Both endings are accepted, with and without a blank line after the last section.
        QVERIFY(text.endsWith("[ANALYSIS]\r\npixel_area = 0.16\r\nirradiance = 80.0\r\n\r\n")
                || text.endsWith("[ANALYSIS]\r\npixel_area = 0.16\r\nirradiance = 80.0\r\n"));
        QVERIFY(text.indexOf("[SAVING]") < text.indexOf("[ANALYSIS]"));

        // Moved away from the saved values, so the checks below cannot pass unless the load sets
        // them again.
        h->view.results_widget->area_spin->setValue(1.0);
        h->view.results_widget->irradiance_spin->setValue(100.0);
        h->presenter->profiles->loadSettings("Cell A");
        QCOMPARE(h->view.results_widget->area_spin->value(), 0.16);
        QCOMPARE(h->view.results_widget->irradiance_spin->value(), 80.0);
        QCOMPARE(h->messages(), QStringList());
    }

    void profileWithoutAnalysis_data()
    {
        QTest::addColumn<QByteArray>("analysis");
        QTest::addColumn<QString>("message");
        QTest::addColumn<double>("area");
        QTest::addColumn<double>("irradiance");
        // A missing section or key gives the defaults, 0.0 for the area and 100.0 for the
        // irradiance, and not the 0.5 and 60.0 that the panel holds. With only irradiance = 20 the
        // result is 0.0 and 20.0. An unreadable value reports an error and leaves both fields of
        // the panel as they were.
        QTest::newRow("older profile") << QByteArray() << QString() << 0.0 << 100.0;
        QTest::newRow("one key") << QByteArray("[ANALYSIS]\r\nirradiance = 20\r\n") << QString() << 0.0 << 20.0;
        QTest::newRow("unreadable") << QByteArray("[ANALYSIS]\r\npixel_area = big\r\n")
                                    << QString("Error loading settings.") << 0.5 << 60.0;
    }
    void profileWithoutAnalysis()
    {
        QFETCH(QByteArray, analysis);
        QFETCH(QString, message);
        QFETCH(double, area);
        QFETCH(double, irradiance);
        h->view.settings_widget->end_v_spin->setValue(2.5);
        h->presenter->profiles->saveSettings("Old");
        QByteArray text = readAll(profilePath("Old"));
        // The analysis section is the last one, so cutting from its heading leaves the five others
        // whole, ready for the row's own text.
        text.truncate(text.indexOf("[ANALYSIS]"));
        text += analysis;
        QFile file(profilePath("Old"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();

        h->view.settings_widget->end_v_spin->setValue(1.0);
        h->view.results_widget->area_spin->setValue(0.5);
        h->view.results_widget->irradiance_spin->setValue(60.0);
        h->presenter->profiles->loadSettings("Old");
        // The five sections load as before in every case.
        QCOMPARE(h->view.settings_widget->end_v_spin->value(), 2.5);
        QCOMPARE(h->messages(), message.isEmpty() ? QStringList() : QStringList{message});
        QCOMPARE(h->view.results_widget->area_spin->value(), area);
        QCOMPARE(h->view.results_widget->irradiance_spin->value(), irradiance);
    }

    void pickingAProfileLoadsIt()
    {
        h->view.settings_widget->end_v_spin->setValue(2.5);
        h->presenter->profiles->saveSettings("Cell A");
        h->view.settings_widget->end_v_spin->setValue(1.0);
        QComboBox *box = h->view.control_widget->profile_box;
        emit box->textActivated("Cell A");
        QCOMPARE(h->view.settings_widget->end_v_spin->value(), 2.5);
    }

private:
    // Members are destroyed in reverse order, so the window would go first and the simulator it
    // talks to last. Keep the simulator at the top.
    std::unique_ptr<smusim::SmuSimulator> sim;
    std::unique_ptr<QTemporaryDir> save_dir;
    std::unique_ptr<Harness> h;
};

// Supplies main() with a QApplication, which the real views need. The test class is declared in a
// source file, so its generated moc code has to be included below.
QTEST_MAIN(TestMainPresenter)
#include "tst_mainpresenter.moc"
