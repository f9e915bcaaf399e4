// What a campaign's rounds leave behind, against the simulated instrument:
// every round that goes through is a run of the campaign in the run history
// (a SQLite history in the test's folder), and the figures of a round leave
// out the points above the current range, as a measurement's results do.
#include "CampaignRig.h"

#include "history/HistoryStore.h"
#include "history/HistoryWriter.h"
#include "history/SavedRun.h"

#include <QtTest>

namespace {

QVector<QVector<double>> columnsOf(const PointLists &points)
{
    QVector<QVector<double>> out;
    for (const QString &key : points.keys())
        out << points.value(key);
    return out;
}

}  // namespace

class TestCampaignRounds : public QObject
{
    Q_OBJECT

private slots:
    void everyRoundThatGoesThroughIsARunOfTheCampaign()
    {
        CampaignRig rig(QStringLiteral("127.0.0.250"));
        rig.options.board = false;
        QVERIFY(rig.startSim());
        const QString database = rig.dir.filePath(QStringLiteral("Runs.sqlite"));
        auto writer = std::make_unique<HistoryWriter>(HistoryLocation::local(database), database);
        QStringList failures;
        QObject::connect(writer.get(), &HistoryWriter::failed_signal, [&](const QString &text) { failures << text; });
        rig.on_round = [&](const CampaignRound &round) { writer->submit(SavedRun::campaignRound(round)); };
        CampaignSettings settings;
        settings.every = 1.0;
        settings.hold = CampaignSettings::Hold::OpenCircuit;
        settings.duration = 120.0;
        QVERIFY(rig.start(rig.byHand(0.05), settings));
        QVERIFY(rig.waitFor([&] { return rig.rounds.size() >= 3; }));
        rig.campaign->setStop();
        QVERIFY(rig.waitForEnd());
        QVERIFY(writer->waitIdle(CampaignRig::kEndTimeoutMs));
        QCOMPARE(failures, QStringList());

        HistoryStore store(HistoryLocation::local(database));
        QVERIFY2(store.open(), qPrintable(store.errorString()));
        HistoryFilter filter;
        filter.campaign = CampaignFiles::campaignId(rig.folder());
        QCOMPARE(filter.campaign, QDir::cleanPath(rig.folder()));
        const QVector<RunSummary> runs = store.runs(filter);
        QCOMPARE(runs.size(), rig.rounds.size());
        for (const RunSummary &summary : runs) {
            const std::optional<RunRecord> run = store.load(summary.run_id);
            QVERIFY(run);
            QCOMPARE(run->state, RunState::Completed);
            QCOMPARE(run->campaign, filter.campaign);
            QCOMPARE(run->device_label, QStringLiteral("Cell"));
            QVERIFY(run->campaign_round);
            const int round = *run->campaign_round;
            QVERIFY(round >= 1 && round <= rig.rounds.size());
            const CampaignRound &handed = rig.rounds.at(round - 1);
            QCOMPARE(handed.round, round);
            // The points bit for bit, and the round's sweep file beside the
            // campaign's settings file.
            QCOMPARE(run->pixels.size(), 1);
            QCOMPARE(run->pixels.first().pixel, 1);
            QCOMPARE(run->pixels.first().columns, columnsOf(handed.result.value(1)));
            const QString sweep = QDir(rig.folder()).filePath(
                QStringLiteral("Sweeps/") + CampaignFiles::sweepFileName(QStringLiteral("Cell"), 1, round));
            QCOMPARE(run->files.size(), 2);
            QCOMPARE(run->files.at(0).path, sweep);
            QCOMPARE(run->files.at(0).kind, RunRecord::FileKind::Data);
            QCOMPARE(run->files.at(1).kind, RunRecord::FileKind::Settings);
            QVERIFY(QFileInfo::exists(run->files.at(1).path));
        }
    }

    // On the 2 mA range, the sweep runs on beyond the open-circuit voltage
    // until the cell's forward current is above the range: the last points
    // hold 0 A and no reading.
    void figuresLeaveOutPointsAboveTheRange()
    {
        CampaignRig rig(QStringLiteral("127.0.0.251"));
        rig.options.board = false;
        QVERIFY(rig.startSim());
        CampaignSettings settings;
        settings.hold = CampaignSettings::Hold::OpenCircuit;
        settings.duration = 0.5;  // one round
        QVERIFY(rig.start(rig.byHand(0.05, 1.4), settings));
        QVERIFY(rig.waitForEnd());
        QCOMPARE(int(rig.outcome.end), int(Campaign::End::Duration));
        QCOMPARE(rig.rounds.size(), 1);
        QCOMPARE(rig.rows.size(), 1);

        const PointLists points = rig.rounds.first().result.value(1);
        QVERIFY(!points.primaryRead().isEmpty());
        QVERIFY(!points.primaryRead().last());
        QCOMPARE(points.primaryCurrent().last(), 0.0);
        const FiguresOfMerit::Conditions conditions = FiguresOfMerit::conditionsFrom(FileFunctions::analysisDefaults());
        const auto figuresOf = [&](const QVector<bool> &read) {
            const auto rows = FiguresOfMerit::rowsOf(1, points.voltage(), points.primaryCurrent(), false, read);
            return rows.value(0).figures(conditions);
        };
        const FiguresOfMerit readings = figuresOf(points.primaryRead());
        const FiguresOfMerit zeros = figuresOf({});
        // The fixture tells the two apart: 0 A taken as measured bends the
        // curve back to zero beyond the open-circuit voltage.
        QVERIFY(readings.rs != zeros.rs || readings.voc != zeros.voc);

        const FiguresOfMerit trend = rig.rows.first().figures;
        QCOMPARE(trend.voc, readings.voc);
        QCOMPARE(trend.rs, readings.rs);
        QCOMPARE(trend.pmax, readings.pmax);
        QCOMPARE(trend.fill_factor, readings.fill_factor);
        // The trends file says the same.
        const QVector<CampaignTrendRow> file = rig.fileRows();
        QCOMPARE(file.size(), 1);
        QCOMPARE(file.first().figures.rs.has_value(), readings.rs.has_value());
    }
};

QTEST_GUILESS_MAIN(TestCampaignRounds)
#include "tst_campaign_rounds.moc"
