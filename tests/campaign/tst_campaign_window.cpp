// The stability campaign window against the simulated instrument: a whole
// campaign started and stopped from the window, its files and its lifetime
// table against the trends file; the main window locked meanwhile; what is
// refused before anything is sent; closing the application during a
// campaign; and a finished campaign folder opened without measuring.
#include "CampaignFieldCases.h"
#include "CampaignWindowRig.h"

#include "models/CampaignFiles.h"
#include "presenters/CampaignTrends.h"
#include "presenters/MenuBarPresenter.h"
#include "presenters/PlotPresenter.h"
#include "presenters/ProfilesPresenter.h"
#include "views/MenuBarView.h"
#include "views/CampaignLifetimeTable.h"
#include "views/CampaignTrackingPlot.h"
#include "views/CampaignTrendPlot.h"
#include "views/ControlView.h"
#include "views/PlotView.h"
#include "views/ResultsTableView.h"
#include "views/DeviceView.h"
#include "views/MainView.h"
#include "views/SaveView.h"
#include "util/KestovaWidgets.h"
#include "views/SettingsView.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>

namespace {

// QTableWidget returns null for a cell that was never filled. Turning that into an empty string
// makes a missing cell fail the comparison instead of crashing the test.
QString tableText(CampaignView *view, int row, int column)
{
    const QTableWidgetItem *item = view->lifetime_table->item(row, column);
    return item ? item->text() : QString();
}

// Writes a lifetime as the table is expected to show it: hours to four significant digits, so 5000
// s gives "1.389", and a dash for a lifetime not reached. Both the table and the file's values are
// compared through this one format.
QString hoursText(const std::optional<double> &seconds)
{
    return seconds ? QString::number(*seconds / 3600.0, 'g', 4) : QStringLiteral("\u2014");
}

}  // namespace

class TestCampaignWindow : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Qt Test calls init() before each test function and each data row, so nothing stored by
        // an earlier one, such as an unfinished campaign's folder, can reach the next.
        QSettings().clear();
    }

    // Follows one campaign through its whole life in a single function, because the later parts
    // use the files that the earlier ones made: start, rounds until both pixels reach T80, stop,
    // table against file, reopening, and finally reopening with an edited settings file.
    void wholeCampaignFromTheWindow()
    {
        QTemporaryDir root;
        // Ageing quick enough for every pixel to reach T80 within seconds.
        CampaignWindowRig rig(QStringLiteral("127.0.0.161"), root.path(), 30.0);
        QVERIFY(rig.startSim());
        rig.writeProfile({1, 2});
        QVERIFY(rig.openWindow());
        MainWindow &window = *rig.window;
        window.menu_bar_presenter->view->campaign_action->trigger();
        CampaignView *view = rig.view();
        QVERIFY(view->isVisible());
        QCOMPARE(view->windowTitle(), QStringLiteral("Stability Campaign"));
        QVERIFY2(view->summary_label->text().contains(rig.options.pty_link), qPrintable(view->summary_label->text()));
        QVERIFY(view->summary_label->text().contains(QStringLiteral("Pixels: 1, 2 (switch board)")));
        // The summary follows the main window's panels.
        window.main_view->save_widget->directory_line->setText(rig.folder + QStringLiteral("-x"));
        QTRY_VERIFY(view->summary_label->text().contains(rig.folder + QStringLiteral("-x")));
        window.iv_presenter->profiles->loadSettings(QStringLiteral("Last Used"));
        QTRY_VERIFY(!view->summary_label->text().contains(rig.folder + QStringLiteral("-x")));

        CampaignView::Fields fields = CampaignWindowRig::quickFields();
        // Room for a hold between rounds.
        fields.every = QStringLiteral("8s");
        // The stop level lies far below the 0.8 at which T80 is reached, so that the campaign is
        // still running when the test comes to stop it by hand.
        fields.until = QStringLiteral("0.1");
        view->setFields(fields);
        view->start_btn->click();
        QVERIFY2(rig.presenter()->isRunning(), qPrintable(view->refusal()));
        QVERIFY(view->refusal().isEmpty());
        // Locked as during a run; the window's own fields too.
        QVERIFY(!window.main_view->control_widget->start_btn->isEnabled());
        QVERIFY(!window.main_view->settings_widget->isEnabled());
        QVERIFY(!view->start_btn->isEnabled());
        QVERIFY(view->stop_btn->isEnabled());
        // While a campaign runs, its folder is stored as unfinished; this is what a later start of
        // the application can offer to resume. The stop further down must clear it.
        QCOMPARE(CampaignFieldsConfig::unfinishedFolder(), rig.folder);
        // The fields are remembered as started.
        view->every_edit->setText(QStringLiteral("1h"));
        view->setFields(CampaignFieldsConfig::read());
        QCOMPARE(view->fields().every, QStringLiteral("8s"));
        QCOMPARE(view->fields().until, QStringLiteral("0.1"));

        // Rounds until both pixels have fallen below 80 % of their first Pmax.
        QVERIFY(QTest::qWaitFor(
            [&] {
                // The lifetimes are fetched anew at each poll, since they grow with the rounds.
                // Both pixels must have a T80 and at least three rounds must be in before the
                // checks below make sense.
                const CampaignLifetime lifetime = rig.presenter()->trends().lifetime();
                return lifetime.pixel(1).t80 && lifetime.pixel(2).t80 && rig.presenter()->trends().rounds() >= 3;
            },
            CampaignWindowRig::kTimeoutMs));
        QVERIFY(rig.presenter()->isRunning());
        QVERIFY(view->status().startsWith(QStringLiteral("Round ")));
        QVERIFY(window.iv_presenter->plot_presenter->primary_curve_list.size() >= 1);
        // The first argument is the failure message: the events file and the start of the trends
        // file, which show how far the campaign got if no tracking point arrives.
        QTRY_VERIFY2_WITH_TIMEOUT(view->tracking_plot->pointCount() > 0,
                                  (rig.file(CampaignFiles::eventsFileName(QStringLiteral("Cell")))
                                   + rig.file(CampaignFiles::trendsFileName(QStringLiteral("Cell"))).left(3000))
                                      .constData(),
                                  CampaignWindowRig::kTimeoutMs);
        QCOMPARE(view->trend_plot->curveCount(), 4);  // two pixels, both directions
        QVERIFY(view->trend_plot->stopLineVisible());

        // The main window during a campaign: its plot's view controls work,
        // a status line above the plot says where the campaign is, and the
        // results table shows the round being swept, not the last run's.
        MainView *main_view = window.main_view;
        QVERIFY(main_view->plot_widget->isEnabled());
        QVERIFY(main_view->plot_widget->reset_btn->isEnabled());
        QVERIFY(main_view->plot_widget->log_check->isEnabled());
        QVERIFY(main_view->campaign_label->isVisible());
        QVERIFY2(main_view->campaign_label->text().contains(QStringLiteral("Round ")),
                 qPrintable(main_view->campaign_label->text()));
        // Taken before waiting for the caption, so a round that finishes in between can only make
        // the shown number larger, and the comparison below still holds.
        const int round = rig.presenter()->trends().rounds();
        QTRY_VERIFY_WITH_TIMEOUT(main_view->results_widget->caption().startsWith(QStringLiteral("Campaign \"Cell\", round")),
                                 CampaignWindowRig::kTimeoutMs);
        // Takes the number after "round ": a caption ending in "round 4" gives 4. Text that is not
        // a number gives 0, which fails below because at least three rounds have been made.
        const int shown_round =
            main_view->results_widget->caption().section(QStringLiteral("round "), 1).toInt();
        QVERIFY2(shown_round >= round, qPrintable(main_view->results_widget->caption()));
        QTRY_VERIFY_WITH_TIMEOUT(main_view->results_widget->table->rowCount() > 0, CampaignWindowRig::kTimeoutMs);
        // The first column holds the pixel number, and the profile measures pixels 1 and 2 alone.
        // Any other number would be a row from somewhere else.
        for (int row = 0; row < main_view->results_widget->table->rowCount(); ++row)
            QVERIFY(main_view->results_widget->table->item(row, 0)->text() == QStringLiteral("1")
                    || main_view->results_widget->table->item(row, 0)->text() == QStringLiteral("2"));
        // The view is the user's: a zoom holds.
        main_view->plot_widget->log_check->setChecked(true);
        QVERIFY(main_view->plot_widget->getGraph()->logCurrent());
        main_view->plot_widget->log_check->setChecked(false);

        view->stop_btn->click();
        // The click only asks for the stop; the campaign ends a little later through the event
        // loop. The checks that follow hold only after that, so they must stay behind this wait.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.presenter()->isRunning(), CampaignWindowRig::kTimeoutMs);
        QVERIFY(!window.main_view->campaign_label->isVisible());
        QVERIFY(!window.main_view->plot_widget->getGraph()->isLive());
        QVERIFY(window.main_view->control_widget->start_btn->isEnabled()
                || window.main_view->control_widget->isEnabled());
        QVERIFY(window.main_view->settings_widget->isEnabled());
        QVERIFY(view->start_btn->isEnabled());
        // A campaign stopped by the user counts as finished, so nothing is left for the next start
        // to offer.
        QVERIFY(CampaignFieldsConfig::unfinishedFolder().isEmpty());
        QVERIFY(!rig.sim->channelState(1).enabled);
        QVERIFY(!rig.sim->channelState(2).enabled);

        // The engine's files, as mireth-cli writes them.
        for (const QString &name : {CampaignFiles::settingsFileName(QStringLiteral("Cell")),
                                    CampaignFiles::eventsFileName(QStringLiteral("Cell")),
                                    CampaignFiles::trackingFileName(QStringLiteral("Cell"), 1),
                                    QStringLiteral("Settings/Cell Settings.csv"),
                                    QLatin1String(CampaignFiles::kSweepsFolder) + QLatin1Char('/')
                                        + CampaignFiles::sweepFileName(QStringLiteral("Cell"), 2, 1)})
            QVERIFY2(!rig.file(name).isEmpty(), qPrintable(name));
        QVERIFY(rig.file(CampaignFiles::eventsFileName(QStringLiteral("Cell"))).contains("Ended: "));

        // The table against the trends file, row for row of the lifetimes.
        int rows = 0;
        // Works the lifetimes out from the trends file, independently of what the window holds,
        // and sets rows to the number of rows read, against which the plotted points are counted.
        const CampaignLifetime lifetime = rig.fileLifetime(&rows);
        QCOMPARE(view->lifetime_table->rowCount(), 2);
        for (int row = 0; row < 2; ++row) {
            // The table lists the pixels in ascending order, so row 0 is pixel 1 and row 1 is
            // pixel 2.
            const int pixel = row + 1;
            QCOMPARE(tableText(view, row, CampaignLifetimeTable::kPixel), QString::number(pixel));
            QVERIFY(lifetime.pixel(pixel).t80);
            QCOMPARE(tableText(view, row, CampaignLifetimeTable::kT80), hoursText(lifetime.pixel(pixel).t80));
            QCOMPARE(tableText(view, row, CampaignLifetimeTable::kT95), hoursText(lifetime.pixel(pixel).t95));
            QCOMPARE(tableText(view, row, CampaignLifetimeTable::kRatio),
                     QString::number(*lifetime.pixel(pixel).ratio(), 'g', 4));
        }
        int plotted = 0;
        // Each trends row must appear as one point on one of the four curves. Three finished
        // rounds of two pixels in both directions make 12 rows, so the four curves together must
        // hold 12 points.
        for (int curve = 0; curve < view->trend_plot->curveCount(); ++curve)
            plotted += view->trend_plot->pointCount(curve);
        QCOMPARE(plotted, rows);

        // The finished folder opened again shows the same, measuring nothing.
        const int commands = rig.sim->commandCount();
        // Plot and table are emptied first; otherwise the checks after opening the folder would
        // pass on what the live campaign left there.
        view->trend_plot->clearCurves();
        view->lifetime_table->setLines({});
        QVERIFY(rig.presenter()->openCampaign(rig.folder));
        QVERIFY(view->refusal().isEmpty());
        QCOMPARE(view->lifetime_table->rowCount(), 2);
        for (int row = 0; row < 2; ++row)
            QCOMPARE(tableText(view, row, CampaignLifetimeTable::kT80), hoursText(lifetime.pixel(row + 1).t80));
        QCOMPARE(view->trend_plot->curveCount(), 4);
        plotted = 0;
        for (int curve = 0; curve < view->trend_plot->curveCount(); ++curve)
            plotted += view->trend_plot->pointCount(curve);
        QCOMPARE(plotted, rows);
        QVERIFY(view->status().contains(QStringLiteral("Not measuring")));
        // Unchanged since before the folder was opened: showing a finished campaign sends nothing
        // to the instrument.
        QCOMPARE(rig.sim->commandCount(), commands);

        // A figure worked out from the pixel area says on the plot when the
        // campaign had none.
        view->figure_box->setCurrentIndex(CampaignTrends::kEfficiency);
        // The campaign was run with a pixel area, so the efficiency can be drawn and no notice is
        // due. The same figure is tried again below with the area set to 0.
        QCOMPARE(view->trend_plot->notice(), QString());
        QFile ini(rig.folder + QLatin1Char('/') + CampaignFiles::settingsFileName(QStringLiteral("Cell")));
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QByteArray settings = ini.readAll();
        ini.close();
        // The pattern stops before the line ending, so the replacement changes the value and keeps
        // the line break.
        const QRegularExpression area(QStringLiteral("pixel_area = [^\r\n]*"));
        // Without this check a renamed key would leave the file as it was, and the missing notice
        // below would be hard to explain.
        QVERIFY2(QString::fromUtf8(settings).contains(area), settings.constData());
        settings = QString::fromUtf8(settings).replace(area, QStringLiteral("pixel_area = 0")).toUtf8();
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(settings);
        ini.close();
        // The edited area takes effect when the folder is read again, hence the second opening.
        // The efficiency is still the chosen figure at this point.
        QVERIFY(rig.presenter()->openCampaign(rig.folder));
        QCOMPARE(view->trend_plot->notice(),
                 QStringLiteral("No pixel area was set for this campaign: %1 needs one.")
                     .arg(CampaignTrends::figureInfo(CampaignTrends::kEfficiency).name));
        // Relative Pmax is a ratio of powers and needs no area, so the notice must go although the
        // campaign still has none.
        view->figure_box->setCurrentIndex(CampaignTrends::kRelativePmax);
        QCOMPARE(view->trend_plot->notice(), QString());
    }

    // The window's conditions and reference pixel go into the campaign's
    // INI file as mireth-cli's options do; the lifetimes leave the reference
    // out; the report is written at the end, and again on request for the
    // finished folder opened.
    void conditionsReferenceAndReportFromTheWindow()
    {
        QTemporaryDir root;
        CampaignWindowRig rig(QStringLiteral("127.0.33.20"), root.path());
        QVERIFY(rig.startSim());
        rig.writeProfile({1, 2});
        QVERIFY(rig.openWindow());
        CampaignView *view = rig.view();
        QCOMPARE(view->figure_box->count(), int(CampaignTrends::kFigures));
        CampaignView::Fields fields = CampaignWindowRig::quickFields();
        fields.hold = QStringLiteral("voc");
        // This campaign is left to end by itself after its duration, unlike the one above that is
        // stopped by hand; the report is expected without anyone asking for it.
        fields.duration = QStringLiteral("3s");
        fields.protocol = QStringLiteral("ISOS-L-1");
        // The comma inside the notes is deliberate: the text must come back from the INI file as
        // one value, not split into a list.
        fields.conditions = QStringList{QStringLiteral("temperature=25"), QStringLiteral("notes=glass, edge sealed")};
        // The profile measures pixels 1 and 2, so the reference is a further pixel that the
        // lifetimes and the table must leave out.
        fields.reference_pixel = QStringLiteral("3");
        view->setFields(fields);
        QCOMPARE(view->fields().conditions, fields.conditions);
        // The protocol's own values show in the fields left empty.
        const int light_source = CampaignConditions::keys().indexOf(QStringLiteral("light_source"));
        QCOMPARE(view->condition_edits.at(light_source)->placeholderText(), QStringLiteral("Solar simulator"));
        view->start_btn->click();
        QVERIFY2(rig.presenter()->isRunning(), qPrintable(view->refusal()));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.presenter()->isRunning(), CampaignWindowRig::kTimeoutMs);

        // Read back from the folder, so these checks cover what was written and not what the
        // window still remembers.
        const CampaignFiles::Stored stored = CampaignFiles::load(rig.folder);
        QVERIFY2(stored.problem.isEmpty(), qPrintable(stored.problem));
        QCOMPARE(stored.settings.conditions.protocol, CampaignConditions::Protocol::L1);
        QCOMPARE(stored.settings.conditions.value(QStringLiteral("temperature")), QStringLiteral("25"));
        QCOMPARE(stored.settings.conditions.value(QStringLiteral("notes")), QStringLiteral("glass, edge sealed"));
        // Nobody typed this value: the protocol's own one, shown above as a placeholder, is stored
        // as if it had been entered.
        QCOMPARE(stored.settings.conditions.value(QStringLiteral("light_source")), QStringLiteral("Solar simulator"));
        QCOMPARE(stored.settings.reference_pixel, 3);

        // Pixels 1 and 2 have lifetimes at the first round's light; the
        // reference has none, and no row in the table.
        const CampaignLifetime lifetime = rig.presenter()->trends().lifetime();
        QVERIFY(lifetime.normalised());
        QVERIFY(!lifetime.contains(3));
        QVERIFY(lifetime.pixel(1).first_pmax && lifetime.pixel(2).first_pmax);
        QCOMPARE(view->lifetime_table->rowCount(), 2);
        QCOMPARE(view->lifetime_table->columnCount(), int(CampaignLifetimeTable::kColumns));
        QCOMPARE(view->lifetime_table->horizontalHeaderItem(CampaignLifetimeTable::kTs80)->text(),
                 QStringLiteral("Ts80\n(h)"));

        const QString report = QDir(rig.folder).filePath(QStringLiteral("Cell Report.pdf"));
        // The report may appear shortly after the campaign has ended, so this polls. A new
        // QFileInfo is made each time because one object caches the size; a missing file has size
        // 0.
        QTRY_VERIFY(QFileInfo(report).size() > 0);
        // With the first report gone, the size check after the click can only pass on a newly
        // written one.
        QVERIFY(QFile::remove(report));
        QVERIFY(rig.presenter()->openCampaign(rig.folder));
        QVERIFY(view->report_btn->isEnabled());
        QCOMPARE(view->lifetime_table->rowCount(), 2);  // the stored pixels hold the reference
        view->report_btn->click();
        // Checked without waiting: the click must have written the report by the time it returns.
        QVERIFY2(QFileInfo(report).size() > 0, qPrintable(view->refusal()));
        QVERIFY(view->status().contains(QStringLiteral("Report written")));
    }

    void refusals_data()
    {
        // For switching, 0 leaves the pixels to the switch board and 1 means switching by hand. A
        // row with an empty field changes none of the quick fields, so its refusal has to come
        // from the setup.
        QTest::addColumn<int>("switching");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("campaign_present");
        QTest::addColumn<QString>("refusal");

        QTest::newRow("manual switching, several pixels") << 1 << "" << "" << false << "unattended";
        // The same mistakes as mireth-cli's, the same words; the hold's box
        // and list cannot take those of the hold, nor the protocol's list and
        // the reference pixel's box those of theirs.
        const QMap<QString, QString> names{{"every", "\"Sweep every\""},   {"dwell", "\"Dwell per pixel\""},
                                           {"sample", "\"Sample every\""}, {"outage", "\"Outage limit\""},
                                           {"duration", "\"Duration\""},   {"until", "\"Stop below\""},
                                           {"condition", ""},                 {"reference_isc", ""}};
        // The window has a box for each known condition, none for others.
        const auto takes = [&names](const CampaignFieldCase &c) {
            const QString text = QString::fromUtf8(c.text);
            if (QLatin1String(c.field) == QLatin1String("condition"))
                return text.contains(QLatin1Char('='))
                       && CampaignConditions::keys().contains(text.section(QLatin1Char('='), 0, 0));
            return names.contains(QLatin1String(c.field));
        };
        for (const CampaignFieldCase &c : campaignFieldCases()) {
            if (takes(c))
                QTest::newRow(c.row) << 0 << QString::fromUtf8(c.field) << QString::fromUtf8(c.text) << false
                                     << campaignFieldRefusal(c, names.value(QLatin1String(c.field)));
        }
        QTest::newRow("folder holds a campaign") << 0 << "" << "" << true << "already holds a campaign";
        QTest::newRow("a dark protocol held at MPP") << 0 << "protocol" << "ISOS-D-2" << false
                                                     << "ISOS-D-2 keeps the cells open in the dark";
    }

    // Each row builds one situation in which the start must be refused, then checks that the
    // refusal left no trace: no command sent, no trends file, no folder remembered and no panel
    // locked.
    void refusals()
    {
        QFETCH(int, switching);
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(bool, campaign_present);
        QFETCH(QString, refusal);

        QTemporaryDir root;
        CampaignWindowRig rig(QStringLiteral("127.0.0.162"), root.path());
        QVERIFY(rig.startSim());
        rig.writeProfile({1, 2}, switching);
        if (campaign_present) {
            QVERIFY(QDir().mkpath(rig.folder));
            // An empty file is enough: the refusal is expected from a campaign's INI being there,
            // whatever it is called and without reading a valid campaign from it.
            QFile old(rig.folder + QStringLiteral("/Old Campaign.ini"));
            QVERIFY(old.open(QIODevice::WriteOnly));
        }
        QVERIFY(rig.openWindow());
        if (switching == 1) {
            // The board's riser, when found, chose the board: switch by hand now.
            DeviceView *device = rig.window->main_view->device_widget;
            device->switch_box->setCurrentIndex(1);
            device->pixel_spin->setValue(2);
            // The panels reach the summary through the event loop. Without this wait the start
            // could be pressed while the window still believes in the switch board.
            QTRY_VERIFY(rig.view()->summary_label->text().contains(QStringLiteral("Pixels: 1, 2 (switched by hand)")));
        }
        CampaignView::Fields fields = CampaignWindowRig::quickFields();
        if (field == QLatin1String("every"))
            fields.every = text;
        else if (field == QLatin1String("duration"))
            fields.duration = text;
        else if (field == QLatin1String("until"))
            fields.until = text;
        else if (field == QLatin1String("dwell"))
            fields.dwell = text;
        else if (field == QLatin1String("sample"))
            fields.sample = text;
        else if (field == QLatin1String("outage"))
            fields.outage = text;
        else if (field == QLatin1String("protocol"))
            fields.protocol = text;
        else if (field == QLatin1String("condition"))
            fields.conditions << text;
        else if (field == QLatin1String("reference_isc"))
            fields.reference_isc = text;
        rig.view()->setFields(fields);
        // Opening the window may already have talked to the instrument. Clearing the log last,
        // just before the click, makes a count of 0 mean that the refused start sent nothing.
        rig.sim->clearCommandLog();

        rig.view()->start_btn->click();
        QVERIFY(!rig.presenter()->isRunning());
        QVERIFY2(rig.view()->refusal().contains(refusal), qPrintable(rig.view()->refusal()));
        QVERIFY(!rig.view()->refusal().contains(QLatin1Char('\n')));
        // Qt reports a child widget as not visible while its window is hidden, and this test never
        // opens the campaign window itself. The label is therefore only required to show if the
        // window does.
        QVERIFY(rig.view()->refusal_label->isVisible() || !rig.view()->isVisible());
        QCOMPARE(rig.sim->commandCount(), 0);
        QVERIFY(rig.file(CampaignFiles::trendsFileName(QStringLiteral("Cell"))).isEmpty());
        QVERIFY(CampaignFieldsConfig::unfinishedFolder().isEmpty());
        QVERIFY(rig.window->main_view->settings_widget->isEnabled());
    }

    // "Abort" in the main window during a campaign asks, then stops the
    // campaign as its own "Stop Campaign" does: a stop, never an outage.
    void abortInTheMainWindowStopsTheCampaign()
    {
        QTemporaryDir root;
        CampaignWindowRig rig(QStringLiteral("127.0.0.166"), root.path());
        QVERIFY(rig.startSim());
        // Four pixels make the first round longer than two would, which leaves time to press
        // "Abort" while it is still being swept.
        rig.writeProfile({1, 2, 3, 4});
        QVERIFY(rig.openWindow());
        CampaignView::Fields fields = CampaignWindowRig::quickFields();
        // An hour between rounds keeps a second round from falling due during the test, so
        // anything swept after the stop would be a fault of the stop.
        fields.every = QStringLiteral("1h");
        rig.view()->setFields(fields);
        QVERIFY2(rig.presenter()->startCampaign(), qPrintable(rig.view()->refusal()));
        QAbstractButton *abort = rig.window->main_view->control_widget->stop_btn;
        QVERIFY(abort->isEnabled());
        QVERIFY(abort->toolTip().contains(QStringLiteral("campaign")));
        // In the middle of round 1's sweeps.
        QTRY_VERIFY_WITH_TIMEOUT(rig.sim->channelState(1).enabled, CampaignWindowRig::kTimeoutMs);
        {
            // The answerer replies to the message box that the click opens, so it must exist
            // before the click. The block ends its life before the one that answers Yes is made.
            QuestionAnswerer no(QMessageBox::No);
            abort->click();
            QCOMPARE(no.texts,
                     QStringList{QStringLiteral("A stability campaign is running. Stop it and switch its outputs off?")});
            QCOMPARE(no.default_button, QMessageBox::No);
        }
        // Gives a stop that was wrongly set off by the "No" time to take effect before the
        // campaign is checked to be still running.
        QTest::qWait(300);
        QVERIFY(rig.presenter()->isRunning());
        {
            QuestionAnswerer yes(QMessageBox::Yes);
            abort->click();
            QCOMPARE(yes.texts.size(), 1);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!rig.presenter()->isRunning(), CampaignWindowRig::kTimeoutMs);
        QVERIFY(!rig.sim->channelState(1).enabled);
        QVERIFY(!rig.sim->channelState(2).enabled);
        const QByteArray events = rig.file(CampaignFiles::eventsFileName(QStringLiteral("Cell")));
        QVERIFY2(!events.contains("Outage"), events.constData());
        QVERIFY2(events.contains("Ended: stopped"), events.constData());
        // The count stays honest: the round that was stopped, no rounds
        // counted on after it, nothing swept after the stop.
        QVERIFY2(rig.view()->status().startsWith(QStringLiteral("Campaign ended after 1 round,")),
                 qPrintable(rig.view()->status()));
        const QDir sweeps(rig.folder + QLatin1Char('/') + QLatin1String(CampaignFiles::kSweepsFolder));
        // Sweep files end in their round's number, so any other ending would show a round begun
        // after the abort.
        for (const QString &name : sweeps.entryList(QDir::Files))
            QVERIFY2(name.endsWith(QStringLiteral(" Round 1.csv")), qPrintable(name));
        const int commands = rig.sim->commandCount();
        // A pause and a second count catch commands sent late, for example by a timer that
        // outlived the campaign.
        QTest::qWait(1500);
        QCOMPARE(rig.sim->commandCount(), commands);
        QVERIFY(!abort->toolTip().contains(QStringLiteral("campaign")));
    }

    void closingDuringACampaign()
    {
        QTemporaryDir root;
        CampaignWindowRig rig(QStringLiteral("127.0.0.163"), root.path());
        QVERIFY(rig.startSim());
        rig.writeProfile({1, 2});
        QVERIFY(rig.openWindow());
        rig.view()->setFields(CampaignWindowRig::quickFields());
        QVERIFY2(rig.presenter()->startCampaign(), qPrintable(rig.view()->refusal()));
        // With one round in, the campaign is well under way and has files to close when the window
        // goes.
        QTRY_VERIFY_WITH_TIMEOUT(rig.presenter()->trends().rounds() >= 1, CampaignWindowRig::kTimeoutMs);

        {
            QuestionAnswerer no(QMessageBox::No);
            // QWidget::close() returns false when the window refuses the close event, which is how
            // the "No" shows here.
            QVERIFY(!rig.window->close());
            QCOMPARE(no.texts, QStringList{QStringLiteral("A stability campaign is running. Stop it and close?")});
            QCOMPARE(no.default_button, QMessageBox::No);
        }
        QVERIFY(rig.presenter()->isRunning());
        {
            QuestionAnswerer yes(QMessageBox::Yes);
            // Returns true only once the window has accepted closing. The checks below do not
            // wait, so stopping the campaign and switching the outputs off must be finished inside
            // this call.
            QVERIFY(rig.window->close());
            QCOMPARE(yes.texts.size(), 1);
        }
        // Ended, outputs off and the files closed by the time the window went.
        QVERIFY(!rig.presenter()->isRunning());
        QVERIFY(!rig.sim->channelState(1).enabled);
        QVERIFY(!rig.sim->channelState(2).enabled);
        QVERIFY(rig.file(CampaignFiles::eventsFileName(QStringLiteral("Cell"))).contains("Ended: "));
        QVERIFY(CampaignFieldsConfig::unfinishedFolder().isEmpty());
        QVERIFY(!rig.view()->isVisible());
    }
};

// The widgets need a full QApplication, which this macro creates before running the test
// functions.
QTEST_MAIN(TestCampaignWindow)
#include "tst_campaign_window.moc"
